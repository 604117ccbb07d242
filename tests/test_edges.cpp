// SPDX-License-Identifier: GPL-3.0-or-later
// Clean edges: the matte machinery against a pixel-by-pixel reference, and the outline on photos
// whose true coverage is known.
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "reference_key.h"
#include "testutils.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// ---- the rule's matte, cleaned, one pixel at a time ----------------------------------------

QRgb despilled(QRgb c, bool green)
{
    // Caps the key channel at the larger of the other two and leaves the rest, alpha included, as
    // it was: under a green key (60, 180, 50) becomes (60, 60, 50), while (200, 150, 120) stays
    // the same because 150 is already below 200.
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (green)
        return (c & 0xffff00ffu) | (uint(std::min(g, std::max(r, b))) << 8);
    return (c & 0xffffff00u) | uint(std::min(b, std::max(r, g)));
}

// Builds the expected picture in three steps: the rule's backdrop mask, that mask grown by
// `choke`, then a mix of subject and background weighted by how many of the nine pixels around a
// point are backdrop. It is slow on purpose of being plain: no packed words, bands or threads that
// could share a mistake with the code it checks.
QImage referenceClean(const QImage &src, const QImage &bkg, QRgb key, int choke, int spill)
{
    const int w = src.width(), h = src.height();
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
    // `m` is the backdrop as the rule sees it, `mc` the same after choking. The later steps read
    // `mc`, so choking moves both the soft edge and the despill band.
    std::vector<int> m(size_t(w) * h), mc(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m[size_t(y) * w + x] = ReferenceKey::isBackdrop(key, src.pixel(x, y));
    // True when a set pixel lies in the square of side 2d + 1 around the point. Positions outside
    // the picture count as unset, and d = 0 asks about the pixel itself.
    auto within = [&](const std::vector<int> &v, int x, int y, int d) {
        for (int dy = -d; dy <= d; ++dy)
            for (int dx = -d; dx <= d; ++dx)
                if (inside(x + dx, y + dy) && v[size_t(y + dy) * w + x + dx])
                    return true;
        return false;
    };
    // Growing the backdrop is what shrinks the subject. It needs a second array: growing `m` in
    // place would let new pixels spread further as the loop goes on.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mc[size_t(y) * w + x] = within(m, x, y, choke);

    const bool green = Keying::classify(key) == Keying::KeyClass::Green;
    // One opaque format on either side makes mixed pixels opaque; alpha is blended like a colour
    // only when both images carry it.
    const QRgb alphaOr
        = src.format() == QImage::Format_RGB32 || bkg.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    QImage out = src.copy();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int n = 0;
            // Here the border pixels are repeated outwards, unlike in `within`, so n is always out
            // of nine. In a corner the corner pixel itself counts four times.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    n += mc[size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
            // The band is tested before mixing, so what remains of the photo in a soft pixel is
            // already despilled. With `spill` 0 it shrinks to the backdrop pixels themselves,
            // which still show through wherever n is below 9.
            const QRgb fg = within(mc, x, y, spill) ? despilled(src.pixel(x, y), green) : src.pixel(x, y);
            const QRgb bg = bkg.pixel(x, y) | alphaOr;
            QRgb px = fg;
            // The + 4 rounds to the nearest level: with subject 200, background 90 and n = 3,
            // (1200 + 270 + 4) / 9 gives 163. With n = 9 the result is exactly the background, and
            // with n = 0 the pixel skips the sum and keeps its own alpha.
            if (n > 0) {
                px = alphaOr;
                for (int shift = 0; shift < 32; shift += 8)
                    px |= ((((fg >> shift) & 255u) * uint(9 - n) + ((bg >> shift) & 255u) * uint(n) + 4) / 9)
                        << shift;
            }
            out.setPixel(x, y, px);
        }
    }
    return out;
}

