// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "options.h"

namespace Cli {

/// Keys every foreground of `options` and writes the results. Returns the exit status: 0 when
/// every foreground was written, 1 when any failed or the run could not start, 130 when
/// interrupted.
int runBatch(const Options &options);

} // namespace Cli
