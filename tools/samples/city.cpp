// SPDX-License-Identifier: GPL-3.0-or-later
// Bkg/city.JPG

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

// Paints a 1080 by 1920 city at dusk from back to front: sky, hazy far skyline, nearer buildings,
// then the street with its light trails and lamps. Buildings stand on the shared street line, and
// heights are measured up from it. One generator with a constant seed drives the random choices,
// including the windows, so a change in a building's size alters everything drawn from it later.
// Noise is added after the painter is closed.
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
        { { 0.0, QColor(16, 20, 56) }, { 0.32, QColor(52, 42, 98) }, { 0.58, QColor(140, 76, 120) },
            { 0.76, QColor(232, 128, 90) }, { 0.86, QColor(252, 182, 110) },
            { 1.0, QColor(255, 206, 140) } });
    for (int i = 0; i < 160; ++i) {
        const double x = rng.range(0, w);
        // The power gathers stars toward the top: a draw of 0.5 lands at about y 231 instead of
        // 350.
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
        // Cutting an offset circle out of the disc leaves a crescent, about 26 pixels thick at the
        // lower left and open at the upper right. The sky shows through the cut.
        p.fillPath(moon.subtracted(bite), QColor(252, 244, 222));
    }
    softDisc(p, QPointF(w * 0.5, 1420), 900, 260, QColor(255, 200, 130, 90));

    // Far skyline, hazy.
    for (double x = -20; x < w + 20;) {
        // The width is also the step to the next building, so it must stay above zero for the loop
        // to end.
        const double bw = rng.range(40, 110);
        const double bh = rng.range(180, 520);
        const bool spire = rng.chance(0.15);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(112, 78, 118));
        // The extra pixel overlaps the next building and hides the seam between them.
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
    // Laid over the far skyline before the nearer buildings exist, so the haze tints just the
    // distance.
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
        // Whole cells only, with the remainder split between both sides. A width of 80 gives 3
        // columns, and the first window starts 12 pixels in; the 5 roughly centres an 11 pixel
        // window in its 22 pixel cell.
        const int cols = int((bw - 14) / cellW);
        const int rows = int((bh - 30) / cellH);
        const double left = x + (bw - cols * cellW) / 2 + 5;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // All three draws happen before the test, so dark windows use up as many as lit
                // ones. Changing lit therefore switches windows without disturbing the rest of the
                // scene.
                const double u = rng.uniform();
                const bool warm = rng.chance(0.8);
                const int alpha = 150 + rng.below(100);
                if (u > lit)
                    continue;
                p.setBrush(warm ? QColor(255, 206, 122, alpha) : QColor(200, 220, 255, alpha));
                p.drawRect(QRectF(left + c * cellW, top + 20 + r * cellH, 11, 15));
            }
        // Tall buildings get a mast with a red light, which includes both fixed towers below.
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
        // One offset is added to all three channels, so buildings vary in brightness but keep a
        // similar tint.
        const int tone = rng.below(16);
        building(x + gap, bw, bh, QColor(44 + tone, 38 + tone, 62 + tone), 0.3);
        x += gap + bw;
    }
    // Two fixed towers are drawn last to frame the view. They run past the left and right edges of
    // the image, which crop them.
    building(-40, 250, 1180, QColor(26, 25, 38), 0.38);
    building(850, 260, 1020, QColor(28, 26, 40), 0.34);

    // The street: pavement, road, light trails and lamps.
    fillVertical(p, QRectF(0, street, w, 60), { { 0.0, QColor(60, 52, 62) }, { 1.0, QColor(46, 42, 52) } });
    // The road takes what is left below the 60 pixel pavement, 210 pixels, so the image is covered
    // to its bottom edge.
    fillVertical(p, QRectF(0, street + 60, w, size.height() - street - 60),
        { { 0.0, QColor(34, 32, 42) }, { 1.0, QColor(20, 20, 28) } });
    for (int i = 0; i < 26; ++i) {
        const bool red = i % 2 == 0;
        // Red and pale trails alternate in separate bands, both within the road's 1710 to 1920.
        const double y = red ? rng.range(1745, 1790) : rng.range(1815, 1880);
        const double x0 = rng.range(-200, w * 0.6);
        const double len = rng.range(300, 900);
        const double wobble = rng.range(-4, 4);
        QPainterPath trail;
        trail.moveTo(x0, y);
        // Opposite wobbles on the two control points bend the trail into a slight S.
        trail.cubicTo(x0 + len * 0.3, y + wobble, x0 + len * 0.7, y - wobble, x0 + len, y);
        const QColor c = red ? QColor(255, 60, 50) : QColor(255, 238, 200);
        // A wide faint stroke under a thin strong one makes the trail glow.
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
        // The pool of light is centred at y 1690, on the pavement directly below the lamp head.
        softDisc(p, QPointF(x + 44, street + 40), 160, 26, QColor(255, 190, 110, 60));
    }
    // Painting has to finish before the noise step edits the same pixels.
    p.end();
    addNoise(image, 0xC1770002, 2.6, 1.2);
    return image;
}

} // namespace Samples
