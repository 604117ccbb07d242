// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>

/// The area-average scale that Qt's smooth scaling of 32-bit pictures is (Imlib2's, in 14-bit
/// fixed point), computed here to the bit on our own threads, so it never waits on Qt's thread
/// pool. Each output pixel is the weighted mean of the source pixels it covers when shrinking, a
/// bilinear blend of its four neighbours when enlarging, each axis on its own.
namespace AreaScale {

/// `image` (Format_RGB32 or Format_ARGB32_Premultiplied) at `size`, in its own format, as
/// QImage::scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) gives it; on up to
/// `threads` threads (every core when 0 or less). Null when memory runs out. No metadata.
QImage scaled(const QImage &image, QSize size, int threads);

} // namespace AreaScale
