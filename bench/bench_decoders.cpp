// SPDX-License-Identifier: GPL-3.0-or-later
// The photos phones and cameras write: a RAW's icon from its embedded preview against a JPEG's
// icon, a 12 MP HEIC as phones lay it out (512 x 512 tiles) and as one tile against the same
// picture as JPEG, and what developing a 24 MP RAW costs in time and memory.
#include "benchphotos.h"
#include "camerafixtures.h"
#include "checks.h"
#include "core/codecs/photo.h"
#include "droplistwidget.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Photos {
    QTemporaryDir dir;
    QString jpeg24; ///< 24 MP JPEG, quality 90
    QString raw24; ///< 24 MP DNG of the same picture with a full-size JPEG preview, as cameras embed
    QByteArray jpeg12;
    QByteArray heicGrid12; ///< 12 MP HEIC of 512 x 512 tiles
    QByteArray heicSingle12; ///< the same as one picture

    static QString write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    }

    Photos()
    {
        const QImage &big = BenchPhotos::sharedGreenScreen();
        const QByteArray jpeg = BenchPhotos::jpeg(big);
        jpeg24 = write(dir.filePath(QStringLiteral("IMG_0001.JPG")), jpeg);
        CameraFixtures::Dng raw;
        // The picture stands in for the light the sensor saw; the preview is the camera's JPEG.
        raw.scene = big;
        raw.previewJpeg = jpeg;
        raw.previewSize = big.size();
        raw24 = write(dir.filePath(QStringLiteral("IMG_0001.DNG")), CameraFixtures::dng(raw));

        const QImage phone = BenchPhotos::greenScreen(QSize(4032, 3024));
        jpeg12 = BenchPhotos::jpeg(phone);
        // Quality 70 gives 2.9 MB, near the JPEG's 2.5 MB at quality 90 and what phones write.
        heicGrid12 = CameraFixtures::heifGrid(phone, 512, 70);
        CameraFixtures::Heif single;
        single.image = phone;
        single.quality = 70;
        heicSingle12 = CameraFixtures::heif(single);
    }
};

const Photos &photos()
{
    static const Photos p;
    return p;
}

void thumbnailOf(benchmark::State &state, const QString &path)
{
    Photo::Loaded icon;
    for (auto _ : state) {
        icon = Photo::loadThumbnail(path, DropListWidget::ThumbnailSize);
        benchmark::DoNotOptimize(icon.image.constBits());
    }
    BenchChecks::require(
        state, icon.ok() && icon.image.size() == DropListWidget::ThumbnailSize, "no icon of the right size");
}

void thumbnailJpeg24(benchmark::State &state)
{
    thumbnailOf(state, photos().jpeg24);
}

void thumbnailRawPreview(benchmark::State &state)
{
    thumbnailOf(state, photos().raw24);
}

// The same icon from bytes already in memory: the decoders' share, without reading the file.
void thumbnailRawPreviewInMemory(benchmark::State &state)
{
    QFile file(photos().raw24);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    Photo::Loaded icon;
    for (auto _ : state) {
        icon = Photo::thumbnailFromData(bytes, DropListWidget::ThumbnailSize);
        benchmark::DoNotOptimize(icon.image.constBits());
    }
    BenchChecks::require(state, icon.ok(), "no icon");
}

void decodeBytes(benchmark::State &state, const QByteArray &bytes)
{
    Photo::Loaded photo;
    for (auto _ : state) {
        photo = Photo::loadFromData(bytes);
        benchmark::DoNotOptimize(photo.image.constBits());
    }
    BenchChecks::require(state, photo.ok() && photo.image.size() == QSize(4032, 3024), "not decoded whole");
}

void decodeJpeg12(benchmark::State &state)
{
    decodeBytes(state, photos().jpeg12);
}

void decodeHeicGrid12(benchmark::State &state)
{
    decodeBytes(state, photos().heicGrid12);
}

void decodeHeicSingle12(benchmark::State &state)
{
    decodeBytes(state, photos().heicSingle12);
}

qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The peak a development adds to what the process already holds, against what the memory budget
// counts for it.
void developRaw24(benchmark::State &state)
{
    const QString path = photos().raw24;
    Photo::Loaded photo;
    qint64 peak = 0;
    for (auto _ : state) {
        // Resets the peak resident size to the current one.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const qint64 before = statusKilobytes("VmRSS:");
        photo = Photo::load(path);
        benchmark::DoNotOptimize(photo.image.constBits());
        peak = std::max(peak, statusKilobytes("VmHWM:") - before);
    }
    BenchChecks::require(state, photo.ok() && photo.image.size() == QSize(6000, 4000), "not developed whole");
    state.counters["peak_MB"] = double(peak) / 1024;
    state.counters["budget_MB"] = double(Photo::memoryNeeded(path)) / (1024 * 1024);
}

const int registered = [] {
    benchmark::RegisterBenchmark("thumbnail/ours-24mp-jpeg", thumbnailJpeg24)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("thumbnail/raw-preview", thumbnailRawPreview)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("thumbnail/raw-preview-in-memory", thumbnailRawPreviewInMemory)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode/jpeg-12mp", decodeJpeg12)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("decode/heic-12mp", decodeHeicGrid12)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("decode/heic-12mp-single-tile", decodeHeicSingle12)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("develop/raw-24mp", developRaw24)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    return 0;
}();

} // namespace
