// SPDX-License-Identifier: GPL-3.0-or-later
// Bkg/forest.png

#include "paint.h"
#include "samples.h"
#include "scenery.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Samples {

// Paints the landscape from back to front, each step covering part of the one before: sky, sun and
// clouds, two distant ridges, three belts of conifers, then the meadow with its trail, grass and
// flowers, and last the sunbeams and noise. One generator feeds the whole scene, so the order of
// the draws is part of the picture: one draw added, dropped or moved changes what is painted after
// it. Only the final noise has a seed of its own.
QImage makeForest()
{
    const QSize size(1200, 1200);
    const double w = size.width();
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0xF0E50001);

    fillVertical(p, QRectF(0, 0, w, 700),
        { { 0.0, QColor(128, 176, 218) }, { 0.7, QColor(198, 218, 228) }, { 1.0, QColor(236, 232, 214) } });
    softDisc(p, QPointF(850, 330), 380, 320, QColor(255, 246, 214, 150));
    softDisc(p, QPointF(850, 330), 34, 34, QColor(255, 252, 238), 0.7);
    for (int i = 0; i < 5; ++i) {
        const double x = rng.range(0, w);
        const double y = rng.range(80, 300);
        cloud(p, rng, QPointF(x, y), rng.range(160, 300), QColor(255, 255, 255, 110));
    }

    const Ridge far(rng, 540, 130, 700, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(136, 160, 186));
    p.drawPath(far.path(w, 1200));
    const Ridge near(rng, 620, 70, 500, 4);
    p.setBrush(QColor(118, 146, 160));
    p.drawPath(near.path(w, 1200));
    // The haze is transparent at both ends, so the band over the ridges shows no edge.
    fillVertical(p, QRectF(0, 560, w, 160),
        { { 0.0, QColor(255, 255, 255, 0) }, { 0.6, QColor(240, 242, 236, 110) },
            { 1.0, QColor(240, 242, 236, 0) } });

    struct Layer {
        double base, amp, hmin, hmax, gapMin, gapMax;
        QColor colour;
    };
    // Ordered far to near: the ground line moves down, the trees grow taller and stand further
    // apart, and the colour darkens. Sorting them otherwise would put distant trees over close
    // ones.
    const Layer layers[] = {
        { 680, 18, 50, 95, 9, 18, QColor(96, 130, 124) },
        { 770, 24, 110, 190, 18, 34, QColor(60, 100, 82) },
        { 890, 30, 220, 380, 40, 70, QColor(30, 66, 44) },
    };
    for (int li = 0; li < 3; ++li) {
        const Layer &layer = layers[li];
        const Ridge ground(rng, layer.base, layer.amp, 420, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(layer.colour);
        p.drawPath(ground.path(w, 1200));
        // Starts and ends 30 pixels outside the picture so that trees are also cut by its sides.
        // The step is the random gap, so gapMin must stay above zero for the loop to end.
        for (double x = -30; x < w + 30;) {
            const double h = rng.range(layer.hmin, layer.hmax);
            const double tone = rng.range(0.85, 1.12);
            conifer(p, rng, x, ground.at(x) + 6, h, shade(layer.colour, tone));
            const double gap = rng.range(layer.gapMin, layer.gapMax);
            x += gap;
        }
        // Mist goes over the first two belts before the next one is painted, which leaves the
        // nearest trees clear.
        if (li < 2)
            fillVertical(p, QRectF(0, layer.base - 40, w, 140),
                { { 0.0, QColor(235, 240, 232, 0) }, { 0.7, QColor(235, 240, 232, 90) },
                    { 1.0, QColor(235, 240, 232, 30) } });
    }

    // The meadow and a path leading into the trees.
    const Ridge meadowTop(rng, 910, 14, 600, 3);
    QPainterPath meadow = meadowTop.path(w, 1210);
    QLinearGradient grass(0, 890, 0, 1200);
    grass.setColorAt(0.0, QColor(118, 156, 70));
    grass.setColorAt(1.0, QColor(64, 116, 42));
    p.setBrush(grass);
    p.drawPath(meadow);
    // The trail is a closed outline, 310 pixels wide at the bottom edge (470 to 780) and 15 at the
    // far end (715 to 730).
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
        // The exponent below 1 pushes blades towards the foreground. For u = 0.5 the power is
        // about 0.62, so y is about 1093, depth 0.64 and the blade about 28 pixels long.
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
        // Flowers grow with nearness, from a radius of 1.5 at y = 930 to 4.2 at y = 1200.
        const double r = 1.2 + 3.0 * (y - 900) / 300.0;
        const QColor colours[] = { QColor(250, 250, 245), QColor(250, 214, 70), QColor(236, 130, 170) };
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
        // Angles run from 1.0 to 2.2 radians, which point downwards because y grows down. At 1600
        // pixels the beams end below the picture, so their far edge stays out of sight.
        beam.lineTo(850 + std::cos(1.9 + spread) * 1600, 330 + std::sin(1.9 + spread) * 1600);
        beam.lineTo(850 + std::cos(1.9 + spread + widthAngle) * 1600,
            330 + std::sin(1.9 + spread + widthAngle) * 1600);
        beam.closeSubpath();
        p.fillPath(beam, QColor(255, 248, 220, 9));
    }
    p.end();
    addNoise(image, 0xF0E50002, 0.7, 0.0);
    return image;
}

} // namespace Samples
