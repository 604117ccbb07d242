// SPDX-License-Identifier: GPL-3.0-or-later
#include "scenery.h"

#include <QLinearGradient>
#include <QRadialGradient>

namespace Samples {

// Draws the clouds and trees of the landscapes from sizes given relative to their width or height,
// so both scale freely. A cloud is a heap of soft discs; a conifer is one zigzag outline, built
// down the left side and mirrored for the right.
void cloud(QPainter &p, Rng &rng, QPointF centre, double width, const QColor &colour)
{
    const int puffs = 10 + rng.below(8);
    for (int i = 0; i < puffs; ++i) {
        const double dx = rng.range(-0.5, 0.5);
        const double dy = rng.range(-0.12, 0.08);
        const double r = rng.range(0.12, 0.26);
        const double squash = rng.range(0.55, 0.8);
        // Narrows the vertical scatter towards the ends: 1 in the middle, 0.4 at dx 0.5.
        const double flatten = 1.0 - std::abs(dx) * 1.2;
        softDisc(p, centre + QPointF(dx * width, dy * width * flatten), r * width, r * width * squash, colour,
            0.35);
    }
}

void conifer(QPainter &p, Rng &rng, double x, double base, double h, const QColor &colour)
{
    const int tiers = 6;
    const double top = base - h;
    std::vector<QPointF> left;
    left.push_back(QPointF(x, top));
    for (int k = 1; k <= tiers; ++k) {
        const double y = top + h * 0.9 * k / tiers;
        const double jitter = rng.range(0.85, 1.15);
        const double w = h * 0.3 * k / tiers * jitter;
        left.push_back(QPointF(x - w, y));
        // Steps back in under each tier but the last, which runs straight to the trunk.
        if (k < tiers)
            left.push_back(QPointF(x - w * 0.45, y - h * 0.02));
    }
    QPainterPath path;
    path.moveTo(left.front());
    for (size_t i = 1; i < left.size(); ++i)
        path.lineTo(left[i]);
    path.lineTo(x - h * 0.035, base);
    path.lineTo(x + h * 0.035, base);
    // Walks back up, mirroring x about the trunk. It stops at index 1, since closing the path
    // returns to the tip.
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

} // namespace Samples
