// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Cli {

/// Catches the first Ctrl-C (SIGINT) or SIGTERM, so the photos in hand can finish and no
/// temporary file is left behind; a photo whose decoder runs in a program of its own (camera
/// RAW) is not waited for (PhotoKeyer::stopHelpers). A second one stops the program at once.
void catchInterrupts();

/// True once an interrupt has been caught.
bool interrupted();

/// A descriptor that becomes readable when an interrupt is caught, for an event loop to watch;
/// -1 when it could not be made.
int interruptNotifier();

} // namespace Cli
