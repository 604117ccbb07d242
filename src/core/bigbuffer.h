// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>

/// Memory for pixels by the megabyte, in the kernel's huge pages where it offers them: a band of
/// a 24-megapixel photo then takes a page fault or two to fill and to free instead of hundreds.
namespace BigBuffer {

struct Free {
    size_t bytes = 0;
    void operator()(uchar *p) const;
};

/// Zeroed memory of at least `bytes`, or null when there is none.
using Pointer = std::unique_ptr<uchar[], Free>;
Pointer allocate(size_t bytes);

} // namespace BigBuffer
