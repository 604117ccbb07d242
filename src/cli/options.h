// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/base/fit.h"
#include "core/compose/compose.h"
#include "core/key/edges.h"
#include "core/key/softkey.h"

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
    enum class Keyer { Rule, Soft };
    Keyer keyer = Keyer::Rule; ///< --keyer
    Edges::Settings edges; ///< --edges, --choke, --spill-width: hard edges unless asked; the rule only
    Soft::Settings soft; ///< --tolerance, --softness, --despill: the soft keyer only
    bool cutout = false; ///< --cutout: write the subject with its alpha instead of a composite
    Fit::Mode fit = Fit::Mode::Stretch; ///< --fit
    int quality = -1; ///< --quality for JPEG and WebP outputs; -1 is the writer's default
    Compose::Canvas canvas; ///< --canvas: the photo's own size unless given
    Compose::Placement placement; ///< --place: covering the canvas unless given
    QString overlay; ///< --overlay: drawn over every result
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