// Backdrop in blobs of a few pixels with subject between them and noise over all: many
// outlines, single pixels and rows or columns that cross a 64-pixel word.
QImage blotchy(QSize size, QColor backdrop, quint32 seed, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Pixels of one 3 × 4 block share a hash, so they are subject or backdrop together.
            // The top four bits of the product give 0 to 15, and the six multiples of three among
            // them make the block subject.
            const quint32 cell = (quint32(x / 3) * 73856093u) ^ (quint32(y / 4) * 19349663u) ^ seed;
            const bool subject = (cell * 2654435761u >> 28) % 3 == 0;
            const QColor base = subject ? QColor(200, 150, 120) : backdrop;
            auto jitter = [&](int v) { return qBound(0, v + int(rng.bounded(31)) - 15, 255); };
            // Three statements rather than three arguments: C++ leaves the order in which
            // arguments are evaluated open, and the draws must come in one order for a seed to
            // give the same picture everywhere.
            const int r = jitter(base.red());
            const int g = jitter(base.green());
            const int b = jitter(base.blue());
            // Alpha runs from 216 to 255 when the format has it. An RGB32 picture makes no fourth
            // draw, so the same seed gives different colours in the two formats.
            image.setPixel(
                x, y, qRgba(r, g, b, format == QImage::Format_RGB32 ? 255 : 255 - int(rng.bounded(40))));
        }
    }
    return image;
}

// An opaque background with no pattern, so a pixel taken from the wrong place is very unlikely to
// match. The same size and seed give the same picture again.
QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, 0xff000000u | (rng.generate() & 0xffffffu));
    return image;
}

// ---- photos whose true coverage is known ---------------------------------------------------

// A head and shoulders painted on a transparent layer: skin, a shirt, a hair cap and fine
// strands leaving it. The layer's alpha is the true coverage of every pixel; the photo is the
// layer over a lit, noisy backdrop, and the true composite is the layer over the background.
struct Shot {
    QImage layer; ///< premultiplied subject
    QImage skin; ///< coverage of each region, as painted alone (Grayscale8)
    QImage hair;
    QImage strands;
    QImage photo; ///< before the backdrop, RGB32
    QRgb key = 0; ///< the backdrop's colour where the user would click
};

// Paints onto a transparent picture with antialiasing, so the alpha of the result is the coverage.
// `measure` reads the region masks through that alpha, not through their white.
QImage regionMask(QSize size, const std::function<void(QPainter &)> &paint)
{
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    p.end();
    return mask;
}

// Blurs in place, along the rows into `t` and then down the columns back into `v`; the two passes
// together equal a square window of side 2r + 1. Borders repeat their last value, so a flat area
// stays flat up to the edge. A lone 9 with r = 1 ends as nine ones.
void boxBlur(std::vector<float> &v, int w, int h, int r)
{
    std::vector<float> t(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int d = -r; d <= r; ++d)
                sum += v[size_t(y) * w + std::clamp(x + d, 0, w - 1)];
            t[size_t(y) * w + x] = sum / float(2 * r + 1);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int d = -r; d <= r; ++d)
                sum += t[size_t(std::clamp(y + d, 0, h - 1)) * w + x];
            v[size_t(y) * w + x] = sum / float(2 * r + 1);
        }
}

