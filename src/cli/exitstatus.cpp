// SPDX-License-Identifier: GPL-3.0-or-later
#include "exitstatus.h"

namespace ExitStatus {

// Turns the counts of failed photos into the process's exit status; a photo's own failure outranks
// one that may pass, so of(1, 5) is PhotoFailed and of(0, 5) is TryAgain.
Code of(int ownFailures, int passing)
{
    if (ownFailures > 0)
        return PhotoFailed;
    return passing > 0 ? TryAgain : Done;
}

// The numbers in this text are written out by hand, so a changed value in Code must be changed
// here too.
QString table()
{
    return QStringLiteral("  0    every photo was written or already done\n"
                          "  1    some photo failed for a reason of its own (not a photo, no backdrop,\n"
                          "       cut short, an output made another way): a person should look\n"
                          "  2    a usage error: the command line or a list is wrong; nothing was keyed\n"
                          "  75   only failures that may pass on a retry (no space, out of memory, an\n"
                          "       I/O error, a file busy): run it again\n"
                          "  130  interrupted (Ctrl-C, or a TERM from a job runner) before the end\n");
}

} // namespace ExitStatus
