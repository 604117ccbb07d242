// SPDX-License-Identifier: GPL-3.0-or-later
// blue1.JPG: a golden pothos in a terracotta pot before a blue backdrop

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

// Works out the whole plant as geometry first and paints it afterwards. makePlant fills a Plant
// with stems, leaves, aerial roots and pot outlines; makeBluePlant takes the pot and leaf outlines
// for the cast shadow, shades the backdrop with it, and then paints pot, stems, roots and leaves
// over it. leafPath serves both the shadow and paintLeaf, so the two agree. Each leaf carries its
// own seed, which keeps its streaks independent of the order in which leaves are painted.
struct Leaf {
    QPointF base;
    double angle = 0; // radians, the direction from the stalk to the tip
    double length = 0;
    double tone = 1; // < 1 for leaves further back
    bool variegated = false;
    quint32 seed = 0;
};

// Control points of a cubic curve with the width in pixels at a and at d, handed to taper as they
// are.
struct Stem {
    QPointF a, b, c, d;
    double w0 = 6, w1 = 3;
};

// The order of leaves is the painting order: the sorted crown first, then the leaves of the vines.
struct Plant {
    std::vector<Stem> stems;
    std::vector<Leaf> leaves;
    std::vector<QPainterPath> tendrils;
    QPainterPath rimTop, soil, rimBand, body;
};

// Builds the outline along the x axis with the stalk joint at the origin and the tip at x =
// length. The control points at negative x pull the lobes back behind the joint, which gives the
// heart shape.
QPainterPath leafPath(const Leaf &leaf)
{
    const double l = leaf.length;
    QPainterPath path;
    path.moveTo(0, 0);
    path.cubicTo(-0.16 * l, -0.46 * l, 0.46 * l, -0.56 * l, l, 0.02 * l);
    path.cubicTo(0.46 * l, 0.54 * l, -0.16 * l, 0.44 * l, 0, 0);
    path.closeSubpath();
    QTransform t;
    t.translate(leaf.base.x(), leaf.base.y());
    // QTransform applies the latest call first, so the leaf turns about its own joint and is then
    // moved to base.
    t.rotateRadians(leaf.angle);
    return t.map(path);
}

