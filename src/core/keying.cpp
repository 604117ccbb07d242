// SPDX-License-Identifier: GPL-3.0-or-later
#include "keying.h"

#include <QColorSpace>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace Keying {

namespace {

// The rule compares float quotients widened to double against these. Widening is exact and
// monotonic, so (double)q >= c holds exactly when q >= the smallest float whose double value
// reaches c; comparing against that float keeps the whole loop in single-precision lanes.
float floatThreshold(double c)
{
    float t = static_cast<float>(c);
    if (static_cast<double>(t) < c)
        t = std::nextafter(t, 2.0f);
    return t;
}

inline int channelOf(QRgb c, int shift)
{
    const int v = static_cast<int>((c >> shift) & 0xffu);
    return v == 0 ? 1 : v; // zero channels count as 1 so no quotient divides by zero
}

// Which channel is the numerator of both quotients and which two are the denominators, as bit
// shifts into a QRgb, plus the key's channels. Fixed for a whole call.
struct RowParams {
    int num, den1, den2;
    int kr, kg, kb;
    float dominant, strong;
};

bool paramsFor(QRgb key, RowParams &p)
{
    switch (classify(key)) {
    case KeyClass::Green:
        p.num = 8, p.den1 = 0, p.den2 = 16;
        break;
    case KeyClass::Blue:
        p.num = 0, p.den1 = 8, p.den2 = 16;
        break;
    case KeyClass::Neither:
        return false;
    }
    p.kr = channelOf(key, 16);
    p.kg = channelOf(key, 8);
    p.kb = channelOf(key, 0);
    p.dominant = floatThreshold(1.16);
    p.strong = floatThreshold(1.29);
    return true;
}

// Zero becomes 1 arithmetically; a select here tempts GCC into a branch around the int-to-float
// conversion, which it then may not speculate and so gives up vectorising.
inline int nonZero(uint32_t shifted)
{
    const int v = static_cast<int>(shifted & 0xffu);
    return v | (v == 0);
}

// The loop is written without branches so the vectoriser turns every condition into a lane mask.
// Each pixel is read before its output is written, so dst may be src or bkg itself; ivdep tells
// GCC so, which spares it a runtime overlap check that would send in-place calls to scalar code.
//
// The dark-pixel test is the rule's "the larger of green and blue is more than 15 above each
// other channel". A pixel that passed the dominance test has its key channel above both others
// (both quotients are at least 1.16), so that larger channel is the numerator and the differences
// are positive.
__attribute__((always_inline)) inline void rowBody(const QRgb *src, const QRgb *bkg, QRgb *dst,
                                                   int width, const RowParams &p, QRgb alphaOr)
{
    const int num = p.num, den1 = p.den1, den2 = p.den2;
    const int kr = p.kr, kg = p.kg, kb = p.kb;
    const float dominant = p.dominant, strong = p.strong;
#pragma GCC ivdep
    for (int x = 0; x < width; ++x) {
        const uint32_t s = src[x];
        const int r = nonZero(s >> 16);
        const int g = nonZero(s >> 8);
        const int b = nonZero(s);
        const int n = nonZero(s >> num);
        const int d1 = nonZero(s >> den1);
        const int d2 = nonZero(s >> den2);

        const float q1 = static_cast<float>(n) / static_cast<float>(d1);
        const float q2 = static_cast<float>(n) / static_cast<float>(d2);

        const bool close = (std::abs(kr - r) < 90) & (std::abs(kg - g) < 90) & (std::abs(kb - b) < 90);
        const bool dom = ((q1 >= dominant) & (q2 >= strong)) | ((q2 >= dominant) & (q1 >= strong));
        const bool bright = r + g + b > 100;
        const bool distinct = (n - d1 > 15) & (n - d2 > 15);

        const bool replace = close & dom & (bright | distinct);
        // bkg is read for every pixel: a load only on the replaced ones is a masked load, which
        // SSE2 lacks.
        const uint32_t back = bkg[x] | alphaOr;
        dst[x] = replace ? back : s;
    }
}

// One build for AVX2 processors and one for the x86-64 baseline; picked once at run time.
#if defined(__x86_64__) || defined(__i386__)
#define VELLUMO_KEY_X86 1
__attribute__((target("avx2"))) void rowAvx2(const QRgb *src, const QRgb *bkg, QRgb *dst,
                                             int width, const RowParams &p, QRgb alphaOr)
{
    rowBody(src, bkg, dst, width, p, alphaOr);
}
#endif

void rowBaseline(const QRgb *src, const QRgb *bkg, QRgb *dst, int width, const RowParams &p,
                 QRgb alphaOr)
{
    rowBody(src, bkg, dst, width, p, alphaOr);
}

using RowFn = void (*)(const QRgb *, const QRgb *, QRgb *, int, const RowParams &, QRgb);

struct Kernel {
    const char *name;
    RowFn row;
    bool (*supported)();
};

#ifdef VELLUMO_KEY_X86
bool hasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#endif
bool always()
{
    return true;
}

const Kernel kKernels[] = {
#ifdef VELLUMO_KEY_X86
    {"avx2", rowAvx2, hasAvx2},
    {"sse2", rowBaseline, always},
#else
    {"generic", rowBaseline, always},
#endif
};

const Kernel *bestKernel()
{
    for (const Kernel &k : kKernels) {
        if (k.supported())
            return &k;
    }
    return &kKernels[std::size(kKernels) - 1];
}

std::atomic<const Kernel *> &activeKernel()
{
    static std::atomic<const Kernel *> active{bestKernel()};
    return active;
}

bool is32Bit(QImage::Format f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
           || f == QImage::Format_ARGB32_Premultiplied;
}

// Below this many pixels a thread costs more to start than it saves.
constexpr qint64 kPixelsPerThread = 64 * 1024;

void keyRows(const QImage &src, const QImage &bkg, QImage &out, bool inPlace, const RowParams &p,
             QRgb alphaOr, int threads)
{
    const int width = src.width();
    const int height = src.height();
    // Only now take the write pointer: out is known to be the right size and format, and unshared
    // unless the caller wanted in-place work on a shared image.
    uchar *outBits = out.bits();
    const qsizetype outStride = out.bytesPerLine();
    const uchar *srcBits = inPlace ? outBits : src.constBits();
    const qsizetype srcStride = inPlace ? outStride : src.bytesPerLine();
    const uchar *bkgBits = bkg.constBits();
    const qsizetype bkgStride = bkg.bytesPerLine();
    const RowFn row = activeKernel().load(std::memory_order_relaxed)->row;

    auto band = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            row(reinterpret_cast<const QRgb *>(srcBits + y * srcStride),
                reinterpret_cast<const QRgb *>(bkgBits + y * bkgStride),
                reinterpret_cast<QRgb *>(outBits + y * outStride), width, p, alphaOr);
        }
    };

    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const qint64 pixels = qint64(width) * height;
    threads = static_cast<int>(std::min<qint64>({qint64(threads), height,
                                                 std::max<qint64>(1, pixels / kPixelsPerThread)}));
    if (threads <= 1) {
        band(0, height);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    // Bands of whole rows, split as evenly as the row count allows; the calling thread keys the last.
    for (int i = 0; i < threads - 1; ++i) {
        const int y0 = int(qint64(height) * i / threads);
        const int y1 = int(qint64(height) * (i + 1) / threads);
        workers.emplace_back(band, y0, y1);
    }
    band(int(qint64(height) * (threads - 1) / threads), height);
    for (std::thread &t : workers)
        t.join();
}

} // namespace

