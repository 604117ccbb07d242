// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColorSpace>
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

/// True when pixel values in the two colour spaces mean the same colours. A photo that carries
/// no colour space is taken to be sRGB, as cameras and the web assume.
bool sameColourSpace(const QColorSpace &a, const QColorSpace &b);

/// The background as the keying needs it beside a foreground of `size` in colour space `space`:
/// fitted as fitBackground() does, its colours converted into `space` when it is in another one.
/// The foreground keeps its own values, so the key rule still judges them as shot. Where the two
/// spaces are the same, the result is fitBackground()'s, bit for bit.
QImage backgroundFor(
    const QImage &background, QSize size, const QColorSpace &space, Mode mode = Mode::Stretch);

/// The largest size inside `box` with the aspect ratio of `image` (Qt's KeepAspectRatio rule).
QSize previewSize(QSize image, QSize box);

/// `image` smooth-scaled to previewSize(image.size(), box).
QImage previewImage(const QImage &image, QSize box);

} // namespace Fit
