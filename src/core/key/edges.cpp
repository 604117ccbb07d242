// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/key/edges.h"

#include "core/base/bands.h"

#include "core/key/keying.h"

#include <QColorSpace>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace Edges {

namespace {

// The matte is kept one bit a pixel, 64 pixels a word with the leftmost in bit 0, so growing it
// and finding the few pixels near an outline costs a shift and a test per 64 pixels. Only those
// pixels are blended; everything else is either the hard keying's result already or is filled
// from the background 64 at a time.
using Word = uint64_t;

struct BitMatte {
    int width = 0, height = 0, words = 0;
    std::vector<Word> bits;

    BitMatte(int w, int h)
        : width(w)
        , height(h)
        , words((w + 63) / 64)
        , bits(size_t(words) * size_t(h))
    {
    }
    const Word *row(int y) const { return bits.data() + size_t(y) * size_t(words); }
    Word *row(int y) { return bits.data() + size_t(y) * size_t(words); }
    Word lastMask() const { return width % 64 ? (Word(1) << (width % 64)) - 1 : ~Word(0); }
    int at(int x, int y) const { return int((row(y)[x >> 6] >> (x & 63)) & 1u); }
};

// Eight bytes of 0 or 1 into eight bits, the first byte in the lowest bit: the multiplication
// moves byte i's bit to bit 56 + i without any carries into those bits.
inline Word packEight(const uchar *bytes)
{
    const Word v = qFromLittleEndian<quint64>(bytes);
    return (v * 0x0102040810204080ull) >> 56;
}

void packRow(const uchar *bytes, int width, Word *out, int words)
{
    for (int i = 0; i < words; ++i) {
        const int base = i * 64;
        Word w = 0;
        if (base + 64 <= width) {
            for (int k = 0; k < 8; ++k)
                w |= packEight(bytes + base + 8 * qsizetype(k)) << (8 * k);
        } else {
            for (int x = base; x < width; ++x)
                w |= Word(bytes[x] & 1u) << (x - base);
        }
        out[i] = w;
    }
}

// out = every pixel within k columns of a set one. Bits past the width must be clear in `in`
// and are cleared in `out`.
void growRow(const Word *in, Word *out, int words, int k, Word lastMask)
{
    for (int i = 0; i < words; ++i) {
        const Word v = in[i];
        const Word prev = i > 0 ? in[i - 1] : 0;
        const Word next = i + 1 < words ? in[i + 1] : 0;
        Word r = v;
        for (int s = 1; s <= k; ++s)
            r |= (v << s) | (prev >> (64 - s)) | (v >> s) | (next << (64 - s));
        out[i] = r;
    }
    out[words - 1] &= lastMask;
}

// OR of the rows y - k .. y + k that exist.
void orRows(const BitMatte &m, int y, int k, Word *out)
{
    const int y0 = std::max(0, y - k), y1 = std::min(m.height - 1, y + k);
    std::memcpy(out, m.row(y0), size_t(m.words) * sizeof(Word));
    for (int r = y0 + 1; r <= y1; ++r) {
        const Word *row = m.row(r);
        for (int i = 0; i < m.words; ++i)
            out[i] |= row[i];
    }
}

// The matte grown by k pixels in every direction (a square): the choke.
BitMatte grow(const BitMatte &m, int k, int threads)
{
    BitMatte out(m.width, m.height);
    Bands::forEach(m.height, qint64(m.width) * m.height, threads, [&](int y0, int y1) {
        std::vector<Word> column(static_cast<size_t>(m.words));
        for (int y = y0; y < y1; ++y) {
            orRows(m, y, k, column.data());
            growRow(column.data(), out.row(y), m.words, k, m.lastMask());
        }
    });
    return out;
}

// How many of the 3 × 3 pixels around (x, y) are replaced, the photo's edge pixels repeated.
inline int coverAround(const BitMatte &m, int x, int y)
{
    const int xa = std::max(0, x - 1), xb = std::min(m.width - 1, x + 1);
    const int ya = std::max(0, y - 1), yb = std::min(m.height - 1, y + 1);
    int n = 0;
    for (const int yy : { ya, y, yb })
        n += m.at(xa, yy) + m.at(x, yy) + m.at(xb, yy);
    return n;
}

template <bool Green> inline QRgb despill(QRgb c)
{
    const uint32_t r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (Green)
        return (c & 0xffff00ffu) | (std::min(g, std::max(r, b)) << 8);
    return (c & 0xffffff00u) | std::min(b, std::max(r, g));
}

// fg · (9 − n)/9 + bg · n/9 for each of the four bytes, rounded.
inline QRgb blend(QRgb fg, QRgb bg, int n)
{
    const uint32_t m = uint32_t(9 - n), w = uint32_t(n);
    QRgb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t f = (fg >> shift) & 0xffu, b = (bg >> shift) & 0xffu;
        out |= ((f * m + b * w + 4) / 9) << shift;
    }
    return out;
}

