// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

} // namespace PressMap
