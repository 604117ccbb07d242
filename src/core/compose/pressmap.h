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

/// `placement` with its scale and centre written out: a covering placement becomes the one it
/// amounts to for a photo of `photo` on `canvas`, so it can be moved and scaled from there.
Compose::Placement spelledOut(const Compose::Placement &placement, QSize photo, QSize canvas);

/// `placement` moved by `shares` of the canvas's width and height; the centre stays within
/// Compose::MaxCentreOutside of the canvas.
Compose::Placement moved(const Compose::Placement &placement, QSize photo, QSize canvas, QPointF shares);

/// `placement` scaled by `factor` about its centre, within Compose::MinScale..MaxScale.
Compose::Placement scaled(const Compose::Placement &placement, QSize photo, QSize canvas, double factor);

} // namespace PressMap