// A 3 × 3 box blur of a premultiplied layer, channel by channel.
QImage softened(const QImage &layer)
{
    // Channels are taken in the order of their bytes, blue, green, red, alpha, so index 3 is the
    // coverage. `pixel` and `setPixel` pass premultiplied values through unchanged.
    const int w = layer.width(), h = layer.height();
    std::vector<float> ch[4];
    for (int c = 0; c < 4; ++c) {
        ch[c].resize(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ch[c][size_t(y) * w + x] = float((layer.pixel(x, y) >> (8 * c)) & 255u);
        boxBlur(ch[c], w, h, 1);
    }
    QImage out(layer.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb px = 0;
            // Alpha is settled first because a premultiplied colour may not exceed it; separate
            // rounding could otherwise leave a channel one level above.
            const int a = qBound(0, int(std::lround(ch[3][size_t(y) * w + x])), 255);
            for (int c = 0; c < 4; ++c)
                px |= uint(std::min(a, qBound(0, int(std::lround(ch[c][size_t(y) * w + x])), 255)))
                    << (8 * c);
            out.setPixel(x, y, px);
        }
    return out;
}

// Paints the subject, softens it, works out the spill from the softened coverage and lays the
// result over the lit backdrop. Everything random comes from one generator, so a change in the
// number or order of draws changes the whole shot and the figures the tests bound.
Shot makeShot(QColor backdrop, quint32 seed)
{
    const QSize size(480, 360);
    const double cx = 240;
    QPainterPath face;
    face.addEllipse(QPointF(cx, 180), 70, 92);
    QPainterPath shirt;
    shirt.moveTo(cx - 60, 262);
    shirt.cubicTo(cx - 150, 280, cx - 190, 300, cx - 200, 360);
    shirt.lineTo(cx + 200, 360);
    shirt.cubicTo(cx + 190, 300, cx + 150, 280, cx + 60, 262);
    shirt.closeSubpath();
    QPainterPath cap;
    cap.moveTo(cx - 84, 200);
    cap.cubicTo(cx - 96, 110, cx - 40, 70, cx, 72);
    cap.cubicTo(cx + 50, 70, cx + 100, 110, cx + 84, 200);
    cap.cubicTo(cx + 60, 130, cx - 60, 130, cx - 84, 200);
    cap.closeSubpath();

    QRandomGenerator rng(seed);
    std::vector<std::pair<QPainterPath, double>> strands;
    for (int i = 0; i < 160; ++i) {
        const double t = 0.02 + 0.96 * rng.generateDouble();
        const QPointF p0 = cap.pointAtPercent(t * 0.55); // the outer arc of the cap
        // Strands point away from a spot inside the head, (240, 160), and the length is divided
        // out so that `reach` is in pixels: 12 to 42, at widths from 1 to 2.5.
        const QPointF out = p0 - QPointF(cx, 160);
        const double len = std::hypot(out.x(), out.y());
        const QPointF dir(out.x() / len, out.y() / len);
        const double reach = 12 + 30 * rng.generateDouble();
        const double bend = (rng.generateDouble() - 0.5) * 0.8;
        const double width = 1.0 + 1.5 * rng.generateDouble();
        QPainterPath strand;
        // Rooted 4 px inside the cap, so that no gap opens between hair and strand.
        strand.moveTo(p0 - dir * 4);
        const QPointF side(-dir.y(), dir.x());
        strand.quadTo(
            p0 + dir * (reach * 0.5) + side * (bend * reach * 0.3), p0 + dir * reach + side * (bend * reach));
        strands.emplace_back(strand, width);
    }
    const QColor skin(214, 164, 136), shirtColour(150, 62, 48), hairColour(52, 36, 28);

    Shot s;
    // These masks stay sharp, since only `layer` is blurred below. They tell which region a pixel
    // belongs to; how far it is covered is read from `layer`.
    s.skin = regionMask(size, [&](QPainter &p) { p.fillPath(face, Qt::white); });
    s.hair = regionMask(size, [&](QPainter &p) { p.fillPath(cap, Qt::white); });
    s.strands = regionMask(size, [&](QPainter &p) {
        for (const auto &[path, width] : strands)
            p.strokePath(path, QPen(Qt::white, width, Qt::SolidLine, Qt::FlatCap));
    });
    // Later paths cover earlier ones: the face hides the neck of the shirt, and the cap hides the
    // top of the face.
    s.layer = regionMask(size, [&](QPainter &p) {
        p.fillPath(shirt, shirtColour);
        p.fillPath(face, skin);
        p.fillPath(cap, hairColour);
        for (const auto &[path, width] : strands)
            p.strokePath(path, QPen(hairColour, width, Qt::SolidLine, Qt::FlatCap));
    });

    // The lens softens every outline over a pixel or two: blur the layer (and so the truth).
    s.layer = softened(s.layer);
    // Light bounced off the backdrop tints the subject near its outline: that is spill, and it
    // is not part of the true colours.
    std::vector<float> open(size_t(size.width()) * size.height());
    // Starts as the share of backdrop in a pixel: 1 in the open, 0 inside the subject.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            open[size_t(y) * size.width() + x] = 1.0f - qAlpha(s.layer.pixel(x, y)) / 255.0f;
    // Three passes of radius 2 carry the backdrop up to 6 px into the subject, fading on the way,
    // so deeper pixels receive no spill.
    for (int pass = 0; pass < 3; ++pass)
        boxBlur(open, size.width(), size.height(), 2);

    s.photo = QImage(size, QImage::Format_RGB32);
    const bool greenKey = backdrop.green() > backdrop.blue();
    for (int y = 0; y < size.height(); ++y) {
        const QRgb *l = reinterpret_cast<const QRgb *>(s.layer.constScanLine(y));
        QRgb *o = reinterpret_cast<QRgb *>(s.photo.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Uneven light, brightest at (150, 90) with 1.04 times the backdrop and falling
            // towards 0.92 far from it, so that one clicked colour has to serve for a range.
            const double light
                = 0.92 + 0.12 * std::exp(-((x - 150.0) * (x - 150.0) + (y - 90.0) * (y - 90.0)) / 60000.0);
            const double a = qAlpha(l[x]) / 255.0;
            // At most 40 levels, reached once 0.4 of the surroundings is backdrop. The factor `a`
            // keeps the tint on the subject, so bare backdrop gets none.
            const double spill = 40.0 * a * std::min(1.0f, 2.5f * open[size_t(y) * size.width() + x]);
            // The layer is premultiplied and is added as it stands; the backdrop fills the rest.
            // Half covered, with 76 in the layer and a backdrop of 170 at light 1, gives 76 + 85 =
            // 161 before noise. The noise, up to 4 levels either way, fades with coverage, so
            // solid subject has none.
            auto channel = [&](int layer, int back, double extra) {
                const double n = (rng.generateDouble() - 0.5) * 8.0;
                return qBound(0, int(std::lround(layer + extra + (back * light + n) * (1.0 - a))), 255);
            };
            // One noise draw per channel, in a fixed order, for the same reason as in `blotchy`.
            const int r = channel(qRed(l[x]), backdrop.red(), 0);
            const int g = channel(qGreen(l[x]), backdrop.green(), greenKey ? spill : 0);
            const int b = channel(qBlue(l[x]), backdrop.blue(), greenKey ? 0 : spill);
            o[x] = qRgb(r, g, b);
        }
    }
    // A little darker than the nominal backdrop, within the range the light gives: a green of 170
    // is clicked as 161.
    s.key = qRgb(int(backdrop.red() * 0.95), int(backdrop.green() * 0.95), int(backdrop.blue() * 0.95));
    return s;
}

// `addedKey` is a sum and grows with the outline, so compare it only between results for the same
// shot. The others are shares or means.
struct Figures {
    double addedKey = 0; ///< key colour added at the outline, summed in levels
    double tinted = 0; ///< share of outline pixels visibly tinted by the key colour
    double eaten = 0; ///< share of solid subject pixels that show the background instead
    double colourChange = 0; ///< mean level change of skin and hair off the outline, against hard
    double hairOpacity = 0; ///< mean opacity of the partly covered strand pixels
};

// A pixel counts as visibly tinted when the key channel stands this many levels further above
// the other two than in the true composite.
constexpr int kVisibleTint = 8;

// Finds the outline from the true coverage, not from either result, so that two keyings of a shot
// are judged on the same pixels; a second pass then collects the figures. `grey` must be the flat
// colour the photo was keyed onto. `hard` serves `colourChange` alone, which is 0 when `out` is
// `hard` itself.
Figures measure(const Shot &s, const QImage &out, const QImage &hard, QRgb grey, bool green)
{
    const int w = out.width(), h = out.height();
    auto alphaAt = [&](const QImage &img, int x, int y) { return qAlpha(img.pixel(x, y)); };
    // How far the key channel stands above the larger of the other two, never below zero: (60, 90,
    // 50) has an excess of 30 under a green key.
    auto excess = [&](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        return green ? std::max(0, g - std::max(r, b)) : std::max(0, b - std::max(r, g));
    };
    auto truth = [&](int x, int y) {
        // Only the background is scaled, because the layer's colours already carry their coverage:
        // 76 at alpha 128 over grey 128 gives 76 + 63.75, rounded to 140.
        const QRgb l = s.layer.pixel(x, y);
        const double k = 1.0 - qAlpha(l) / 255.0;
        return qRgb(int(std::lround(qRed(l) + qRed(grey) * k)),
            int(std::lround(qGreen(l) + qGreen(grey) * k)), int(std::lround(qBlue(l) + qBlue(grey) * k)));
    };
    // The outline: within 2 px of where the coverage crosses one half.
    std::vector<char> boundary(size_t(w) * h, 0), outline(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = alphaAt(s.layer, x, y);
            bool edge = false;
            // Looking right and down meets each pair of neighbours once. The mark goes on the left
            // or upper pixel of the pair, and the widening below brings in the other side.
            if (x + 1 < w)
                edge |= (a >= 128) != (alphaAt(s.layer, x + 1, y) >= 128);
            if (y + 1 < h)
                edge |= (a >= 128) != (alphaAt(s.layer, x, y + 1) >= 128);
            boundary[size_t(y) * w + x] = edge;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -2; dy <= 2 && !outline[size_t(y) * w + x]; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h && boundary[size_t(yy) * w + xx]) {
                        outline[size_t(y) * w + x] = 1;
                        break;
                    }
                }

    Figures f;
    qint64 outlineCount = 0, tinted = 0, solid = 0, eaten = 0, colourPixels = 0, strandPixels = 0;
    double change = 0, opacity = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb o = out.pixel(x, y), t = truth(x, y);
            const int a = alphaAt(s.layer, x, y);
            if (outline[size_t(y) * w + x]) {
                ++outlineCount;
                // Measured against the true composite, so key colour that belongs to the subject
                // is not counted. A pixel with too little key colour adds nothing and cannot
                // cancel out a tinted one.
                const int added = excess(o) - excess(t);
                f.addedKey += std::max(0, added);
                tinted += added > kVisibleTint;
            }
            // Only full coverage counts as solid: a partly covered pixel is meant to show some
            // background.
            if (a == 255) {
                ++solid;
                auto dist = [](QRgb p, QRgb q) {
                    return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                        + std::abs(qBlue(p) - qBlue(q));
                };
                // Eaten means nearer to the background than to the true colour, by the summed
                // channel differences; a tie counts as kept.
                eaten += dist(o, grey) < dist(o, t);
                const bool skinOrHair = alphaAt(s.skin, x, y) == 255 || alphaAt(s.hair, x, y) == 255;
                // The outline has its own figures above, and strands have theirs below; this one
                // asks whether cleaning disturbs the plain areas.
                if (skinOrHair && alphaAt(s.strands, x, y) == 0 && !outline[size_t(y) * w + x]) {
                    // Compared with the hard result rather than the truth, because the spill
                    // painted into the photo would otherwise count as a change.
                    const QRgb hd = hard.pixel(x, y);
                    change += (std::abs(qRed(o) - qRed(hd)) + std::abs(qGreen(o) - qGreen(hd))
                                  + std::abs(qBlue(o) - qBlue(hd)))
                        / 3.0;
                    ++colourPixels;
                }
            }
            // Strand pixels outside the cap, where cover is partial and there is something to
            // lose.
            if (a > 0 && a < 255 && alphaAt(s.strands, x, y) > 0 && alphaAt(s.hair, x, y) == 0) {
                // The opacity the output shows: how far it lies from the background towards the
                // strand's own colour.
                const QRgb l = s.layer.pixel(x, y);
                // Multiplying by 255 / a undoes the premultiplication and gives the strand's own
                // colour; minus grey, it is the way from background to full strand.
                const double fr = qRed(l) * 255.0 / a - qRed(grey), fg = qGreen(l) * 255.0 / a - qGreen(grey),
                             fb = qBlue(l) * 255.0 / a - qBlue(grey);
                // The projection onto that way, divided by its squared length, is the fraction
                // travelled. From grey 128 to a strand of 52, an output of 90 lies halfway and
                // gives 0.5. Tints off that line do not count, and the hair colour must differ
                // from grey or the length is zero.
                const double dot = (qRed(o) - qRed(grey)) * fr + (qGreen(o) - qGreen(grey)) * fg
                    + (qBlue(o) - qBlue(grey)) * fb;
                opacity += std::clamp(dot / (fr * fr + fg * fg + fb * fb), 0.0, 1.0);
                ++strandPixels;
            }
        }
    }
    // The lower limit of 1 turns an empty class of pixels into a figure of 0 instead of a division
    // by zero.
    f.tinted = double(tinted) / double(std::max<qint64>(1, outlineCount));
    f.eaten = double(eaten) / double(std::max<qint64>(1, solid));
    f.colourChange = change / double(std::max<qint64>(1, colourPixels));
    f.hairOpacity = opacity / double(std::max<qint64>(1, strandPixels));
    return f;
}

} // namespace