struct Pass {
    const uchar *srcBits;
    qsizetype srcStride;
    const uchar *bkgBits;
    qsizetype bkgStride;
    uchar *dstBits;
    qsizetype dstStride;
    QRgb alphaOr;
    int spillWidth;
    const BitMatte *keyed; ///< what the hard pass already replaced in dst, or null
    const BitMatte *matte; ///< the (choked) matte the edges follow
};

template <bool Green> void finishRows(const Pass &p, int y0, int y1)
{
    const BitMatte &m = *p.matte;
    const int words = m.words;
    const Word lastMask = m.lastMask();
    const size_t perRow = static_cast<size_t>(words);
    std::vector<Word> column(perRow), nearSpill(perRow), touched(perRow), covered(perRow);

    for (int y = y0; y < y1; ++y) {
        // Within spillWidth of a replaced pixel: despilled.
        orRows(m, y, p.spillWidth, column.data());
        growRow(column.data(), nearSpill.data(), words, p.spillWidth, lastMask);
        // Some of the 3 × 3 around replaced: alpha > 0.
        orRows(m, y, 1, column.data());
        growRow(column.data(), touched.data(), words, 1, lastMask);
        // All of the 3 × 3 around replaced: alpha = 1. Past the photo's edge counts as replaced,
        // which is what repeating its edge pixels gives for this test.
        const Word *above = m.row(std::max(0, y - 1)), *here = m.row(y),
                   *below = m.row(std::min(m.height - 1, y + 1));
        for (int i = 0; i < words; ++i)
            column[i] = above[i] & here[i] & below[i];
        column[words - 1] |= ~lastMask;
        for (int i = 0; i < words; ++i) {
            const Word v = column[i];
            const Word prev = i > 0 ? column[i - 1] : ~Word(0);
            const Word next = i + 1 < words ? column[i + 1] : ~Word(0);
            covered[i] = v & ((v << 1) | (prev >> 63)) & ((v >> 1) | (next << 63));
        }
        covered[words - 1] &= lastMask;

        const QRgb *src = reinterpret_cast<const QRgb *>(p.srcBits + y * p.srcStride);
        const QRgb *bkg = reinterpret_cast<const QRgb *>(p.bkgBits + y * p.bkgStride);
        QRgb *dst = reinterpret_cast<QRgb *>(p.dstBits + y * p.dstStride);
        const Word *keyed = p.keyed ? p.keyed->row(y) : nullptr;
        for (int i = 0; i < words; ++i) {
            const int base = i * 64;
            Word fill = covered[i] & ~(keyed ? keyed[i] : 0);
            if (fill == ~Word(0)) {
                for (int j = 0; j < 64; ++j)
                    dst[base + j] = bkg[base + j] | p.alphaOr;
            } else {
                while (fill) {
                    const int x = base + __builtin_ctzll(fill);
                    fill &= fill - 1;
                    dst[x] = bkg[x] | p.alphaOr;
                }
            }
            Word work = (touched[i] | nearSpill[i]) & ~covered[i];
            while (work) {
                const int j = __builtin_ctzll(work);
                work &= work - 1;
                const int x = base + j;
                const QRgb fg = (nearSpill[i] >> j) & 1u ? despill<Green>(src[x]) : src[x];
                const int n = coverAround(m, x, y);
                dst[x] = n == 0 ? fg : blend(fg, bkg[x] | p.alphaOr, n) | p.alphaOr;
            }
        }
    }
}

} // namespace

