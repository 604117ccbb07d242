// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColorSpace>
#include <QImage>

/// Qt's own pixel conversions, without Qt's thread pool. QImage hands a large picture's
/// conversion to that pool in pieces and waits for them; where the pool's threads cannot start
/// (a task limit, an address-space limit) it waits for ever. Here the same conversions run in
/// bands small enough that Qt does each on the calling thread, on our own threads (Bands) or,
/// short of threads, on this one, so a limit gives a clear failure or a slower picture, never a
/// hang.
namespace Pixels {

/// `image` in `format`, as QImage::convertToFormat() gives it, metadata kept; shares the data when
/// it already is. Null when memory runs out. Conversions to and from formats with a colour table
/// (which Qt works out over the whole picture) are left to Qt.
QImage converted(const QImage &image, QImage::Format format, int threads = 1);

/// Converts `image`'s pixels into `space`, as QImage::convertToColorSpace() does; false when
/// memory runs out (the picture is then as it was).
bool toColourSpace(QImage &image, const QColorSpace &space, int threads = 1);

} // namespace Pixels
