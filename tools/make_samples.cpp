// SPDX-License-Identifier: GPL-3.0-or-later
//
// vellumo-make-samples: paints Vellumo's bundled sample data.
//
//   vellumo-make-samples OUTPUT_ROOT
//
// writes, below OUTPUT_ROOT:
//   data/1green.JPG             a portrait before a green backdrop, 1600 x 1200
//   data/blue1.JPG              a potted plant before a blue backdrop, 1200 x 1600
//   data/Bkg/beach.jpg          2000 x 1333
//   data/Bkg/city.JPG           1080 x 1920
//   data/Bkg/forest.png         1200 x 1200
//   data/Bkg/sunset.jpg         2400 x 1000
//   data/icon.png               the window icon, 256 x 256 with alpha
//   dist/icons/{48,128,256}/vellumo.png   the same icon for the desktop
//   resources/w_logo.png        the dialog's logo, 76 x 51 with alpha
//   data/edges.jpg              hard and clean edges side by side, for the help page and README
//
// Everything is painted from fixed seeds with QPainter and plain per-pixel arithmetic: nothing
// reads the clock, the environment or a font, so two runs with the same Qt build write
// byte-identical files. Random numbers are drawn one per statement, never two in one
// expression, because C++ leaves the order of evaluating operands unspecified.

#include "edges.h"
#include "fit.h"
#include "keying.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Each picture is built in memory by its own make function, which lays down a backdrop or gradient
// sky, paints shapes over it from back to front and, for the photo-like ones, adds noise at the
// end. The result goes to save, which picks the encoder from the file name; main runs the pictures
// in turn and finally composes a comparison from two files read back from disk. Random values come
// from Rng objects with fixed seeds, passed by reference, so an added, dropped or reordered draw
// changes whatever is drawn later from the same generator.
constexpr double kPi = 3.14159265358979323846;

// ----------------------------------------------------------------------------------------------
// Small helpers

class Rng
{
public:
    explicit Rng(quint32 seed) : m_gen(seed) {}
    double uniform() { return m_gen.generateDouble(); }
    // The generator gives values from 0 up to but not including 1, so lo can come out and hi is
    // the open end. A draw of 0.5 in range(-45, 45) gives 0.
    double range(double lo, double hi) { return lo + (hi - lo) * m_gen.generateDouble(); }
    // Gives 0 to n - 1, so below(3) can index a three-element array. n must not be negative,
    // because the cast to unsigned would turn it into a huge bound.
    int below(int n) { return int(m_gen.bounded(quint32(n))); }
    // Takes one draw whatever p is, so changing a probability does not shift the values drawn
    // afterwards.
    bool chance(double p) { return m_gen.generateDouble() < p; }
    /// Roughly standard normal: the sum of four random bytes (Irwin-Hall), centred and scaled.
    double gauss()
    {
        // One 32-bit draw supplies the four bytes, so a call moves the generator on by a single
        // step.
        const quint32 v = m_gen.generate();
        const int sum = int(v & 255u) + int((v >> 8) & 255u) + int((v >> 16) & 255u) + int(v >> 24);
        // Four bytes average 4 × 127.5 = 510, and their sum has a variance of 4 × (65536 - 1) / 12
        // = 21845, whose root is 147.8. The result therefore has mean 0 and deviation 1, and
        // cannot leave about ±3.45.
        return (sum - 510) / 147.8;
    }

private:
    // The state advances with each draw. Helpers take the Rng by reference for that reason: a copy
    // would replay the same values in the caller afterwards.
    QRandomGenerator m_gen;
};

int clamp8(double v)
{
    // The two range checks come before the conversion to int, so a value far outside the byte
    // range is clamped and never reaches the cast.
    if (v <= 0.0)
        return 0;
    if (v >= 255.0)
        return 255;
    // Rounds to the nearest integer with halves going up: 127.5 becomes 128. Since v is below 255
    // here, the result cannot exceed 255.
    return int(std::floor(v + 0.5));
}

double smoothstep(double e0, double e1, double x)
{
    // e0 and e1 must differ, or this divides by zero. With edges 1180 and 1330, x = 1255 gives t =
    // 0.5 and a result of 0.5; the curve is flat at both ends, so it joins the constant parts
    // without a visible kink.
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Only the red, green and blue of a and b are used; their own alpha is ignored and the result
// takes the alpha argument. t = 0 gives a and t = 1 gives b. The colour channels are clamped but
// alpha is not, so it has to be within 0 to 255.
QColor mix(const QColor &a, const QColor &b, double t, int alpha = 255)
{
    return QColor(clamp8(a.red() + (b.red() - a.red()) * t), clamp8(a.green() + (b.green() - a.green()) * t),
                  clamp8(a.blue() + (b.blue() - a.blue()) * t), alpha);
}

// A factor above 1 brightens until a channel saturates: 250 × 1.12 = 280 is stored as 255. The
// alpha of c is dropped in favour of the argument.
QColor shade(const QColor &c, double f, int alpha = 255)
{
    return QColor(clamp8(c.red() * f), clamp8(c.green() * f), clamp8(c.blue() * f), alpha);
}

// The colour is taken by value, so the caller's copy keeps its alpha.
QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

/// An elliptical blob that fades from `colour` in the middle (flat up to `core`) to nothing.
void softDisc(QPainter &p, QPointF centre, double rx, double ry, const QColor &colour, double core = 0.0)
{
    // The gradient is defined on a unit circle and the painter is scaled by rx and ry below, so
    // the same round fade stretches into an ellipse of any proportion.
    QRadialGradient g(QPointF(0, 0), 1.0);
    g.setColorAt(0.0, colour);
    // A stop at 0 is already set, so a zero core needs no second one. core has to stay below 1,
    // where the transparent stop sits. With core 0.8 and a radius of 52 the colour is flat for the
    // first 41.6 pixels.
    if (core > 0.0)
        g.setColorAt(core, colour);
    g.setColorAt(1.0, withAlpha(colour, 0));
    // The translation, scale, pen and brush are undone by the restore below, so a caller's brush
    // is still in force after the call.
    p.save();
    p.translate(centre);
    p.scale(rx, ry);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
    p.restore();
}

void strokePath(QPainter &p, const QPainterPath &path, const QColor &colour, double width)
{
    // The pen is handed over directly, so the painter's own pen and brush are neither used nor
    // changed. Callers rely on this when they set NoPen once and mix fills with strokes.
    p.strokePath(path, QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

QPointF bezier(QPointF a, QPointF b, QPointF c, QPointF d, double t)
{
    const double u = 1.0 - t;
    // The four weights add up to 1 for any t, so the result moves with its control points. The
    // curve starts at a, ends at d, and at t = 0.5 weighs the points 0.125, 0.375, 0.375 and
    // 0.125.
    return a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t);
}

// The derivative of bezier at the same t, not of unit length. It is zero at t = 0 when a and b
// coincide, so callers pass it through unit.
QPointF bezierTangent(QPointF a, QPointF b, QPointF c, QPointF d, double t)
{
    const double u = 1.0 - t;
    return (b - a) * (3 * u * u) + (c - b) * (6 * u * t) + (d - c) * (3 * t * t);
}

QPointF unit(QPointF v)
{
    const double len = std::hypot(v.x(), v.y());
    // A vector of almost no length has no direction, so it is replaced by one pointing right. The
    // result thus has length 1 in either case and no division by zero occurs.
    return len > 1e-9 ? v / len : QPointF(1, 0);
}

/// A cubic curve drawn as a filled ribbon whose width goes from w0 to w1: stems, trunks.
QPainterPath taper(QPointF a, QPointF b, QPointF c, QPointF d, double w0, double w1, int steps = 32)
{
    // The two edges are collected separately, with steps + 1 points each, and then joined into one
    // outline. steps must be at least 1, since the position along the curve is divided by it.
    std::vector<QPointF> left, right;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const QPointF pt = bezier(a, b, c, d, t);
        const QPointF tan = unit(bezierTangent(a, b, c, d, t));
        const QPointF normal(-tan.y(), tan.x());
        // This is half the local width, laid off to both sides of the centre line. A stem going
        // from 7 to 3.5 is 5.25 wide at its middle, so each edge lies 2.625 away.
        const double w = 0.5 * (w0 + (w1 - w0) * t);
        left.push_back(pt + normal * w);
        right.push_back(pt - normal * w);
    }
    QPainterPath path;
    path.moveTo(left.front());
    for (size_t i = 1; i < left.size(); ++i)
        path.lineTo(left[i]);
    // Walks the second edge backwards so that the outline runs round the ribbon without crossing
    // itself. The index is tested and then decremented, which visits element 0 without an unsigned
    // index wrapping inside the body.
    for (size_t i = right.size(); i-- > 0;)
        path.lineTo(right[i]);
    path.closeSubpath();
    return path;
}

// Stop positions are fractions of the rectangle's height, from 0 at its top to 1 at its bottom.
// Stops with alpha blend over what is already painted, which is how the mist layers in makeForest
// are made.
void fillVertical(QPainter &p, const QRectF &rect, const std::vector<std::pair<double, QColor>> &stops)
{
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    for (const auto &stop : stops)
        g.setColorAt(stop.first, stop.second);
    p.fillRect(rect, g);
}

/// Sensor noise: a shared (luminance) part and a smaller per-channel (chroma) part.
void addNoise(QImage &image, quint32 seed, double luma, double chroma)
{
    Rng rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        // The cast reads each pixel as one 32-bit value, so the image must be in a 32-bit format;
        // the pictures passed in are Format_RGB32.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // One value is added to all three channels and so changes brightness alone, while the
            // three below tint the pixel. With luma 2.4 the shared part stays within about ±8.3
            // levels. Four draws are made per pixel even when chroma is 0.
            const double l = rng.gauss() * luma;
            const double nr = rng.gauss() * chroma;
            const double ng = rng.gauss() * chroma;
            const double nb = rng.gauss() * chroma;
            line[x] = qRgba(clamp8(qRed(c) + l + nr), clamp8(qGreen(c) + l + ng), clamp8(qBlue(c) + l + nb),
                            qAlpha(c));
        }
    }
}

void boxBlur(std::vector<float> &v, int w, int h, int r)
{
    // A square blur splits into a horizontal pass into tmp and a vertical pass back into v. This
    // needs 2 × (2r + 1) reads per cell rather than (2r + 1) squared; for r = 4 that is 18 instead
    // of 81. The second buffer is needed because neighbours must still be unblurred when they are
    // read.
    std::vector<float> tmp(v.size());
    // The window holds 2r + 1 samples. Positions outside the grid are clamped to the border cell,
    // so the count stays the same near an edge and the mask does not fade there for lack of
    // samples.
    const float norm = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += v[size_t(y) * w + std::clamp(x + k, 0, w - 1)];
            tmp[size_t(y) * w + x] = sum * norm;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += tmp[size_t(std::clamp(y + k, 0, h - 1)) * w + x];
            v[size_t(y) * w + x] = sum * norm;
        }
}

/// A soft shadow: the shapes, moved by `offset`, painted at 1/down scale, blurred and enlarged
/// bilinearly to `size`. Values 0 (no shadow) to 1.
std::vector<float> softMask(QSize size, const std::vector<QPainterPath> &paths, QPointF offset, int down,
                            int radius, int passes)
{
    // The two extra cells give the enlargement below a right and lower neighbour to read. For a
    // width of 1600 and down = 8 there are 202 cells; the last pixel falls at 199.44 and reads
    // cells 199 and 200.
    const int sw = size.width() / down + 2;
    const int sh = size.height() / down + 2;
    QImage small(sw, sh, QImage::Format_ARGB32_Premultiplied);
    // A newly created QImage holds undefined pixels, so it has to be cleared before shapes are
    // blended onto it.
    small.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter p(&small);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling is set first and so applies last to a point, which keeps paths and offset in
        // full-size pixels. An offset of (78, 32) at down = 8 moves the shapes by 9.75 and 4
        // cells.
        p.scale(1.0 / down, 1.0 / down);
        p.translate(offset);
        p.setPen(Qt::NoPen);
        // Only the alpha channel is read back. With an opaque brush, overlapping shapes merge into
        // one silhouette instead of adding up to a darker shadow.
        p.setBrush(Qt::white);
        for (const QPainterPath &path : paths)
            p.drawPath(path);
    }
    std::vector<float> v(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < sw; ++x)
            v[size_t(y) * sw + x] = qAlpha(line[x]) / 255.0f;
    }
    // Repeated box blurs approach a Gaussian falloff. Three passes of radius 4 at down = 8 spread
    // an edge over at most 3 × 4 × 8 = 96 full-size pixels.
    for (int i = 0; i < passes; ++i)
        boxBlur(v, sw, sh, radius);

    std::vector<float> full(size_t(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
        // Maps the centre of a full-size row to cell centres; without the half-cell terms the
        // shadow would be shifted. At down = 8, row 12 gives 12.5 / 8 - 0.5 = 1.0625, which is
        // cell 1 with 0.0625 of cell 2.
        const double sy = (y + 0.5) / down - 0.5;
        const int y0 = std::clamp(int(std::floor(sy)), 0, sh - 2);
        // Row 0 maps to -0.44, before the first cell centre. The clamped index and fraction then
        // repeat the border cell instead of extrapolating from it.
        const float fy = float(std::clamp(sy - y0, 0.0, 1.0));
        for (int x = 0; x < size.width(); ++x) {
            const double sx = (x + 0.5) / down - 0.5;
            const int x0 = std::clamp(int(std::floor(sx)), 0, sw - 2);
            const float fx = float(std::clamp(sx - x0, 0.0, 1.0));
            const float *row0 = &v[size_t(y0) * sw + x0];
            // The rows lie one after another in v, so the cell below is sw elements further on. y0
            // is held to sh - 2 and x0 to sw - 2 so that both neighbours exist.
            const float *row1 = row0 + sw;
            const float top = row0[0] + (row0[1] - row0[0]) * fx;
            const float bottom = row1[0] + (row1[1] - row1[0]) * fx;
            full[size_t(y) * size.width() + x] = top + (bottom - top) * fy;
        }
    }
    return full;
}

