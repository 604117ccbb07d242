// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>

class QIODevice;

/// PNG for 32-bit pictures, filtered and deflated in pieces of rows on several threads at once.
/// Every row has the Up filter and each piece is deflated at zlib's fastest level by itself,
/// ending on a byte boundary (a sync flush) but the last; the pieces' Adler-32 sums are combined
/// into the stream's, so the pieces join into one zlib stream, each in an IDAT chunk of its own
/// (the last with the sum at its end). The chunks around the pixels (header, colour space,
/// resolution, texts) are those Qt's writer gives the picture, so any PNG reader reads the same
/// picture as from Qt's file. The bytes depend on the picture alone, never on the number of
/// threads.
namespace PngWriter {

/// Writes `image` to `device` on up to `threads` threads (every core for 0). False with
/// `handled` set when it failed (then `reason` says why: the device's error, or "not enough
/// memory"); false without when the picture is left to Qt's writer (formats other than RGB32 and
/// ARGB32), which is known before anything is written.
bool write(const QImage &image, QIODevice *device, int threads, bool *handled, QString *reason);

/// write() into memory: the file's bytes, empty when the picture is left to Qt or memory ran out.
QByteArray encode(const QImage &image, int threads = 0);

} // namespace PngWriter
