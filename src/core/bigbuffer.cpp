// SPDX-License-Identifier: GPL-3.0-or-later
#include "bigbuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace BigBuffer {
namespace {

constexpr size_t HugePage = size_t(2) << 20;

void unmap(void *p, size_t bytes)
{
    if (p && bytes)
        munmap(p, bytes);
}

// A mapping of `bytes` (a multiple of the small page) that starts on a huge page, so the kernel
// can back each whole huge page of it with one.
uchar *map(size_t bytes)
{
    const size_t padded = bytes + HugePage;
    void *raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HugePage - 1) & ~uintptr_t(HugePage - 1);
    unmap(raw, aligned - start);
    unmap(reinterpret_cast<void *>(aligned + bytes), start + padded - (aligned + bytes));
    auto *p = reinterpret_cast<uchar *>(aligned);
    // Only a hint: without huge pages the memory works as any other.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

} // namespace

void Free::operator()(uchar *p) const
{
    unmap(p, bytes);
}

Pointer allocate(size_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max() / 2)
        return Pointer(nullptr, Free {});
    const size_t mapped = (std::max<size_t>(bytes, 1) + 4095) / 4096 * 4096;
    // Below a huge page's worth, a huge page would only be more to zero.
    if (mapped < HugePage) {
        void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? Pointer(nullptr, Free {})
                               : Pointer(static_cast<uchar *>(p), Free { mapped });
    }
    // Huge pages for the whole ones it holds, small pages for the rest.
    return Pointer(map(mapped), Free { mapped });
}

} // namespace BigBuffer
