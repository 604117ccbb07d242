// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/codecresult.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>

/// Camera RAW (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2...) through LibRaw.
///
/// LibRaw is reached through a module of its own, loaded at the first call that needs it (see
/// codecmodules.h), and runs in a process of its own (rawhelper.h), so a file it crashes on
/// fails alone. Without the module the headers read as unreadable and the decodes are Unavailable,
/// with the loader's reason. Each wait on that process is bounded (Seams::HelperDeadline: 30 s,
/// and 2 s more a megapixel for a development) and ends at once when the program is stopping
/// (Stopping); the photo then fails, Failed, with the reason.
///
/// The development is a sound default for keying, the same for every frame of a shoot: the
/// camera's white balance, AHD demosaicing, the exposure as shot (no automatic brightening, so
/// frames keyed together stay alike), full sensor size, 8 bits a channel, sRGB with its own
/// tone curve. LibRaw spreads the demosaicing over every core (OpenMP).
namespace RawCodec {

/// False when the RAW module cannot be loaded: RAW files cannot be told from TIFF photos, nor read.
bool available();

/// True when LibRaw takes the file for a camera's raw data. Many RAW files start as TIFF files
/// do; a plain TIFF photo (RGB, no camera raw data) is not one.
bool isRaw(const QByteArray &bytes);

/// True when the first bytes can only be a RAW file (a signature no other format shares).
bool sniff(const QByteArray &head);

/// True when a TIFF file's first directory names a camera (Make) or a DNG version: only those are
/// asked of LibRaw, so a TIFF photo from a scanner or an editor never meets LibRaw's parser
/// (LibRaw 0.20 crashes on some crafted TIFF directories; fuzz_raw found one).
bool namesCamera(QIODevice &file);

struct Header {
    QSize size; ///< the developed picture's upright size; invalid when unreadable
    QSize preview; ///< the embedded preview's stored size; invalid when there is none
    qint64 previewBytes = 0; ///< the length of the preview's JPEG in the file
    qint64 sensorPixels = 0; ///< the raw data's own pixels, masked borders included
    /// LibRaw could not say (it crashed on the file, or could not be started): a camera's file
    /// still, whose decode gives the reason.
    bool readerFailed = false;
};

/// What the file's header says, decoding nothing.
Header header(const QByteArray &bytes);
/// The same from a file, reading only what LibRaw needs of it; a file cut or changed meanwhile
/// gives short reads, never a fault. Also the way to ask isRaw() of a file.
Header header(QIODevice &file);

/// The memory develop() needs at its peak besides the file's bytes, for `header`.
qint64 memoryNeeded(const Header &header);

/// Develops the whole photo (see above), refused before unpacking when above `maxPixels`.
Codec::Decoded develop(const QByteArray &bytes, qint64 maxPixels);

/// The camera's embedded preview, upright, decoded no smaller than `atLeast` where it is that
/// large: what icons and the quick picture at a click show, at a fraction of a development's
/// cost. `fullSize` gets the developed picture's upright size. A null image when there is none.
Codec::Decoded preview(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize);
/// The same from a file, reading only its header and the preview: an icon of a 50 MB RAW
/// costs what the icon of its JPEG preview does.
Codec::Decoded preview(QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize);

namespace Testing {
/// The helper's deadline (Seams::HelperDeadline), shortened so a test need not wait it out.
/// Test programs only (seams.h).
void setHelperDeadline(qint64 baseMs, qint64 perMegapixelMs);
} // namespace Testing

} // namespace RawCodec