KeyClass classify(QRgb key)
{
    const int r = channelOf(key, 16), g = channelOf(key, 8), b = channelOf(key, 0);
    if (g > b && g > r)
        return KeyClass::Green;
    if (b > g && b > r)
        return KeyClass::Blue;
    return KeyClass::Neither;
}

void keyRow(const QRgb *src, const QRgb *bkg, QRgb *dst, int width, QRgb key, QRgb alphaOr)
{
    if (width <= 0)
        return;
    RowParams p;
    if (!paramsFor(key, p)) {
        if (dst != src)
            std::memmove(dst, src, size_t(width) * sizeof(QRgb));
        return;
    }
    activeKernel().load(std::memory_order_relaxed)->row(src, bkg, dst, width, p, alphaOr);
}

bool keyImage(const QImage &src, const QImage &bkg, QRgb key, QImage &dst, int threads)
{
    if (src.size() != bkg.size())
        return false;
    // An empty image has nothing to key, whatever its format (a null QImage has none).
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && (!is32Bit(src.format()) || !is32Bit(bkg.format())))
        return false;
    const bool sameObject = &dst == &src;

    RowParams p;
    if (empty || !paramsFor(key, p)) {
        // Nothing to key: the output is the input, shared rather than copied.
        if (!sameObject)
            dst = src;
        return true;
    }

    // QImage::setPixel forces alpha on an RGB32 image, and QImage::pixel reports an RGB32
    // background's unused top byte as opaque; either way a replaced pixel ends up opaque.
    const QRgb alphaOr = (src.format() == QImage::Format_RGB32
                          || bkg.format() == QImage::Format_RGB32)
                             ? 0xff000000u
                             : 0u;

    // Write into dst's own buffer when it already fits and nobody else holds it. Otherwise key into
    // a fresh buffer: every pixel is written anyway, so detaching a shared dst would only copy
    // pixels that are about to be overwritten. dst is assigned last, so it may alias bkg.
    const bool fits = dst.size() == src.size() && dst.format() == src.format();
    if (fits && dst.isDetached()) {
        keyRows(src, bkg, dst, sameObject, p, alphaOr, threads);
        return true;
    }
    QImage out(src.size(), src.format());
    if (out.isNull())
        return false; // out of memory
    out.setDotsPerMeterX(src.dotsPerMeterX());
    out.setDotsPerMeterY(src.dotsPerMeterY());
    out.setDevicePixelRatio(src.devicePixelRatio());
    out.setColorSpace(src.colorSpace());
    out.setOffset(src.offset());
    const QStringList keys = src.textKeys();
    for (const QString &k : keys)
        out.setText(k, src.text(k));
    keyRows(src, bkg, out, false, p, alphaOr, threads);
    dst = std::move(out);
    return true;
}

bool keyInPlace(QImage &image, const QImage &bkg, QRgb key, int threads)
{
    return keyImage(image, bkg, key, image, threads);
}

const char *kernelName()
{
    return activeKernel().load(std::memory_order_relaxed)->name;
}

bool selectKernel(const char *name)
{
    for (const Kernel &k : kKernels) {
        if (std::strcmp(k.name, name) == 0) {
            if (!k.supported())
                return false;
            activeKernel().store(&k, std::memory_order_relaxed);
            return true;
        }
    }
    if (std::strcmp(name, "best") == 0) {
        activeKernel().store(bestKernel(), std::memory_order_relaxed);
        return true;
    }
    return false;
}

} // namespace Keying
