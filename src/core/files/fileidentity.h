// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

/// Which file a path names (device and inode) and the state it is in (size, modification and
/// change times): the one way the watch, the batch, the photo reader and publishing tell files
/// and their changes apart.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    /// The file alone, without its state: for sets of files.
    using File = std::pair<dev_t, ino_t>;
    File file() const { return { device, inode }; }

    static FileIdentity of(const struct stat &st);
    /// The file `path` leads to (links followed); empty when there is none.
    static std::optional<FileIdentity> of(const QString &path);

    /// The same file, whatever has changed in it.
    bool sameFile(const FileIdentity &o) const { return device == o.device && inode == o.inode; }
    /// The same file in the same state.
    bool operator==(const FileIdentity &o) const;
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }

    /// The identity as text, equal exactly when the identities are.
    QString text() const;
};

/// True when both paths lead to one existing file (links and hard links included).
bool isSameFile(const QString &a, const QString &b);
