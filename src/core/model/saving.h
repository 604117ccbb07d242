// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

/// The window's saves into its output folder, as Save Image and Save Cutout make them: a picture
/// written whole or not at all, never over one of the photos the window lists (Publish::saveFile),
/// and what saves killed midway left there taken away at the start.
namespace Saving {

/// Saves `picture` as `target` at `quality` (-1: the writer's default) where its format has one,
/// writing over none of `photos`, whatever the folder's names lead to by then. Empty when it was
/// saved, else why not.
QString save(const QImage &picture, const QString &target, const QStringList &photos, int quality = -1);

/// Removes the temporary files saves killed midway left in the folder `path`.
void removeStaleTemps(const QString &path);

} // namespace Saving
