// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/files/outputnames.h"
#include "core/model/photokeyer.h"
#include "options.h"

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <optional>

namespace Cli {

/// What every photo of the run `options` asks is keyed with; `inputs` are the photos known up
/// front.
PhotoKeyer::Run runOf(const Options &options, const QStringList &inputs);

/// The cores this process may run on.
int coreCount();

/// How the run's outputs are named in the output folder: composites or cutouts, on its
/// backgrounds (or `backgrounds`), in --format, by --name.
OutputNames outputNamesOf(const Options &options);
OutputNames outputNamesOf(const Options &options, const QStringList &backgrounds);

/// Reads the backgrounds, the overlay and the clean plate of `options`; the line that says why
/// one cannot be read, or an empty string; `systemShort` says whether it was the system's want
/// (Photo::Loaded). `hashed` is told the backgrounds' and the overlay's hashes before they are
/// decoded; `plateHash`, the clean plate's, is set before that.
QString readBackgrounds(const Options &options, QList<QImage> &backgrounds, QImage &overlay, QImage &plate,
    bool *systemShort = nullptr, const PhotoKeyer::Hashed &hashed = {}, QByteArray *plateHash = nullptr);

/// Makes the folder `path` with its parents unless it is one; the reason when it cannot.
QString makeFolder(const QString &path);

/// Keys every foreground of `options` and writes the results. Returns the exit status: 0 when
/// every foreground was written, 1 when any failed or the run could not start, 130 when
/// interrupted.
int runBatch(const Options &options);

} // namespace Cli
