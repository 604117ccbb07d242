// SPDX-License-Identifier: GPL-3.0-or-later
// One 24-megapixel JPEG keyed into a JPEG at quality 90, in memory: decoded whole, keyed and
// encoded one step after the other, against the streamed path that runs the three at once, and
// against the streamed path of a run of one photo, which also decodes its JPEG background band
// by band beside it and each of the two in parts on every core.
#include "benchphotos.h"
#include "checks.h"
#include "core/base/fit.h"
#include "core/codecs/jpegcodec.h"
#include "core/key/edges.h"
#include "core/key/softkey.h"
#include "core/model/jpegstream.h"
#include "core/output/publish.h"

#include <QBuffer>

#include <algorithm>
#include <limits>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

const QImage &fitted()
{
    static const QImage image = Fit::stretchBackground(BenchPhotos::sharedBackground(), QSize(6000, 4000));
    return image;
}

QByteArray wholeWay(const QByteArray &jpeg, const Edges::Settings &edges)
{
    QImage photo = JpegCodec::decode(jpeg, 1 << 30);
    Edges::key(photo, fitted(), BenchPhotos::backdropKey(), photo, edges, 1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Publish::encode(photo, "jpeg", 90, &buffer);
    return bytes;
}

QByteArray streamedWay(const QByteArray &jpeg, const Edges::Settings &edges)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    JpegStream::key(
        jpeg, [](QSize, const QColorSpace &) { return fitted(); }, { BenchPhotos::backdropKey(), {} }, edges,
        90, &buffer, 1 << 30);
    return bytes;
}

QByteArray aloneWay(const QByteArray &jpeg, const Edges::Settings &edges)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const auto rows = JpegStream::BandDecode::start(BenchPhotos::backgroundJpeg(), 1 << 30, edges, cores);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    JpegStream::key(
        jpeg, [](QSize, const QColorSpace &) { return QImage(); }, { BenchPhotos::backdropKey(), {} }, edges,
        90, &buffer, 1 << 30, std::numeric_limits<int>::max(), rows, cores);
    return bytes;
}

// The whole way on the background as its JPEG decodes.
QByteArray wholeOnDecoded(const QByteArray &jpeg)
{
    QImage photo = JpegCodec::decode(jpeg, 1 << 30);
    Edges::key(photo, JpegCodec::decode(BenchPhotos::backgroundJpeg(), 1 << 30), BenchPhotos::backdropKey(),
        photo, {}, 1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Publish::encode(photo, "jpeg", 90, &buffer);
    return bytes;
}

// The soft keyer's whole way, as vellumo-key --keyer soft goes: decode in parts, key in place on
// every core, encode.
void keyJpegSoft(benchmark::State &state)
{
    const QByteArray &jpeg = BenchPhotos::greenScreenJpeg();
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    fitted();
    QByteArray bytes;
    for (auto _ : state) {
        QImage photo = JpegStream::decodeWhole(jpeg, 1 << 30, cores);
        if (photo.isNull())
            photo = JpegCodec::decode(jpeg, 1 << 30);
        Soft::key(photo, fitted(), BenchPhotos::backdropKey(), photo, Soft::Settings(), 0);
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        Publish::encode(photo, "jpeg", 90, &buffer);
    }
    BenchChecks::require(state, !bytes.isEmpty(), "nothing was written");
}

void keyJpegAlone(benchmark::State &state)
{
    const QByteArray &jpeg = BenchPhotos::greenScreenJpeg();
    BenchPhotos::backgroundJpeg();
    QByteArray out;
    for (auto _ : state)
        out = aloneWay(jpeg, {});
    BenchChecks::require(
        state, !out.isEmpty() && out == wholeOnDecoded(jpeg), "the two ways wrote different bytes");
}

void keyJpeg(benchmark::State &state, bool streamed, bool clean)
{
    const QByteArray &jpeg = BenchPhotos::greenScreenJpeg();
    Edges::Settings edges;
    if (clean)
        edges.mode = Edges::Mode::Clean;
    fitted();
    QByteArray out;
    for (auto _ : state)
        out = streamed ? streamedWay(jpeg, edges) : wholeWay(jpeg, edges);
    BenchChecks::require(state,
        !out.isEmpty() && out == (streamed ? wholeWay(jpeg, edges) : streamedWay(jpeg, edges)),
        "the two ways wrote different bytes");
}

} // namespace

BENCHMARK_CAPTURE(keyJpeg, whole, false, false)->Name("key-jpeg/whole/24mp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keyJpeg, streamed, true, false)
    ->Name("key-jpeg/streamed/24mp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(keyJpegSoft)->Name("key-jpeg/whole/soft/24mp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keyJpegAlone)->Name("key-jpeg/streamed-alone/24mp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(keyJpeg, whole - clean, false, true)
    ->Name("key-jpeg/whole/clean/24mp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keyJpeg, streamed - clean, true, true)
    ->Name("key-jpeg/streamed/clean/24mp")
    ->Unit(benchmark::kMillisecond);
