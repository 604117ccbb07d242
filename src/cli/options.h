// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/photokeyer.h"
#include "core/model/settings.h"

#include <QString>
#include <QStringList>

namespace Cli {

struct Options {
    QStringList backgrounds; ///< each photo is composited on each, in this order; none for a cutout
    PhotoKeyer::Key key; ///< --at X,Y, --key RRGGBB or --at auto
    QString output; ///< -o: the one output file...
    QString outputDir; ///< ...or the folder outputs go to under their own names
    int jobs = 0; ///< 0 when not given: every core
    /// --keyer, --edges, --choke, --spill-width (the rule only), --tolerance, --softness,
    /// --despill (the soft keyer only), --fit, --quality, --canvas, --place, --overlay
    Settings settings;
    bool cutout = false; ///< --cutout: write the subject with its alpha instead of a composite
    bool force = false;
    bool quiet = false;
    bool verbose = false; ///< --verbose: a line for each photo
    QStringList foregrounds;
    QString watchDir; ///< --watch: key the photos of this folder as they arrive, instead
    QString filesFrom; ///< --files-from: a list of photos, one a line ("-": standard input)
    bool nulSeparated = false; ///< -0: the list's names end in NUL, not a line break
    QString jobsFrom; ///< --jobs-from: a CSV of photos with their own columns
    bool recursive = false; ///< --recursive: a folder given keys every photo under it
    QString nameTemplate; ///< --name: the outputs' names inside --output-dir
    QString format; ///< --format: jpg, png, tif or webp for every output; empty: by the photo
    bool skipExisting = false; ///< --skip-existing: outputs that record this run's recipe are done
    QString report; ///< --report: one JSON line a photo into this file
    std::optional<std::pair<int, int>> shard; ///< --shard K/N: the K-th of N parts of the list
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
