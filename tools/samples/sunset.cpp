// SPDX-License-Identifier: GPL-3.0-or-later
// Bkg/sunset.jpg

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

// Paints an evening sea with a low sun and returns it with noise added. Everything hangs on the
// horizon line: the sky is filled down to it and the water from it, and the headlands stand on it
// and are mirrored below it. Painting runs from far to near, so the silhouettes cover sky, waves
// and glints. One generator supplies the random values in sequence, so an extra draw changes what
// is scattered after it.
QImage makeSunset()
{
    const QSize size(2400, 1000);
    const double w = size.width();
    const double horizon = 640;
    const QPointF sun(1480, 628);
    // A new QImage holds undefined pixels; the sky and water fills together cover all of it.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Rng rng(0x5E7A0001);

    // Overlaps the water by one pixel, so no seam shows at the horizon.
    fillVertical(p, QRectF(0, 0, w, horizon + 1),
        { { 0.0, QColor(34, 40, 96) }, { 0.35, QColor(108, 60, 116) }, { 0.6, QColor(204, 90, 92) },
            { 0.82, QColor(246, 146, 72) }, { 1.0, QColor(255, 204, 118) } });
    softDisc(p, sun, 900, 420, QColor(255, 176, 92, 120));
    softDisc(p, sun, 260, 200, QColor(255, 222, 150, 190));
    for (int i = 0; i < 16; ++i) {
        const double y = rng.range(120, 560);
        const double x = rng.range(-200, w + 200);
        const double len = rng.range(300, 900);
        const double thick = rng.range(8, 26);
        const int alpha = 110 + rng.below(90);
        // 0 for the highest streaks and 1 for the lowest, so clouds turn from purple to orange
        // towards the horizon; at y 340 the two are mixed evenly.
        const double k = (y - 120) / 440.0;
        const QColor c = mix(QColor(120, 62, 112), QColor(255, 168, 112), k, alpha);
        softDisc(p, QPointF(x, y), len / 2, thick, c, 0.4);
        softDisc(p, QPointF(x + len * 0.1, y + thick * 0.5), len * 0.35, thick * 0.5,
            mix(c, QColor(255, 210, 150), 0.5, alpha / 2), 0.3);
    }
    p.save();
    // The disc is centred 12 pixels above the horizon with a radius of 74, so without the clip it
    // would hang over the water.
    p.setClipRect(QRectF(0, 0, w, horizon));
    softDisc(p, sun, 74, 74, QColor(255, 238, 176), 0.85);
    p.restore();

    fillVertical(p, QRectF(0, horizon, w, size.height() - horizon),
        { { 0.0, QColor(176, 98, 94) }, { 0.25, QColor(104, 58, 82) }, { 1.0, QColor(30, 22, 46) } });
    for (int i = 0; i < 1600; ++i) {
        const double u = rng.uniform();
        const double x = rng.range(-50, w);
        const int alpha = 20 + rng.below(50);
        // The power crowds the waves towards the horizon, as perspective does: u 0.5 gives about
        // 0.38 of the way down instead of half.
        const double y = horizon + 2 + std::pow(u, 1.4) * (size.height() - horizon);
        const double depth = (y - horizon) / (size.height() - horizon);
        QPainterPath wave;
        wave.moveTo(x, y);
        // Nearer waves are longer and thicker: 20 pixels long at the horizon, 140 at the bottom
        // edge.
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
        const double spread = 40 + 260 * depth;
        // Glints scatter around the sun's x in a path that widens towards the viewer, with a
        // deviation of 20 pixels at the horizon and 150 at the bottom.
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
        QTransform mirror;
        // The calls apply to a point in reverse order: move the horizon to 0, flip and squash,
        // move back. A point 210 above the horizon lands 115.5 below it.
        mirror.translate(0, horizon);
        mirror.scale(1, -0.55);
        mirror.translate(0, -horizon);
        // Only the bare headlands are mirrored; the trees and the lighthouse have no reflection.
        QPainterPath reflection = mirror.map(left).united(mirror.map(right));
        p.setPen(Qt::NoPen);
        p.fillPath(reflection, QColor(28, 20, 38, 150));
        p.save();
        p.setClipPath(reflection);
        for (int i = 0; i < 220; ++i) {
            const double x = rng.range(-20, w);
            // The headlands rise less than 240, so their reflections end within 132 of the horizon
            // and this range covers them.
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
        const QPointF ra(-10, horizon - 210), rb(120, horizon - 240), rc(260, horizon - 180),
            rd(420, horizon - 90);
        // t advances by a random step in the body, which spaces the trees unevenly.
        for (double t = 0.0; t < 0.95;) {
            const double h = rng.range(30, 80);
            const QPointF at = bezier(ra, rb, rc, rd, t);
            // The base is sunk 10 pixels into the land to hide the foot of the trunk on the slope.
            // Trees shrink down the ridge, to 55 percent of h at t 0.9.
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
        // The glow is centred on the lantern room and drawn over the silhouette, with the small
        // bright lamp on top.
        softDisc(p, QPointF(lx, ly - 130), 60, 40, QColor(255, 230, 160, 170));
        softDisc(p, QPointF(lx, ly - 130), 7, 6, QColor(255, 250, 220), 0.6);
    }
    for (int i = 0; i < 7; ++i) {
        // Keeps the birds left of the sun's disc, which begins at x 1406.
        const double x = rng.range(950, 1350);
        const double y = rng.range(240, 400);
        const double s = rng.range(8, 16);
        QPainterPath bird;
        bird.moveTo(x - s, y - s * 0.3);
        bird.quadTo(x - s * 0.4, y - s * 0.5, x, y);
        bird.quadTo(x + s * 0.4, y - s * 0.5, x + s, y - s * 0.3);
        strokePath(p, bird, QColor(30, 20, 40), 2.2);
    }
    // The painter must let go of the image before the noise changes its pixels.
    p.end();
    addNoise(image, 0x5E7A0002, 2.0, 0.8);
    return image;
}

} // namespace Samples
