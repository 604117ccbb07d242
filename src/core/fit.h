// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>

namespace Fit {

/// The background stretched to exactly `size`, aspect ratio ignored, nearest-neighbour.
/// Returns the image itself (shared, no copy) when it already has that size, and a null image
/// when the background is null or `size` is empty.
QImage stretchBackground(const QImage &background, QSize size);

enum class Mode { Stretch, Fill };

/// The background scaled, its proportions kept, just enough to cover `size`, centred, with what
/// overhangs cut off; smooth scaling. The result has exactly `size`, in the background's format
/// (32-bit backgrounds stay so). Null when the background is null or `size` is empty.
QImage fillBackground(const QImage &background, QSize size);

/// stretchBackground or fillBackground.
QImage fitBackground(const QImage &background, QSize size, Mode mode);

/// The largest size inside `box` with the aspect ratio of `image` (Qt's KeepAspectRatio rule).
QSize previewSize(QSize image, QSize box);

/// `image` smooth-scaled to previewSize(image.size(), box).
QImage previewImage(const QImage &image, QSize box);

} // namespace Fit