// Two kinds of test: the first three compare pictures pixel for pixel on generated patterns, the
// last two judge painted shots by the figures of `measure`, where bounds replace equality.
class TestEdges : public QObject
{
    Q_OBJECT

private slots:
    void hardIsTheRuleBitForBit();
    void cleanFollowsTheMatte_data();
    void cleanFollowsTheMatte();
    void cleanKeepsTheEngineContract();
    void outlineOnKnownPhotos_data();
    void outlineOnKnownPhotos();
    void chokeEatsThinHair();
};

void TestEdges::hardIsTheRuleBitForBit()
{
    const QImage photo = blotchy(QSize(203, 97), QColor(40, 180, 60), 7);
    const QImage bg = noise(photo.size(), 8);
    const QRgb key = qRgb(40, 180, 60);
    // The reference keys in place, so it works on a copy and leaves `photo` for the calls below.
    QImage expected = photo.copy();
    ReferenceKey::referenceMaskOut(expected, bg, key);
    QImage out;
    QVERIFY(Edges::key(photo, bg, key, out, Edges::Settings()));
    QCOMPARE(out, expected);
    // The default settings are the hard edges whatever the clean ones would be.
    Edges::Settings s;
    s.spillWidth = 8;
    QVERIFY(Edges::key(photo, bg, key, out, s));
    QCOMPARE(out, expected);
}

