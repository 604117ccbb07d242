// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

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

/// For std::vector: large arrays (a grid of values over a whole photo) in such memory.
template <typename T> struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U> Allocator(const Allocator<U> &) noexcept { } // NOLINT(google-explicit-constructor)
    T *allocate(size_t n)
    {
        Pointer memory = BigBuffer::allocate(n * sizeof(T));
        if (!memory)
            throw std::bad_alloc();
        return reinterpret_cast<T *>(memory.release());
    }
    void deallocate(T *p, size_t) noexcept { std::free(p); }
    template <typename U> bool operator==(const Allocator<U> &) const noexcept { return true; }
    template <typename U> bool operator!=(const Allocator<U> &) const noexcept { return false; }
};

/// An RGB32 picture of `width` × `height` in such memory, rows packed; null when memory runs
/// out. A picture of only a few huge pages is a plain QImage.
QImage rgb32(int width, int height);

} // namespace BigBuffer