bool keyClean(
    const QImage &src, const QImage &bkg, QRgb key, QImage &dst, int choke, int spillWidth, int threads)
{
    return keyClean(src, bkg, std::vector<QRgb> { key }, dst, choke, spillWidth, threads);
}

bool keyClean(const QImage &src, const QImage &bkg, const std::vector<QRgb> &keys, QImage &dst, int choke,
    int spillWidth, int threads)
{
    // Several keys are despilled for the first one's class.
    const QRgb key = Keying::firstKey(keys);
    const Keying::Start begun = Keying::start(src, bkg, key, dst);
    if (begun != Keying::Start::Key)
        return begun == Keying::Start::Done;
    const Keying::KeyClass keyClass = Keying::classify(key);
    choke = std::clamp(choke, 0, MaxChoke);
    spillWidth = std::clamp(spillWidth, 0, MaxSpillWidth);
    const QRgb alphaOr
        = (src.format() == QImage::Format_RGB32 || bkg.format() == QImage::Format_RGB32) ? 0xff000000u : 0u;

    // In place the photo is only read for the matte, and then each pixel is read and written
    // once, at its own place. Otherwise the hard keying writes the whole result first and only
    // the pixels near an outline are done again, reading the background again: it is never the
    // destination (Keying::Output).
    Keying::Output output(src, bkg, dst);
    if (output.isNull())
        return false;
    const bool inPlace = output.inPlace();
    QImage &out = output.image();
    // From here on `src` may be `out` (in place) and is only read through these pointers.
    uchar *outBits = out.bits();
    const qsizetype outStride = out.bytesPerLine();
    const uchar *srcBits = inPlace ? outBits : src.constBits();
    const qsizetype srcStride = inPlace ? outStride : src.bytesPerLine();
    const uchar *bkgBits = bkg.constBits();
    const qsizetype bkgStride = bkg.bytesPerLine();
    const int width = out.width(), height = out.height();
    const qint64 pixels = qint64(width) * height;

    BitMatte keyed(width, height);
    Bands::forEach(height, pixels, threads, [&](int y0, int y1) {
        std::vector<uchar> marks(static_cast<size_t>(width));
        for (int y = y0; y < y1; ++y) {
            const QRgb *s = reinterpret_cast<const QRgb *>(srcBits + y * srcStride);
            const QRgb *b = reinterpret_cast<const QRgb *>(bkgBits + y * bkgStride);
            QRgb *d = inPlace ? nullptr : reinterpret_cast<QRgb *>(outBits + y * outStride);
            Keying::markRow(s, b, d, marks.data(), width, keys, alphaOr);
            packRow(marks.data(), width, keyed.row(y), keyed.words);
        }
    });

    const BitMatte choked = choke > 0 ? grow(keyed, choke, threads) : BitMatte(0, 0);
    const Pass pass { srcBits, srcStride, bkgBits, bkgStride, outBits, outStride, alphaOr, spillWidth,
        inPlace ? nullptr : &keyed, choke > 0 ? &choked : &keyed };
    Bands::forEach(height, pixels, threads, [&](int y0, int y1) {
        if (keyClass == Keying::KeyClass::Green)
            finishRows<true>(pass, y0, y1);
        else
            finishRows<false>(pass, y0, y1);
    });
    output.done();
    return true;
}

bool key(const QImage &src, const QImage &bkg, QRgb key, QImage &dst, const Settings &settings, int threads)
{
    if (settings.mode == Mode::Clean)
        return keyClean(src, bkg, key, dst, settings.choke, settings.spillWidth, threads);
    return Keying::keyImage(src, bkg, key, dst, threads);
}

bool key(const QImage &src, const QImage &bkg, const std::vector<QRgb> &keys, QImage &dst,
    const Settings &settings, int threads)
{
    if (settings.mode == Mode::Clean)
        return keyClean(src, bkg, keys, dst, settings.choke, settings.spillWidth, threads);
    return Keying::keyImage(src, bkg, keys, dst, threads);
}

} // namespace Edges
