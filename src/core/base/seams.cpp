// SPDX-License-Identifier: GPL-3.0-or-later
// The seams as the shipped programs have them: no hook, no faults. Test programs link
// testseams.cpp, whose definitions of these same functions are taken first, so the linker never
// pulls this file out of the library for them; keep the two files defining the same functions.
#include "core/base/seams.h"

namespace Seams {

void afterReading(const QString &)
{
}

WriteFault writeFault()
{
    return {};
}

int syncFault()
{
    return 0;
}

HelperDeadline helperDeadline()
{
    return {};
}

} // namespace Seams
