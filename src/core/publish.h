// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace Publish {

/// Where a keyed picture of `sourcePath` goes in `outputDir`: the source's own file name, unless
/// that path is the source photo itself (the photo lies in the output folder), in which case
/// "-keyed" goes before the suffix, so a user's photograph is never written over.
QString targetPath(const QString &outputDir, const QString &sourcePath);

/// True when both paths name one existing file (links and hard links included).
bool sameFile(const QString &a, const QString &b);

/// The image writer for the path's suffix, letter case ignored ("jpeg" for IMG.JPG), or an empty
/// array with `reason` set when the name has no suffix or no writer exists for it.
QByteArray formatFor(const QString &path, QString *reason = nullptr);

/// Writes `image` to `path` in the format of its suffix; JPEG and WebP at `quality` (1..100, or
/// -1 for the writer's own default), other formats at their defaults. The write goes to a
/// temporary file beside the target that replaces it only once complete, so a crash or a full
/// disk never leaves half a picture where a good one was. Returns the reason on failure, an
/// empty string on success.
QString save(const QImage &image, const QString &path, int quality = -1);

} // namespace Publish
