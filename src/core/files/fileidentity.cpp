// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/fileidentity.h"

#include "core/files/filenames.h"

#include <fcntl.h>

// Fills a stat record from a path, or from a name relative to an open folder, and hands both to
// the header's of(const struct stat &), so identities from either route compare alike; whatever
// makes stat fail, not only a missing file, gives an empty result.
std::optional<FileIdentity> FileIdentity::of(const QString &path)
{
    struct stat st {
    };
    if (::stat(FileNames::encode(path).constData(), &st) != 0)
        return std::nullopt;
    return of(st);
}

std::optional<FileIdentity> FileIdentity::in(int dirFd, const QString &name)
{
    struct stat st {
    };
    if (::fstatat(dirFd, FileNames::encode(name).constData(), &st, 0) != 0)
        return std::nullopt;
    return of(st);
}

QString FileIdentity::text() const
{
    // The file's type is left out, as it is from operator==.
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(device)
        .arg(inode)
        .arg(qint64(size))
        .arg(qint64(modified.tv_sec))
        .arg(qint64(modified.tv_nsec))
        .arg(qint64(changed.tv_sec))
        .arg(qint64(changed.tv_nsec));
}

bool isSameFile(const QString &a, const QString &b)
{
    // Both paths must resolve: two missing files are not the same file, even when the paths are
    // spelled alike.
    const std::optional<FileIdentity> ia = FileIdentity::of(a), ib = FileIdentity::of(b);
    return ia && ib && ia->sameFile(*ib);
}
