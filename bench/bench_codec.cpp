// SPDX-License-Identifier: GPL-3.0-or-later
// The two JPEG steps of a batch on a 24-megapixel photo: Qt's reader and writer against the
// libjpeg-turbo codec that gives the same pixels, its encoder on one thread and on every core;
// and PNG, Qt's writer against the one deflating pieces on every core, for a composite (RGB)
// and a cutout (RGBA), with the sizes each writes.
#include "benchphotos.h"
#include "checks.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/photo.h"
#include "core/codecs/pngwriter.h"
#include "core/key/cutout.h"
#include "jpegfixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <string>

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

void encodeOurs(benchmark::State &state, int threads)
{
    const QImage &image = BenchPhotos::sharedGreenScreen();
    QByteArray bytes;
    for (auto _ : state) {
        bytes = JpegCodec::encode(image, -1, threads);
        benchmark::DoNotOptimize(bytes.constData());
    }
    // Restart markers between the bands: the pixels are Qt's, the bytes not.
    BenchChecks::require(state,
        !bytes.isEmpty()
            && JpegCodec::decode(bytes, Photo::MaxPixels)
                == JpegCodec::decode(qtEncoded(image), Photo::MaxPixels),
        "the codec's pixels differ from Qt's writer's");
    state.counters["MB"] = double(bytes.size()) / 1e6;
}

// A composite is an opaque photo; a cutout the same with the backdrop transparent.
const QImage &pngPicture(bool cutout)
{
    static const QImage composite = BenchPhotos::sharedGreenScreen();
    static const QImage cut = Cutout::rule(composite, BenchPhotos::backdropKey(), {});
    return cutout ? cut : composite;
}

using TestUtils::qtPng;

QImage qtPngRead(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "png");
}

void pngQt(benchmark::State &state, bool cutout)
{
    const QImage &image = pngPicture(cutout);
    QByteArray bytes;
    for (auto _ : state) {
        bytes = qtPng(image);
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.counters["MB"] = double(bytes.size()) / 1e6;
}

void pngOurs(benchmark::State &state, bool cutout, int threads)
{
    const QImage &image = pngPicture(cutout);
    QByteArray bytes;
    for (auto _ : state) {
        bytes = PngWriter::encode(image, threads);
        benchmark::DoNotOptimize(bytes.constData());
    }
    const QByteArray qt = qtPng(image);
    BenchChecks::require(state, !bytes.isEmpty() && qtPngRead(bytes) == qtPngRead(qt),
        "Qt reads another picture from the PNG than from its own");
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["x Qt's size"] = double(bytes.size()) / double(qt.size());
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
    benchmark::RegisterBenchmark("jpeg/encode/ours/threads:1/24mp", encodeOurs, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/encode/ours/threads:all/24mp", encodeOurs, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Qt's PNG writer takes seconds a picture: once is enough.
    for (const bool cutout : { false, true }) {
        const std::string kind = cutout ? "cutout" : "composite";
        benchmark::RegisterBenchmark(("png/encode/qt/24mp/" + kind).c_str(), pngQt, cutout)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("png/encode/ours/threads:1/24mp/" + kind).c_str(), pngOurs, cutout, 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("png/encode/ours/threads:all/24mp/" + kind).c_str(), pngOurs, cutout, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("jpeg/50000-scans/refused", manyScansRefused)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg/50000-scans/qt-decode", manyScansQt)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return 0;
}();

} // namespace