void TestEdges::cleanFollowsTheMatte_data()
{
    // Sizes lie on and around the 64-pixel word: within one word, exactly one, one pixel over, and
    // two words plus a pixel or two. The format travels as an int and is cast back in the test.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("backdrop");
    QTest::addColumn<int>("choke");
    QTest::addColumn<int>("spill");
    QTest::addColumn<int>("format");

    const QColor green(40, 180, 60), blue(30, 60, 200);
    const int rgb = QImage::Format_RGB32, argb = QImage::Format_ARGB32;
    QTest::newRow("one pixel") << QSize(1, 1) << green << 0 << 5 << rgb;
    QTest::newRow("one column") << QSize(1, 70) << green << 1 << 5 << rgb;
    QTest::newRow("one row across two words") << QSize(70, 1) << green << 0 << 8 << rgb;
    QTest::newRow("one word wide") << QSize(64, 40) << green << 0 << 5 << rgb;
    QTest::newRow("a word and a bit") << QSize(65, 33) << blue << 2 << 3 << rgb;
    QTest::newRow("no despill band") << QSize(130, 20) << green << 0 << 0 << rgb;
    QTest::newRow("widest band, choked") << QSize(129, 50) << blue << 2 << 8 << rgb;
    // The background is RGB32 here, so mixed pixels must come out opaque while subject pixels away
    // from the edge keep the alpha of the photo.
    QTest::newRow("alpha photo") << QSize(100, 30) << green << 1 << 5 << argb;
}

