// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/pressmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace PressMap {

// Turns presses on the preview into photo pixels and back, and works out where a zoomed picture
// lies and how a placement changes. The functions keep no state: the caller holds the rectangle or
// placement and passes the last result into the next call. toPlacedPhoto() goes from scene to
// canvas pixels and leaves the rest to toPhoto(), zoomedAbout() ends in panned() so that both keep
// the same bounds, and moved() and scaled() both start from spelledOut().
std::optional<QPoint> toPhoto(QPointF scenePos, const QRectF &shown, QSize photo)
{
    if (photo.isEmpty() || shown.isEmpty())
        return std::nullopt;
    const double u = (scenePos.x() - shown.left()) / shown.width();
    const double v = (scenePos.y() - shown.top()) / shown.height();
    // Stated as what must hold, so a NaN, which fails every comparison, is turned away too. The
    // far edges are outside: with `shown` 100 wide from 0, x = 100 gives u = 1 and no pixel.
    if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0))
        return std::nullopt;
    // Clamp guards the last column against rounding when u is a hair below 1.
    const int x = std::min(int(std::floor(u * photo.width())), photo.width() - 1);
    const int y = std::min(int(std::floor(v * photo.height())), photo.height() - 1);
    return QPoint(x, y);
}

std::optional<QPoint> toPlacedPhoto(
    QPointF scenePos, const QRectF &shown, QSize canvas, const QRectF &footprint, QSize photo)
{
    if (canvas.isEmpty() || shown.isEmpty() || footprint.isEmpty() || photo.isEmpty())
        return std::nullopt;
    const double cx = (scenePos.x() - shown.left()) / shown.width() * canvas.width();
    const double cy = (scenePos.y() - shown.top()) / shown.height() * canvas.height();
    if (!(cx >= 0.0 && cx < canvas.width() && cy >= 0.0 && cy < canvas.height()))
        return std::nullopt;
    // The same rule as a press on the photo itself, with the footprint standing for the picture.
    const QPointF share(
        (cx - footprint.left()) / footprint.width(), (cy - footprint.top()) / footprint.height());
    // On the unit square toPhoto() gets the shares back unchanged as u and v, so its own range
    // check refuses a press beside the footprint.
    return toPhoto(share, QRectF(0, 0, 1, 1), photo);
}

QPointF fromPlacedPhoto(QPoint pixel, const QRectF &shown, QSize canvas, const QRectF &footprint, QSize photo)
{
    if (canvas.isEmpty() || photo.isEmpty())
        return shown.topLeft();
    // The half aims at the pixel's centre, so flooring on the way back finds the same pixel: pixel
    // 3 of 10 on a footprint from 0 to 100 gives 35, and 0.35 * 10 floors to 3.
    const double cx = footprint.left() + (pixel.x() + 0.5) * footprint.width() / photo.width();
    const double cy = footprint.top() + (pixel.y() + 0.5) * footprint.height() / photo.height();
    return QPointF(shown.left() + cx * shown.width() / canvas.width(),
        shown.top() + cy * shown.height() / canvas.height());
}

double steppedZoom(double zoom, int notches, double fitScale)
{
    // The ladder: fit, then each step larger than the fit.
    std::vector<double> ladder { 0.0 };
    for (const double step : ZoomSteps)
        if (step > fitScale)
            ladder.push_back(step);
    // Finds the highest rung not above `zoom`, so a zoom between rungs counts as the lower one.
    // With a fit of 1.5 the ladder is 0, 2, 4, 8: from 3, one notch in gives 4 and one notch out
    // gives 0, the fit.
    int at = 0;
    for (size_t i = 0; i < ladder.size(); ++i)
        if (ladder[i] <= zoom)
            at = int(i);
    at = std::clamp(at + notches, 0, int(ladder.size()) - 1);
    return ladder[size_t(at)];
}

namespace {

// One axis of a picture `extent` long starting at `start` in a viewport `room` long.
double keptWithin(double start, double extent, int room)
{
    // `start` has no say when the picture fits. Flooring keeps the corner on a whole pixel: 101 in
    // a room of 200 starts at 49, not 49.5.
    if (extent <= room)
        return std::floor((room - extent) / 2);
    // Here room - extent is below zero, so the clamp's bounds are in order. A picture 300 long in
    // a room of 200 may start from -100 to 0, which leaves no gap at either end.
    return std::round(std::clamp(start, room - extent, 0.0));
}

} // namespace

QRectF zoomedAbout(const QRectF &from, QSize picture, double zoom, QPointF anchor, QSize viewport)
{
    if (picture.isEmpty() || from.isEmpty() || zoom <= 0)
        return from;
    // The picture point under the anchor, then the new rectangle with that point there.
    const double u = (anchor.x() - from.left()) / from.width() * picture.width();
    const double v = (anchor.y() - from.top()) / from.height() * picture.height();
    const QSizeF size(picture.width() * zoom, picture.height() * zoom);
    // For a 200 pixel wide picture shown 100 wide from 0, an anchor at 50 is picture point 100; at
    // zoom 2 the left edge goes to 50 - 200 = -150, and point 100 lies at 50 again.
    const QRectF at(QPointF(anchor.x() - u * zoom, anchor.y() - v * zoom), size);
    return panned(at, QPointF(), viewport);
}

QRectF panned(const QRectF &at, QPointF by, QSize viewport)
{
    return QRectF(QPointF(keptWithin(at.left() + by.x(), at.width(), viewport.width()),
                      keptWithin(at.top() + by.y(), at.height(), viewport.height())),
        at.size());
}

Compose::Placement spelledOut(const Compose::Placement &placement, QSize photo, QSize canvas)
{
    if (!placement.covers() || photo.isEmpty() || canvas.isEmpty())
        return placement;
    const QRectF at = Compose::footprint(photo, canvas, placement);
    // The scale is the photo's height as a share of the canvas's: a footprint 300 high on a canvas
    // of 200 gives 1.5. The centre is in shares too.
    return Compose::Placement { at.height() / canvas.height(), at.center().x() / canvas.width(),
        at.center().y() / canvas.height() };
}

Compose::Placement moved(const Compose::Placement &placement, QSize photo, QSize canvas, QPointF shares)
{
    Compose::Placement p = spelledOut(placement, photo, canvas);
    const auto within = [](double centre) {
        return std::clamp(centre, -Compose::MaxCentreOutside, 1.0 + Compose::MaxCentreOutside);
    };
    p.x = within(p.x + shares.x());
    p.y = within(p.y + shares.y());
    return p;
}

Compose::Placement scaled(const Compose::Placement &placement, QSize photo, QSize canvas, double factor)
{
    Compose::Placement p = spelledOut(placement, photo, canvas);
    // A factor of zero or less leaves the scale alone, but the placement returned is still the
    // spelled-out one.
    if (factor > 0 && p.scale > 0)
        p.scale = std::clamp(p.scale * factor, Compose::MinScale, Compose::MaxScale);
    return p;
}

} // namespace PressMap
