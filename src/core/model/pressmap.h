// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/compose/compose.h"

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <optional>

namespace PressMap {

/// The photo pixel under a press. `scenePos` is the press in scene coordinates (the view's
/// mapping of the pressed pixel's centre), `shown` is where the preview picture lies in the
/// scene, and `photo` the full size of the photo it shows scaled. Returns nothing for a press
/// outside the picture (the margin around it) or when there is no picture.
std::optional<QPoint> toPhoto(QPointF scenePos, const QRectF &shown, QSize photo);

/// The photo pixel under a press when the preview shows a canvas of size `canvas` in `shown`
/// and the photo of size `photo` lies on `footprint` of that canvas (in its pixels), wherever
/// it has been moved. Nothing for a press off the canvas or where the photo does not reach.
std::optional<QPoint> toPlacedPhoto(
    QPointF scenePos, const QRectF &shown, QSize canvas, const QRectF &footprint, QSize photo);

/// The scene point over the centre of photo pixel `pixel`, the inverse of toPlacedPhoto().
QPointF fromPlacedPhoto(
    QPoint pixel, const QRectF &shown, QSize canvas, const QRectF &footprint, QSize photo);

// ---- zooming into the preview ----
// The picture shown zoomed lies on `at`, a rectangle in viewport pixels (its left and top may be
// negative, its size that of the picture times the zoom); a press at viewport pixel (x, y) then
// lands on toPhoto(QPointF(x + 0.5, y + 0.5), at, picture), at any zoom and at fit alike.

/// The zooms past fitting, as viewport pixels per picture pixel: 100, 200, 400 and 800 %.
inline constexpr double ZoomSteps[] = { 1.0, 2.0, 4.0, 8.0 };

/// The zoom `notches` wheel notches from `zoom` (up is in; 0 stands for fit) for a picture shown
/// at `fitScale` viewport pixels per picture pixel when fitted. Steps no larger than the fit are
/// passed over, out of the least step is fit again, and the ends hold.
double steppedZoom(double zoom, int notches, double fitScale);

/// Where a picture of `picture` pixels lies at `zoom` once zoomed from where it lay, `from`,
/// about viewport point `anchor`: the picture's point under the anchor stays under it, unless
/// that would leave viewport uncovered the picture could cover; a picture narrower (or lower)
/// than the viewport `viewport` is centred that way. Corners on whole pixels, so 100 % shows the
/// picture's own pixels.
QRectF zoomedAbout(const QRectF &from, QSize picture, double zoom, QPointF anchor, QSize viewport);

/// `at` moved by `by` viewport pixels (a pan), kept within the bounds zoomedAbout() keeps.
QRectF panned(const QRectF &at, QPointF by, QSize viewport);

/// `placement` with its scale and centre written out: a covering placement becomes the one it
/// amounts to for a photo of `photo` on `canvas`, so it can be moved and scaled from there.
Compose::Placement spelledOut(const Compose::Placement &placement, QSize photo, QSize canvas);

/// `placement` moved by `shares` of the canvas's width and height; the centre stays within
/// Compose::MaxCentreOutside of the canvas.
Compose::Placement moved(const Compose::Placement &placement, QSize photo, QSize canvas, QPointF shares);

/// `placement` scaled by `factor` about its centre, within Compose::MinScale..MaxScale.
Compose::Placement scaled(const Compose::Placement &placement, QSize photo, QSize canvas, double factor);

} // namespace PressMap
