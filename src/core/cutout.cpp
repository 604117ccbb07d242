// SPDX-License-Identifier: GPL-3.0-or-later
#include "cutout.h"

#include "keying.h"

#include <QColorSpace>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace Cutout {

namespace {

// The formats whose rows can be read as QRgb, which rule() does through its line pointers.
bool is32Bit(QImage::Format f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
        || f == QImage::Format_ARGB32_Premultiplied;
}

// A matte of one byte a pixel, 1 = replaced by the rule.
struct Matte {
    int width = 0, height = 0;
    std::vector<uchar> m;
    // Rows follow one another without padding; the coordinates are not checked, so callers clamp
    // them first.
    uchar at(int x, int y) const { return m[size_t(y) * size_t(width) + size_t(x)]; }
};

// Every pixel within k pixels (a square) of a set one, as the clean edges grow their matte.
Matte grow(const Matte &in, int k)
{
    if (k <= 0)
        return in;
    // Two passes, along the rows and then down the columns of that result, give the full square
    // for far fewer reads: with k = 1 a single set pixel becomes 3 × 3. Both copies are there for
    // their size; every value is overwritten.
    Matte across = in, out = in;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            uchar v = 0;
            for (int d = std::max(0, x - k); d <= std::min(in.width - 1, x + k) && !v; ++d)
                v = in.at(d, y);
            across.m[size_t(y) * size_t(in.width) + size_t(x)] = v;
        }
    }
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            uchar v = 0;
            // Reads `across`, not `in`: from `in` the growth would be vertical only.
            for (int d = std::max(0, y - k); d <= std::min(in.height - 1, y + k) && !v; ++d)
                v = across.at(x, d);
            out.m[size_t(y) * size_t(in.width) + size_t(x)] = v;
        }
    }
    return out;
}

// Limits the key's channel to the larger of the other two: (90, 200, 110) becomes (90, 110, 110)
// for green, and a colour where green doesn't lead is unchanged. The result is opaque, so the
// caller sets the alpha.
QRgb despill(QRgb c, bool green)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    return green ? qRgb(r, std::min(g, std::max(r, b)), b) : qRgb(r, g, std::min(b, std::max(r, g)));
}

} // namespace

QImage rule(const QImage &src, QRgb key, const Edges::Settings &edges, int threads)
{
    const bool empty = src.width() == 0 || src.height() == 0;
    if (!empty && !is32Bit(src.format()))
        return QImage();
    const Keying::KeyClass keyClass = Keying::classify(key);
    // A key that is neither green nor blue removes nothing, and the picture keeps its own alpha.
    if (empty || keyClass == Keying::KeyClass::Neither)
        return src.convertToFormat(QImage::Format_ARGB32);
    QImage out = Keying::blankLike(src.convertToFormat(QImage::Format_ARGB32, Qt::AutoColor));
    if (out.isNull())
        return out;
    (void)threads; // the rule's matte is cheap next to encoding the cutout

    const int width = src.width(), height = src.height();
    Matte keyed { width, height, std::vector<uchar>(size_t(width) * size_t(height)) };
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        Keying::markRow(line, nullptr, nullptr, keyed.m.data() + size_t(y) * size_t(width), width, key, 0);
    }

    const bool clean = edges.mode == Edges::Mode::Clean;
    const Matte m = clean ? grow(keyed, std::clamp(edges.choke, 0, Edges::MaxChoke)) : keyed;
    // Grown from the choked matte, so the band adds to the choke: a choke of 1 and a spill width
    // of 2 reach 3 pixels from the keyed area. Outside clean mode it stays empty and must not be
    // read; the loop below moves on before it would be.
    const Matte nearSpill = clean ? grow(m, std::clamp(edges.spillWidth, 0, Edges::MaxSpillWidth)) : Matte {};
    const bool green = keyClass == Keying::KeyClass::Green;
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (!clean) {
                // Hard edges: a pixel is either cleared, colour included, or fully opaque,
                // whatever alpha the source had.
                dst[x] = m.at(x, y) ? 0u : (line[x] | 0xff000000u);
                continue;
            }
            // The clean edges' alpha: the 3 × 3 box mean of the matte, the photo's edge pixels
            // repeated.
            const int xa = std::max(0, x - 1), xb = std::min(width - 1, x + 1);
            const int ya = std::max(0, y - 1), yb = std::min(height - 1, y + 1);
            int n = 0;
            for (const int yy : { ya, y, yb })
                n += m.at(xa, yy) + m.at(x, yy) + m.at(xb, yy);
            // All nine replaced: the colour is dropped along with the alpha.
            if (n == 9) {
                dst[x] = 0;
                continue;
            }
            const QRgb fg = nearSpill.at(x, y) ? despill(line[x], green) : line[x];
            // The + 4 rounds to the nearest value: n = 0 gives 255, n = 3 gives 170 and n = 8
            // gives 28. The colour is stored straight, not multiplied by the alpha.
            dst[x] = (fg & 0xffffffu) | (uint((255 * (9 - n) + 4) / 9) << 24);
        }
    }
    return out;
}

// Goes by the path's last suffix in any case; the file is not opened.
bool keepsAlpha(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")
        || suffix == QLatin1String("webp");
}

QString endings()
{
    // Has to name the same suffixes as keepsAlpha().
    return QStringLiteral(".png, .tif, .tiff or .webp");
}

} // namespace Cutout