/// A plain backdrop of one colour, its brightness multiplied per pixel by factor(x, y).
template <typename Factor>
QImage paintBackdrop(QSize size, double r, double g, double b, Factor factor)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Called once per pixel with integer coordinates, so a factor may index a mask of the
            // same size. Values above 1 brighten and are clamped per channel.
            const double f = factor(x, y);
            line[x] = qRgb(clamp8(r * f), clamp8(g * f), clamp8(b * f));
        }
    }
    return image;
}

/// A hill or mountain outline: a few sines of random phase.
class Ridge
{
public:
    Ridge(Rng &rng, double baseY, double amplitude, double wavelength, int octaves)
        : m_base(baseY), m_amp(amplitude)
    {
        // Turns a wavelength in pixels into radians per pixel for std::sin.
        double f = 2 * kPi / wavelength;
        double a = 1.0;
        double total = 0;
        for (int i = 0; i < octaves; ++i) {
            // Two draws are made per sine, so building a Ridge takes 2 × octaves values from the
            // caller's generator. The order in which ridges are constructed therefore matters to
            // everything drawn later.
            const double phase = rng.range(0, 2 * kPi);
            const double jitter = rng.range(0.8, 1.25);
            m_freq.push_back(f * jitter);
            m_phase.push_back(phase);
            m_weight.push_back(a);
            total += a;
            // Each further sine is about twice as fine and half as strong as the one before. The
            // factor 2.1, together with the jitter, keeps the sines from being exact multiples, so
            // the outline does not visibly repeat.
            f *= 2.1;
            a *= 0.48;
        }
        // Makes the weights add up to 1, which keeps the outline within baseY ± amplitude for any
        // number of octaves. With four octaves the raw total is about 1.82, so the first sine
        // keeps a weight of about 0.55.
        for (double &w : m_weight)
            w /= total;
    }
    double at(double x) const
    {
        double s = 0;
        for (size_t i = 0; i < m_freq.size(); ++i)
            s += m_weight[i] * std::sin(x * m_freq[i] + m_phase[i]);
        // Subtracted because y grows downwards: a positive sum raises the hill.
        return m_base - m_amp * s;
    }
    QPainterPath path(double width, double bottom) const
    {
        QPainterPath path;
        // The outline starts and ends 10 pixels outside the picture, so its vertical sides and
        // their smoothed edges are out of sight. bottom should lie at or below the lower edge of
        // the area to be covered.
        path.moveTo(-10, bottom);
        for (double x = -10; x <= width + 10; x += 3)
            path.lineTo(x, at(x));
        path.lineTo(width + 10, bottom);
        path.closeSubpath();
        return path;
    }

private:
    double m_base, m_amp;
    // Parallel arrays with one entry per sine; the constructor fills them together and at reads
    // them by the same index.
    std::vector<double> m_freq, m_phase, m_weight;
};

// ----------------------------------------------------------------------------------------------
// 1green.JPG: a portrait before a green backdrop

struct PortraitShapes
{
    // Coordinates are picture pixels. neckline and fringeEdge are open curves meant for stroking
    // or for picking points along them; the others are closed areas to fill.
    QPainterPath hairBack, fringe, fringeEdge, face, neck, torso, neckline, earLeft, earRight;
    QPointF headCentre, parting;
};

// Horizontal positions follow cx, but the heights are fixed numbers laid out for a picture 1200
// pixels tall; bottom moves just the lower end of the torso. Changing the picture height therefore
// does not rescale the figure.
PortraitShapes portraitShapes(double cx, double bottom)
{
    PortraitShapes s;
    s.headCentre = QPointF(cx, 430);
    s.parting = QPointF(cx - 48, 198);

    s.hairBack.moveTo(cx - 150, 612);
    s.hairBack.cubicTo(cx - 214, 520, cx - 224, 330, cx - 172, 250);
    s.hairBack.cubicTo(cx - 128, 178, cx - 60, 178, cx, 180);
    s.hairBack.cubicTo(cx + 70, 180, cx + 182, 196, cx + 202, 300);
    s.hairBack.cubicTo(cx + 224, 420, cx + 206, 540, cx + 150, 612);
    s.hairBack.quadTo(cx, 662, cx - 150, 612);
    s.hairBack.closeSubpath();

    s.face.moveTo(cx, 238);
    s.face.cubicTo(cx + 98, 238, cx + 164, 318, cx + 162, 430);
    s.face.cubicTo(cx + 160, 528, cx + 108, 626, cx, 658);
    s.face.cubicTo(cx - 108, 626, cx - 160, 528, cx - 162, 430);
    s.face.cubicTo(cx - 164, 318, cx - 98, 238, cx, 238);
    s.face.closeSubpath();

    s.earLeft.addEllipse(QPointF(cx - 160, 458), 26, 50);
    s.earRight.addEllipse(QPointF(cx + 160, 458), 26, 50);

    s.neck.moveTo(cx - 74, 560);
    s.neck.cubicTo(cx - 72, 640, cx - 80, 720, cx - 100, 800);
    s.neck.lineTo(cx + 100, 800);
    s.neck.cubicTo(cx + 80, 720, cx + 72, 640, cx + 74, 560);
    s.neck.closeSubpath();

    s.torso.moveTo(cx - 86, 708);
    s.torso.cubicTo(cx - 160, 728, cx - 300, 740, cx - 372, 792);
    s.torso.cubicTo(cx - 445, 842, cx - 474, 930, cx - 488, 1010);
    // Runs 4 pixels past the picture's lower edge so that the base line of the sweater does not
    // show.
    s.torso.lineTo(cx - 512, bottom + 4);
    s.torso.lineTo(cx + 512, bottom + 4);
    s.torso.lineTo(cx + 488, 1010);
    s.torso.cubicTo(cx + 474, 930, cx + 445, 842, cx + 372, 792);
    s.torso.cubicTo(cx + 300, 740, cx + 160, 728, cx + 86, 708);
    s.torso.cubicTo(cx + 70, 772, cx - 70, 772, cx - 86, 708);
    s.torso.closeSubpath();
    // The same curve as the one that closes the top of the torso, so the collar stroked along it
    // sits exactly on the sweater's edge. The two have to be changed together.
    s.neckline.moveTo(cx + 86, 708);
    s.neckline.cubicTo(cx + 70, 772, cx - 70, 772, cx - 86, 708);

    // A side-swept fringe over the forehead.
    // A side-swept fringe: the part of the hair above a line across the forehead.
    QPainterPath above;
    above.moveTo(cx + 170, 390);
    above.cubicTo(cx + 140, 330, cx + 80, 298, cx + 10, 304);
    above.cubicTo(cx - 70, 310, cx - 130, 345, cx - 170, 410);
    // These corners lie outside the hair, whose control points stay within 224 pixels of cx, so
    // the box cuts hairBack along the forehead line and nowhere else.
    above.lineTo(cx - 260, 410);
    above.lineTo(cx - 260, 100);
    above.lineTo(cx + 260, 100);
    above.lineTo(cx + 260, 390);
    above.closeSubpath();
    s.fringe = s.hairBack.intersected(above);
    // Repeats the lower edge of the cutting shape as an open curve. It must match that edge,
    // because shadows and hair strokes are placed along it as though it were the rim of the
    // fringe.
    s.fringeEdge.moveTo(cx + 170, 390);
    s.fringeEdge.cubicTo(cx + 140, 330, cx + 80, 298, cx + 10, 304);
    s.fringeEdge.cubicTo(cx - 70, 310, cx - 130, 345, cx - 170, 410);
    return s;
}

const QColor kHairDark(34, 22, 16);
const QColor kHairBase(66, 42, 28);
const QColor kHairLight(132, 92, 60);

/// Combed hair: strokes from near the parting to points along `targets`, bulging away from the
/// head's centre. Paint with a clip set.
void hairStrokes(QPainter &p, Rng &rng, const PortraitShapes &s, const QPainterPath &targets, int count,
                 double maxY)
{
    const QPointF lightSpot(s.headCentre.x() - 110, 230);
    for (int i = 0; i < count; ++i) {
        // All values for a stroke are drawn before the height test below. A skipped stroke thus
        // uses up as many draws as a painted one, and changing maxY leaves the remaining strokes
        // as they were.
        const double t = rng.uniform();
        const double jx = rng.range(-45, 45);
        const double jy = rng.range(-12, 12);
        const double bulge = rng.range(8, 46);
        const double tone = rng.uniform();
        const int alpha = 50 + rng.below(100);
        const double width = rng.range(1.2, 3.4);
        const QPointF end = targets.pointAtPercent(t);
        if (end.y() > maxY)
            continue;
        const QPointF start = s.parting + QPointF(jx, jy);
        const QPointF mid = (start + end) * 0.5;
        // Pushing the middle of the stroke away from the head's centre makes it arch over the
        // skull instead of cutting straight across.
        const QPointF ctrl = mid + unit(mid - s.headCentre) * bulge;
        QPainterPath stroke;
        stroke.moveTo(start);
        // The stroke overshoots its target by 6 percent of its span so that it does not stop short
        // of the outline. The excess is cut off by the caller's clip, which is why one has to be
        // set.
        stroke.quadTo(ctrl, end + (end - start) * 0.06);
        const QPointF d = end - lightSpot;
        // Falls from 1 at the light spot to 0 at 420 pixels and beyond. A stroke ending 210 pixels
        // away with tone 0.5 gets 0.125 + 0.3 = 0.425 of the light hair colour; the most possible
        // is 0.85.
        const double lit = std::clamp(1.0 - std::hypot(d.x(), d.y()) / 420.0, 0.0, 1.0);
        strokePath(p, stroke, mix(kHairDark, kHairLight, 0.25 * tone + 0.6 * lit, alpha), width);
    }
}

void paintEye(QPainter &p, double ex, double ey, bool rightSide)
{
    QPainterPath white;
    white.moveTo(ex - 31, ey + 1);
    white.cubicTo(ex - 16, ey - 19, ex + 16, ey - 19, ex + 31, ey - 1);
    white.cubicTo(ex + 16, ey + 14, ex - 16, ey + 14, ex - 31, ey + 1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(236, 229, 222));
    p.drawPath(white);

    p.save();
    // Intersecting keeps the clip to the face that paintPortrait has set; replacing it would let
    // the eye paint outside the face.
    p.setClipPath(white, Qt::IntersectClip);
    QRadialGradient iris(QPointF(ex + 2, ey - 1), 14);
    iris.setColorAt(0.0, QColor(132, 90, 56));
    iris.setColorAt(0.7, QColor(88, 56, 36));
    iris.setColorAt(1.0, QColor(48, 30, 20));
    p.setBrush(iris);
    p.drawEllipse(QPointF(ex + 2, ey - 1), 14, 14);
    p.setBrush(QColor(18, 12, 10));
    p.drawEllipse(QPointF(ex + 2, ey - 1), 6, 6);
    // The shadow under the upper lid goes over iris and pupil but before the small highlight,
    // which would otherwise be dulled by it.
    softDisc(p, QPointF(ex, ey - 15), 36, 10, QColor(110, 70, 60, 110));
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawEllipse(QPointF(ex - 3, ey - 6), 3, 3);
    p.restore();

    // The lid lines come after the restore, since the clip to the white of the eye would cut their
    // width in half.
    QPainterPath lid;
    lid.moveTo(ex - 32, ey + 2);
    lid.cubicTo(ex - 16, ey - 19, ex + 16, ey - 19, ex + 32, ey - 1);
    strokePath(p, lid, QColor(58, 38, 28), 3.4);
    QPainterPath lower;
    lower.moveTo(ex - 26, ey + 5);
    lower.cubicTo(ex - 12, ey + 14, ex + 12, ey + 14, ex + 28, ey + 2);
    strokePath(p, lower, QColor(170, 115, 95, 110), 1.6);
    QPainterPath crease;
    crease.moveTo(ex - 28, ey - 10);
    crease.cubicTo(ex - 12, ey - 28, ex + 14, ey - 28, ex + 30, ey - 12);
    strokePath(p, crease, QColor(168, 116, 94, 140), 2.0);

    QPainterPath brow;
    // Both brows start near the nose and run outwards. The two cases are mirror images about ex,
    // so an edit to one needs the same edit with opposite signs in the other.
    if (rightSide) {
        brow.moveTo(ex - 38, ey - 44);
        brow.quadTo(ex + 2, ey - 64, ex + 42, ey - 44);
    } else {
        brow.moveTo(ex + 38, ey - 44);
        brow.quadTo(ex - 2, ey - 64, ex - 42, ey - 44);
    }
    strokePath(p, brow, kHairBase, 9.5);
    strokePath(p, brow, withAlpha(kHairDark, 150), 4.0);
}