Plant makePlant(double cx, double soilY)
{
    Plant plant;
    Rng rng(0x91A47001);

    for (int i = 0; i < 36; ++i) {
        // With y growing downwards, negative angles point up; the fan stops 12 degrees short of
        // the horizontal on either side.
        const double a = rng.range(-168, -12) * kPi / 180.0;
        // The square root spreads the tips evenly over the area instead of crowding them near the
        // pot; reach runs from about 0.28 to 1.
        const double reach = std::sqrt(rng.range(0.08, 1.0));
        const double jitter = rng.range(-14, 14);
        const double depth = rng.uniform();
        const double twist = rng.range(-0.5, 0.5);
        const double length = rng.range(130, 205);
        const bool variegated = rng.chance(0.35);
        const quint32 seed = quint32(rng.below(1 << 30));
        // Straight up at full reach this is 760 above the soil, at y = 280 in the finished
        // picture.
        const QPointF tip(cx + std::cos(a) * reach * 430, soilY + std::sin(a) * reach * 760);
        Stem stem;
        stem.a = QPointF(cx + std::cos(a) * 58 + jitter, soilY + 4);
        // The stem first rises almost straight, then bends outwards, since b covers half the
        // height but a tenth of the sideways distance.
        stem.b
            = QPointF(stem.a.x() + (tip.x() - stem.a.x()) * 0.1, stem.a.y() - 0.5 * (stem.a.y() - tip.y()));
        stem.c = QPointF(tip.x() - (tip.x() - stem.a.x()) * 0.25, tip.y() + 0.12 * (stem.a.y() - tip.y()));
        stem.d = tip;
        stem.w0 = 7;
        stem.w1 = 3.5;
        plant.stems.push_back(stem);

        Leaf leaf;
        leaf.base = tip;
        const QPointF along = unit(stem.d - stem.c);
        const double side = tip.x() >= cx ? 1.0 : -1.0;
        // Blends the stem's final direction with one pointing outwards and down, so leaves lean
        // away from the middle and droop.
        const QPointF v = along * 0.55 + QPointF(side, 0.45) * 0.45;
        leaf.angle = std::atan2(v.y(), v.x()) + twist;
        leaf.length = length * (0.8 + 0.3 * reach);
        leaf.tone = 0.7 + 0.3 * depth;
        leaf.variegated = variegated;
        leaf.seed = seed;
        plant.leaves.push_back(leaf);
    }
    // Darker leaves stand further back and must come first to be covered by brighter ones. The
    // stable sort keeps ties in the order drawn, and it runs before the vine leaves are appended
    // so that those stay in front.
    std::stable_sort(plant.leaves.begin(), plant.leaves.end(),
        [](const Leaf &l, const Leaf &r) { return l.tone < r.tone; });

    // Vines trailing over the rim, with small leaves and thin aerial roots.
    struct Vine {
        QPointF a, b, c, d;
    };
    const Vine vines[] = {
        { { cx - 160, soilY + 2 }, { cx - 240, soilY + 10 }, { cx - 250, soilY + 140 },
            { cx - 300, soilY + 330 } },
        { { cx + 150, soilY + 2 }, { cx + 240, soilY + 6 }, { cx + 262, soilY + 120 },
            { cx + 305, soilY + 260 } },
        { { cx + 40, soilY + 4 }, { cx - 10, soilY + 50 }, { cx - 80, soilY + 150 },
            { cx - 130, soilY + 285 } },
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
        // Places seven leaves, at 0.22, 0.35 and so on to 1.00. The limit lies slightly above 1
        // because the repeated additions may overshoot it by a rounding error.
        for (double t = 0.22; t <= 1.0001; t += 0.13) {
            const double tilt = rng.range(-0.35, 0.35);
            const double length = rng.range(52, 86);
            const bool variegated = rng.chance(0.3);
            const quint32 seed = quint32(rng.below(1 << 30));
            const bool root = rng.chance(0.5);
            // Length and curl are drawn even when there is no root, so the number of draws per
            // leaf does not depend on chance.
            const double rootLen = rng.range(18, 42);
            const double rootCurl = rng.range(-1.0, 1.0);
            const QPointF at = bezier(vine.a, vine.b, vine.c, vine.d, t);
            const QPointF dir = unit(bezierTangent(vine.a, vine.b, vine.c, vine.d, t));
            // The sign alternates from leaf to leaf, putting neighbours on opposite sides of the
            // vine. The root below uses the opposite direction and so grows away from its leaf.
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
                r.cubicTo(at - normal * (rootLen * 0.4),
                    at - normal * (rootLen * 0.7) + dir * (rootLen * rootCurl * 0.5),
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
    // The body starts 2 pixels above the lower corners of the rim band, so no backdrop shows
    // between them.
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
    // Keeps sheen, streaks and veins inside the outline, and intersects with a clip the caller may
    // have set rather than replacing it.
    p.setClipPath(path, Qt::IntersectClip);
    QTransform t;
    t.translate(leaf.base.x(), leaf.base.y());
    t.rotateRadians(leaf.angle);
    const double l = leaf.length;
    // Sheen on one half.
    QPainterPath half;
    // Repeats the first curve of leafPath, so a change to the leaf's shape has to be made in both
    // places.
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
            strokePath(p, t.map(streak), QColor(196, 200, 104, 80), w * l / 180.0);
        }
    }
    QPainterPath rib;
    rib.moveTo(0, 0);
    rib.quadTo(0.5 * l, -0.03 * l, 0.95 * l, 0.01 * l);
    // The rib thins with the leaf but stops at 1.2: a length of 180 gives about 2.6, while 50
    // would give 0.7 and is raised.
    strokePath(p, t.map(rib), shade(QColor(150, 186, 96), leaf.tone, 200), std::max(1.2, l / 70.0));
    for (int i = 1; i <= 4; ++i) {
        const double x = 0.16 * l * i;
        for (int side = -1; side <= 1; side += 2) {
            QPainterPath vein;
            vein.moveTo(x, -0.01 * l);
            // Side veins get shorter towards the tip, reaching 0.246 of the length sideways for i
            // = 1 and 0.084 for i = 4.
            vein.quadTo(x + 0.12 * l, side * 0.14 * l, x + 0.24 * l, side * 0.3 * l * (1.0 - 0.18 * i));
            strokePath(p, t.map(vein), shade(QColor(140, 180, 90), leaf.tone, 90), std::max(0.8, l / 150.0));
        }
    }
    p.restore();
    // Drawn after the clip is removed, so the edge line keeps its full width.
    strokePath(p, path, shade(QColor(28, 68, 28), leaf.tone, 110), 1.1);
}

} // namespace

