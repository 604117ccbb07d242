// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/stopping.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace Stopping {
namespace {

std::atomic<int> g_write { -1 };

struct Pipe {
    int ends[2] = { -1, -1 };
    Pipe()
    {
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            ends[0] = ends[1] = -1;
        g_write.store(ends[1]);
    }
};

} // namespace

int notifier()
{
    static const Pipe pipe;
    return pipe.ends[0];
}

void ask()
{
    // Never read: one byte keeps it readable for every wait, and a full pipe already says so.
    const int fd = g_write.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

} // namespace Stopping