void paintPortrait(QPainter &p, const PortraitShapes &s)
{
    const double cx = s.headCentre.x();
    // One generator serves the hair behind the head, the fringe and the loose strands, in that
    // order. Changing the stroke count of an early group therefore changes the later ones too.
    Rng rng(0x4A1C0001);
    p.setPen(Qt::NoPen);

    // Hair behind the head.
    QRadialGradient hairGrad(QPointF(cx - 90, 250), 340);
    hairGrad.setColorAt(0.0, QColor(104, 70, 46));
    hairGrad.setColorAt(0.55, kHairBase);
    hairGrad.setColorAt(1.0, kHairDark);
    p.setBrush(hairGrad);
    p.drawPath(s.hairBack);
    // Saved before the clip is set, because restoring is what lifts it again; the neck and sweater
    // reach outside the hair's outline.
    p.save();
    p.setClipPath(s.hairBack);
    hairStrokes(p, rng, s, s.hairBack, 900, 640);
    p.restore();

    // Neck, shaded by the chin and lit from the left.
    QLinearGradient neckGrad(0, 560, 0, 790);
    neckGrad.setColorAt(0.0, QColor(140, 92, 72));
    neckGrad.setColorAt(0.4, QColor(196, 146, 118));
    neckGrad.setColorAt(1.0, QColor(214, 164, 134));
    p.setBrush(neckGrad);
    p.drawPath(s.neck);
    p.save();
    p.setClipPath(s.neck);
    QLinearGradient neckSide(cx - 100, 0, cx + 100, 0);
    neckSide.setColorAt(0.0, QColor(255, 220, 190, 40));
    neckSide.setColorAt(0.5, QColor(0, 0, 0, 0));
    neckSide.setColorAt(1.0, QColor(90, 50, 40, 70));
    p.fillRect(QRectF(cx - 110, 550, 220, 260), neckSide);
    p.restore();

    // A rust-red crew-neck sweater.
    QLinearGradient shirt(cx - 450, 720, cx + 480, 1200);
    shirt.setColorAt(0.0, QColor(214, 88, 58));
    shirt.setColorAt(0.5, QColor(180, 58, 42));
    shirt.setColorAt(1.0, QColor(126, 36, 32));
    p.setBrush(shirt);
    p.drawPath(s.torso);
    p.save();
    p.setClipPath(s.torso);
    softDisc(p, QPointF(cx - 300, 830), 230, 150, QColor(255, 170, 130, 60));
    softDisc(p, QPointF(cx + 20, 770), 190, 70, QColor(70, 15, 15, 110));
    // Knit ribs, faint.
    for (double x = cx - 520; x < cx + 520; x += 7.0) {
        QPainterPath rib;
        rib.moveTo(x, 700);
        // The ribs lean outwards in proportion to their distance from the centre: at 520 pixels
        // the lower end has moved by about 31, and near cx hardly at all.
        rib.cubicTo(x + (x - cx) * 0.02, 900, x + (x - cx) * 0.05, 1050, x + (x - cx) * 0.06, 1210);
        strokePath(p, rib, QColor(80, 15, 15, 16), 2.0);
    }
    // side is -1 for the left and 1 for the right and mirrors the coordinates. The right-hand
    // creases are more opaque because the light falls from the left.
    for (int side = -1; side <= 1; side += 2) {
        QPainterPath arm;
        arm.moveTo(cx + side * 392, 880);
        arm.cubicTo(cx + side * 400, 980, cx + side * 410, 1100, cx + side * 428, 1210);
        strokePath(p, arm, QColor(80, 18, 18, side < 0 ? 26 : 40), 34);
        strokePath(p, arm, QColor(84, 20, 20, side < 0 ? 50 : 80), 4);
    }
    // Broad, soft drape shading.
    softDisc(p, QPointF(cx + 330, 1060), 160, 260, QColor(70, 14, 14, 70));
    softDisc(p, QPointF(cx - 40, 1150), 260, 90, QColor(70, 14, 14, 45));
    softDisc(p, QPointF(cx - 180, 960), 120, 200, QColor(255, 160, 120, 30));
    p.restore();
    // Stroked after the clip is lifted, so half of the 18-pixel collar lies over the neck and
    // hides the seam with the sweater.
    strokePath(p, s.neckline, QColor(162, 50, 40), 18);
    strokePath(p, s.neckline.translated(0, 8), QColor(110, 30, 26, 160), 2.0);

    // Ears.
    for (int side = -1; side <= 1; side += 2) {
        const QPointF c(cx + side * 160, 458);
        QRadialGradient ear(c + QPointF(-8, -10), 55);
        ear.setColorAt(0.0, QColor(222, 166, 138));
        ear.setColorAt(1.0, QColor(176, 116, 92));
        p.setPen(Qt::NoPen);
        p.setBrush(ear);
        p.drawPath(side < 0 ? s.earLeft : s.earRight);
        QPainterPath inner;
        inner.moveTo(c + QPointF(side * 4, -30));
        inner.cubicTo(c + QPointF(side * 16, -20), c + QPointF(side * 16, 20), c + QPointF(side * 2, 32));
        strokePath(p, inner, QColor(150, 92, 76, 160), 4);
    }

    // Face.
    QRadialGradient skin(QPointF(cx - 55, 400), 300);
    skin.setColorAt(0.0, QColor(242, 200, 172));
    skin.setColorAt(0.55, QColor(228, 178, 148));
    skin.setColorAt(1.0, QColor(190, 134, 108));
    p.setPen(Qt::NoPen);
    p.setBrush(skin);
    p.drawPath(s.face);
    p.save();
    p.setClipPath(s.face);
    softDisc(p, QPointF(cx - 98, 528), 62, 46, QColor(232, 122, 112, 55));
    softDisc(p, QPointF(cx + 98, 528), 62, 46, QColor(232, 122, 112, 55));
    softDisc(p, QPointF(cx + 168, 500), 80, 190, QColor(140, 84, 66, 70));
    // Two offset strokes, a wide faint one and a narrower one on top, build a soft shadow on the
    // forehead. They have to come before the fringe, which then covers their upper part.
    strokePath(p, s.fringeEdge.translated(4, 6), QColor(130, 76, 56, 22), 56);
    strokePath(p, s.fringeEdge.translated(2, 3), QColor(120, 70, 50, 30), 22);
    paintEye(p, cx - 62, 440, false);
    paintEye(p, cx + 62, 440, true);

    QPainterPath bridge;
    bridge.moveTo(cx + 12, 452);
    bridge.cubicTo(cx + 16, 480, cx + 22, 505, cx + 27, 522);
    strokePath(p, bridge, QColor(165, 110, 88, 70), 8);
    softDisc(p, QPointF(cx - 3, 512), 17, 13, QColor(255, 228, 204, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(122, 72, 60, 170));
    p.drawEllipse(QPointF(cx - 15, 533), 8, 4.5);
    p.drawEllipse(QPointF(cx + 15, 533), 8, 4.5);
    QPainterPath under;
    under.moveTo(cx - 31, 524);
    under.cubicTo(cx - 22, 541, cx + 22, 541, cx + 31, 524);
    strokePath(p, under, QColor(172, 116, 94, 140), 3);

    QPainterPath lips;
    lips.moveTo(cx - 50, 590);
    lips.cubicTo(cx - 30, 574, cx - 12, 574, cx, 580);
    lips.cubicTo(cx + 12, 574, cx + 30, 574, cx + 50, 590);
    lips.cubicTo(cx + 28, 614, cx - 28, 614, cx - 50, 590);
    lips.closeSubpath();
    QLinearGradient lipGrad(0, 574, 0, 612);
    lipGrad.setColorAt(0.0, QColor(178, 88, 86));
    lipGrad.setColorAt(1.0, QColor(206, 120, 112));
    p.setPen(Qt::NoPen);
    p.setBrush(lipGrad);
    p.drawPath(lips);
    QPainterPath lipLine;
    lipLine.moveTo(cx - 50, 590);
    lipLine.cubicTo(cx - 20, 595, cx + 20, 595, cx + 50, 590);
    strokePath(p, lipLine, QColor(118, 54, 54), 2.6);
    softDisc(p, QPointF(cx - 6, 602), 18, 5, QColor(255, 205, 192, 85));
    softDisc(p, QPointF(cx, 640), 40, 14, QColor(150, 96, 78, 50));
    p.restore();

    // Fringe.
    p.setBrush(hairGrad);
    // hairGrad is used again in the same coordinates, so the fringe has the same shading as the
    // hair it was cut from and no seam appears where they meet.
    p.drawPath(s.fringe);
    p.save();
    p.setClipPath(s.fringe);
    // A limit of 1000 drops nothing here, as the fringe edge goes no lower than y = 410. The next
    // call aims at the whole hair outline, and its limit of 420 skips targets on the lower hair.
    hairStrokes(p, rng, s, s.fringeEdge, 420, 1000);
    hairStrokes(p, rng, s, s.hairBack, 500, 420);
    p.restore();

    // Loose strands leaving the outline of the hair, combed along it and away from the parting:
    // the fine edges a keyer has to cope with.
    for (int i = 0; i < 800; ++i) {
        const double t = rng.uniform();
        // About 40 of the 800 strands become long, thin flyaways. In each choice below both
        // branches make exactly one draw, so the number of values per strand does not depend on
        // the outcome.
        const bool flyaway = rng.chance(0.05);
        const double len = flyaway ? rng.range(35, 70) : rng.range(10, 32);
        const double lift = flyaway ? rng.range(0.25, 0.5) : rng.range(0.0, 0.22);
        const double bend = rng.range(-0.25, 0.25);
        const double inset = rng.range(6, 18);
        const double width = flyaway ? rng.range(0.45, 0.85) : rng.range(0.6, 1.5);
        const double tone = rng.uniform();
        const int alpha = flyaway ? 70 + rng.below(70) : 110 + rng.below(120);
        const QPointF p0 = s.hairBack.pointAtPercent(t);
        // Skips the part of the outline low by the neck and shoulders. The test comes after the
        // last draw, so a skipped strand does not disturb the ones after it.
        if (p0.y() > 570)
            continue;
        const double angle = s.hairBack.angleAtPercent(t) * kPi / 180.0;
        // Qt measures path angles counter-clockwise while y grows downwards, hence the negated
        // sine.
        QPointF along(std::cos(angle), -std::sin(angle));
        const QPointF away = p0 - s.parting;
        // A negative dot product means the outline runs back towards the parting at this point, so
        // the direction is turned round and the strand leads away from it.
        if (along.x() * away.x() + along.y() * away.y() < 0)
            along = -along;
        const QPointF out = unit(p0 - s.headCentre);
        // lift blends from lying along the outline at 0 towards standing straight out from the
        // head. Ordinary strands stay below 0.22, while flyaways reach 0.5.
        const QPointF dir = unit(along * (1.0 - lift) + out * lift);
        const QPointF side(-dir.y(), dir.x());
        // The root is placed inside the hair, 6 to 18 pixels in and a little back along the
        // strand, so that no gap shows where it leaves the outline.
        const QPointF start = p0 - out * inset - dir * (len * 0.3);
        const QPointF end = p0 + dir * len + side * (bend * len);
        const QPointF c1 = p0 + dir * (len * 0.3);
        const QPointF c2 = p0 + dir * (len * 0.7) + side * (bend * len * 0.6);
        QPainterPath strand;
        strand.moveTo(start);
        strand.cubicTo(c1, c2, end);
        const QColor c = mix(kHairBase, kHairLight, tone * (p0.x() < cx ? 0.9 : 0.45), alpha);
        // Flat caps keep the thin tips from ending in a rounded dot, which is why strokePath with
        // its round caps is not used here.
        p.strokePath(strand, QPen(c, width, Qt::SolidLine, Qt::FlatCap));
    }
}

QImage makeGreenPortrait()
{
    const QSize size(1600, 1200);
    const double cx = 760;
    const PortraitShapes s = portraitShapes(cx, size.height());
    const std::vector<float> shadow =
        softMask(size, {s.hairBack, s.neck, s.torso, s.face}, QPointF(78, 32), 8, 4, 3);
    // The light spot is up and to the left, and the shadow mask above is offset to the right and
    // down to match. Moving one calls for moving the other.
    const QPointF spot(0.36 * size.width(), 0.28 * size.height());
    const double width = size.width();
    const double height = size.height();
    auto factor = [&](int x, int y) {
        const double dx = x - spot.x();
        const double dy = y - spot.y();
        // Brightness is 1.13 at the spot and falls towards 0.86 with a deviation of 900 pixels.
        // For the base green of 170 that is about 192 at the brightest point, before the folds and
        // the shadow.
        double light = 0.86 + 0.27 * std::exp(-(dx * dx + dy * dy) / (2.0 * 900.0 * 900.0));
        light -= 0.04 * y / height;
        light += 0.016 * std::sin(x * 2 * kPi / 290.0 + 0.8 * std::sin(y / 260.0)); // cloth folds
        light += 0.01 * std::sin(x * 2 * kPi / width * 3.0 + 1.3);
        // The mask has one value per picture pixel in row order, so it must have been made with
        // the same size. Full shadow takes away a fifth of the brightness.
        return light * (1.0 - 0.2 * shadow[size_t(y) * size.width() + x]);
    };
    QImage image = paintBackdrop(size, 40, 170, 60, factor);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintPortrait(p, s);
    // Painting is finished before addNoise writes to the pixels directly. The noise comes last so
    // that figure and backdrop carry the same grain.
    p.end();
    addNoise(image, 0x6EE70001, 2.4, 1.1);
    return image;
}

// ----------------------------------------------------------------------------------------------
// blue1.JPG: a golden pothos in a terracotta pot before a blue backdrop

struct Leaf
{
    QPointF base;
    double angle = 0;  // radians, the direction from the stalk to the tip
    double length = 0;
    double tone = 1;   // < 1 for leaves further back
    bool variegated = false;
    // Seeds the leaf's own generator in paintLeaf, so its streaks stay the same wherever sorting
    // puts it in the painting order.
    quint32 seed = 0;
};

struct Stem
{
    // Control points from the root a to the tip d, with w0 the width at a and w1 the width at d,
    // as taper expects them.
    QPointF a, b, c, d;
    double w0 = 6, w1 = 3;
};

struct Plant
{
    std::vector<Stem> stems;
    // Painted in this order, so later entries lie in front: the sorted leaves of the bush come
    // first and the leaves of the vines after them.
    std::vector<Leaf> leaves;
    std::vector<QPainterPath> tendrils;
    QPainterPath rimTop, soil, rimBand, body;
};

// Builds the leaf along the x axis with its stalk at the origin and then moves it into place.
// makeBluePlant uses the same outline for the shadow, which keeps leaf and shadow in step.
QPainterPath leafPath(const Leaf &leaf)
{
    const double l = leaf.length;
    QPainterPath path;
    path.moveTo(0, 0);
    path.cubicTo(-0.16 * l, -0.46 * l, 0.46 * l, -0.56 * l, l, 0.02 * l);
    path.cubicTo(0.46 * l, 0.54 * l, -0.16 * l, 0.44 * l, 0, 0);
    path.closeSubpath();
    QTransform t;
    // A QTransform applies the operation added last first, so the leaf turns about its stalk and
    // is then moved to base. The other order would swing it round the picture's corner.
    t.translate(leaf.base.x(), leaf.base.y());
    t.rotateRadians(leaf.angle);
    return t.map(path);
}

Plant makePlant(double cx, double soilY)
{
    Plant plant;
    Rng rng(0x91A47001);

    for (int i = 0; i < 36; ++i) {
        // y grows downwards, so these negative angles point up: the stems fan out from just above
        // the left horizontal to just above the right one.
        const double a = rng.range(-168, -12) * kPi / 180.0;
        // The square root spreads the tips evenly over the fan's area; a plain uniform value would
        // crowd them near the pot. The lower bound of 0.08 keeps the reach above about 0.28.
        const double reach = std::sqrt(rng.range(0.08, 1.0));
        const double jitter = rng.range(-14, 14);
        const double depth = rng.uniform();
        const double twist = rng.range(-0.5, 0.5);
        const double length = rng.range(130, 205);
        const bool variegated = rng.chance(0.35);
        const quint32 seed = quint32(rng.below(1 << 30));
        // Tips lie within half an ellipse above the soil, 430 to each side and 760 high. Straight
        // up at full reach, with cx = 600 and soilY = 1040, the tip is at (600, 280).
        const QPointF tip(cx + std::cos(a) * reach * 430, soilY + std::sin(a) * reach * 760);
        Stem stem;
        stem.a = QPointF(cx + std::cos(a) * 58 + jitter, soilY + 4);
        // This control point is half way up but only a tenth of the way across, so the stem rises
        // steeply at first. The next one lies below and short of the tip, which makes the stem
        // bend outwards at its end.
        stem.b = QPointF(stem.a.x() + (tip.x() - stem.a.x()) * 0.1, stem.a.y() - 0.5 * (stem.a.y() - tip.y()));
        stem.c = QPointF(tip.x() - (tip.x() - stem.a.x()) * 0.25, tip.y() + 0.12 * (stem.a.y() - tip.y()));
        stem.d = tip;
        stem.w0 = 7;
        stem.w1 = 3.5;
        plant.stems.push_back(stem);

        Leaf leaf;
        leaf.base = tip;
        const QPointF along = unit(stem.d - stem.c);
        const double side = tip.x() >= cx ? 1.0 : -1.0;
        // Mixes the stem's final direction with one pointing outwards and down, so the leaves hang
        // away from the plant's middle rather than continuing the line of the stem.
        const QPointF v = along * 0.55 + QPointF(side, 0.45) * 0.45;
        leaf.angle = std::atan2(v.y(), v.x()) + twist;
        leaf.length = length * (0.8 + 0.3 * reach);
        leaf.tone = 0.7 + 0.3 * depth;
        leaf.variegated = variegated;
        leaf.seed = seed;
        plant.leaves.push_back(leaf);
    }
    // Darker leaves count as further back and are painted first. The sort is stable, so equal
    // tones keep their order and the result is fully determined. It runs before the vines are
    // added, which leaves their leaves at the end and thus in front.
    std::stable_sort(plant.leaves.begin(), plant.leaves.end(),
                     [](const Leaf &l, const Leaf &r) { return l.tone < r.tone; });

    // Vines trailing over the rim, with small leaves and thin aerial roots.
    struct Vine { QPointF a, b, c, d; };
    const Vine vines[] = {
        {{cx - 160, soilY + 2}, {cx - 240, soilY + 10}, {cx - 250, soilY + 140}, {cx - 300, soilY + 330}},
        {{cx + 150, soilY + 2}, {cx + 240, soilY + 6}, {cx + 262, soilY + 120}, {cx + 305, soilY + 260}},
        {{cx + 40, soilY + 4}, {cx - 10, soilY + 50}, {cx - 80, soilY + 150}, {cx - 130, soilY + 285}},
    };
    for (const Vine &vine : vines) {
        Stem stem;
        stem.a = vine.a;
        stem.b = vine.b;
        stem.c = vine.c;
        stem.d = vine.d;
        stem.w0 = 4;
        stem.w1 = 2.2;
        plant.stems.push_back(stem);
        int sideFlip = 1;
        // Gives seven leaves per vine, at 0.22, 0.35 and so on up to 1.00. The limit lies slightly
        // above 1 because the repeated addition may overshoot 1 by a rounding error, and the leaf
        // at the tip would then be lost.
        for (double t = 0.22; t <= 1.0001; t += 0.13) {
            const double tilt = rng.range(-0.35, 0.35);
            const double length = rng.range(52, 86);
            const bool variegated = rng.chance(0.3);
            const quint32 seed = quint32(rng.below(1 << 30));
            const bool root = rng.chance(0.5);
            // The length and curl of a root are drawn even when there is none, so the number of
            // draws per leaf stays constant.
            const double rootLen = rng.range(18, 42);
            const double rootCurl = rng.range(-1.0, 1.0);
            const QPointF at = bezier(vine.a, vine.b, vine.c, vine.d, t);
            const QPointF dir = unit(bezierTangent(vine.a, vine.b, vine.c, vine.d, t));
            // The normal changes sides with each leaf, which makes them alternate along the vine.
            // The roots below use the opposite direction and so grow on the side away from the
            // leaf.
            const QPointF normal(-dir.y() * sideFlip, dir.x() * sideFlip);
            Leaf leaf;
            leaf.base = at;
            const QPointF v = dir * 0.6 + normal * 0.55;
            leaf.angle = std::atan2(v.y(), v.x()) + tilt;
            leaf.length = length * (1.0 - 0.3 * t);
            leaf.tone = 0.85 + 0.15 * t;
            leaf.variegated = variegated;
            leaf.seed = seed;
            plant.leaves.push_back(leaf);
            if (root) {
                QPainterPath r;
                r.moveTo(at);
                r.cubicTo(at - normal * (rootLen * 0.4), at - normal * (rootLen * 0.7) + dir * (rootLen * rootCurl * 0.5),
                          at - normal * rootLen + QPointF(rootCurl * 10, rootLen * 0.4));
                plant.tendrils.push_back(r);
            }
            sideFlip = -sideFlip;
        }
    }

    plant.rimTop.addEllipse(QRectF(cx - 216, soilY - 18, 432, 36));
    plant.soil.addEllipse(QRectF(cx - 194, soilY - 12, 388, 25));
    plant.rimBand.moveTo(cx - 216, soilY);
    plant.rimBand.lineTo(cx - 214, soilY + 62);
    plant.rimBand.cubicTo(cx - 150, soilY + 84, cx + 150, soilY + 84, cx + 214, soilY + 62);
    plant.rimBand.lineTo(cx + 216, soilY);
    plant.rimBand.closeSubpath();
    // The body begins at soilY + 60, just above the lower edge of the rim band, so the band
    // painted over it hides the join.
    plant.body.moveTo(cx - 198, soilY + 60);
    plant.body.lineTo(cx - 150, soilY + 402);
    plant.body.cubicTo(cx - 100, soilY + 418, cx + 100, soilY + 418, cx + 150, soilY + 402);
    plant.body.lineTo(cx + 198, soilY + 60);
    plant.body.closeSubpath();
    return plant;
}

void paintLeaf(QPainter &p, const Leaf &leaf)
{
    Rng rng(leaf.seed);
    const QPainterPath path = leafPath(leaf);
    const QPointF tip = leaf.base + QPointF(std::cos(leaf.angle), std::sin(leaf.angle)) * leaf.length;
    QLinearGradient g(leaf.base, tip);
    g.setColorAt(0.0, shade(QColor(38, 98, 40), leaf.tone));
    g.setColorAt(0.6, shade(QColor(70, 138, 52), leaf.tone));
    g.setColorAt(1.0, shade(QColor(96, 156, 60), leaf.tone));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(path);

    p.save();
    // Intersects with any clip already set, then keeps the sheen, streaks and veins inside the
    // leaf.
    p.setClipPath(path, Qt::IntersectClip);
    // The same placement as in leafPath, so details can be given as fractions of the leaf's length
    // along the x axis. If one changes and the other does not, the veins no longer lie on the
    // leaf.
    QTransform t;
    t.translate(leaf.base.x(), leaf.base.y());
    t.rotateRadians(leaf.angle);
    const double l = leaf.length;
    // Sheen on one half.
    QPainterPath half;
    half.moveTo(0, 0);
    half.cubicTo(-0.16 * l, -0.46 * l, 0.46 * l, -0.56 * l, l, 0.02 * l);
    half.closeSubpath();
    p.fillPath(t.map(half), QColor(255, 255, 220, 22));
    if (leaf.variegated) {
        const int streaks = 2 + rng.below(3);
        for (int i = 0; i < streaks; ++i) {
            const double off = rng.range(-0.3, 0.3);
            const double reach = rng.range(0.5, 0.95);
            const double w = rng.range(2, 5);
            QPainterPath streak;
            streak.moveTo(0.08 * l, off * 0.3 * l);
            streak.quadTo(0.4 * l, off * l, reach * l, off * 0.6 * l);
            // Widths are given for a leaf 180 pixels long and scaled to the actual length, so
            // small leaves do not get coarse streaks.
            strokePath(p, t.map(streak), QColor(196, 200, 104, 80), w * l / 180.0);
        }
    }
    QPainterPath rib;
    rib.moveTo(0, 0);
    rib.quadTo(0.5 * l, -0.03 * l, 0.95 * l, 0.01 * l);
    // The lower bound keeps the rib visible on small leaves: at a length of 70 the quotient would
    // be 1, and 1.2 is used.
    strokePath(p, t.map(rib), shade(QColor(150, 186, 96), leaf.tone, 200), std::max(1.2, l / 70.0));
    for (int i = 1; i <= 4; ++i) {
        const double x = 0.16 * l * i;
        for (int side = -1; side <= 1; side += 2) {
            QPainterPath vein;
            vein.moveTo(x, -0.01 * l);
            // The veins get shorter towards the tip so as to follow the narrowing leaf: the first
            // reaches 0.246 of the length sideways, the fourth 0.084.
            vein.quadTo(x + 0.12 * l, side * 0.14 * l, x + 0.24 * l, side * 0.3 * l * (1.0 - 0.18 * i));
            strokePath(p, t.map(vein), shade(QColor(140, 180, 90), leaf.tone, 90), std::max(0.8, l / 150.0));
        }
    }
    p.restore();
    // Drawn after the clip is lifted, so the outline shows at its full width on both sides of the
    // edge.
    strokePath(p, path, shade(QColor(28, 68, 28), leaf.tone, 110), 1.1);
}

QImage makeBluePlant()
{
    const QSize size(1200, 1600);
    const double cx = 600;
    const double soilY = 1040;
    const Plant plant = makePlant(cx, soilY);

    // The shadow is cast by the pot and the leaves; stems and aerial roots are left out of the
    // silhouette.
    std::vector<QPainterPath> silhouette{plant.rimTop, plant.rimBand, plant.body};
    for (const Leaf &leaf : plant.leaves)
        silhouette.push_back(leafPath(leaf));
    const std::vector<float> shadow = softMask(size, silhouette, QPointF(-110, 50), 8, 5, 3);

    const QPointF spot(0.72 * size.width(), 0.22 * size.height());
    const QPointF contact(cx + 26, soilY + 412);
    auto factor = [&](int x, int y) {
        const double dx = x - spot.x();
        const double dy = y - spot.y();
        double light = 0.86 + 0.26 * std::exp(-(dx * dx + dy * dy) / (2.0 * 850.0 * 850.0));
        // 0 on the wall above y = 1180 and 1 on the floor below 1330. The smooth change between
        // them is the rounded bend of the backdrop; row 1255 is half wall and half floor.
        const double floor = smoothstep(1180, 1330, y);
        light *= 1.0 - 0.07 * floor;
        light += 0.05 * floor * std::clamp((y - 1330) / 270.0, 0.0, 1.0);
        light += 0.012 * std::sin(y * 2 * kPi / 340.0 + 0.7 * std::sin(x / 210.0)) * (1.0 - floor);
        const double wall = 1.0 - floor;
        const double cxr = (x - contact.x()) / 215.0;
        const double cyr = (y - contact.y()) / 24.0;
        // Darkening of at most 0.3 where the pot meets the floor. The fourth power across gives a
        // wide, nearly even middle with quick ends, while the square down the picture fades
        // gradually.
        const double contactShade = 0.3 * std::exp(-(cxr * cxr * cxr * cxr + cyr * cyr));
        // The mask describes a shadow on an upright wall, so its weight falls to nothing as the
        // floor begins; there the contact shade takes over.
        return light * (1.0 - 0.14 * wall * shadow[size_t(y) * size.width() + x]) * (1.0 - contactShade);
    };
    QImage image = paintBackdrop(size, 30, 60, 200, factor);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // The pot: terracotta, lit from the upper right.
    QLinearGradient clay(cx - 200, 0, cx + 200, 0);
    clay.setColorAt(0.0, QColor(128, 60, 38));
    clay.setColorAt(0.35, QColor(176, 88, 56));
    clay.setColorAt(0.75, QColor(212, 116, 74));
    clay.setColorAt(1.0, QColor(160, 78, 50));
    p.setBrush(clay);
    p.drawPath(plant.body);
    p.save();
    p.setClipPath(plant.body);
    QLinearGradient underRim(0, soilY + 60, 0, soilY + 120);
    underRim.setColorAt(0.0, QColor(60, 25, 15, 120));
    underRim.setColorAt(1.0, QColor(60, 25, 15, 0));
    p.fillRect(QRectF(cx - 220, soilY + 55, 440, 70), underRim);
    // The pot's speckles and the soil have their own generator, so changes to the plant do not
    // move them. The soil continues the sequence where the speckles stop.
    Rng potRng(0x7E44A001);
    for (int i = 0; i < 900; ++i) {
        const double x = potRng.range(cx - 200, cx + 200);
        const double y = potRng.range(soilY + 60, soilY + 420);
        const double r = potRng.range(0.6, 1.8);
        const bool light = potRng.chance(0.5);
        p.setBrush(light ? QColor(235, 160, 120, 40) : QColor(90, 40, 25, 50));
        p.drawEllipse(QPointF(x, y), r, r);
    }
    p.restore();
    p.setBrush(clay);
    p.drawPath(plant.rimBand);
    QLinearGradient rimTop(cx - 216, 0, cx + 216, 0);
    rimTop.setColorAt(0.0, QColor(160, 80, 52));
    rimTop.setColorAt(0.7, QColor(226, 138, 94));
    rimTop.setColorAt(1.0, QColor(190, 100, 66));
    p.setBrush(rimTop);
    p.drawPath(plant.rimTop);
    p.setBrush(QColor(58, 40, 30));
    p.drawPath(plant.soil);
    p.save();
    p.setClipPath(plant.soil);
    softDisc(p, QPointF(cx - 40, soilY - 12), 200, 18, QColor(20, 12, 8, 150));
    for (int i = 0; i < 250; ++i) {
        const double x = potRng.range(cx - 190, cx + 190);
        const double y = potRng.range(soilY - 12, soilY + 12);
        const double r = potRng.range(0.8, 2.4);
        p.setBrush(QColor(96, 72, 54, 120));
        p.drawEllipse(QPointF(x, y), r, r);
    }
    p.restore();

    // Stems follow the finished pot because they start in the soil and the vines hang over its
    // rim. Roots and leaves come next and cover the ends of the stems.
    for (const Stem &stem : plant.stems) {
        p.setBrush(QColor(92, 120, 54));
        p.drawPath(taper(stem.a, stem.b, stem.c, stem.d, stem.w0, stem.w1));
    }
    for (const QPainterPath &root : plant.tendrils)
        p.strokePath(root, QPen(QColor(150, 118, 72, 200), 1.1, Qt::SolidLine, Qt::RoundCap));
    for (const Leaf &leaf : plant.leaves)
        paintLeaf(p, leaf);
    p.end();

    addNoise(image, 0xB10E0001, 2.4, 1.1);
    return image;
}

// ----------------------------------------------------------------------------------------------
// Backgrounds

void cloud(QPainter &p, Rng &rng, QPointF centre, double width, const QColor &colour)
{
    const int puffs = 10 + rng.below(8);
    for (int i = 0; i < puffs; ++i) {
        const double dx = rng.range(-0.5, 0.5);
        const double dy = rng.range(-0.12, 0.08);
        const double r = rng.range(0.12, 0.26);
        const double squash = rng.range(0.55, 0.8);
        // Puffs far from the middle get less vertical spread, so the cloud tapers: at dx = ±0.5
        // the factor is 0.4.
        const double flatten = 1.0 - std::abs(dx) * 1.2;
        softDisc(p, centre + QPointF(dx * width, dy * width * flatten), r * width, r * width * squash,
                 colour, 0.35);
    }
}

void conifer(QPainter &p, Rng &rng, double x, double base, double h, const QColor &colour)
{
    const int tiers = 6;
    const double top = base - h;
    std::vector<QPointF> left;
    // Only the left outline is built, from the top down; the right one is mirrored from it further
    // on.
    left.push_back(QPointF(x, top));
    for (int k = 1; k <= tiers; ++k) {
        const double y = top + h * 0.9 * k / tiers;
        const double jitter = rng.range(0.85, 1.15);
        const double w = h * 0.3 * k / tiers * jitter;
        // The outer tip of a tier, followed by a notch at 45 percent of its width and slightly
        // higher. The lowest tier has no notch, as the outline goes on to the trunk from there.
        left.push_back(QPointF(x - w, y));
        if (k < tiers)
            left.push_back(QPointF(x - w * 0.45, y - h * 0.02));
    }
    QPainterPath path;
    path.moveTo(left.front());
    for (size_t i = 1; i < left.size(); ++i)
        path.lineTo(left[i]);
    path.lineTo(x - h * 0.035, base);
    path.lineTo(x + h * 0.035, base);
    // Goes back up the mirrored points and stops at index 1, since the top at index 0 is shared by
    // both sides. The small random height differences keep the tree from looking perfectly
    // symmetrical.
    for (size_t i = left.size(); i-- > 1;)
        path.lineTo(2 * x - left[i].x(), left[i].y() + rng.range(-0.01, 0.01) * h);
    path.closeSubpath();
    QLinearGradient g(x - h * 0.3, 0, x + h * 0.3, 0);
    g.setColorAt(0.0, shade(colour, 1.12));
    g.setColorAt(1.0, shade(colour, 0.85));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(path);
}

QImage makeBeach()
{
    const QSize size(2000, 1333);
    const double w = size.width();
    const double horizon = 610;
    // The pixels start undefined and are never cleared, so sky, sea and beach together have to
    // cover the whole picture.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0xBEAC0001);

    // One row taller than the horizon, so that sky and sea overlap and no unpainted line is left
    // between them.
    fillVertical(p, QRectF(0, 0, w, horizon + 1),
                 {{0.0, QColor(58, 124, 204)}, {0.55, QColor(118, 174, 228)}, {1.0, QColor(206, 226, 240)}});
    softDisc(p, QPointF(1530, 190), 330, 330, QColor(255, 250, 228, 110));
    softDisc(p, QPointF(1530, 190), 120, 120, QColor(255, 252, 236, 200));
    softDisc(p, QPointF(1530, 190), 52, 52, QColor(255, 254, 246), 0.8);
    for (int i = 0; i < 10; ++i) {
        const double x = rng.range(-100, w + 100);
        const double y = rng.range(70, 430);
        // Clouds lower in the sky get wider, from a factor of 0.7 at y = 70 to about 1.21 at y =
        // 430.
        const double width = rng.range(200, 460) * (0.6 + y / 700.0);
        cloud(p, rng, QPointF(x, y), width, QColor(255, 255, 255, 150));
    }
    // A hazy island on the horizon.
    {
        QPainterPath island;
        island.moveTo(120, horizon + 1);
        island.cubicTo(220, horizon - 30, 300, horizon - 62, 390, horizon - 58);
        island.cubicTo(470, horizon - 55, 520, horizon - 30, 600, horizon - 24);
        island.cubicTo(650, horizon - 20, 700, horizon - 6, 760, horizon + 1);
        island.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(122, 150, 172));
        p.drawPath(island);
    }

    const double shore = 905;
    // Reaches 40 pixels below the mean shoreline. The shoreline sways by up to 14 + 7 = 21 pixels,
    // so the sea still fills the gap wherever the sand dips.
    fillVertical(p, QRectF(0, horizon, w, shore - horizon + 40),
                 {{0.0, QColor(26, 88, 146)}, {0.55, QColor(38, 138, 172)}, {1.0, QColor(64, 186, 184)}});
    for (int i = 0; i < 1800; ++i) {
        const double u = rng.uniform();
        const double x = rng.range(-50, w);
        const bool bright = rng.chance(0.6);
        const int alpha = 25 + rng.below(70);
        // The power crowds waves towards the horizon, as perspective does: u = 0.25 lands an
        // eighth of the way down. The depth computed next makes the nearer waves longer and
        // thicker.
        const double y = horizon + 2 + std::pow(u, 1.5) * (shore - horizon);
        const double depth = (y - horizon) / (shore - horizon);
        QPainterPath wave;
        wave.moveTo(x, y);
        wave.quadTo(x + 10 + 40 * depth, y - 1 - 2 * depth, x + 20 + 90 * depth, y);
        strokePath(p, wave, bright ? QColor(255, 255, 255, alpha) : QColor(18, 70, 118, alpha),
                   0.8 + 2.2 * depth);
    }

    // Two sines of unrelated length shape the water's edge. The wet and dry sand use different
    // phases, so the band between them varies in width.
    auto shoreAt = [](double x, double base, double phase) {
        return base + 14 * std::sin(x / 170.0 + phase) + 7 * std::sin(x / 63.0 + 2 * phase);
    };
    QPainterPath wet, dry, foam;
    wet.moveTo(-10, size.height() + 10);
    dry.moveTo(-10, size.height() + 10);
    for (double x = -10; x <= w + 10; x += 4) {
        wet.lineTo(x, shoreAt(x, shore, 0.5));
        dry.lineTo(x, shoreAt(x, shore + 58, 1.7));
        // The comparison is exact because x is -10 on the first pass and only grows. That pass
        // starts the open foam line, which a lineTo would otherwise begin at the origin.
        if (x == -10)
            foam.moveTo(x, shoreAt(x, shore, 0.5));
        else
            foam.lineTo(x, shoreAt(x, shore, 0.5));
    }
    wet.lineTo(w + 10, size.height() + 10);
    dry.lineTo(w + 10, size.height() + 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(176, 152, 118));
    p.drawPath(wet);
    QLinearGradient sand(0, shore + 40, 0, size.height());
    sand.setColorAt(0.0, QColor(222, 198, 156));
    sand.setColorAt(0.4, QColor(236, 214, 174));
    sand.setColorAt(1.0, QColor(224, 196, 150));
    p.setBrush(sand);
    p.drawPath(dry);
    strokePath(p, foam, QColor(255, 255, 255, 220), 6);
    strokePath(p, foam.translated(0, -14), QColor(255, 255, 255, 110), 3);
    strokePath(p, foam.translated(0, -34), QColor(255, 255, 255, 60), 2);
    strokePath(p, foam.translated(0, 9), QColor(255, 255, 255, 70), 8);
    for (int i = 0; i < 9000; ++i) {
        const double x = rng.range(0, w);
        const double y = rng.range(shore + 40, size.height());
        const double r = rng.range(0.6, 1.8);
        const bool light = rng.chance(0.5);
        p.setBrush(light ? QColor(255, 240, 210, 70) : QColor(150, 120, 80, 60));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // A beach umbrella and towel.
    {
        const QPointF top(1390, 880);
        softDisc(p, QPointF(1480, 1118), 230, 38, QColor(90, 70, 40, 90));
        QPainterPath towel;
        towel.moveTo(1300, 1090);
        towel.lineTo(1560, 1075);
        towel.lineTo(1600, 1160);
        towel.lineTo(1320, 1182);
        towel.closeSubpath();
        p.setBrush(QColor(232, 120, 60));
        p.drawPath(towel);
        p.save();
        p.setClipPath(towel);
        for (int i = 0; i < 6; ++i)
            p.fillRect(QRectF(1290 + i * 58, 1060, 24, 140), QColor(250, 240, 220));
        p.restore();
        QPainterPath pole;
        pole.moveTo(top);
        pole.lineTo(1420, 1125);
        strokePath(p, pole, QColor(230, 230, 226), 7);
        QPainterPath canopy;
        canopy.moveTo(top + QPointF(-190, 70));
        canopy.cubicTo(top + QPointF(-150, -40), top + QPointF(150, -40), top + QPointF(190, 70));
        canopy.cubicTo(top + QPointF(120, 50), top + QPointF(-120, 50), top + QPointF(-190, 70));
        canopy.closeSubpath();
        p.setBrush(QColor(212, 40, 46));
        p.drawPath(canopy);
        p.save();
        p.setClipPath(canopy);
        for (int i = -3; i <= 3; i += 2) {
            QPainterPath stripe;
            stripe.moveTo(top + QPointF(0, -20));
            stripe.lineTo(top + QPointF(i * 55 - 25, 90));
            stripe.lineTo(top + QPointF(i * 55 + 25, 90));
            stripe.closeSubpath();
            p.fillPath(stripe, QColor(250, 246, 236));
        }
        QLinearGradient canopyShade(top.x() - 190, 0, top.x() + 190, 0);
        canopyShade.setColorAt(0.0, QColor(0, 0, 0, 70));
        canopyShade.setColorAt(0.6, QColor(0, 0, 0, 0));
        canopyShade.setColorAt(1.0, QColor(255, 255, 255, 40));
        p.fillPath(canopy, canopyShade);
        p.restore();
    }

    // A palm tree on the left.
    {
        softDisc(p, QPointF(150, 1272), 220, 24, QColor(90, 70, 40, 80));
        const QPointF a(250, 1260), b(330, 1000), c(300, 760), d(420, 540);
        QLinearGradient bark(200, 0, 440, 0);
        bark.setColorAt(0.0, QColor(96, 70, 48));
        bark.setColorAt(1.0, QColor(146, 112, 78));
        p.setBrush(bark);
        p.drawPath(taper(a, b, c, d, 46, 20, 48));
        for (double t = 0.04; t < 0.98; t += 0.035) {
            const QPointF at = bezier(a, b, c, d, t);
            const QPointF n = unit(bezierTangent(a, b, c, d, t));
            const QPointF side(-n.y(), n.x());
            // Follows the trunk's own taper from 46 to 20, so the rings end at the bark's edge. It
            // has to change along with the widths given to taper above.
            const double half = 0.5 * (46 - 26 * t);
            QPainterPath ring;
            ring.moveTo(at - side * half);
            ring.quadTo(at + n * 5, at + side * half);
            strokePath(p, ring, QColor(70, 50, 34, 150), 2.0);
        }
        const QPointF crown = d;
        for (int i = 0; i < 11; ++i) {
            // Eleven fronds, 22 degrees apart, run from -200 to 20 degrees. With y pointing down
            // this is a fan over the top whose outer fronds hang slightly below the horizontal.
            const double ang = (-200 + i * 22 + rng.range(-8, 8)) * kPi / 180.0;
            const double len = rng.range(250, 360);
            const double droop = rng.range(0.25, 0.55);
            const QPointF dir(std::cos(ang), std::sin(ang));
            const QPointF end = crown + dir * len + QPointF(0, len * droop + 60);
            const QPointF ctrl = crown + dir * (len * 0.6) - QPointF(0, 40);
            QPainterPath rib;
            rib.moveTo(crown);
            rib.quadTo(ctrl, end);
            const QColor leafColour = (i % 2) ? QColor(44, 92, 42) : QColor(62, 118, 50);
            // Leaflets start at 2/30 of the rib, leaving the crowded base free, and stop just
            // short of the tip.
            for (int k = 2; k < 30; ++k) {
                const double t = k / 30.0;
                const QPointF at = rib.pointAtPercent(t);
                const double angle = rib.angleAtPercent(t) * kPi / 180.0;
                const QPointF tan(std::cos(angle), -std::sin(angle));
                // Leaflets are longest near the inner part of the frond and shrink to nothing at
                // its tip: about 54 pixels at t = 0.5 and 0 at t = 1.
                const double leaflet = 70 * std::sin(kPi * (0.15 + 0.85 * t)) * (1.0 - 0.4 * t);
                for (int side = -1; side <= 1; side += 2) {
                    const QPointF n(-tan.y() * side, tan.x() * side);
                    QPainterPath leaflet1;
                    leaflet1.moveTo(at);
                    leaflet1.quadTo(at + n * (leaflet * 0.5) + tan * (leaflet * 0.2),
                                    at + n * leaflet * 0.8 + tan * (leaflet * 0.5) + QPointF(0, leaflet * 0.35));
                    strokePath(p, leaflet1, leafColour, 4.0);
                }
            }
            strokePath(p, rib, QColor(70, 90, 40), 4.0);
        }
        softDisc(p, crown, 26, 20, QColor(90, 70, 40), 0.6);
    }
    p.end();
    addNoise(image, 0xBEAC0002, 2.2, 1.0);
    return image;
}

QImage makeCity()
{
    const QSize size(1080, 1920);
    const double w = size.width();
    const double street = 1650;
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0xC1770001);

    fillVertical(p, QRectF(0, 0, w, street),
                 {{0.0, QColor(16, 20, 56)},
                  {0.32, QColor(52, 42, 98)},
                  {0.58, QColor(140, 76, 120)},
                  {0.76, QColor(232, 128, 90)},
                  {0.86, QColor(252, 182, 110)},
                  {1.0, QColor(255, 206, 140)}});
    for (int i = 0; i < 160; ++i) {
        const double x = rng.range(0, w);
        // The power pulls stars towards the top of the sky, and none lies lower than y = 700.
        const double y = std::pow(rng.uniform(), 1.6) * 700;
        const double r = rng.range(0.6, 1.6);
        const int alpha = 90 + rng.below(160);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 250, 235, alpha));
        p.drawEllipse(QPointF(x, y), r, r);
    }
    {
        QPainterPath moon, bite;
        moon.addEllipse(QPointF(810, 280), 40, 40);
        bite.addEllipse(QPointF(828, 268), 36, 36);
        softDisc(p, QPointF(810, 280), 140, 140, QColor(255, 240, 210, 40));
        // Subtracting a slightly shifted, smaller disc leaves the crescent; painting the second
        // disc in a sky colour would show against the gradient and the glow.
        p.fillPath(moon.subtracted(bite), QColor(252, 244, 222));
    }
    softDisc(p, QPointF(w * 0.5, 1420), 900, 260, QColor(255, 200, 130, 90));

    // Far skyline, hazy.
    for (double x = -20; x < w + 20;) {
        const double bw = rng.range(40, 110);
        const double bh = rng.range(180, 520);
        const bool spire = rng.chance(0.15);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(112, 78, 118));
        // One pixel wider than the step to the next house, so that no strip of sky shines through
        // between neighbours.
        p.drawRect(QRectF(x, street - bh, bw + 1, bh));
        if (spire) {
            QPainterPath s;
            s.moveTo(x + bw * 0.5, street - bh - 80);
            s.lineTo(x + bw * 0.35, street - bh);
            s.lineTo(x + bw * 0.65, street - bh);
            s.closeSubpath();
            p.drawPath(s);
        }
        x += bw;
    }
    // Laid over the distant skyline before the nearer buildings are painted, so it fades only what
    // stands behind them.
    QLinearGradient haze(0, 1100, 0, street);
    haze.setColorAt(0.0, QColor(255, 170, 120, 0));
    haze.setColorAt(1.0, QColor(255, 170, 120, 90));
    p.fillRect(QRectF(0, 1100, w, street - 1100), haze);

    auto building = [&](double x, double bw, double bh, const QColor &colour, double lit) {
        const double top = street - bh;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(x, top, bw, bh));
        QLinearGradient edge(x, 0, x + bw, 0);
        edge.setColorAt(0.0, QColor(255, 160, 110, 26));
        edge.setColorAt(0.3, QColor(0, 0, 0, 0));
        edge.setColorAt(1.0, QColor(0, 0, 0, 40));
        p.fillRect(QRectF(x, top, bw, bh), edge);
        const double cellW = 22, cellH = 30;
        // The number of whole window cells that fit. A building 250 wide and 1180 high gets 10
        // columns and 38 rows; the width left over is split between both sides when left is
        // computed.
        const int cols = int((bw - 14) / cellW);
        const int rows = int((bh - 30) / cellH);
        const double left = x + (bw - cols * cellW) / 2 + 5;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Three draws are made per window before the test, lit or not. Changing the share
                // of lit windows thus leaves the later windows and buildings where they were.
                const double u = rng.uniform();
                const bool warm = rng.chance(0.8);
                const int alpha = 150 + rng.below(100);
                if (u > lit)
                    continue;
                p.setBrush(warm ? QColor(255, 206, 122, alpha) : QColor(200, 220, 255, alpha));
                p.drawRect(QRectF(left + c * cellW, top + 20 + r * cellH, 11, 15));
            }
        if (bh > 700) {
            QPainterPath mast;
            mast.moveTo(x + bw * 0.5, top);
            mast.lineTo(x + bw * 0.5, top - 90);
            strokePath(p, mast, colour, 4);
            softDisc(p, QPointF(x + bw * 0.5, top - 92), 14, 14, QColor(255, 60, 50, 220), 0.3);
        }
    };
    for (double x = -30; x < w + 30;) {
        const double gap = rng.range(0, 40);
        const double bw = rng.range(80, 190);
        const double bh = rng.range(320, 860);
        const int tone = rng.below(16);
        building(x + gap, bw, bh, QColor(44 + tone, 38 + tone, 62 + tone), 0.3);
        x += gap + bw;
    }
    // The two large buildings in front have fixed places and run past the left and right edges,
    // framing the view. They come last because they overlap the random row.
    building(-40, 250, 1180, QColor(26, 25, 38), 0.38);
    building(850, 260, 1020, QColor(28, 26, 40), 0.34);

    // The street: pavement, road, light trails and lamps.
    fillVertical(p, QRectF(0, street, w, 60), {{0.0, QColor(60, 52, 62)}, {1.0, QColor(46, 42, 52)}});
    fillVertical(p, QRectF(0, street + 60, w, size.height() - street - 60),
                 {{0.0, QColor(34, 32, 42)}, {1.0, QColor(20, 20, 28)}});
    for (int i = 0; i < 26; ++i) {
        // Trails alternate between the two directions of traffic: red ones in the upper band of
        // the road, pale ones in the lower.
        const bool red = i % 2 == 0;
        const double y = red ? rng.range(1745, 1790) : rng.range(1815, 1880);
        const double x0 = rng.range(-200, w * 0.6);
        const double len = rng.range(300, 900);
        const double wobble = rng.range(-4, 4);
        QPainterPath trail;
        trail.moveTo(x0, y);
        trail.cubicTo(x0 + len * 0.3, y + wobble, x0 + len * 0.7, y - wobble, x0 + len, y);
        const QColor c = red ? QColor(255, 60, 50) : QColor(255, 238, 200);
        // A wide faint stroke beneath a thin bright one gives each trail its glow.
        strokePath(p, trail, withAlpha(c, 40), 14);
        strokePath(p, trail, withAlpha(c, 210), 2.5);
    }
    for (int i = 0; i < 3; ++i) {
        const double x = 150 + i * 390;
        QPainterPath pole;
        pole.moveTo(x, street + 30);
        pole.lineTo(x, street - 330);
        pole.quadTo(x, street - 360, x + 40, street - 360);
        strokePath(p, pole, QColor(20, 18, 26), 7);
        softDisc(p, QPointF(x + 44, street - 352), 110, 110, QColor(255, 200, 120, 120));
        softDisc(p, QPointF(x + 44, street - 352), 12, 8, QColor(255, 244, 210), 0.6);
        softDisc(p, QPointF(x + 44, street + 40), 160, 26, QColor(255, 190, 110, 60));
    }
    p.end();
    addNoise(image, 0xC1770002, 2.6, 1.2);
    return image;
}