void TestEdges::cleanFollowsTheMatte()
{
    QFETCH(QSize, size);
    QFETCH(QColor, backdrop);
    QFETCH(int, choke);
    QFETCH(int, spill);
    QFETCH(int, format);

    const QImage photo = blotchy(size, backdrop, 3, QImage::Format(format));
    const QImage bg = noise(size, 4);
    const QRgb key = backdrop.rgb();
    const QImage expected = referenceClean(photo, bg, key, choke, spill);

    QImage out;
    QVERIFY(Edges::keyClean(photo, bg, key, out, choke, spill, 1));
    QString diff = TestUtils::firstDifference(out, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("into a new image: ") + diff));

    // Source and destination are one image here. A pixel depends on its neighbours, so this fails
    // if any is read again after it was overwritten. The copy keeps `photo` out of it.
    QImage inPlace = photo.copy();
    QVERIFY(Edges::keyClean(inPlace, bg, key, inPlace, choke, spill, 1));
    diff = TestUtils::firstDifference(inPlace, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("in place: ") + diff));
}

void TestEdges::cleanKeepsTheEngineContract()
{
    // Large enough for several bands: the result must not depend on the threads.
    const QImage photo = blotchy(QSize(530, 300), QColor(40, 180, 60), 11);
    const QImage bg = noise(photo.size(), 12);
    const QRgb key = qRgb(40, 180, 60);
    QImage one, all;
    QVERIFY(Edges::keyClean(photo, bg, key, one, 1, 5, 1));
    QVERIFY(Edges::keyClean(photo, bg, key, all, 1, 5, 0));
    QCOMPARE(all, one);

    // A destination that fits is written where it is; one shared with another image is not.
    QImage dst(photo.size(), photo.format());
    dst.fill(0);
    // `constBits` does not detach, so equal pointers mean the same buffer; `bits` could copy a
    // shared image and spoil the comparison.
    const uchar *buffer = dst.constBits();
    QVERIFY(Edges::keyClean(photo, bg, key, dst, 1, 5, 0));
    QCOMPARE(dst.constBits(), buffer);
    QCOMPARE(dst, one);
    // `holder` now shares the buffer. The next call uses another choke so that its result differs:
    // `holder` keeping the old picture and `dst` changing together show that the write went
    // elsewhere.
    const QImage holder = dst;
    QVERIFY(Edges::keyClean(photo, bg, key, dst, 0, 5, 0));
    QCOMPARE(holder, one);
    QVERIFY(dst != one);
    // Keyed in place while shared: the other holder keeps the photo.
    QImage shared = photo;
    QVERIFY(Edges::keyClean(shared, bg, key, shared, 1, 5, 0));
    QCOMPARE(shared, one);
    // `photo` is checked against a picture made anew from the same seed, since a copy taken
    // earlier would share its buffer and change along with it.
    QCOMPARE(photo, blotchy(QSize(530, 300), QColor(40, 180, 60), 11));

    // Refusals and no-ops, as the hard keying has them.
    QImage untouched = photo;
    // A background of another size is refused, and the destination still shares the buffer of the
    // photo afterwards.
    QVERIFY(!Edges::keyClean(photo, noise(QSize(10, 10), 1), key, untouched));
    QCOMPARE(untouched.constBits(), photo.constBits());
    QVERIFY(!Edges::keyClean(photo.convertToFormat(QImage::Format_RGB888), bg, key, untouched));
    // A key that is neither green nor blue is no failure: the call returns true and the picture
    // stays the photo, buffer and all.
    QVERIFY(Edges::keyClean(photo, bg, qRgb(200, 100, 100), untouched));
    QCOMPARE(untouched.constBits(), photo.constBits());
    QImage empty;
    // Null images in, success and a null image out.
    QVERIFY(Edges::keyClean(QImage(), QImage(), key, empty));
    QVERIFY(empty.isNull());
}

