// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

/// What the file system says of a photo file, and reading it whole through one descriptor.
namespace Photo::File {

/// Opens `file` on `path` for reading, or returns why not (a folder, a fifo, an empty or
/// oversized file...), judged by the descriptor opened, not by an earlier look at the path.
QString openPhoto(const QString &path, QFile &file);

struct Bytes {
    QByteArray bytes;
    QString identity; ///< of the file the bytes came from
    QString reason; ///< why it could not be read; empty when read
};

/// The whole file through one descriptor: the structure check and the decoder then see the very
/// same bytes, so a file cut short or rewritten meanwhile cannot be checked whole and decoded
/// cut. A file that changes while it is read is read again. When the file opened still has the
/// identity `unchanged`, nothing is read and only the identity is given. `vetHead` looks at the
/// opened file first (its first bytes, its header) and may refuse it with a reason, so a file
/// that is plainly no photo is never read whole.
Bytes read(const QString &path, const QString &unchanged = QString(),
    const std::function<QString(QFile &)> &vetHead = {});

/// The identity read() would give for the file at `path` now, without reading it (device,
/// inode, size, modification and change times); empty when it cannot be opened as a photo.
QString identity(const QString &path);

} // namespace Photo::File
