// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdlib>
#include <memory>

/// Memory for pixels by the megabyte, in the kernel's huge pages where it offers them: a band of
/// a 24-megapixel photo then takes a page fault or two to fill and to free instead of hundreds,
/// and a whole decoded photo a few dozen instead of 23 000.
namespace BigBuffer {

struct Free {
    void operator()(uchar *p) const { std::free(p); }
};

/// Memory of at least `bytes`, not cleared, or null when there is none.
using Pointer = std::unique_ptr<uchar[], Free>;
Pointer allocate(size_t bytes);

/// An RGB32 picture of `width` × `height` in such memory, rows packed; null when memory runs
/// out. A picture of only a few huge pages is a plain QImage.
QImage rgb32(int width, int height);

} // namespace BigBuffer
