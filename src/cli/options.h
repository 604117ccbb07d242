// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/settings.h"

#include <QPoint>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>

namespace Cli {

struct Options {
    QStringList backgrounds; ///< each photo is composited on each, in this order; none for a cutout
    std::optional<QPoint> at; ///< key colour taken from each photo at this pixel...
    std::optional<QRgb> key; ///< ...or this fixed colour...
    bool autoKey = false; ///< ...or found in each photo (--at auto); exactly one is set
    QString output; ///< -o: the one output file...
    QString outputDir; ///< ...or the folder outputs go to under their own names
    int jobs = 0; ///< 0 when not given: every core
    /// --keyer, --edges, --choke, --spill-width (the rule only), --tolerance, --softness,
    /// --despill (the soft keyer only), --fit, --quality, --canvas, --place, --overlay
    Settings settings;
    bool cutout = false; ///< --cutout: write the subject with its alpha instead of a composite
    bool force = false;
    bool quiet = false;
    QStringList foregrounds;
    QString watchDir; ///< --watch: key the photos of this folder as they arrive, instead
};

struct Parsed {
    enum Action { Run, Help, Version, UsageError };
    Action action = UsageError;
    Options options;
    QString error; ///< for UsageError: what was wrong, in one line
};

/// Reads the command line (without the program name). Never touches the file system.
Parsed parseArguments(const QStringList &args);

/// The synopsis printed after a usage error.
QString usage();

/// The full help for --help.
QString help();

} // namespace Cli
