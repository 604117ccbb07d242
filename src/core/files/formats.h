// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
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

/// The endings of the photos cameras and phones write beyond those: webp, heic, heif, avif and
/// the camera RAW endings (dng, cr2, cr3, nef, arw, raf, orf, rw2).
const QStringList &cameraEndings();

/// imageEndings() then cameraEndings(): every ending the lists, drops and the batch take in.
const QStringList &allEndings();

/// True when the lower-cased path ends with one of imageEndings() (no dot is needed before it)
/// or with a dot and one of cameraEndings() (short ones like "dng" end ordinary words).
bool hasImageEnding(const QString &path);

/// True when `name` ends with a dot and one of the endings, letter case ignored, with something
/// before the dot: how a watched folder tells its photos by name.
bool hasImageSuffix(const QString &name);

/// "*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm", for a file dialog's filter.
QString filterPatterns();

/// Every ending of allEndings() as "*.jpeg *.jpg ... *.rw2", for the dialog's second filter.
QString allFilterPatterns();

/// True when a photo of this name is published as JPEG, since its own format cannot be written
/// here: HEIC, HEIF, AVIF and camera RAW, letter case ignored.
bool publishedAsJpeg(const QString &path);

/// Whether a file named `name` is of a kind the photo loader walks to its end (JPEG, PNG, GIF,
/// BMP, by its suffix; Photo::Format::shapeOf): one of those cut short is told from a whole one
/// by its bytes alone.
bool endIsKnown(const QString &name);

/// True when a cutout can be written to `path`: its ending keeps alpha (.png, .tif, .tiff,
/// .webp, letter case ignored).
bool keepsAlpha(const QString &path);

/// The endings keepsAlpha() accepts, for messages: ".png, .tif, .tiff or .webp".
QString alphaEndings();

/// True when Qt has a reader for `format` ("jpeg", "tiff"...), built in or a plugin. Only that
/// format's plugin is asked, and loaded: Qt's list of every format it reads loads every plugin
/// and its libraries (WebP, TIFF, MNG...), milliseconds at each start.
bool qtReads(const QByteArray &format);

/// True when Qt writes `format`, a file suffix ("jpg", "png"...). JPEG is asked of the plugin that
/// reads it, as qtReads() asks; the others of Qt's list of every format it writes.
bool qtWrites(const QByteArray &format);

} // namespace Formats