void TestEdges::outlineOnKnownPhotos_data()
{
    QTest::addColumn<QColor>("backdrop");
    // A share of what the hard edge adds on the same shot, whereas `maxTinted` is a plain share of
    // the outline pixels. Blue gets the looser bounds in both.
    QTest::addColumn<double>("maxAddedShare");
    QTest::addColumn<double>("maxTinted");

    QTest::newRow("green screen") << QColor(40, 170, 60) << 0.10 << 0.01;
    QTest::newRow("blue screen") << QColor(35, 70, 190) << 0.25 << 0.025;
}

void TestEdges::outlineOnKnownPhotos()
{
    QFETCH(QColor, backdrop);
    QFETCH(double, maxAddedShare);
    QFETCH(double, maxTinted);

    const Shot shot = makeShot(backdrop, 21);
    const bool green = backdrop.green() > backdrop.blue();
    QCOMPARE(Keying::classify(shot.key), green ? Keying::KeyClass::Green : Keying::KeyClass::Blue);
    // Neutral grey has no excess in any channel, so key colour found in a result came from the
    // photo.
    const QRgb grey = qRgb(128, 128, 128);
    QImage flat(shot.photo.size(), QImage::Format_RGB32);
    flat.fill(grey);

    QImage hard, clean;
    QVERIFY(Keying::keyImage(shot.photo, flat, shot.key, hard));
    // Choke, spill width and threads are left at their defaults, so the bounds below hold for
    // those; changing a default can move these figures.
    QVERIFY(Edges::keyClean(shot.photo, flat, shot.key, clean));
    const Figures h = measure(shot, hard, hard, grey, green);
    const Figures c = measure(shot, clean, hard, grey, green);
    qInfo("hard:  added key %.0f, tinted %.2f %%, eaten %.3f %%, hair opacity %.3f", h.addedKey,
        100 * h.tinted, 100 * h.eaten, h.hairOpacity);
    qInfo("clean: added key %.0f (%.1f %% of hard), tinted %.2f %%, eaten %.3f %%, colour change %.3f, "
          "hair opacity %.3f (%.2f × hard)",
        c.addedKey, 100 * c.addedKey / h.addedKey, 100 * c.tinted, 100 * c.eaten, c.colourChange,
        c.hairOpacity, c.hairOpacity / h.hairOpacity);

    QVERIFY2(h.tinted > maxTinted, "the hard edge must fail the bound for the figures to mean anything");
    QVERIFY(c.addedKey <= maxAddedShare * h.addedKey);
    QVERIFY(c.tinted <= maxTinted);
    // Cleaning may cost at most 0.2 percentage points more of the solid subject than the hard edge
    // does.
    QVERIFY(c.eaten <= h.eaten + 0.002);
    QVERIFY(c.colourChange <= 0.1);
    // Guards against buying a clean outline by dropping fine hair: at least 85 % of the opacity
    // under the hard edge must remain.
    QVERIFY(c.hairOpacity >= 0.85 * h.hairOpacity);
}

