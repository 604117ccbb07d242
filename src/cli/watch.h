// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "options.h"

namespace Cli {

/// Keys the photos of `options.watchDir` that have no output yet, then each photo that lands
/// there, until interrupted. Returns the exit status: 0 when every photo seen was written, 1
/// otherwise or when the watch could not start, 2 when the output folder lies in the watched one.
int runWatch(const Options &options);

} // namespace Cli
