// SPDX-License-Identifier: GPL-3.0-or-later
// The icon (data/icon.png, dist/icons) and the dialog's logo

#include "paint.h"
#include "samples.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Samples {

namespace {

// Draws the square icon at a requested size and the small two-shape logo, both with the same
// head-and-shoulders outline built here. Each painter starts from a transparent premultiplied
// canvas, fills its shapes with gradients, clips the white figure to the green shape and converts
// to plain ARGB32 at the end. The figure's flat base is placed below that shape, so the clip gives
// it its lower edge.
QPainterPath personMark(double headX, double headY, double headR, double shoulderW, double bottom)
{
    QPainterPath head;
    head.addEllipse(QPointF(headX, headY), headR, headR * 1.08);
    const double top = headY + headR * 1.5;
    QPainterPath body;
    body.moveTo(headX - shoulderW, bottom);
    body.cubicTo(headX - shoulderW, top + (bottom - top) * 0.25, headX - shoulderW * 0.6, top, headX, top);
    body.cubicTo(headX + shoulderW * 0.6, top, headX + shoulderW, top + (bottom - top) * 0.25,
        headX + shoulderW, bottom);
    body.closeSubpath();
    return head.united(body);
}

} // namespace

QImage makeIcon(int px)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are on a 256-unit grid; for px = 48 they shrink by 0.1875.
    p.scale(px / 256.0, px / 256.0);

    const QRectF tile(12, 10, 232, 232);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, 52, 52);
    // Three faint layers, each grown by i and moved 4 down, imitate a blurred shadow: under all
    // three the black reaches about 24 percent, at the outer rim one layer about 9.
    for (int i = 3; i >= 1; --i) {
        QPainterPath shadow;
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
    p.fillPath(personMark(98, 98, 35, 64, 260), Qt::white);
    p.restore();
    // Stroked after the clip is lifted, since the clip would cut off the outer half of the line.
    p.strokePath(rounded, QPen(QColor(0, 70, 30, 70), 2.0));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage makeLogo()
{
    QImage image(76, 51, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath square;
    // The half-pixel position lets the 1-pixel outline cover whole pixels along the straight
    // sides.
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
    // An opaque third colour replaces the green where the shapes cross, so the square looks
    // translucent.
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

} // namespace Samples
