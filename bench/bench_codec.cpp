// SPDX-License-Identifier: GPL-3.0-or-later
// The two JPEG steps of a batch on a 24-megapixel photo: Qt's reader and writer against the
// libjpeg-turbo codec that gives the same pixels and bytes.
#include "benchphotos.h"
#include "checks.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/photo.h"
#include "jpegfixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>

namespace {

QImage qtDecoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return Photo::to32Bit(reader.read());
}

QByteArray qtEncoded(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(-1);
    writer.write(image);
    return bytes;
}

void decodeQt(benchmark::State &state)
{
    const QByteArray &bytes = BenchPhotos::greenScreenJpeg(); // made before the clock starts
    for (auto _ : state) {
        const QImage image = qtDecoded(bytes);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void decodeOurs(benchmark::State &state)
{
    const QByteArray &bytes = BenchPhotos::greenScreenJpeg();
    QImage image;
    for (auto _ : state) {
        image = JpegCodec::decode(bytes, Photo::MaxPixels);
        benchmark::DoNotOptimize(image.constBits());
    }
    BenchChecks::require(
        state, !image.isNull() && image == qtDecoded(bytes), "the codec's pixels differ from Qt's reader");
}

void encodeQt(benchmark::State &state)
{
    const QImage &image = BenchPhotos::sharedGreenScreen();
    for (auto _ : state) {
        const QByteArray bytes = qtEncoded(image);
        benchmark::DoNotOptimize(bytes.constData());
    }
}

void encodeOurs(benchmark::State &state)
{
    const QImage &image = BenchPhotos::sharedGreenScreen();
    QByteArray bytes;
    for (auto _ : state) {
        bytes = JpegCodec::encode(image, -1);
        benchmark::DoNotOptimize(bytes.constData());
    }
    BenchChecks::require(
        state, !bytes.isEmpty() && bytes == qtEncoded(image), "the codec's bytes differ from Qt's writer");
}

// A hostile progressive JPEG: 50 000 scans over a 1024 × 1024 picture, 0.6 MB. Each scan is a
// pass over every block, so a decoder without a scan limit takes seconds on it.
const QByteArray &manyScans()
{
    static const QByteArray bytes = JpegFixtures::manyScans(QSize(1024, 1024), 50000);
    return bytes;
}

// What refusing it costs the loader (the scans are counted before any decoder runs).
void manyScansRefused(benchmark::State &state)
{
    Photo::Loaded loaded;
    for (auto _ : state) {
        loaded = Photo::loadFromData(manyScans());
        benchmark::DoNotOptimize(loaded.reason.constData());
    }
    BenchChecks::require(state, loaded.reason.contains(QLatin1String("too many progressive scans")),
        "the many-scan JPEG was not refused for its scans");
}

// What decoding it would cost: Qt's reader, which has no scan limit.
void manyScansQt(benchmark::State &state)
{
    QImage image;
    for (auto _ : state) {
        image = qtDecoded(manyScans());
        benchmark::DoNotOptimize(image.constBits());
    }
    BenchChecks::require(state, image.size() == QSize(1024, 1024), "Qt did not decode the many-scan JPEG");
}

const int registered = [] {
    benchmark::RegisterBenchmark("jpeg/decode/qt/24mp", decodeQt)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/decode/ours/24mp", decodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/encode/qt/24mp", encodeQt)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/encode/ours/24mp", encodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/50000-scans/refused", manyScansRefused)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/50000-scans/qt-decode", manyScansQt)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return 0;
}();

} // namespace
