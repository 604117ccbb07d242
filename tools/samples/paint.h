// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The painting helpers every sample shares: a seeded random source, colour arithmetic, soft
// shapes, tapered curves, gradients, sensor noise and blurred masks.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <utility>
#include <vector>

namespace Samples {

constexpr double kPi = 3.14159265358979323846;

/// Random numbers from a fixed seed: the same sequence on every run.
class Rng
{
public:
    explicit Rng(quint32 seed)
        : m_gen(seed)
    {
    }
    double uniform() { return m_gen.generateDouble(); }
    double range(double lo, double hi) { return lo + (hi - lo) * m_gen.generateDouble(); }
    int below(int n) { return int(m_gen.bounded(quint32(n))); }
    bool chance(double p) { return m_gen.generateDouble() < p; }
    /// Roughly standard normal: the sum of four random bytes (Irwin-Hall), centred and scaled.
    double gauss()
    {
        const quint32 v = m_gen.generate();
        const int sum = int(v & 255u) + int((v >> 8) & 255u) + int((v >> 16) & 255u) + int(v >> 24);
        return (sum - 510) / 147.8;
    }

private:
    QRandomGenerator m_gen;
};

/// v clamped to 0..255 and rounded to the nearest whole number.
int clamp8(double v);
double smoothstep(double e0, double e1, double x);
QColor mix(const QColor &a, const QColor &b, double t, int alpha = 255);
QColor shade(const QColor &c, double f, int alpha = 255);
QColor withAlpha(QColor c, int alpha);

/// An elliptical blob that fades from `colour` in the middle (flat up to `core`) to nothing.
void softDisc(QPainter &p, QPointF centre, double rx, double ry, const QColor &colour, double core = 0.0);
void strokePath(QPainter &p, const QPainterPath &path, const QColor &colour, double width);

QPointF bezier(QPointF a, QPointF b, QPointF c, QPointF d, double t);
QPointF bezierTangent(QPointF a, QPointF b, QPointF c, QPointF d, double t);
QPointF unit(QPointF v);
/// A cubic curve drawn as a filled ribbon whose width goes from w0 to w1: stems, trunks.
QPainterPath taper(QPointF a, QPointF b, QPointF c, QPointF d, double w0, double w1, int steps = 32);

void fillVertical(QPainter &p, const QRectF &rect, const std::vector<std::pair<double, QColor>> &stops);
/// Sensor noise: a shared (luminance) part and a smaller per-channel (chroma) part.
void addNoise(QImage &image, quint32 seed, double luma, double chroma);
void boxBlur(std::vector<float> &v, int w, int h, int r);
/// A soft shadow: the shapes, moved by `offset`, painted at 1/down scale, blurred and enlarged
/// bilinearly to `size`. Values 0 (no shadow) to 1.
std::vector<float> softMask(
    QSize size, const std::vector<QPainterPath> &paths, QPointF offset, int down, int radius, int passes);

/// A plain backdrop of one colour, its brightness multiplied per pixel by factor(x, y).
template <typename Factor> QImage paintBackdrop(QSize size, double r, double g, double b, Factor factor)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double f = factor(x, y);
            line[x] = qRgb(clamp8(r * f), clamp8(g * f), clamp8(b * f));
        }
    }
    return image;
}

} // namespace Samples