QImage makeBluePlant()
{
    const QSize size(1200, 1600);
    const double cx = 600;
    const double soilY = 1040;
    const Plant plant = makePlant(cx, soilY);

    // Stems and aerial roots are left out of the silhouette; pot and leaves make up the shadow.
    std::vector<QPainterPath> silhouette { plant.rimTop, plant.rimBand, plant.body };
    for (const Leaf &leaf : plant.leaves)
        silhouette.push_back(leafPath(leaf));
    // The shadow falls to the left and down, opposite the light at the upper right. Radius 5 at an
    // eighth of the size reaches 40 pixels per pass, so up to 120 after three.
    const std::vector<float> shadow = softMask(size, silhouette, QPointF(-110, 50), 8, 5, 3);

    const QPointF spot(0.72 * size.width(), 0.22 * size.height());
    const QPointF contact(cx + 26, soilY + 412);
    auto factor = [&](int x, int y) {
        const double dx = x - spot.x();
        const double dy = y - spot.y();
        double light = 0.86 + 0.26 * std::exp(-(dx * dx + dy * dy) / (2.0 * 850.0 * 850.0));
        // Runs from 0 on the wall to 1 on the floor between y = 1180 and 1330, which turns the
        // corner into a soft curve.
        const double floor = smoothstep(1180, 1330, y);
        light *= 1.0 - 0.07 * floor;
        light += 0.05 * floor * std::clamp((y - 1330) / 270.0, 0.0, 1.0);
        light += 0.012 * std::sin(y * 2 * kPi / 340.0 + 0.7 * std::sin(x / 210.0)) * (1.0 - floor);
        const double wall = 1.0 - floor;
        const double cxr = (x - contact.x()) / 215.0;
        const double cyr = (y - contact.y()) / 24.0;
        // The fourth power across makes the dark patch under the pot flat in the middle with a
        // quick fall at the sides; it takes away at most 30 percent.
        const double contactShade = 0.3 * std::exp(-(cxr * cxr * cxr * cxr + cyr * cyr));
        // The cast shadow fades out with the wall, and its index relies on softMask returning rows
        // of exactly the picture's width.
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
    // Speckles and soil crumbs use their own generator, so changing their number does not move a
    // leaf.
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
    // The speckles changed the brush, so the clay has to be set again. The band is painted after
    // the body to cover its top edge and the start of the shadow beneath the rim.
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

    for (const Stem &stem : plant.stems) {
        p.setBrush(QColor(92, 120, 54));
        p.drawPath(taper(stem.a, stem.b, stem.c, stem.d, stem.w0, stem.w1));
    }
    for (const QPainterPath &root : plant.tendrils)
        p.strokePath(root, QPen(QColor(150, 118, 72, 200), 1.1, Qt::SolidLine, Qt::RoundCap));
    for (const Leaf &leaf : plant.leaves)
        paintLeaf(p, leaf);
    // The painter must be finished before addNoise writes to the pixels directly.
    p.end();

    addNoise(image, 0xB10E0001, 2.4, 1.1);
    return image;
}

} // namespace Samples
