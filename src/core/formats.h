// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// The image files taken in by name: the endings a dropped file is tested against, the patterns
/// of the Add dialog's filter and the suffixes a watched folder's photos have come from this one
/// table. What a file
/// really holds is decided from its content when it is read (see photo.h).
namespace Formats {

/// The accepted endings, in the order the dialog's filter lists them: jpeg, jpg, tiff, tif, bmp,
/// png, xpm.
const QStringList &imageEndings();

/// True when the lower-cased path ends with one of the endings; no dot is needed before it.
bool hasImageEnding(const QString &path);

/// True when `name` ends with a dot and one of the endings, letter case ignored, with something
/// before the dot: how a watched folder tells its photos by name.
bool hasImageSuffix(const QString &name);

/// "*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm", for a file dialog's filter.
QString filterPatterns();

} // namespace Formats
