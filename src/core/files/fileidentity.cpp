// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/fileidentity.h"

#include "core/files/filenames.h"

FileIdentity FileIdentity::of(const struct stat &st)
{
    return { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim };
}

std::optional<FileIdentity> FileIdentity::of(const QString &path)
{
    struct stat st {
    };
    if (::stat(FileNames::encode(path).constData(), &st) != 0)
        return std::nullopt;
    return of(st);
}

bool FileIdentity::operator==(const FileIdentity &o) const
{
    return sameFile(o) && size == o.size && modified.tv_sec == o.modified.tv_sec
        && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
        && changed.tv_nsec == o.changed.tv_nsec;
}

QString FileIdentity::text() const
{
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
    const std::optional<FileIdentity> ia = FileIdentity::of(a), ib = FileIdentity::of(b);
    return ia && ib && ia->sameFile(*ib);
}
