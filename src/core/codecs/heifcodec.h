// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/codecresult.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>

/// HEIC, HEIF and AVIF through libheif: the photos phones write. The picture comes out upright
/// (the file's own rotation and mirror applied; its EXIF orientation is only a copy of those),
/// with the embedded colour profile attached.
///
/// libheif is reached through a module of its own, loaded at the first call that needs it (see
/// codecmodules.h). Without it the sizes are invalid and the decodes are Unavailable, with the
/// loader's reason.
namespace HeifCodec {

/// True when the first bytes are an ISO media file of a HEIF or AVIF still picture.
bool sniff(const QByteArray &head);

/// The primary picture's upright size from the file's boxes, decoding nothing; an invalid size
/// when they cannot be read.
QSize uprightSize(const QByteArray &bytes);
/// The same from a file, reading only the boxes that describe the picture; a file cut or
/// changed meanwhile gives short reads, never a fault.
QSize uprightSize(QIODevice &file);

/// The memory decode() needs at its peak besides the file's bytes, for a picture of `pixels`.
qint64 memoryNeeded(qint64 pixels);

/// The whole primary picture, refused before decoding when above `maxPixels`. `threads` bounds
/// the tiles decoded at once (phones write a grid of tiles); 0 means every core.
Codec::Decoded decode(const QByteArray &bytes, qint64 maxPixels, int threads = 0);

/// A small picture for an icon: the file's own thumbnail when it is at least `atLeast`
/// (upright), else the whole picture. `fullSize` gets the primary picture's upright size.
Codec::Decoded decodeThumbnail(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize);

} // namespace HeifCodec