QImage makeForest()
{
    const QSize size(1200, 1200);
    const double w = size.width();
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0xF0E50001);

    fillVertical(p, QRectF(0, 0, w, 700),
                 {{0.0, QColor(128, 176, 218)}, {0.7, QColor(198, 218, 228)}, {1.0, QColor(236, 232, 214)}});
    softDisc(p, QPointF(850, 330), 380, 320, QColor(255, 246, 214, 150));
    softDisc(p, QPointF(850, 330), 34, 34, QColor(255, 252, 238), 0.7);
    for (int i = 0; i < 5; ++i) {
        const double x = rng.range(0, w);
        const double y = rng.range(80, 300);
        cloud(p, rng, QPointF(x, y), rng.range(160, 300), QColor(255, 255, 255, 110));
    }

    // far must be built before near, as both take their phases from the same generator.
    const Ridge far(rng, 540, 130, 700, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(136, 160, 186));
    p.drawPath(far.path(w, 1200));
    const Ridge near(rng, 620, 70, 500, 4);
    p.setBrush(QColor(118, 146, 160));
    p.drawPath(near.path(w, 1200));
    fillVertical(p, QRectF(0, 560, w, 160),
                 {{0.0, QColor(255, 255, 255, 0)}, {0.6, QColor(240, 242, 236, 110)}, {1.0, QColor(240, 242, 236, 0)}});

    // For each row of trees: height and sway of the ground, range of tree heights, range of gaps,
    // and colour. The rows run from far to near, so trees grow taller, sparser and darker.
    struct Layer { double base, amp, hmin, hmax, gapMin, gapMax; QColor colour; };
    const Layer layers[] = {
        {680, 18, 50, 95, 9, 18, QColor(96, 130, 124)},
        {770, 24, 110, 190, 18, 34, QColor(60, 100, 82)},
        {890, 30, 220, 380, 40, 70, QColor(30, 66, 44)},
    };
    for (int li = 0; li < 3; ++li) {
        const Layer &layer = layers[li];
        const Ridge ground(rng, layer.base, layer.amp, 420, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(layer.colour);
        p.drawPath(ground.path(w, 1200));
        for (double x = -30; x < w + 30;) {
            const double h = rng.range(layer.hmin, layer.hmax);
            const double tone = rng.range(0.85, 1.12);
            // The foot of each tree is set 6 pixels below the ground line at its own x, so that
            // the trunk does not seem to hover on a slope.
            conifer(p, rng, x, ground.at(x) + 6, h, shade(layer.colour, tone));
            const double gap = rng.range(layer.gapMin, layer.gapMax);
            x += gap;
        }
        // Mist is laid over the first two rows after they are painted and before the next one. The
        // nearest row gets none and stands out sharply.
        if (li < 2)
            fillVertical(p, QRectF(0, layer.base - 40, w, 140),
                         {{0.0, QColor(235, 240, 232, 0)}, {0.7, QColor(235, 240, 232, 90)},
                          {1.0, QColor(235, 240, 232, 30)}});
    }

    // The meadow and a path leading into the trees.
    const Ridge meadowTop(rng, 910, 14, 600, 3);
    QPainterPath meadow = meadowTop.path(w, 1210);
    QLinearGradient grass(0, 890, 0, 1200);
    grass.setColorAt(0.0, QColor(118, 156, 70));
    grass.setColorAt(1.0, QColor(64, 116, 42));
    p.setBrush(grass);
    p.drawPath(meadow);
    QPainterPath trail;
    trail.moveTo(470, 1205);
    trail.cubicTo(560, 1080, 760, 1010, 690, 960);
    trail.cubicTo(660, 935, 700, 918, 715, 908);
    trail.lineTo(730, 910);
    trail.cubicTo(728, 925, 700, 945, 760, 975);
    trail.cubicTo(880, 1040, 800, 1120, 780, 1205);
    trail.closeSubpath();
    QLinearGradient dirt(0, 900, 0, 1200);
    dirt.setColorAt(0.0, QColor(168, 150, 112));
    dirt.setColorAt(1.0, QColor(180, 148, 104));
    p.setBrush(dirt);
    p.drawPath(trail);
    for (int i = 0; i < 5200; ++i) {
        const double x = rng.range(-10, w + 10);
        const double u = rng.uniform();
        const double lean = rng.range(-0.35, 0.35);
        const int g = rng.below(60);
        const int alpha = 110 + rng.below(120);
        // A power below 1 shifts the blades towards the viewer: u = 0.5 gives about y = 1093,
        // below the middle of the 905 to 1210 band. Nearer blades are also longer and thicker.
        const double y = 905 + std::pow(u, 0.7) * 305;
        const double depth = (y - 900) / 300.0;
        const double len = 6 + 34 * depth;
        QPainterPath blade;
        blade.moveTo(x, y);
        blade.quadTo(x + lean * len * 0.3, y - len * 0.6, x + lean * len, y - len);
        strokePath(p, blade, QColor(50 + g / 2, 100 + g, 34 + g / 3, alpha), 0.7 + 1.6 * depth);
    }
    for (int i = 0; i < 160; ++i) {
        const double x = rng.range(0, w);
        const double u = rng.uniform();
        const int kind = rng.below(3);
        const double y = 930 + std::pow(u, 0.8) * 270;
        const double r = 1.2 + 3.0 * (y - 900) / 300.0;
        const QColor colours[] = {QColor(250, 250, 245), QColor(250, 214, 70), QColor(236, 130, 170)};
        p.setPen(Qt::NoPen);
        p.setBrush(colours[kind]);
        p.drawEllipse(QPointF(x, y), r, r * 0.8);
    }
    // Sunbeams through the haze.
    for (int i = 0; i < 5; ++i) {
        const double spread = rng.range(-0.9, 0.3);
        const double widthAngle = rng.range(0.03, 0.07);
        QPainterPath beam;
        beam.moveTo(850, 330);
        // Each beam is a thin triangle with its point at the sun. The angles run from 1.0 to 2.2
        // radians, which points downwards here, and a length of 1600 carries it out of the
        // picture.
        beam.lineTo(850 + std::cos(1.9 + spread) * 1600, 330 + std::sin(1.9 + spread) * 1600);
        beam.lineTo(850 + std::cos(1.9 + spread + widthAngle) * 1600,
                    330 + std::sin(1.9 + spread + widthAngle) * 1600);
        beam.closeSubpath();
        p.fillPath(beam, QColor(255, 248, 220, 9));
    }
    p.end();
    // Weaker than in the other pictures: this one is stored as PNG, which keeps every noisy pixel
    // and grows with the noise. The chroma draws still take place, though multiplied by 0.
    addNoise(image, 0xF0E50002, 0.7, 0.0);
    return image;
}

