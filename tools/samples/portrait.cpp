// SPDX-License-Identifier: GPL-3.0-or-later
// 1green.JPG: a portrait before a green backdrop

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

// Paints a stylised head and shoulders over an unevenly lit green backdrop and returns the
// finished image. One function builds the outlines as vector paths around a vertical axis, cx, and
// the painting code reads them to fill areas, set clips, comb hair and cast a shadow. The shadow
// mask comes first, from the same paths, then the backdrop that uses it, then the figure from back
// to front, and noise last. A single random generator runs through the hair passes, so an extra
// draw in one of them changes the hair drawn after it.
struct PortraitShapes {
    // neckline and fringeEdge are open curves that get stroked; the others are closed areas that
    // get filled.
    QPainterPath hairBack, fringe, fringeEdge, face, neck, torso, neckline, earLeft, earRight;
    QPointF headCentre, parting;
};

// Horizontal positions are offsets from cx, but vertical ones are absolute pixels, except for the
// hem of the torso, which follows bottom. A different canvas height therefore leaves the head
// where it is.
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

    // paintPortrait shades the ears around these same centres, 160 either side of cx at y 458, so
    // move both together.
    s.earLeft.addEllipse(QPointF(cx - 160, 458), 26, 50);
    s.earRight.addEllipse(QPointF(cx + 160, 458), 26, 50);

    s.neck.moveTo(cx - 74, 560);
    s.neck.cubicTo(cx - 72, 640, cx - 80, 720, cx - 100, 800);
    // The neck runs down to y 800 while the collar dips only to 756 in the middle; the torso is
    // painted later and hides the overlap, so no gap can show between them.
    s.neck.lineTo(cx + 100, 800);
    s.neck.cubicTo(cx + 80, 720, cx + 72, 640, cx + 74, 560);
    s.neck.closeSubpath();

    s.torso.moveTo(cx - 86, 708);
    s.torso.cubicTo(cx - 160, 728, cx - 300, 740, cx - 372, 792);
    s.torso.cubicTo(cx - 445, 842, cx - 474, 930, cx - 488, 1010);
    // Four pixels past the canvas, so the antialiased hem stays out of the picture.
    s.torso.lineTo(cx - 512, bottom + 4);
    s.torso.lineTo(cx + 512, bottom + 4);
    s.torso.lineTo(cx + 488, 1010);
    s.torso.cubicTo(cx + 474, 930, cx + 445, 842, cx + 372, 792);
    s.torso.cubicTo(cx + 300, 740, cx + 160, 728, cx + 86, 708);
    // The same curve as neckline below. If only one of them changes, the collar band no longer
    // sits on the edge of the sweater.
    s.torso.cubicTo(cx + 70, 772, cx - 70, 772, cx - 86, 708);
    s.torso.closeSubpath();
    s.neckline.moveTo(cx + 86, 708);
    s.neckline.cubicTo(cx + 70, 772, cx - 70, 772, cx - 86, 708);

    // A side-swept fringe over the forehead.
    // A side-swept fringe: the part of the hair above a line across the forehead.
    QPainterPath above;
    // The two curves give the hairline; the straight sides only have to lie outside the hair,
    // which stays within 224 of cx and below y 100. A narrower box would cut the fringe off at the
    // sides.
    above.moveTo(cx + 170, 390);
    above.cubicTo(cx + 140, 330, cx + 80, 298, cx + 10, 304);
    above.cubicTo(cx - 70, 310, cx - 130, 345, cx - 170, 410);
    above.lineTo(cx - 260, 410);
    above.lineTo(cx - 260, 100);
    above.lineTo(cx + 260, 100);
    above.lineTo(cx + 260, 390);
    above.closeSubpath();
    s.fringe = s.hairBack.intersected(above);
    // Repeats the two curves of the cut, because the intersection yields a closed area from which
    // the lower edge can't be stroked alone.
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
void hairStrokes(
    QPainter &p, Rng &rng, const PortraitShapes &s, const QPainterPath &targets, int count, double maxY)
{
    const QPointF lightSpot(s.headCentre.x() - 110, 230);
    for (int i = 0; i < count; ++i) {
        // The random values are drawn before the maxY test, so a rejected target uses up as many
        // as a painted one. Changing maxY then drops or adds strokes without altering the others.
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
        // A quadratic curve passes halfway between its chord and its control point, so a bulge of
        // 8 to 46 lifts the middle of the stroke by 4 to 23 pixels.
        const QPointF ctrl = mid + unit(mid - s.headCentre) * bulge;
        QPainterPath stroke;
        stroke.moveTo(start);
        // Runs 6 percent beyond the target, so that strokes don't stop visibly short of the
        // outline; the caller's clip trims the excess.
        stroke.quadTo(ctrl, end + (end - start) * 0.06);
        const QPointF d = end - lightSpot;
        // Falls from 1 at the light spot to 0 at 420 pixels. A stroke ending 210 pixels away has
        // lit 0.5, and with tone 0.5 its weight towards the light colour is 0.125 + 0.3 = 0.425.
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
    // Intersecting keeps the face clip set by the caller in force; the default operation would
    // replace it until the restore.
    p.setClipPath(white, Qt::IntersectClip);
    QRadialGradient iris(QPointF(ex + 2, ey - 1), 14);
    iris.setColorAt(0.0, QColor(132, 90, 56));
    iris.setColorAt(0.7, QColor(88, 56, 36));
    iris.setColorAt(1.0, QColor(48, 30, 20));
    p.setBrush(iris);
    // The iris is 28 pixels high, but the white is only about 25 at its middle, from ey - 14.25 to
    // ey + 10.5, so the lids cut off the iris at top and bottom as in a relaxed eye.
    p.drawEllipse(QPointF(ex + 2, ey - 1), 14, 14);
    p.setBrush(QColor(18, 12, 10));
    p.drawEllipse(QPointF(ex + 2, ey - 1), 6, 6);
    // The shadow of the upper lid goes over the iris but under the highlight, which would
    // otherwise be dulled.
    softDisc(p, QPointF(ex, ey - 15), 36, 10, QColor(110, 70, 60, 110));
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawEllipse(QPointF(ex - 3, ey - 6), 3, 3);
    p.restore();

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
    // Only the brow is mirrored between the eyes. Both start 24 pixels from the axis: cx + 62 - 38
    // on the right, cx - 62 + 38 on the left. Iris and highlight keep the same offset in both
    // eyes, so gaze and light agree.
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

// Each block covers the inner edges of the ones before it: the sweater overlaps the neck, the face
// the ears, and the fringe the forehead. Every clip is set between save and restore, since a clip
// left behind would cut off the next block.
void paintPortrait(QPainter &p, const PortraitShapes &s)
{
    const double cx = s.headCentre.x();
    Rng rng(0x4A1C0001);
    p.setPen(Qt::NoPen);

    // Hair behind the head.
    QRadialGradient hairGrad(QPointF(cx - 90, 250), 340);
    hairGrad.setColorAt(0.0, QColor(104, 70, 46));
    hairGrad.setColorAt(0.55, kHairBase);
    hairGrad.setColorAt(1.0, kHairDark);
    p.setBrush(hairGrad);
    p.drawPath(s.hairBack);
    p.save();
    p.setClipPath(s.hairBack);
    // The lowest point of the outline is at y 637, so a limit of 640 rejects nothing here.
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
    // Transparent in the middle, so the vertical gradient shows through unchanged there and only
    // the sides are tinted.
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
        rib.cubicTo(x + (x - cx) * 0.02, 900, x + (x - cx) * 0.05, 1050, x + (x - cx) * 0.06, 1210);
        strokePath(p, rib, QColor(80, 15, 15, 16), 2.0);
    }
    // Runs for -1 and 1 only, and side mirrors the x offsets. The right arm gets the higher alpha
    // because the light comes from the left.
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
    // Stroked after the torso clip is gone, so the 18 pixel band lies half on the sweater and half
    // on the neck; inside the clip only its lower half would show.
    strokePath(p, s.neckline, QColor(162, 50, 40), 18);
    strokePath(p, s.neckline.translated(0, 8), QColor(110, 30, 26, 160), 2.0);

    // Ears.
    for (int side = -1; side <= 1; side += 2) {
        const QPointF c(cx + side * 160, 458);
        // The offset of the highlight is not multiplied by side, so both ears are lit from the
        // upper left instead of mirroring each other.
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
    // Shadow of the fringe on the forehead, a wide faint stroke and then a narrower one. It must
    // come before the fringe, which hides the upper part of both strokes.
    strokePath(p, s.fringeEdge.translated(4, 6), QColor(130, 76, 56, 22), 56);
    strokePath(p, s.fringeEdge.translated(2, 3), QColor(120, 70, 50, 30), 22);
    // The whites span 31 to 93 pixels from the axis on each side, which leaves a gap of 62 between
    // them, exactly the width of one eye.
    paintEye(p, cx - 62, 440, false);
    paintEye(p, cx + 62, 440, true);

    QPainterPath bridge;
    // Drawn on the right only, as the shaded flank of the nose.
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
    // Joins the same two corners as the lips, so the mouth line has to move with them.
    lipLine.moveTo(cx - 50, 590);
    lipLine.cubicTo(cx - 20, 595, cx + 20, 595, cx + 50, 590);
    strokePath(p, lipLine, QColor(118, 54, 54), 2.6);
    softDisc(p, QPointF(cx - 6, 602), 18, 5, QColor(255, 205, 192, 85));
    softDisc(p, QPointF(cx, 640), 40, 14, QColor(150, 96, 78, 50));
    p.restore();

    // Fringe.
    p.setBrush(hairGrad);
    p.drawPath(s.fringe);
    p.save();
    p.setClipPath(s.fringe);
    hairStrokes(p, rng, s, s.fringeEdge, 420, 1000);
    // The fringe reaches down to about y 410, so targets on the outline below 420 are skipped;
    // their strokes would mostly fall outside the clip.
    hairStrokes(p, rng, s, s.hairBack, 500, 420);
    p.restore();

    // Loose strands leaving the outline of the hair, combed along it and away from the parting:
    // the fine edges a keyer has to cope with.
    for (int i = 0; i < 800; ++i) {
        const double t = rng.uniform();
        // About one strand in twenty is longer, thinner and fainter and stands further off the
        // outline.
        const bool flyaway = rng.chance(0.05);
        const double len = flyaway ? rng.range(35, 70) : rng.range(10, 32);
        const double lift = flyaway ? rng.range(0.25, 0.5) : rng.range(0.0, 0.22);
        const double bend = rng.range(-0.25, 0.25);
        const double inset = rng.range(6, 18);
        const double width = flyaway ? rng.range(0.45, 0.85) : rng.range(0.6, 1.5);
        const double tone = rng.uniform();
        const int alpha = flyaway ? 70 + rng.below(70) : 110 + rng.below(120);
        const QPointF p0 = s.hairBack.pointAtPercent(t);
        // Leaves the lower ends of the hair, beside the neck, without strands. As in hairStrokes,
        // the test follows the random draws.
        if (p0.y() > 570)
            continue;
        const double angle = s.hairBack.angleAtPercent(t) * kPi / 180.0;
        // Qt measures path angles counter-clockwise while y grows downwards, hence the minus: 90
        // degrees gives (0, -1), which is up on the screen.
        QPointF along(std::cos(angle), -std::sin(angle));
        const QPointF away = p0 - s.parting;
        // The tangent follows the direction in which the outline was drawn; a negative dot product
        // means it points back to the parting, so it is reversed.
        if (along.x() * away.x() + along.y() * away.y() < 0)
            along = -along;
        const QPointF out = unit(p0 - s.headCentre);
        // lift blends from following the outline at 0 to an even mix with straight outwards at
        // 0.5, the most a flyaway strand can get.
        const QPointF dir = unit(along * (1.0 - lift) + out * lift);
        const QPointF side(-dir.y(), dir.x());
        // The root lies inside the hair, so the strand seems to grow out of it. No clip is set
        // here, because the strands have to cross the outline.
        const QPointF start = p0 - out * inset - dir * (len * 0.3);
        const QPointF end = p0 + dir * len + side * (bend * len);
        const QPointF c1 = p0 + dir * (len * 0.3);
        // The sideways bend builds up towards the tip: with len 60 and bend 0.25, this point is 9
        // pixels off the straight line and the end 15.
        const QPointF c2 = p0 + dir * (len * 0.7) + side * (bend * len * 0.6);
        QPainterPath strand;
        strand.moveTo(start);
        strand.cubicTo(c1, c2, end);
        const QColor c = mix(kHairBase, kHairLight, tone * (p0.x() < cx ? 0.9 : 0.45), alpha);
        p.strokePath(strand, QPen(c, width, Qt::SolidLine, Qt::FlatCap));
    }
}

} // namespace

QImage makeGreenPortrait()
{
    const QSize size(1600, 1200);
    const double cx = 760;
    const PortraitShapes s = portraitShapes(cx, size.height());
    // The mask is shifted right and down, away from the light. The loose strands are not among its
    // shapes and cast no shadow.
    const std::vector<float> shadow
        = softMask(size, { s.hairBack, s.neck, s.torso, s.face }, QPointF(78, 32), 8, 4, 3);
    const QPointF spot(0.36 * size.width(), 0.28 * size.height());
    const double width = size.width();
    const double height = size.height();
    auto factor = [&](int x, int y) {
        const double dx = x - spot.x();
        const double dy = y - spot.y();
        // Brightest at the spot, (576, 336), with 0.86 + 0.27 = 1.13 before the other terms; 900
        // pixels away it has dropped to about 1.02.
        double light = 0.86 + 0.27 * std::exp(-(dx * dx + dy * dy) / (2.0 * 900.0 * 900.0));
        light -= 0.04 * y / height;
        light += 0.016 * std::sin(x * 2 * kPi / 290.0 + 0.8 * std::sin(y / 260.0)); // cloth folds
        light += 0.01 * std::sin(x * 2 * kPi / width * 3.0 + 1.3);
        // The mask is read row by row, one value per pixel, so it must have the size of the image.
        // Full shadow takes away a fifth of the light.
        return light * (1.0 - 0.2 * shadow[size_t(y) * size.width() + x]);
    };
    QImage image = paintBackdrop(size, 40, 170, 60, factor);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintPortrait(p, s);
    // Painting has to end before the pixels are changed directly. The noise comes after it, so
    // figure and backdrop get the same grain.
    p.end();
    addNoise(image, 0x6EE70001, 2.4, 1.1);
    return image;
}

} // namespace Samples
