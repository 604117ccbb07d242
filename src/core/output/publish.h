// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSet>
#include <QString>

#include "core/files/fileidentity.h"

#include <functional>
#include <memory>
#include <set>

namespace Publish {

/// The image writer for the path's suffix, letter case ignored ("jpeg" for IMG.JPG), or an empty
/// array with `reason` set when the name has no suffix or no writer exists for it.
QByteArray formatFor(const QString &path, QString *reason = nullptr);

/// Why a picture of `size` cannot be written as `format` (a JPEG is at most 65500 pixels a side,
/// a WebP 16383), or an empty string.
QString sizeProblem(const QByteArray &format, QSize size);

/// Encodes `image` as `format` into `device`; quality -1 is the writer's default. JPEG and PNG
/// are encoded on up to `threads` threads (every core for 0). Returns the encoder's reason on
/// failure, an empty string on success. The one place pictures are encoded.
QString encode(
    const QImage &image, const QByteArray &format, int quality, QIODevice *device, int threads = 0);

/// The photos a run reads, which no save may write over. Each is known by its path (resolved
/// through links) and by the file it was when added; a save compares the target with both, and
/// with what each path holds at that moment, right before the picture takes the target's name.
class Inputs
{
public:
    void add(const QString &path);
    bool isEmpty() const { return m_paths.isEmpty(); }

    /// True when the file `name` in the folder `dirFd` (whose resolved path is `dirPath`) is, or
    /// would replace, one of the photos.
    bool guards(int dirFd, const QString &dirPath, const QString &name) const;

private:
    QStringList m_paths;
    QSet<QString> m_resolved;
    std::set<FileIdentity::File> m_ids;
};

/// What the encoded file passes through on its way to the file, which may change it there (the
/// metadata goes in here, apart from the encoders).
class Passage : public QIODevice
{
public:
    /// Writes out what it still holds once the encoder is done: the reason when the file cannot
    /// be made, or empty.
    virtual QString finish() = 0;
};

struct SaveOptions {
    bool replace = true; ///< false: an existing file of the name is kept and the save fails
    int quality = -1; ///< the writer's default
    const Inputs *inputs = nullptr; ///< photos never to be written over
    int threads = 0; ///< for encoding JPEG and PNG; every core for 0
    /// When set, the encoder writes into the passage this gives for the file's device and the
    /// format, instead of into the file.
    std::function<std::unique_ptr<Passage>(QIODevice *file, const QByteArray &format)> through;
};

struct Saved {
    enum Status {
        Written,
        Exists, ///< replace was off and the name was taken
        Refused, ///< the name is an input, a link or a folder
        Failed,
    };
    Status status = Failed;
    QString reason; ///< empty when written
    int error = 0; ///< the system's error number behind a failure, when one was
    bool ok() const { return status == Written; }
};

/// An output folder, opened once. Saves go to names directly inside it and never through a
/// link, wherever the folder's own path leads.
class Folder
{
public:
    explicit Folder(const QString &path);
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString error() const { return m_error; } ///< why the folder could not be opened
    /// True while `path` still names this folder: it was not deleted, moved away or replaced.
    bool isAt(const QString &path) const;

    /// Writes `image` as the file `name` in the format of its suffix: to a new temporary file
    /// beside it that is synced to disk and only then takes the name, so the name holds either
    /// the older file untouched or the whole new picture, and the folder is synced after. Safe
    /// to call from several threads at once.
    Saved save(const QImage &image, const QString &name, const SaveOptions &options = {}) const;

    /// Writes the file's bytes in the image format `format` to `device`, or says why not.
    using Writer = std::function<QString(const QByteArray &format, QIODevice *device)>;
    /// save() with the bytes coming from `write` instead of an encoded picture: the same checks,
    /// the same temporary file, sync and rename.
    Saved save(const Writer &write, const QString &name, const SaveOptions &options = {}) const;

    /// The folder `relative` ("class4/pupils": names, no "..") inside this one, opened through
    /// it and each part made when missing, never through a link; null with `why` set when it
    /// cannot be.
    std::shared_ptr<const Folder> subfolder(const QString &relative, QString *why) const;

    /// Removes the temporary files that saves killed midway left in the folder: regular files
    /// of the name save() gives them that no process holds. A save holds an flock on its
    /// temporary file until it has its name, so only one whose writer is gone can be locked
    /// here. Links, folders and other files are never opened. Returns how many were removed.
    int removeStaleTemps() const;

private:
    Folder() = default;
    int m_fd = -1;
    QString m_path; ///< resolved
    QString m_error;
};

/// Folder(parent of `path`).save(image, file name of `path`): every save answers with Saved.
Saved saveFile(const QImage &image, const QString &path, const SaveOptions &options = {});

/// saveFile()'s reason alone: empty on success. A shorthand kept for the tests that call it.
QString save(const QImage &image, const QString &path, const SaveOptions &options = {});

/// Folder(`path`).removeStaleTemps(); nothing when `path` is empty or not a folder.
int removeStaleTemps(const QString &path);

/// Where tests make faults the machine will not: after `bytes` bytes have been written, or at
/// the file's sync, the call fails with `error`. 0 turns a fault off. Test programs only (seams.h).
namespace Faults {
void failWritesAfter(qint64 bytes, int error);
void failSync(int error);
} // namespace Faults

} // namespace Publish
