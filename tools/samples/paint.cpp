// SPDX-License-Identifier: GPL-3.0-or-later
#include "paint.h"

#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace Samples {

// Draws the pieces of a synthetic picture, either through a caller's QPainter or directly on
// pixels and float grids. Colour arithmetic and noise end in clamp8, so channel values stay within
// 0..255. taper builds its outline from bezier, bezierTangent and unit, while softMask paints
// shapes small, blurs them with boxBlur and enlarges the result. No state is kept between calls;
// addNoise makes its own generator from the seed, so equal input gives equal output.
int clamp8(double v)
{
    if (v <= 0.0)
        return 0;
    if (v >= 255.0)
        return 255;
    // Only values strictly between 0 and 255 get here, so adding a half cannot overshoot: 254.7
    // becomes 255, not 256.
    return int(std::floor(v + 0.5));
}

double smoothstep(double e0, double e1, double x)
{
    // The edges must differ, but e0 may be the larger, which gives a falling ramp: edges 10 and 0
    // with x = 2 give t = 0.8 and a result of 0.896.
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

QColor mix(const QColor &a, const QColor &b, double t, int alpha)
{
    // t is not limited, so values outside 0..1 extrapolate until clamp8 stops them. The alphas of
    // a and b are ignored.
    return QColor(clamp8(a.red() + (b.red() - a.red()) * t), clamp8(a.green() + (b.green() - a.green()) * t),
        clamp8(a.blue() + (b.blue() - a.blue()) * t), alpha);
}

QColor shade(const QColor &c, double f, int alpha)
{
    return QColor(clamp8(c.red() * f), clamp8(c.green() * f), clamp8(c.blue() * f), alpha);
}

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

void softDisc(QPainter &p, QPointF centre, double rx, double ry, const QColor &colour, double core)
{
    // The gradient lives on a unit circle; the scale below stretches circle and fade together into
    // an ellipse.
    QRadialGradient g(QPointF(0, 0), 1.0);
    g.setColorAt(0.0, colour);
    if (core > 0.0)
        g.setColorAt(core, colour);
    // The rim keeps the colour's RGB and drops only alpha, so the fade brings in no other hue.
    g.setColorAt(1.0, withAlpha(colour, 0));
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
    p.strokePath(path, QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

QPointF bezier(QPointF a, QPointF b, QPointF c, QPointF d, double t)
{
    const double u = 1.0 - t;
    return a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t);
}

QPointF bezierTangent(QPointF a, QPointF b, QPointF c, QPointF d, double t)
{
    const double u = 1.0 - t;
    return (b - a) * (3 * u * u) + (c - b) * (6 * u * t) + (d - c) * (3 * t * t);
}

QPointF unit(QPointF v)
{
    const double len = std::hypot(v.x(), v.y());
    // A zero-length tangent, as at t = 0 when a equals b, gets a fixed direction instead of a
    // division by zero.
    return len > 1e-9 ? v / len : QPointF(1, 0);
}

// steps must be at least 1, since t divides by it.
QPainterPath taper(QPointF a, QPointF b, QPointF c, QPointF d, double w0, double w1, int steps)
{
    std::vector<QPointF> left, right;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const QPointF pt = bezier(a, b, c, d, t);
        const QPointF tan = unit(bezierTangent(a, b, c, d, t));
        const QPointF normal(-tan.y(), tan.x());
        // Half the width goes to each side: from 10 to 2 at t = 0.5, the offset is 3.
        const double w = 0.5 * (w0 + (w1 - w0) * t);
        left.push_back(pt + normal * w);
        right.push_back(pt - normal * w);
    }
    QPainterPath path;
    path.moveTo(left.front());
    for (size_t i = 1; i < left.size(); ++i)
        path.lineTo(left[i]);
    // The right side is walked backwards so the outline runs round the ribbon without crossing.
    // Testing before the decrement keeps the unsigned index from wrapping.
    for (size_t i = right.size(); i-- > 0;)
        path.lineTo(right[i]);
    path.closeSubpath();
    return path;
}

void fillVertical(QPainter &p, const QRectF &rect, const std::vector<std::pair<double, QColor>> &stops)
{
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    for (const auto &stop : stops)
        g.setColorAt(stop.first, stop.second);
    p.fillRect(rect, g);
}

void addNoise(QImage &image, quint32 seed, double luma, double chroma)
{
    Rng rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        // The cast requires an image with 32 bits per pixel.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // Each pixel takes four draws in this order; adding or moving one changes the noise of
            // the pixels after it.
            const double l = rng.gauss() * luma;
            const double nr = rng.gauss() * chroma;
            const double ng = rng.gauss() * chroma;
            const double nb = rng.gauss() * chroma;
            line[x] = qRgba(
                clamp8(qRed(c) + l + nr), clamp8(qGreen(c) + l + ng), clamp8(qBlue(c) + l + nb), qAlpha(c));
        }
    }
}

void boxBlur(std::vector<float> &v, int w, int h, int r)
{
    // The horizontal pass needs its own buffer, because writing into v would feed blurred values
    // to later sums.
    std::vector<float> tmp(v.size());
    const float norm = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            // Past the border the edge value repeats, so the divisor stays 2r + 1: with r = 1, a
            // row 0, 0, 3 ends in (0 + 3 + 3) / 3 = 2.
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

std::vector<float> softMask(
    QSize size, const std::vector<QPainterPath> &paths, QPointF offset, int down, int radius, int passes)
{
    // The two spare cells guarantee a right and lower neighbour for the enlargement, even for tiny
    // sizes.
    const int sw = size.width() / down + 2;
    const int sh = size.height() / down + 2;
    QImage small(sw, sh, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&small);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(1.0 / down, 1.0 / down);
        // Translating after scaling keeps offset in full-size pixels.
        p.translate(offset);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (const QPainterPath &path : paths)
            p.drawPath(path);
    }
    std::vector<float> v(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < sw; ++x)
            v[size_t(y) * sw + x] = float(qAlpha(line[x])) / 255.0f;
    }
    for (int i = 0; i < passes; ++i)
        boxBlur(v, sw, sh, radius);

    std::vector<float> full(size_t(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
        // Pixel centres are matched: with down = 4, row 6 maps to 1.125, blending rows 1 and 2
        // with weight 0.125 on the latter.
        const double sy = (y + 0.5) / down - 0.5;
        const int y0 = std::clamp(int(std::floor(sy)), 0, sh - 2);
        const float fy = float(std::clamp(sy - y0, 0.0, 1.0));
        for (int x = 0; x < size.width(); ++x) {
            const double sx = (x + 0.5) / down - 0.5;
            const int x0 = std::clamp(int(std::floor(sx)), 0, sw - 2);
            const float fx = float(std::clamp(sx - x0, 0.0, 1.0));
            const float *row0 = &v[size_t(y0) * sw + x0];
            const float *row1 = row0 + sw;
            const float top = row0[0] + (row0[1] - row0[0]) * fx;
            const float bottom = row1[0] + (row1[1] - row1[0]) * fx;
            full[size_t(y) * size.width() + x] = top + (bottom - top) * fy;
        }
    }
    return full;
}

} // namespace Samples
