// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The program is stopping (an interrupt): waits on other processes end at once instead of
/// running out. One descriptor for the whole program, readable from then on for good, which such
/// a wait watches beside its process.
namespace Stopping {

/// The descriptor that becomes readable once stopping is asked for; -1 when it could not be
/// made. Made at the first call; call it before a signal handler may ask().
int notifier();

/// Asks everything waiting on `notifier()` to stop. Safe in a signal handler.
void ask();

} // namespace Stopping
