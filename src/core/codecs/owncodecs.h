// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/codecresult.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>

/// The photos read through their own libraries rather than a Qt image plugin: HEIF and AVIF
/// (libheif), camera RAW (LibRaw). The photo loader asks here first, with the format its sniffing
/// found, and keeps every check of its own around what is decoded here.
namespace Photo::Own {

/// "heif" or "raw" when `bytes` (the whole file, or a map of it) go to a decoder here, from the
/// format the first bytes were taken for; an empty array otherwise. A TIFF that names a camera is
/// asked of LibRaw, since most RAW files begin as TIFF files do; without the RAW module it is
/// taken for a RAW, to be refused as one rather than shown as the preview it may begin with.
QByteArray kindOf(const QByteArray &sniffed, const QByteArray &bytes);

/// kindOf() for an open file, reading only its header.
QByteArray kindOf(const QByteArray &sniffed, QIODevice &file);

/// The upright size from the file's header alone, reading nothing else of it; invalid when it
/// cannot be read. A file cut meanwhile gives short reads, never a fault.
QSize uprightSize(const QByteArray &kind, QIODevice &file);

/// The memory decode() needs at its peak for the file, its bytes included; 0 when the header
/// cannot be read. A valid `thumbnail` counts a thumbnail's decode (a RAW's embedded preview).
qint64 memoryNeeded(const QByteArray &kind, QIODevice &file, QSize thumbnail = QSize());

/// An icon of at least `thumbnail` from a camera RAW's embedded preview, reading only the file's
/// header and the preview; not Ok (for the caller to read the whole file) when `sniffed` is no
/// RAW, there is no preview or it cannot be read.
Codec::Decoded rawIcon(
    const QByteArray &sniffed, QIODevice &file, QSize thumbnail, qint64 maxPixels, QSize *fullSize);

/// The whole photo or, with a valid `thumbnail`, a picture at least that large where the file
/// holds one (HEIF's thumbnail, a RAW's embedded preview), else the whole photo. `fullSize` gets
/// the whole photo's upright size.
Codec::Decoded decode(const QByteArray &kind, const QByteArray &bytes, QSize thumbnail, qint64 maxPixels,
    QSize *fullSize = nullptr);

} // namespace Photo::Own
