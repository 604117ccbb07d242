// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/bigbuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace BigBuffer {
namespace {

constexpr size_t HugePage = size_t(2) << 20;

// Starts on a huge page, so the kernel can back each whole huge page of it with one; whole huge
// pages, as aligned_alloc asks a size of a multiple of its alignment.
uchar *onHugePages(size_t bytes)
{
    if (bytes > SIZE_MAX - HugePage)
        return nullptr;
    bytes = (bytes + HugePage - 1) / HugePage * HugePage;
    void *memory = std::aligned_alloc(HugePage, bytes);
    if (memory)
        ::madvise(memory, bytes, MADV_HUGEPAGE); // only a hint: without, the memory works as any other
    return static_cast<uchar *>(memory);
}

void freeImage(void *memory)
{
    std::free(memory);
}

} // namespace

Pointer allocate(size_t bytes)
{
    // Below a huge page's worth, a huge page would only be more to clear.
    if (bytes < HugePage)
        return Pointer(static_cast<uchar *>(std::malloc(std::max<size_t>(bytes, 1))));
    return Pointer(onHugePages(bytes));
}

QImage rgb32(int width, int height)
{
    const size_t stride = size_t(width) * 4;
    const size_t bytes = (stride * size_t(height) + HugePage - 1) / HugePage * HugePage;
    if (bytes < 4 * HugePage)
        return QImage(width, height, QImage::Format_RGB32);
    uchar *memory = onHugePages(bytes);
    if (!memory)
        return QImage();
    QImage image(memory, width, height, qsizetype(stride), QImage::Format_RGB32, freeImage, memory);
    if (image.isNull())
        std::free(memory);
    return image;
}

} // namespace BigBuffer
