// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// File names as the file system holds them: bytes, most often but not always UTF-8. Qt decodes
/// names with the locale's codec, which turns each byte that is not UTF-8 into U+FFFD, so a name
/// like "caf\xe9.jpg" (Latin-1) no longer leads back to its file. These keep every name whole.
namespace FileNames {

/// `bytes` as a string that encode() turns back into the very same bytes: valid UTF-8 as it is,
/// each other byte as the lone surrogate U+DC80 + byte (Python's "surrogateescape").
QString decode(const QByteArray &bytes);

/// The bytes of a name decode() gave, or of any other string as UTF-8.
QByteArray encode(const QString &name);

/// `text` for a message: each byte of a name that was not UTF-8 as \xNN ("caf\xe9.jpg").
QString printable(const QString &text);

/// A name for a line of its own: printable(), and the control characters a name may hold (a
/// newline, a tab) as \xNN too, so the name cannot break the line it is named in.
QString shownName(const QString &name);

/// `path` made absolute against the working folder and cleaned (QDir::cleanPath), without
/// asking the file system about it. QFileInfo::absolutePath() decodes the working folder with
/// the locale's codec, so a relative path in a folder named "caf\xe9" would lead elsewhere.
QString absolute(const QString &path);

/// The absolute path of the folder `path` is in: absolute(path) without its last part.
QString folderOf(const QString &path);

/// realpath(3) of `path`, decoded; empty when it does not resolve.
QString canonical(const QString &path);

/// True when `path` leads to something (links followed).
bool exists(const QString &path);

/// True when `path` leads to a folder (links followed).
bool isFolder(const QString &path);

/// The names in the folder `path` of everything but folders, hidden names included; a link is
/// judged by what it leads to. `ok` is set false when the folder cannot be read.
QStringList list(const QString &path, bool *ok = nullptr);

} // namespace FileNames
