// SPDX-License-Identifier: GPL-3.0-or-later
#include "interrupt.h"

#include "core/model/photokeyer.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Cli {
namespace {

std::atomic<bool> g_interrupted { false };
int g_pipe[2] = { -1, -1 };

extern "C" void onInterrupt(int)
{
    g_interrupted.store(true);
    // Whatever a helper program is doing, its photo is not waited for.
    PhotoKeyer::stopHelpers();
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        // Only async-signal-safe calls here; a full pipe already says enough.
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
}

} // namespace

void catchInterrupts()
{
    PhotoKeyer::prepareToStopHelpers();
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // The handler reverts to the default once it has run, so a second Ctrl-C stops at once.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted()
{
    return g_interrupted.load();
}

int interruptNotifier()
{
    return g_pipe[0];
}

} // namespace Cli
