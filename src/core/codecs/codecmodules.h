// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/codecresult.h"
#include "core/codecs/rawcodec.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QString>

/// The decoders built on libraries of their own, HEIF/AVIF (libheif, with its HEVC and AV1
/// decoders) and camera RAW (LibRaw), are modules of their own, loaded at the first photo that
/// needs one: linked into the programs, those libraries cost every start milliseconds of loading
/// and initialising, a JPEG run included. heifcodec.h and rawcodec.h stay the interface; their
/// functions call through the tables below.
///
/// The modules lie in the folder the install gives them beside the programs (lib/vellumo next to
/// bin), found from the running program's own place; a program run from the build tree takes the
/// build tree's modules.
namespace CodecModules {

/// Changed with either table, so a module of another build is refused instead of called wrongly.
constexpr int Version = 3;

/// How long the RAW module waits for its helper program before ending it: `baseMs` for any ask,
/// `perMegapixelMs` more for each megapixel of a development; and the descriptor that becomes
/// readable when the program is stopping, which ends the wait at once (-1: none).
struct HelperWait {
    qint64 baseMs = 0;
    qint64 perMegapixelMs = 0;
    int stopFd = -1;
};

struct Heif {
    QSize (*uprightSizeOfBytes)(const QByteArray &bytes);
    QSize (*uprightSizeOfFile)(QIODevice &file);
    Codec::Decoded (*decode)(const QByteArray &bytes, qint64 maxPixels, int threads);
    Codec::Decoded (*decodeThumbnail)(
        const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize);
};

struct Raw {
    bool (*isRaw)(const QByteArray &bytes, const HelperWait &wait);
    RawCodec::Header (*headerOfBytes)(const QByteArray &bytes, const HelperWait &wait);
    RawCodec::Header (*headerOfFile)(QIODevice &file, const HelperWait &wait);
    Codec::Decoded (*develop)(const QByteArray &bytes, qint64 maxPixels, const HelperWait &wait);
    Codec::Decoded (*previewOfBytes)(
        const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize, const HelperWait &wait);
    Codec::Decoded (*previewOfFile)(
        QIODevice &file, QSize atLeast, qint64 maxPixels, QSize *fullSize, const HelperWait &wait);
};

/// The module's entry points, by these names: their table when built with `version`, else null.
/// The RAW module also gives none without the program it runs LibRaw in (rawhelper.h), and
/// says why in `problem`.
using HeifEntry = const Heif *(*)(int version);
using RawEntry = const Raw *(*)(int version, QString *problem);

/// The HEIF module's table, loaded at the first call; null when it cannot be loaded, and
/// `reason` (when given) says so in the loader's words.
const Heif *heif(QString *reason = nullptr);
/// The same for the RAW module.
const Raw *raw(QString *reason = nullptr);

/// The folder the modules are loaded from by this program.
QString folder();

} // namespace CodecModules
