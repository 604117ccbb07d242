// SPDX-License-Identifier: GPL-3.0-or-later
// Bkg/beach.jpg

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

// Paints a 2000 by 1333 seaside scene back to front on one image: sky, island, sea, sand, then the
// umbrella and the palm. Later layers cover the edges of earlier ones, so the order of the blocks
// matters. Random placement comes from one generator with a constant seed, so adding, removing or
// moving a draw changes those after it. The horizon and shore heights tie the layers together, and
// noise goes over the finished pixels once painting has ended.
QImage makeBeach()
{
    const QSize size(2000, 1333);
    const double w = size.width();
    const double horizon = 610;
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0xBEAC0001);

    fillVertical(p, QRectF(0, 0, w, horizon + 1),
        { { 0.0, QColor(58, 124, 204) }, { 0.55, QColor(118, 174, 228) }, { 1.0, QColor(206, 226, 240) } });
    // Three concentric discs, widest and faintest first, build the glow up toward a bright core.
    softDisc(p, QPointF(1530, 190), 330, 330, QColor(255, 250, 228, 110));
    softDisc(p, QPointF(1530, 190), 120, 120, QColor(255, 252, 236, 200));
    softDisc(p, QPointF(1530, 190), 52, 52, QColor(255, 254, 246), 0.8);
    for (int i = 0; i < 10; ++i) {
        const double x = rng.range(-100, w + 100);
        const double y = rng.range(70, 430);
        // Clouds lower in the sky come out wider: the factor is 0.7 at y 70 and about 1.21 at y
        // 430.
        const double width = rng.range(200, 460) * (0.6 + y / 700.0);
        cloud(p, rng, QPointF(x, y), width, QColor(255, 255, 255, 150));
    }
    // A hazy island on the horizon.
    {
        QPainterPath island;
        // The outline starts and ends one pixel below the horizon, where the sea painted next
        // hides its flat base.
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
    // The water runs 40 pixels past the shore, to y 945. The wavy sand edge dips to 926 at most,
    // so no uninitialised pixels show between them.
    fillVertical(p, QRectF(0, horizon, w, shore - horizon + 40),
        { { 0.0, QColor(26, 88, 146) }, { 0.55, QColor(38, 138, 172) }, { 1.0, QColor(64, 186, 184) } });
    for (int i = 0; i < 1800; ++i) {
        const double u = rng.uniform();
        const double x = rng.range(-50, w);
        const bool bright = rng.chance(0.6);
        const int alpha = 25 + rng.below(70);
        // The power crowds waves toward the horizon: u = 0.25 gives 0.125, so y is about 649
        // rather than 686. Depth then grows from near 0 to about 1 and makes near waves longer,
        // higher and thicker.
        const double y = horizon + 2 + std::pow(u, 1.5) * (shore - horizon);
        const double depth = (y - horizon) / (shore - horizon);
        QPainterPath wave;
        wave.moveTo(x, y);
        wave.quadTo(x + 10 + 40 * depth, y - 1 - 2 * depth, x + 20 + 90 * depth, y);
        strokePath(
            p, wave, bright ? QColor(255, 255, 255, alpha) : QColor(18, 70, 118, alpha), 0.8 + 2.2 * depth);
    }

    // The two sines move the edge at most 21 pixels from base. With bases 58 apart, the wet edge
    // stays within 884 to 926 and the dry edge within 942 to 984, so they cannot cross.
    auto shoreAt = [](double x, double base, double phase) {
        return base + 14 * std::sin(x / 170.0 + phase) + 7 * std::sin(x / 63.0 + 2 * phase);
    };
    QPainterPath wet, dry, foam;
    wet.moveTo(-10, size.height() + 10);
    dry.moveTo(-10, size.height() + 10);
    for (double x = -10; x <= w + 10; x += 4) {
        wet.lineTo(x, shoreAt(x, shore, 0.5));
        dry.lineTo(x, shoreAt(x, shore + 58, 1.7));
        // The exact comparison works because x starts at this very value. The foam is left as an
        // open line along the wet edge, while the other two paths become filled areas.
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
    // The line on the water's edge has fainter echoes 14 and 34 pixels out to sea, and one 9
    // pixels down on the wet sand. That last one ends about 13 pixels down, short of the 16 pixel
    // minimum gap to the dry sand.
    strokePath(p, foam, QColor(255, 255, 255, 220), 6);
    strokePath(p, foam.translated(0, -14), QColor(255, 255, 255, 110), 3);
    strokePath(p, foam.translated(0, -34), QColor(255, 255, 255, 60), 2);
    strokePath(p, foam.translated(0, 9), QColor(255, 255, 255, 70), 8);
    for (int i = 0; i < 9000; ++i) {
        const double x = rng.range(0, w);
        // Grains start at y 945, below the lowest point of the water's edge, so they land on sand.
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
        // The stripes are plain rectangles larger than the towel, cut to its outline by the clip.
        // Restoring removes the clip, which would otherwise cut off what is drawn next.
        p.save();
        p.setClipPath(towel);
        for (int i = 0; i < 6; ++i)
            p.fillRect(QRectF(1290 + i * 58, 1060, 24, 140), QColor(250, 240, 220));
        p.restore();
        // The pole goes in before the canopy, which then hides its upper end.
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
        // The odd steps give four wedges centred at -165, -55, 55 and 165, fanning out from a
        // point just above the canopy. The clip trims both ends.
        for (int i = -3; i <= 3; i += 2) {
            QPainterPath stripe;
            stripe.moveTo(top + QPointF(0, -20));
            stripe.lineTo(top + QPointF(i * 55 - 25, 90));
            stripe.lineTo(top + QPointF(i * 55 + 25, 90));
            stripe.closeSubpath();
            p.fillPath(stripe, QColor(250, 246, 236));
        }
        // Translucent shading comes after the wedges so that it darkens or lightens both colours
        // alike.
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
            // Half the trunk width at t, going from 46 at the root to 20 at the crown. These
            // numbers must match the widths passed to taper, or the rings will overhang or fall
            // short.
            const double half = 0.5 * (46 - 26 * t);
            QPainterPath ring;
            ring.moveTo(at - side * half);
            ring.quadTo(at + n * 5, at + side * half);
            strokePath(p, ring, QColor(70, 50, 34, 150), 2.0);
        }
        const QPointF crown = d;
        for (int i = 0; i < 11; ++i) {
            // Angles fan from -200 to 20 degrees in steps of 22, plus jitter. As y grows downward,
            // -90 points straight up.
            const double ang = (-200 + i * 22 + rng.range(-8, 8)) * kPi / 180.0;
            const double len = rng.range(250, 360);
            const double droop = rng.range(0.25, 0.55);
            const QPointF dir(std::cos(ang), std::sin(ang));
            // The tip is pulled down while the control point is lifted, which makes the frond
            // arch. For an upright frond with len 300 and droop 0.4, the tip ends 120 above the
            // crown and the control point 220 above it.
            const QPointF end = crown + dir * len + QPointF(0, len * droop + 60);
            const QPointF ctrl = crown + dir * (len * 0.6) - QPointF(0, 40);
            QPainterPath rib;
            rib.moveTo(crown);
            rib.quadTo(ctrl, end);
            const QColor leafColour = (i % 2) ? QColor(44, 92, 42) : QColor(62, 118, 50);
            for (int k = 2; k < 30; ++k) {
                const double t = k / 30.0;
                const QPointF at = rib.pointAtPercent(t);
                const double angle = rib.angleAtPercent(t) * kPi / 180.0;
                // Qt measures path angles counter-clockwise, so the sine is negated for y pointing
                // down.
                const QPointF tan(std::cos(angle), -std::sin(angle));
                // Leaflets are about 41 long near the crown, 54 halfway and 4 at the last step, so
                // the frond tapers to a point.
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
            // Drawn after the leaflets to cover their inner ends.
            strokePath(p, rib, QColor(70, 90, 40), 4.0);
        }
        softDisc(p, crown, 26, 20, QColor(90, 70, 40), 0.6);
    }
    // The painter must let go of the image before its pixels are changed and it is returned.
    p.end();
    addNoise(image, 0xBEAC0002, 2.2, 1.0);
    return image;
}

} // namespace Samples
