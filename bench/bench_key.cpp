// SPDX-License-Identifier: GPL-3.0-or-later
// Keying a 24-megapixel green-screen photo: the per-pixel rule as QImage calls, the engine on one
// thread and on every core, and what merely moving the same bytes costs.
#include "benchphotos.h"
#include "checks.h"
#include "core/base/fit.h"
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "core/key/softkey.h"
#include "reference_key.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Scene {
    const QImage &photo = BenchPhotos::sharedGreenScreen();
    const QImage &background = BenchPhotos::sharedBackground();
    const QRgb key = BenchPhotos::backdropKey(photo);
    qint64 pixels() const { return qint64(photo.width()) * photo.height(); }
};

const Scene &scene()
{
    static const Scene s;
    return s;
}

int allCores()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void reportRate(benchmark::State &state, const Scene &s)
{
    state.SetItemsProcessed(state.iterations() * s.pixels());
    state.SetBytesProcessed(state.iterations() * s.pixels() * 3 * qint64(sizeof(QRgb)));
}

// What share of the photo the key takes out, so a run that keys nothing can't pass for fast.
void reportReplaced(benchmark::State &state, const Scene &s, const QImage &keyed)
{
    qint64 replaced = 0;
    for (int y = 0; y < keyed.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(keyed.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(s.photo.constScanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            replaced += a[x] != b[x];
    }
    state.counters["replaced%"] = 100.0 * double(replaced) / double(s.pixels());
}

void keyLiteral(benchmark::State &state)
{
    const Scene &s = scene();
    QImage work;
    for (auto _ : state) {
        state.PauseTiming();
        work = s.photo.copy();
        state.ResumeTiming();
        referenceMaskOut(work, s.background, s.key);
        benchmark::DoNotOptimize(work.constBits());
    }
    reportRate(state, s);
    reportReplaced(state, s, work);
}

void keyEngine(benchmark::State &state, int threads)
{
    const Scene &s = scene();
    // Touched once up front, then reused: the cost measured is the keying, not page faults.
    QImage dst(s.photo.size(), s.photo.format());
    dst.fill(0);
    const uchar *buffer = dst.constBits();
    for (auto _ : state) {
        Keying::keyImage(s.photo, s.background, s.key, dst, threads);
        benchmark::ClobberMemory();
    }
    BenchChecks::require(state, dst.constBits() == buffer, "the destination buffer was not reused");
    reportRate(state, s);
    reportReplaced(state, s, dst);
}

// Clean edges on the same photo into a reused buffer, as the window keys.
void keyClean(benchmark::State &state, int threads)
{
    const Scene &s = scene();
    QImage dst(s.photo.size(), s.photo.format());
    dst.fill(0);
    const uchar *buffer = dst.constBits();
    for (auto _ : state) {
        Edges::keyClean(s.photo, s.background, s.key, dst, 0, Edges::DefaultSpillWidth, threads);
        benchmark::ClobberMemory();
    }
    BenchChecks::require(state, dst.constBits() == buffer, "the destination buffer was not reused");
    reportRate(state, s);
    reportReplaced(state, s, dst);
}

// The soft keyer at its defaults: the plate (two passes over the photo) and the per-pixel key.
void keySoft(benchmark::State &state, int threads)
{
    const Scene &s = scene();
    QImage dst(s.photo.size(), s.photo.format());
    dst.fill(0);
    const uchar *buffer = dst.constBits();
    for (auto _ : state) {
        Soft::key(s.photo, s.background, s.key, dst, Soft::Settings(), threads);
        benchmark::ClobberMemory();
    }
    BenchChecks::require(state, dst.constBits() == buffer, "the destination buffer was not reused");
    reportRate(state, s);
    reportReplaced(state, s, dst);
}

// The soft keyer against a clean plate of the backdrop, and with a second key point on the
// backdrop's dim lower right: what each adds to the estimated plate's key.
void keySoftWith(benchmark::State &state, bool plate, int threads)
{
    const Scene &s = scene();
    Soft::Backdrop backdrop(s.key);
    const QPoint dim(s.photo.width() * 95 / 100, s.photo.height() * 90 / 100);
    backdrop.seeds = { QPoint(s.photo.width() * 8 / 100, s.photo.height() * 15 / 100) };
    if (plate) {
        static const QImage cleanPlate = BenchPhotos::cleanPlate();
        backdrop.cleanPlate = cleanPlate;
    } else {
        backdrop.keys.push_back(s.photo.pixel(dim));
        backdrop.seeds.push_back(dim);
    }
    QImage dst(s.photo.size(), s.photo.format());
    dst.fill(0);
    const uchar *buffer = dst.constBits();
    for (auto _ : state) {
        Soft::key(s.photo, s.background, backdrop, dst, Soft::Settings(), threads);
        benchmark::ClobberMemory();
    }
    BenchChecks::require(state, dst.constBits() == buffer, "the destination buffer was not reused");
    reportRate(state, s);
    reportReplaced(state, s, dst);
}

// In place, as vellumo-key keys.
void keyCleanInPlace(benchmark::State &state, int threads)
{
    const Scene &s = scene();
    QImage work;
    for (auto _ : state) {
        state.PauseTiming();
        work = s.photo.copy();
        state.ResumeTiming();
        Edges::keyClean(work, s.background, s.key, work, 0, Edges::DefaultSpillWidth, threads);
        benchmark::DoNotOptimize(work.constBits());
    }
    reportRate(state, s);
    reportReplaced(state, s, work);
}

// The baseline kernel on an AVX2 machine: what the run-time choice is worth.
void keyEngineBaseline(benchmark::State &state)
{
    if (!Keying::selectKernel("sse2")) {
        state.SkipWithError("no sse2 kernel on this processor");
        return;
    }
    keyEngine(state, 1);
    Keying::selectKernel("best");
}

// Reads both photos and writes one, the engine's traffic with none of its arithmetic. The mask is
// zero, but read through a volatile so the background loads can't be dropped.
volatile uint32_t g_floorMask = 0;

struct Rows {
    const uchar *src, *bkg;
    uchar *dst;
    qsizetype srcStride, bkgStride, dstStride;
    int width;
};

// Built for AVX2 as well, like the engine, so the floor is not held back by narrower moves.
__attribute__((target_clones("avx2", "default"))) void moveRows(const Rows &r, int y0, int y1, uint32_t mask)
{
    for (int y = y0; y < y1; ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(r.src + y * r.srcStride);
        const QRgb *b = reinterpret_cast<const QRgb *>(r.bkg + y * r.bkgStride);
        QRgb *d = reinterpret_cast<QRgb *>(r.dst + y * r.dstStride);
        for (int x = 0; x < r.width; ++x)
            d[x] = s[x] | (b[x] & mask);
    }
}

void memoryFloor(benchmark::State &state, int threads)
{
    const Scene &s = scene();
    QImage dst(s.photo.size(), s.photo.format());
    dst.fill(0);
    // Pointers taken once here: QImage::scanLine on several threads at once would race.
    const Rows rows { s.photo.constBits(), s.background.constBits(), dst.bits(), s.photo.bytesPerLine(),
        s.background.bytesPerLine(), dst.bytesPerLine(), dst.width() };
    const int height = dst.height();
    for (auto _ : state) {
        const uint32_t mask = g_floorMask;
        // Started afresh every pass, in the same bands, as the engine does.
        std::vector<std::thread> workers;
        for (int i = 0; i < threads - 1; ++i)
            workers.emplace_back(
                moveRows, std::cref(rows), height * i / threads, height * (i + 1) / threads, mask);
        moveRows(rows, height * (threads - 1) / threads, height, mask);
        for (std::thread &t : workers)
            t.join();
        benchmark::ClobberMemory();
    }
    reportRate(state, s);
}

// Fitting the background to the photo when both are in one colour space (the plain stretch), and
// when a Display P3 background must first be converted into the photo's sRGB.
void fitBackground(benchmark::State &state, bool otherSpace)
{
    const Scene &s = scene();
    QImage background = s.background.copy();
    background.setColorSpace(otherSpace ? QColorSpace::DisplayP3 : QColorSpace::SRgb);
    QImage photo = s.photo;
    photo.setColorSpace(QColorSpace::SRgb);
    // A background of another size than the photo, so the stretch does real work too.
    background = background.scaled(background.size() * 3 / 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(Fit::backgroundFor(background, photo.size(), photo.colorSpace()));
    state.SetItemsProcessed(state.iterations() * s.pixels());
}

const int registered = [] {
    benchmark::AddCustomContext("kernel", Keying::kernelName());

    // About a second a pass; the default minimum time already settles on one pass per run.
    benchmark::RegisterBenchmark("key/literal", keyLiteral)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key/engine/threads:1", keyEngine, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key/engine/sse2/threads:1", keyEngineBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key/engine/threads:all", keyEngine, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/clean/threads:1", keyClean, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key/clean/threads:all", keyClean, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/clean/in-place/threads:all", keyCleanInPlace, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/soft/threads:1", keySoft, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key/soft/threads:all", keySoft, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/soft/plate/threads:1", keySoftWith, true, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("key/soft/plate/threads:all", keySoftWith, true, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/soft/two-points/threads:all", keySoftWith, false, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/memory-floor", memoryFloor, allCores())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("key/memory-floor/threads:1", memoryFloor, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fit/same-colour-space", fitBackground, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fit/p3-to-srgb", fitBackground, true)->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
