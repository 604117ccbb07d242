// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

/// Which file a path names (device and inode) and the state it is in (size, modification and
/// change times): the one way the watch, the batch, the photo reader, publishing and the RAW
/// module tell files and their changes apart. (The module links none of the core: what it uses
/// is written here.)
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};
    mode_t type = 0; ///< the file's type (S_IFMT of its mode); never compared: a new type is a new file

    /// The file alone, without its state: for sets of files.
    using File = std::pair<dev_t, ino_t>;
    File file() const { return { device, inode }; }

    static FileIdentity of(const struct stat &st)
    {
        return { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, mode_t(st.st_mode & S_IFMT) };
    }
    /// The file `path` leads to (links followed); empty when there is none.
    static std::optional<FileIdentity> of(const QString &path);
    /// The file `name` in the folder open as `dirFd` (links followed), wherever the folder's path
    /// leads now; empty when there is none.
    static std::optional<FileIdentity> in(int dirFd, const QString &name);

    /// The same file, whatever has changed in it.
    bool sameFile(const FileIdentity &o) const { return device == o.device && inode == o.inode; }
    /// The same file in the same state.
    bool operator==(const FileIdentity &o) const
    {
        return sameFile(o) && size == o.size && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
            && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }

    /// The identity as text, equal exactly when the identities are.
    QString text() const;
};

/// True when both paths lead to one existing file (links and hard links included).
bool isSameFile(const QString &a, const QString &b);
