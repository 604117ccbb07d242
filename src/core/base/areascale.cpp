// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/areascale.h"

#include "core/base/bands.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace AreaScale {
namespace {

using Pixel = quint32;

// The whole of a shrinking pixel's weight.
constexpr quint32 Whole = 1u << 14;

// One axis of the scale, from `from` pixels to `to`: the first source pixel of each output pixel
// and how the pixels from there on weigh in. Enlarging, `share` is the next pixel's weight out of
// 256; shrinking, its low 16 bits are the first pixel's share of Whole and its high bits each
// further pixel's share, the last one taking what is left.
struct Axis {
    bool up = false;
    std::vector<int> first;
    std::vector<quint32> share;
};

Axis axis(int from, int to)
{
    Axis a;
    a.up = to >= from;
    a.first.resize(size_t(to));
    a.share.resize(size_t(to));
    // Source positions in 16.16 fixed point; enlarging, half a pixel back so that pixel centres
    // meet.
    const qint64 step = (qint64(from) << 16) / to;
    qint64 at = a.up ? qint64(0x8000) * from / to - 0x8000 : 0;
    const qint64 each = a.up ? 0 : ((qint64(to) << 14) + from - 1) / from;
    for (size_t i = 0; i < size_t(to); ++i, at += step) {
        const qint64 pixel = at >> 16;
        a.first[i] = int(std::max<qint64>(0, pixel));
        if (a.up)
            a.share[i] = pixel < 0 || pixel >= from - 1 ? 0 : quint32((at >> 8) & 0xff);
        else
            a.share[i] = quint32(((0x10000 - (at & 0xffff)) * each) >> 16) | quint32(each << 16);
    }
    return a;
}

// The four 8-bit channels of a pixel, each times a weight, summed apart: one lane each, so that
// a clone built for SSE4.1 does a pixel in a few instructions.
using Sum = quint32 __attribute__((vector_size(16)));
using Bytes = quint8 __attribute__((vector_size(4)));

#define VELLUMO_INLINE inline __attribute__((always_inline))

VELLUMO_INLINE Sum lanes(Pixel p)
{
    Bytes b;
    std::memcpy(&b, &p, sizeof p);
    return __builtin_convertvector(b, Sum);
}

VELLUMO_INLINE Sum times(Pixel p, quint32 w)
{
    return lanes(p) * w;
}

VELLUMO_INLINE void add(Sum &s, Pixel p, quint32 w)
{
    s += lanes(p) * w;
}

// The pixels from `p` on, `step` apart, weighed by a shrinking share: the first by `first`, each
// further one by `each`, until the last takes the rest of Whole.
VELLUMO_INLINE Sum along(const Pixel *p, qsizetype step, quint32 first, quint32 each)
{
    Sum s = times(*p, first);
    quint32 left = Whole - first;
    for (; left > each; left -= each) {
        p += step;
        add(s, *p, each);
    }
    add(s, p[step], left);
    return s;
}

// a and b blended by b's weight `t` out of 256, each channel cut to whole units.
VELLUMO_INLINE Sum blend(const Sum &a, const Sum &b, quint32 t)
{
    return (a * (256 - t) + b * t) >> 8;
}

VELLUMO_INLINE Pixel packed(const Sum &s, int shift, bool opaque)
{
    const Bytes b = __builtin_convertvector((s >> shift) & 0xff, Bytes);
    Pixel p;
    std::memcpy(&p, &b, sizeof p);
    return opaque ? p | 0xff000000u : p;
}

VELLUMO_INLINE Pixel mixed(Pixel a, Pixel b, quint32 t)
{
    return packed(blend(lanes(a), lanes(b), t), 0, false);
}

// Enlarging both ways: the four neighbours, the two above and below blended first.
VELLUMO_INLINE Pixel fourWay(const Pixel *top, const Pixel *bottom, quint32 tx, quint32 ty)
{
    return mixed(mixed(top[0], bottom[0], ty), mixed(top[1], bottom[1], ty), tx);
}

VELLUMO_INLINE void scaleRowsOf(const Pixel *source, qsizetype stride, const Axis &across, const Axis &down,
    bool opaque, uchar *bits, qsizetype bytesPerLine, int y0, int y1)
{
    const size_t width = across.first.size();
    for (int y = y0; y < y1; ++y) {
        const Pixel *row = source + qsizetype(down.first[size_t(y)]) * stride;
        const quint32 ty = down.share[size_t(y)];
        auto *out = reinterpret_cast<Pixel *>(bits + qsizetype(y) * bytesPerLine);
        if (across.up && down.up) {
            // As the picture's own pixels, alpha and all: Qt forces no alpha here.
            for (size_t x = 0; x < width; ++x) {
                const Pixel *p = row + across.first[x];
                const quint32 tx = across.share[x];
                if (ty > 0)
                    out[x] = tx > 0 ? fourWay(p, p + stride, tx, ty) : mixed(p[0], p[stride], ty);
                else
                    out[x] = tx > 0 ? mixed(p[0], p[1], tx) : p[0];
            }
        } else if (across.up) {
            const quint32 first = ty & 0xffff, each = ty >> 16;
            for (size_t x = 0; x < width; ++x) {
                const Pixel *p = row + across.first[x];
                Sum s = along(p, stride, first, each);
                if (const quint32 tx = across.share[x]; tx > 0)
                    s = blend(s, along(p + 1, stride, first, each), tx);
                out[x] = packed(s, 14, opaque);
            }
        } else if (down.up) {
            for (size_t x = 0; x < width; ++x) {
                const Pixel *p = row + across.first[x];
                const quint32 first = across.share[x] & 0xffff, each = across.share[x] >> 16;
                Sum s = along(p, 1, first, each);
                if (ty > 0)
                    s = blend(s, along(p + stride, 1, first, each), ty);
                out[x] = packed(s, 14, opaque);
            }
        } else {
            const quint32 firstRow = ty & 0xffff, eachRow = ty >> 16;
            for (size_t x = 0; x < width; ++x) {
                const Pixel *p = row + across.first[x];
                const quint32 first = across.share[x] & 0xffff, each = across.share[x] >> 16;
                // Each row's sum first, cut to 18 bits, then the rows weighed as the columns were.
                Sum s = (along(p, 1, first, each) >> 4) * firstRow;
                quint32 left = Whole - firstRow;
                for (; left > eachRow; left -= eachRow) {
                    p += stride;
                    s += (along(p, 1, first, each) >> 4) * eachRow;
                }
                s += (along(p + stride, 1, first, each) >> 4) * left;
                out[x] = packed(s, 24, opaque);
            }
        }
    }
}

void scaleRowsPlain(const Pixel *source, qsizetype stride, const Axis &across, const Axis &down, bool opaque,
    uchar *bits, qsizetype bytesPerLine, int y0, int y1)
{
    scaleRowsOf(source, stride, across, down, opaque, bits, bytesPerLine, y0, y1);
}

__attribute__((target("sse4.1"))) void scaleRowsSse41(const Pixel *source, qsizetype stride,
    const Axis &across, const Axis &down, bool opaque, uchar *bits, qsizetype bytesPerLine, int y0, int y1)
{
    scaleRowsOf(source, stride, across, down, opaque, bits, bytesPerLine, y0, y1);
}

void scaleRows(const Pixel *source, qsizetype stride, const Axis &across, const Axis &down, bool opaque,
    uchar *bits, qsizetype bytesPerLine, int y0, int y1)
{
    static const bool sse41 = __builtin_cpu_supports("sse4.1");
    (sse41 ? scaleRowsSse41 : scaleRowsPlain)(
        source, stride, across, down, opaque, bits, bytesPerLine, y0, y1);
}

#undef VELLUMO_INLINE

} // namespace

QImage scaled(const QImage &image, QSize size, int threads)
{
    QImage out(size, image.format());
    if (out.isNull() || image.isNull())
        return QImage();
    Axis across, down;
    try {
        across = axis(image.width(), size.width());
        down = axis(image.height(), size.height());
    } catch (const std::bad_alloc &) {
        return QImage();
    }
    const bool opaque = !image.hasAlphaChannel();
    const auto *source = reinterpret_cast<const Pixel *>(image.constBits());
    const qsizetype stride = image.bytesPerLine() / qsizetype(sizeof(Pixel));
    uchar *bits = out.bits();
    const qsizetype bytesPerLine = out.bytesPerLine();
    const qint64 work
        = std::max(qint64(image.width()) * image.height(), qint64(size.width()) * size.height());
    Bands::forEach(size.height(), work, threads,
        [&](int y0, int y1) { scaleRows(source, stride, across, down, opaque, bits, bytesPerLine, y0, y1); });
    return out;
}

} // namespace AreaScale
