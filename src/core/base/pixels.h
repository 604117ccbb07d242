// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColorSpace>
#include <QImage>

#include <functional>

class QPainter;

/// Qt's own pixel conversions, smooth scaling and painting, without Qt's thread pool. QImage and
/// QPainter hand a large picture's work to that pool in pieces and wait for them; where the
/// pool's threads cannot start (a task limit, an address-space limit) they wait for ever. Here
/// the same work runs in bands small enough that Qt does each on the calling thread, or by our
/// own scaler, on our own threads (Bands) or, short of threads, on this one, so a limit gives a
/// clear failure or a slower picture, never a hang; the pixels are Qt's, to the bit.
namespace Pixels {

/// `image` in `format`, as QImage::convertToFormat() gives it, metadata kept; shares the data when
/// it already is. Null when memory runs out. Conversions to and from formats with a colour table
/// (which Qt works out over the whole picture) are left to Qt.
QImage converted(const QImage &image, QImage::Format format, int threads = 1);

/// Converts `image`'s pixels into `space`, as QImage::convertToColorSpace() does; false when
/// memory runs out (the picture is then as it was).
bool toColourSpace(QImage &image, const QColorSpace &space, int threads = 1);

/// `image` at `size`, as QImage::scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
/// gives it, metadata kept; the picture itself when it has that size. Null when memory runs out
/// or `size` is empty. Where Qt takes its area-average scale, ours gives the same pixels; where Qt
/// paints the picture scaled (a picture under a megapixel without premultiplied alpha, brought
/// to no less than half its size), it is painted as Qt paints it, in bands (paint()). Pictures of
/// more than 32 bits a pixel, and those under 32 bits that Qt would paint, are left to Qt.
QImage scaled(const QImage &image, QSize size, int threads = 0);

/// Paints on `target` with `paint`, as one QPainter on it would, but in bands of rows few enough
/// that Qt's raster engine fills each on the calling thread; the bands go to up to `threads`
/// threads (every core when 0 or less), each with a painter of its own clipped to its rows.
/// `paint` may set the painter's state: each band starts from a fresh one. False when a painter
/// could not begin (no memory), the target then partly painted.
bool paint(QImage &target, const std::function<void(QPainter &)> &paint, int threads = 0);

} // namespace Pixels
