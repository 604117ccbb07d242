// SPDX-License-Identifier: GPL-3.0-or-later
#include "pressmap.h"

#include <cmath>

namespace PressMap {

// The press is turned into a share of the shown rectangle and then into a pixel, so the preview's
// zoom cancels out: with a 400-pixel-wide photo shown 200 wide from x = 10, a press at x = 60
// gives u = 0.25 and column 100.
std::optional<QPoint> toPhoto(QPointF scenePos, const QRectF &shown, QSize photo)
{
    if (photo.isEmpty() || shown.isEmpty())
        return std::nullopt;
    const double u = (scenePos.x() - shown.left()) / shown.width();
    const double v = (scenePos.y() - shown.top()) / shown.height();
    // Left and top edges count as inside, right and bottom as outside. Written as a negation so
    // that a NaN is refused too.
    if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0))
        return std::nullopt;
    // Clamp guards the last column against rounding when u is a hair below 1.
    const int x = std::min(int(std::floor(u * photo.width())), photo.width() - 1);
    const int y = std::min(int(std::floor(v * photo.height())), photo.height() - 1);
    return QPoint(x, y);
}

} // namespace PressMap