QImage makeSunset()
{
    const QSize size(2400, 1000);
    const double w = size.width();
    const double horizon = 640;
    const QPointF sun(1480, 628);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0x5E7A0001);

    fillVertical(p, QRectF(0, 0, w, horizon + 1),
                 {{0.0, QColor(34, 40, 96)},
                  {0.35, QColor(108, 60, 116)},
                  {0.6, QColor(204, 90, 92)},
                  {0.82, QColor(246, 146, 72)},
                  {1.0, QColor(255, 204, 118)}});
    softDisc(p, sun, 900, 420, QColor(255, 176, 92, 120));
    softDisc(p, sun, 260, 200, QColor(255, 222, 150, 190));
    for (int i = 0; i < 16; ++i) {
        const double y = rng.range(120, 560);
        const double x = rng.range(-200, w + 200);
        const double len = rng.range(300, 900);
        const double thick = rng.range(8, 26);
        const int alpha = 110 + rng.below(90);
        // 0 for the highest clouds and 1 for those nearest the horizon, so their colour turns from
        // violet to orange on the way down.
        const double k = (y - 120) / 440.0;
        const QColor c = mix(QColor(120, 62, 112), QColor(255, 168, 112), k, alpha);
        softDisc(p, QPointF(x, y), len / 2, thick, c, 0.4);
        // mix ignores the alpha carried by c, so the highlight's opacity has to be passed again,
        // here as half of the cloud's.
        softDisc(p, QPointF(x + len * 0.1, y + thick * 0.5), len * 0.35, thick * 0.5,
                 mix(c, QColor(255, 210, 150), 0.5, alpha / 2), 0.3);
    }
    p.save();
    // The sun's disc is centred 12 pixels above the horizon with a radius of 74, so its lower part
    // would lie over the water. The clip makes it look half set.
    p.setClipRect(QRectF(0, 0, w, horizon));
    softDisc(p, sun, 74, 74, QColor(255, 238, 176), 0.85);
    p.restore();

    fillVertical(p, QRectF(0, horizon, w, size.height() - horizon),
                 {{0.0, QColor(176, 98, 94)}, {0.25, QColor(104, 58, 82)}, {1.0, QColor(30, 22, 46)}});
    for (int i = 0; i < 1600; ++i) {
        const double u = rng.uniform();
        const double x = rng.range(-50, w);
        const int alpha = 20 + rng.below(50);
        const double y = horizon + 2 + std::pow(u, 1.4) * (size.height() - horizon);
        const double depth = (y - horizon) / (size.height() - horizon);
        QPainterPath wave;
        wave.moveTo(x, y);
        wave.lineTo(x + 20 + 120 * depth, y);
        strokePath(p, wave, QColor(20, 12, 30, alpha), 1 + 2.5 * depth);
    }
    for (int i = 0; i < 2600; ++i) {
        const double u = rng.uniform();
        const double g = rng.gauss();
        const double len = rng.range(6, 40);
        const int alpha = 60 + rng.below(170);
        const double y = horizon + 2 + std::pow(u, 1.5) * (size.height() - horizon);
        const double depth = (y - horizon) / (size.height() - horizon);
        // The glitter path widens towards the viewer. Half of this value is the deviation used
        // below: 20 pixels at the horizon and 150 at the lower edge.
        const double spread = 40 + 260 * depth;
        const double x = sun.x() + g * spread * 0.5;
        QPainterPath glint;
        glint.moveTo(x - len * (0.5 + depth), y);
        glint.lineTo(x + len * (0.5 + depth), y);
        strokePath(p, glint, QColor(255, 214, 146, alpha), 1 + 2.2 * depth);
    }

    // Headlands in silhouette, a lighthouse on the right.
    const QColor land(28, 20, 38);
    {
        // Both headlands stand on the horizon and are mirrored, dimly, in the water.
        QPainterPath left;
        left.moveTo(-10, horizon + 1);
        left.lineTo(-10, horizon - 210);
        left.cubicTo(120, horizon - 240, 260, horizon - 180, 420, horizon - 90);
        left.cubicTo(540, horizon - 30, 640, horizon - 16, 790, horizon - 6);
        left.lineTo(820, horizon + 1);
        left.closeSubpath();
        QPainterPath right;
        right.moveTo(w + 10, horizon + 1);
        right.lineTo(w + 10, horizon - 110);
        right.cubicTo(2300, horizon - 120, 2200, horizon - 100, 2100, horizon - 70);
        right.cubicTo(2020, horizon - 40, 1980, horizon - 14, 1900, horizon - 4);
        right.lineTo(1880, horizon + 1);
        right.closeSubpath();
        // Flips heights about the horizon and shortens them to 55 percent: a point 210 above the
        // horizon appears 115.5 below it. The steps are listed in reverse of their effect, so the
        // shift to the origin comes last.
        QTransform mirror;
        mirror.translate(0, horizon);
        mirror.scale(1, -0.55);
        mirror.translate(0, -horizon);
        // Joining both reflections yields one path that can be filled and then used as the clip
        // for the ripples.
        QPainterPath reflection = mirror.map(left).united(mirror.map(right));
        p.setPen(Qt::NoPen);
        p.fillPath(reflection, QColor(28, 20, 38, 150));
        p.save();
        p.setClipPath(reflection);
        for (int i = 0; i < 220; ++i) {
            const double x = rng.range(-20, w);
            const double y = rng.range(horizon + 2, horizon + 140);
            const double len = rng.range(30, 120);
            QPainterPath ripple;
            ripple.moveTo(x, y);
            ripple.lineTo(x + len, y);
            strokePath(p, ripple, QColor(200, 120, 110, 40), 1.6);
        }
        p.restore();
        p.setBrush(land);
        p.drawPath(left);
        p.drawPath(right);
        // Trees along the ridge of the left headland.
        const QPointF ra(-10, horizon - 210), rb(120, horizon - 240), rc(260, horizon - 180), rd(420, horizon - 90);
        // ra to rd repeat the first curve of the left headland, so the trees stand on its ridge;
        // the two must be kept equal. Each step adds at least 0.025, which guarantees that the
        // loop ends.
        for (double t = 0.0; t < 0.95;) {
            const double h = rng.range(30, 80);
            const QPointF at = bezier(ra, rb, rc, rd, t);
            conifer(p, rng, at.x(), at.y() + 10, h * (1.0 - 0.5 * t), land);
            t += rng.range(0.025, 0.06);
        }
        const double lx = 2200;
        const double ly = horizon - 104;
        QPainterPath tower;
        tower.moveTo(lx - 14, ly);
        tower.lineTo(lx - 9, ly - 120);
        tower.lineTo(lx + 9, ly - 120);
        tower.lineTo(lx + 14, ly);
        tower.closeSubpath();
        tower.addRect(QRectF(lx - 13, ly - 140, 26, 20));
        QPainterPath cap;
        cap.moveTo(lx - 15, ly - 140);
        cap.lineTo(lx, ly - 158);
        cap.lineTo(lx + 15, ly - 140);
        cap.closeSubpath();
        p.drawPath(tower);
        p.drawPath(cap);
        softDisc(p, QPointF(lx, ly - 130), 60, 40, QColor(255, 230, 160, 170));
        softDisc(p, QPointF(lx, ly - 130), 7, 6, QColor(255, 250, 220), 0.6);
    }
    for (int i = 0; i < 7; ++i) {
        const double x = rng.range(950, 1350);
        const double y = rng.range(240, 400);
        const double s = rng.range(8, 16);
        QPainterPath bird;
        bird.moveTo(x - s, y - s * 0.3);
        bird.quadTo(x - s * 0.4, y - s * 0.5, x, y);
        bird.quadTo(x + s * 0.4, y - s * 0.5, x + s, y - s * 0.3);
        strokePath(p, bird, QColor(30, 20, 40), 2.2);
    }
    p.end();
    addNoise(image, 0x5E7A0002, 2.0, 0.8);
    return image;
}

