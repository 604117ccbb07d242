// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/keying.h"

#include "core/base/bands.h"
#include "core/base/imagemetadata.h"

#include <QColorSpace>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

namespace Keying {

namespace {

// The rule compares float quotients widened to double against these. Widening is exact and
// monotonic, so (double)q >= c holds exactly when q >= the smallest float whose double value
// reaches c.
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

// The test "float(n) / float(d) >= t" without the division, which would dominate the loop.
// Rounding a quotient to float is monotonic, so among the finitely many quotients of channels
// (1..255 over 1..255) those that pass are exactly those at least as large as the smallest one
// that passes, a/b. So the test is n * b >= a * d: integers below 2^16, exact as floats. a/b is
// found by trying every quotient with the same float division, so nothing is assumed about t.
struct Ratio {
    float a, b;
};

Ratio smallestPassing(float t)
{
    int bestA = 256, bestB = 1; // passes nothing
    for (int b = 1; b <= 255; ++b) {
        for (int a = 1; a <= 255; ++a) {
            if (static_cast<float>(a) / static_cast<float>(b) >= t) {
                if (a * bestB < bestA * b)
                    bestA = a, bestB = b;
                break;
            }
        }
    }
    return { static_cast<float>(bestA), static_cast<float>(bestB) };
}

const Ratio &dominantRatio()
{
    static const Ratio r = smallestPassing(floatThreshold(1.16));
    return r;
}

const Ratio &strongRatio()
{
    static const Ratio r = smallestPassing(floatThreshold(1.29));
    return r;
}

// The key's channels and the two quotient thresholds, fixed for a whole call.
struct RowParams {
    int kr, kg, kb;
    Ratio dominant, strong;
};

RowParams paramsFor(QRgb key)
{
    return { channelOf(key, 16), channelOf(key, 8), channelOf(key, 0), dominantRatio(), strongRatio() };
}

// Sets every zero colour byte of a pixel to 1, all three at once: a byte's top bit after adding
// 0x7f to its low seven bits, or-ed with the byte itself, is clear only when the byte was zero.
// Per-channel selects would do, but GCC hoists the multiplications that follow into the branches
// it makes of them, and a multiplication under a branch is one it won't vectorise.
inline uint32_t zeroChannelsToOne(uint32_t s)
{
    const uint32_t nonZeroTop = ((s & 0x7f7f7fu) + 0x7f7f7fu) | s;
    return s | ((~nonZeroTop & 0x808080u) >> 7);
}

inline float channel(uint32_t shifted)
{
    return static_cast<float>(static_cast<int>(shifted & 0xffu));
}

// The loop is written without branches so the vectoriser turns every condition into a lane mask.
// Channels are small integers, so every sum, difference and product below is exact in float.
// Each pixel is read before its output is written, so dst may be src or bkg itself; ivdep tells
// GCC so, which spares it a runtime overlap check that would send in-place calls to scalar code.
//
// Green keys divide green by blue and by red; blue keys divide blue by green and by red. "One
// quotient at least 1.16 and the other at least 1.29" is "the smaller at least 1.16 and the
// larger at least 1.29", and the smaller quotient is the one over the larger denominator.
//
// The dark-pixel test is the rule's "the larger of green and blue is more than 15 above each
// other channel". A pixel that passed the dominance test has its key channel above both others,
// so that larger channel is the numerator and only the larger denominator needs comparing.
template <KeyClass C, bool WriteDst, bool WriteMatte>
__attribute__((always_inline)) inline void rowBody(
    const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width, const RowParams &p, QRgb alphaOr)
{
    static_assert(C != KeyClass::Neither);
    const float kr = float(p.kr), kg = float(p.kg), kb = float(p.kb);
    const float a1 = p.dominant.a, b1 = p.dominant.b, a2 = p.strong.a, b2 = p.strong.b;
#pragma GCC ivdep
    for (int x = 0; x < width; ++x) {
        const uint32_t s = src[x];
        const uint32_t c = zeroChannelsToOne(s);
        const float r = channel(c >> 16);
        const float g = channel(c >> 8);
        const float b = channel(c);
        const float n = C == KeyClass::Green ? g : b;
        const float other = C == KeyClass::Green ? b : g;
        const float dMax = std::max(other, r), dMin = std::min(other, r);

        const float farthest = std::max(std::abs(kr - r), std::max(std::abs(kg - g), std::abs(kb - b)));
        const bool close = farthest < 90.0f;
        const bool dom = (n * b1 >= a1 * dMax) & (n * b2 >= a2 * dMin);
        const bool bright = r + g + b > 100.0f;
        const bool distinct = n - dMax > 15.0f;

        const bool replace = close & dom & (bright | distinct);
        if constexpr (WriteMatte)
            matte[x] = replace;
        if constexpr (WriteDst) {
            // bkg is read for every pixel: a load only on the replaced ones is a masked load,
            // which SSE2 lacks.
            const uint32_t back = bkg[x] | alphaOr;
            dst[x] = replace ? back : s;
        }
    }
}

// One build for AVX2 processors and one for the x86-64 baseline; picked once at run time.
#if defined(__x86_64__) || defined(__i386__)
#define VELLUMO_KEY_X86 1
template <KeyClass C, bool WriteDst, bool WriteMatte>
__attribute__((target("avx2"))) void rowAvx2(
    const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width, const RowParams &p, QRgb alphaOr)
{
    rowBody<C, WriteDst, WriteMatte>(src, bkg, dst, matte, width, p, alphaOr);
}
#endif

template <KeyClass C, bool WriteDst, bool WriteMatte>
void rowBaseline(
    const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width, const RowParams &p, QRgb alphaOr)
{
    rowBody<C, WriteDst, WriteMatte>(src, bkg, dst, matte, width, p, alphaOr);
}

using RowFn = void (*)(const QRgb *, const QRgb *, QRgb *, uchar *, int, const RowParams &, QRgb);

// Each kernel in three forms: keying only, keying that also marks the backdrop, marking only.
struct RowFns {
    RowFn key, keyAndMark, mark;
};

struct Kernel {
    const char *name;
    RowFns green, blue;
    bool (*supported)();
    const RowFns &rowsFor(KeyClass c) const { return c == KeyClass::Green ? green : blue; }
    RowFn rowFor(KeyClass c) const { return rowsFor(c).key; }
};

// Template arguments cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELLUMO_ROWS(fn, C)                                                                                  \
    RowFns                                                                                                   \
    {                                                                                                        \
        fn<C, true, false>, fn<C, true, true>, fn<C, false, true>                                            \
    }
// NOLINTEND(bugprone-macro-parentheses)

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
    { "avx2", VELLUMO_ROWS(rowAvx2, KeyClass::Green), VELLUMO_ROWS(rowAvx2, KeyClass::Blue), hasAvx2 },
    { "sse2", VELLUMO_ROWS(rowBaseline, KeyClass::Green), VELLUMO_ROWS(rowBaseline, KeyClass::Blue), always },
#else
    { "generic", VELLUMO_ROWS(rowBaseline, KeyClass::Green), VELLUMO_ROWS(rowBaseline, KeyClass::Blue),
        always },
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
    static std::atomic<const Kernel *> active { bestKernel() };
    return active;
}

// Below this many pixels a thread costs more to start than it saves.
constexpr qint64 kPixelsPerThread = qint64(64) * 1024;

void keyRows(const QImage &src, const QImage &bkg, QImage &out, bool inPlace, KeyClass keyClass,
    const RowParams &p, QRgb alphaOr, int threads)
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
    const RowFn row = activeKernel().load(std::memory_order_relaxed)->rowFor(keyClass);

