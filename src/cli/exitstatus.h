// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// What the exit status tells a job runner: done, a photo for a person to look at, worth a
/// retry, or a command line (or list) to mend.
namespace ExitStatus {

enum Code {
    Done = 0, ///< every photo written or already done
    PhotoFailed = 1, ///< some photo failed for a reason of its own
    Usage = 2, ///< the command line or a list is wrong; nothing was keyed
    TryAgain = 75, ///< only failures that may pass on a retry (EX_TEMPFAIL)
    Interrupted = 130, ///< stopped by Ctrl-C or a TERM before every photo was done
};

/// The status for a run's photos: `ownFailures` failed for a reason of their own, `passing`
/// for one that may pass on a retry, the rest written or already done.
Code of(int ownFailures, int passing);

/// The table the help and the README give.
QString table();

} // namespace ExitStatus