void TestEdges::chokeEatsThinHair()
{
    // Offered only as an explicit choice because this is what it does.
    const Shot shot = makeShot(QColor(40, 170, 60), 21);
    const QRgb grey = qRgb(128, 128, 128);
    QImage flat(shot.photo.size(), QImage::Format_RGB32);
    flat.fill(grey);
    QImage hard, choked;
    QVERIFY(Keying::keyImage(shot.photo, flat, shot.key, hard));
    // Choke 2 pushes the backdrop in by 2 px from both sides, while the strands are 1 to 2.5 px
    // wide before softening, so most of a strand is swallowed.
    QVERIFY(Edges::keyClean(shot.photo, flat, shot.key, choked, 2));
    const Figures h = measure(shot, hard, hard, grey, true);
    const Figures c = measure(shot, choked, hard, grey, true);
    qInfo("choke 2: hair opacity %.3f (hard %.3f), eaten %.3f %% (hard %.3f %%)", c.hairOpacity,
        h.hairOpacity, 100 * c.eaten, 100 * h.eaten);
    // Both checks ask for a loss. If choking ever became gentler on hair this would fail, and the
    // reason for keeping it optional would need another look.
    QVERIFY(c.hairOpacity < 0.6 * h.hairOpacity);
    QVERIFY(c.eaten > h.eaten);
}

// No GUI application is needed: filling and stroking paths on a QImage works without one. Drawing
// text would not.
QTEST_GUILESS_MAIN(TestEdges)
#include "test_edges.moc"