    auto band = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            row(reinterpret_cast<const QRgb *>(srcBits + y * srcStride),
                reinterpret_cast<const QRgb *>(bkgBits + y * bkgStride),
                reinterpret_cast<QRgb *>(outBits + y * outStride), nullptr, width, p, alphaOr);
        }
    };

    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const qint64 pixels = qint64(width) * height;
    threads = static_cast<int>(
        std::min<qint64>({ qint64(threads), height, std::max<qint64>(1, pixels / kPixelsPerThread) }));
    if (threads <= 1) {
        band(0, height);
        return;
    }
    // Bands of whole rows, split as evenly as the row count allows. The calling thread keys the
    // last band, and any band whose thread could not be started.
    auto bandStart = [&](int i) { return int(qint64(height) * i / threads); };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    try {
        for (int i = 0; i < threads - 1; ++i)
            workers.emplace_back(band, bandStart(i), bandStart(i + 1));
    } catch (const std::system_error &) {
    }
    for (int i = int(workers.size()); i < threads; ++i)
        band(bandStart(i), bandStart(i + 1));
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
    const KeyClass keyClass = classify(key);
    if (keyClass == KeyClass::Neither) {
        if (dst != src)
            std::memmove(dst, src, size_t(width) * sizeof(QRgb));
        return;
    }
    activeKernel()
        .load(std::memory_order_relaxed)
        ->rowFor(keyClass)(src, bkg, dst, nullptr, width, paramsFor(key), alphaOr);
}

void markRow(const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width, QRgb key, QRgb alphaOr)
{
    if (width <= 0)
        return;
    const KeyClass keyClass = classify(key);
    if (keyClass == KeyClass::Neither) {
        std::memset(matte, 0, size_t(width));
        if (dst && dst != src)
            std::memmove(dst, src, size_t(width) * sizeof(QRgb));
        return;
    }
    const RowFns &rows = activeKernel().load(std::memory_order_relaxed)->rowsFor(keyClass);
    (dst ? rows.keyAndMark : rows.mark)(src, bkg, dst, matte, width, paramsFor(key), alphaOr);
}

QRgb firstKey(const std::vector<QRgb> &keys)
{
    for (const QRgb k : keys)
        if (classify(k) != KeyClass::Neither)
            return k;
    return 0;
}

