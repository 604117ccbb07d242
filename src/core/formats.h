// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// The image files the photo lists take in, by name: the endings a dropped file is tested
/// against and the patterns of the Add dialog's filter come from this one table. What a file
/// really holds is decided from its content when it is read (see photo.h).
namespace Formats {

/// The accepted endings, in the order the dialog's filter lists them: jpeg, jpg, tiff, tif, bmp,
/// png, xpm.
const QStringList &imageEndings();

/// True when the lower-cased path ends with one of the endings; no dot is needed before it.
bool hasImageEnding(const QString &path);

/// "*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm", for a file dialog's filter.
QString filterPatterns();

} // namespace Formats
