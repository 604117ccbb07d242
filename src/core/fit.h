// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>

namespace Fit {

/// The background stretched to exactly `size`, aspect ratio ignored, nearest-neighbour.
/// Returns the image itself (shared, no copy) when it already has that size, and a null image
/// when the background is null or `size` is empty.
QImage stretchBackground(const QImage &background, QSize size);

/// The largest size inside `box` with the aspect ratio of `image` (Qt's KeepAspectRatio rule).
QSize previewSize(QSize image, QSize box);

/// `image` smooth-scaled to previewSize(image.size(), box).
QImage previewImage(const QImage &image, QSize box);

} // namespace Fit