void markRow(const QRgb *src, const QRgb *bkg, QRgb *dst, uchar *matte, int width,
    const std::vector<QRgb> &keys, QRgb alphaOr)
{
    if (keys.size() == 1) {
        markRow(src, bkg, dst, matte, width, keys.front(), alphaOr);
        return;
    }
    if (width <= 0)
        return;
    std::memset(matte, 0, size_t(width));
    std::vector<uchar> one(static_cast<size_t>(width));
    for (const QRgb key : keys) {
        if (classify(key) == KeyClass::Neither)
            continue;
        markRow(src, nullptr, nullptr, one.data(), width, key, alphaOr);
        for (int x = 0; x < width; ++x)
            matte[x] |= one[size_t(x)];
    }
    // Each pixel is read before it is written: dst may be src.
    if (dst) {
        for (int x = 0; x < width; ++x)
            dst[x] = matte[x] ? bkg[x] | alphaOr : src[x];
    }
}

bool keyImage(const QImage &src, const QImage &bkg, const std::vector<QRgb> &keys, QImage &dst, int threads)
{
    if (keys.size() == 1)
        return keyImage(src, bkg, keys.front(), dst, threads);
    const Start begun = start(src, bkg, firstKey(keys), dst);
    if (begun != Start::Key)
        return begun == Start::Done;
    const QRgb alphaOr
        = (src.format() == QImage::Format_RGB32 || bkg.format() == QImage::Format_RGB32) ? 0xff000000u : 0u;
    Output output(src, bkg, dst);
    if (output.isNull())
        return false;
    QImage &out = output.image();
    uchar *outBits = out.bits();
    const uchar *srcBits = output.inPlace() ? outBits : src.constBits();
    const qsizetype outStride = out.bytesPerLine(),
                    srcStride = output.inPlace() ? outStride : src.bytesPerLine();
    const int width = src.width();
    Bands::forEach(src.height(), qint64(width) * src.height(), threads, [&](int y0, int y1) {
        std::vector<uchar> matte(static_cast<size_t>(width));
        for (int y = y0; y < y1; ++y)
            markRow(reinterpret_cast<const QRgb *>(srcBits + y * srcStride),
                reinterpret_cast<const QRgb *>(bkg.constScanLine(y)),
                reinterpret_cast<QRgb *>(outBits + y * outStride), matte.data(), width, keys, alphaOr);
    });
    output.done();
    return true;
}

QImage blankLike(const QImage &src)
{
    QImage out(src.size(), src.format());
    if (out.isNull())
        return out;
    ImageMetadata::copy(out, src);
    return out;
}

bool is32Bit(QImage::Format f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
        || f == QImage::Format_ARGB32_Premultiplied;
}

Start start(const QImage &src, const QImage &bkg, QRgb key, QImage &dst)
{
    if (src.size() != bkg.size())
        return Start::Refused;
    // An empty image has nothing to key, whatever its format (a null QImage has none).
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && (!is32Bit(src.format()) || !is32Bit(bkg.format())))
        return Start::Refused;
    if (empty || classify(key) == KeyClass::Neither) {
        // Nothing to key: the output is the input, shared rather than copied.
        if (&dst != &src)
            dst = src;
        return Start::Done;
    }
    return Start::Key;
}

bool keyImage(const QImage &src, const QImage &bkg, QRgb key, QImage &dst, int threads)
{
    const Start begun = start(src, bkg, key, dst);
    if (begun != Start::Key)
        return begun == Start::Done;
    const KeyClass keyClass = classify(key);

    const RowParams p = paramsFor(key);
    // QImage::setPixel forces alpha on an RGB32 image, and QImage::pixel reports an RGB32
    // background's unused top byte as opaque; either way a replaced pixel ends up opaque.
    const QRgb alphaOr
        = (src.format() == QImage::Format_RGB32 || bkg.format() == QImage::Format_RGB32) ? 0xff000000u : 0u;

    Output out(src, bkg, dst);
    if (out.isNull())
        return false; // out of memory
    keyRows(src, bkg, out.image(), out.inPlace(), keyClass, p, alphaOr, threads);
    out.done();
    return true;
}

Output::Output(const QImage &src, const QImage &bkg, QImage &dst)
    : m_dst(dst)
{
    if (&dst == &src) {
        m_inPlace = src.isDetached();
    } else if (&dst != &bkg && dst.size() == src.size() && dst.format() == src.format() && dst.isDetached()) {
        return; // dst's own buffer
    }
    if (!m_inPlace) {
        m_own = true;
        m_fresh = blankLike(src);
    }
}

void Output::done()
{
    if (m_own)
        m_dst = std::move(m_fresh);
    m_own = false;
}

bool keyInPlace(QImage &image, const QImage &bkg, QRgb key, int threads)
{
    return keyImage(image, bkg, key, image, threads);
}

const char *kernelName()
{
    return activeKernel().load(std::memory_order_relaxed)->name;
}

std::vector<const char *> kernelNames()
{
    std::vector<const char *> names;
    for (const Kernel &k : kKernels)
        names.push_back(k.name);
    return names;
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