// ----------------------------------------------------------------------------------------------
// Icon and logo

QPainterPath personMark(double headX, double headY, double headR, double shoulderW, double bottom)
{
    QPainterPath head;
    head.addEllipse(QPointF(headX, headY), headR, headR * 1.08);
    // The shoulders begin 1.5 radii below the head's centre while the head ends at 1.08, which
    // leaves a gap between the two parts. For a radius of 35 it is 14.7 units.
    const double top = headY + headR * 1.5;
    QPainterPath body;
    body.moveTo(headX - shoulderW, bottom);
    body.cubicTo(headX - shoulderW, top + (bottom - top) * 0.25, headX - shoulderW * 0.6, top, headX, top);
    body.cubicTo(headX + shoulderW * 0.6, top, headX + shoulderW, top + (bottom - top) * 0.25,
                 headX + shoulderW, bottom);
    body.closeSubpath();
    return head.united(body);
}

QImage makeIcon(int px)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 256-unit grid, whatever the output size. At 48 pixels one
    // unit is 0.1875 pixel, so the icon is redrawn at each size instead of being scaled down.
    p.scale(px / 256.0, px / 256.0);

    const QRectF tile(12, 10, 232, 232);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, 52, 52);
    for (int i = 3; i >= 1; --i) {
        QPainterPath shadow;
        // Grown by i on each side and moved 4 down. The three translucent layers, largest first,
        // add up beneath the tile and fade towards the outside.
        shadow.addRoundedRect(tile.adjusted(-i, -i + 4, i, i + 4), 52 + i, 52 + i);
        p.fillPath(shadow, QColor(0, 0, 0, 22));
    }
    QLinearGradient green(0, tile.top(), 0, tile.bottom());
    green.setColorAt(0.0, QColor(88, 216, 108));
    green.setColorAt(1.0, QColor(22, 142, 62));
    p.fillPath(rounded, green);

    p.save();
    p.setClipPath(rounded);
    QPainterPath corner;
    corner.moveTo(256, 124);
    corner.lineTo(256, 256);
    corner.lineTo(124, 256);
    corner.closeSubpath();
    QLinearGradient blue(150, 150, 244, 244);
    blue.setColorAt(0.0, QColor(74, 144, 246));
    blue.setColorAt(1.0, QColor(26, 78, 208));
    p.fillPath(corner, blue);
    QPainterPath gloss;
    gloss.addEllipse(QRectF(-40, -150, 336, 250));
    p.fillPath(gloss, QColor(255, 255, 255, 30));
    // The body runs to 260, past the tile's lower edge at 242, and the clip cuts it off along the
    // rounded corner.
    p.fillPath(personMark(98, 98, 35, 64, 260), Qt::white);
    p.restore();
    p.strokePath(rounded, QPen(QColor(0, 70, 30, 70), 2.0));
    p.end();
    // Painting is done in the premultiplied format, which QPainter handles best, and the result is
    // turned into plain ARGB for the file.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage makeLogo()
{
    QImage image(76, 51, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath square;
    // The half-pixel position lets the one-pixel outline stroked later fall on whole pixels along
    // the straight sides.
    square.addRoundedRect(QRectF(3.5, 4.5, 42, 42), 10, 10);
    QPainterPath disc;
    disc.addEllipse(QPointF(51.5, 25.5), 21, 21);
    QLinearGradient green(0, 4, 0, 47);
    green.setColorAt(0.0, QColor(76, 204, 98));
    green.setColorAt(1.0, QColor(26, 146, 64));
    QLinearGradient blue(30, 4, 72, 47);
    blue.setColorAt(0.0, QColor(80, 146, 246));
    blue.setColorAt(1.0, QColor(28, 76, 204));
    p.fillPath(disc, blue);
    p.fillPath(square, green);
    const QPainterPath overlap = square.intersected(disc);
    // The shared area gets a colour of its own after both shapes are filled, so that the two look
    // translucent although each fill is opaque.
    p.fillPath(overlap, QColor(22, 128, 150));
    p.save();
    p.setClipPath(square);
    p.fillPath(personMark(20.5, 19.5, 6.5, 13, 50), Qt::white);
    p.restore();
    p.strokePath(square, QPen(QColor(0, 80, 30, 90), 1.0));
    p.strokePath(disc, QPen(QColor(0, 30, 110, 90), 1.0));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// ----------------------------------------------------------------------------------------------

bool save(const QString &root, const QString &relative, const QImage &image)
{
    const QString path = QDir(root).filePath(relative);
    // mkpath also succeeds when the folder is already there, so running the tool again over the
    // same root works and replaces the files.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        std::fprintf(stderr, "vellumo-make-samples: cannot create the folder for %s\n", qPrintable(path));
        return false;
    }
    // Compared without regard to case because some samples end in .JPG. Names with another ending
    // are written as PNG.
    const bool jpeg = relative.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
    // The format is named outright, so it does not depend on how the writer reads the file name.
    QImageWriter writer(path, jpeg ? "jpeg" : "png");
    if (jpeg) {
        writer.setQuality(90);
        writer.setOptimizedWrite(true);
    } else {
        writer.setQuality(0); // PNG: the strongest zlib compression
    }
    // A failure is reported with the path and the reason, and passed back as false so that main
    // can go on with the other pictures.
    if (!writer.write(image)) {
        std::fprintf(stderr, "vellumo-make-samples: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    std::printf("%-28s %5d x %-5d %9lld bytes\n", qPrintable(relative), image.width(), image.height(),
                QFileInfo(path).size());
    return true;
}

// The portrait keyed over the sunset, the way the window does it, once with hard edges and once
// with clean ones: a piece of the hair's outline from each, enlarged three times, side by side. Made from
// the files just written, so it shows what a user of the samples sees.
bool saveEdgesPicture(const QString &root)
{
    QDir dir(root);
    const QImage photo = QImage(dir.filePath(QStringLiteral("data/1green.JPG"))).convertToFormat(QImage::Format_RGB32);
    const QImage scene = QImage(dir.filePath(QStringLiteral("data/Bkg/sunset.jpg"))).convertToFormat(QImage::Format_RGB32);
    // A failed load gives a null image, and converting that leaves it null, so this single test
    // after both loads covers a missing or unreadable file.
    if (photo.isNull() || scene.isNull()) {
        std::fprintf(stderr, "vellumo-make-samples: cannot read the samples back for data/edges.jpg\n");
        return false;
    }
    const QImage background = Fit::fillBackground(scene, photo.size());
    // Taken from the plain backdrop in the upper left, well clear of the hair, which begins beyond
    // x = 500. Moving the figure in makeGreenPortrait may call for another point.
    const QRgb key = photo.pixel(120, 120);
    Edges::Settings clean;
    clean.mode = Edges::Mode::Clean;
    QImage hard, cleaned;
    // The two calls differ only in their settings: default ones for the hard version, Clean mode
    // for the other. If the first fails, the second is not tried.
    if (!Edges::key(photo, background, key, hard, Edges::Settings()) || !Edges::key(photo, background, key, cleaned, clean))
        return false;
    // A piece of the hair's left outline in photo pixels, tied to cx = 760 and the shapes in
    // portraitShapes. It must lie within the photo.
    const QRect piece(505, 262, 150, 116);
    const int zoom = 3;
    const int gap = 8;
    // Two enlarged pieces and the gap: 150 × 3 × 2 + 8 = 908 wide and 116 × 3 = 348 high. The fill
    // below shows as a pale strip between them.
    QImage out(piece.width() * zoom * 2 + gap, piece.height() * zoom, QImage::Format_RGB32);
    out.fill(QColor(250, 250, 250));
    QPainter p(&out);
    // The fast transformation repeats pixels instead of smoothing them, so each photo pixel stays
    // visible as a 3 × 3 block and the edges can be compared.
    p.drawImage(0, 0, hard.copy(piece).scaled(piece.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    p.drawImage(piece.width() * zoom + gap, 0,
                cleaned.copy(piece).scaled(piece.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    p.end();
    return save(root, QStringLiteral("data/edges.jpg"), out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // for the image-format plug-ins
    // Exactly one argument is expected. Wrong usage returns 2, which sets it apart from 1 for a
    // picture that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vellumo-make-samples OUTPUT_ROOT\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // The &= operator evaluates its right side even when ok is already false, so one failure does
    // not keep the remaining files from being written, yet it still shows in the exit code.
    ok &= save(root, QStringLiteral("data/1green.JPG"), makeGreenPortrait());
    ok &= save(root, QStringLiteral("data/blue1.JPG"), makeBluePlant());
    ok &= save(root, QStringLiteral("data/Bkg/beach.jpg"), makeBeach());
    ok &= save(root, QStringLiteral("data/Bkg/city.JPG"), makeCity());
    ok &= save(root, QStringLiteral("data/Bkg/forest.png"), makeForest());
    ok &= save(root, QStringLiteral("data/Bkg/sunset.jpg"), makeSunset());
    const QImage icon = makeIcon(256);
    ok &= save(root, QStringLiteral("data/icon.png"), icon);
    ok &= save(root, QStringLiteral("dist/icons/256/vellumo.png"), icon);
    ok &= save(root, QStringLiteral("dist/icons/128/vellumo.png"), makeIcon(128));
    ok &= save(root, QStringLiteral("dist/icons/48/vellumo.png"), makeIcon(48));
    ok &= save(root, QStringLiteral("resources/w_logo.png"), makeLogo());
    // Here && does stop early: the comparison reads two of the files back, so it is made only when
    // every file before it was written.
    ok = ok && saveEdgesPicture(root);
    return ok ? 0 : 1;
}
