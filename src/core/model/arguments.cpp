// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/arguments.h"

namespace Arguments {

Asked helpOrVersion(const QStringList &args)
{
    for (const QString &arg : args) {
        // Tested first, so in "photo.jpg -- -h" the loop stops before "-h", which is then an
        // ordinary argument, and the answer is Nothing.
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help"))
            return Asked::Help;
        if (arg == QLatin1String("--version"))
            return Asked::Version;
    }
    return Asked::Nothing;
}

} // namespace Arguments
