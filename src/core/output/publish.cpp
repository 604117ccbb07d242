// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/output/publish.h"

#include "core/base/memorybudget.h"
#include "core/base/pixels.h"
#include "core/base/seams.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/pngwriter.h"
#include "core/files/filenames.h"
#include "core/files/formats.h"
#include "core/files/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImageWriter>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Publish {
namespace {

QString errorText(int error)
{
    return qt_error_string(error);
}

// Writes straight to a descriptor of our own: every write is checked and its errno kept, where
// QSaveFile (Qt 6.4) would still commit after a buffered write failed with a full disk.
class FdWriter : public QIODevice
{
public:
    explicit FdWriter(int fd)
        : m_fd(fd)
    {
        m_buffer.reserve(Chunk);
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    /// Writes what is still buffered; the first error seen, or 0.
    int finish()
    {
        drain();
        return m_error;
    }
    int error() const { return m_error; }

    // TIFF goes back to fill in offsets once the data is out.
    bool seek(qint64 pos) override
    {
        if (m_error || !drain())
            return QIODevice::seek(pos); // see writeData()
        if (::lseek(m_fd, pos, SEEK_SET) < 0) {
            m_error = errno;
            return false;
        }
        return QIODevice::seek(pos);
    }

    qint64 size() const override
    {
        struct stat st {
        };
        return ::fstat(m_fd, &st) == 0 ? std::max<qint64>(st.st_size, m_end) : m_end;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    // Once a write has failed the rest is taken and dropped: the encoder goes on to its end
    // without a line of its own (libpng's "Write Error", libtiff's "TIFFAppendToStrip"), and the
    // save names the true reason, which finish() gives.
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_error)
            return size;
        m_end = std::max(m_end, pos() + size);
        // A file encoded ahead into memory comes in one piece: it is not copied again.
        if (size >= Chunk) {
            drain();
            put(data, size);
            return size;
        }
        m_buffer.append(data, size);
        if (m_buffer.size() >= Chunk)
            drain();
        return size;
    }

private:
    static constexpr qsizetype Chunk = 1 << 18;
    static constexpr qint64 Slice = qint64(1) << 22;

    bool drain()
    {
        const bool ok = put(m_buffer.constData(), m_buffer.size());
        m_buffer.resize(0); // keeps its capacity
        return ok;
    }

    bool put(const char *at, qint64 left)
    {
        while (left > 0 && !m_error) {
            // In slices, each sent to the disk before the next is copied in.
            qint64 size = std::min(left, Slice);
            const Seams::WriteFault fault = Seams::writeFault();
            if (fault.error != 0) {
                const qint64 limit = fault.after;
                if (m_written >= limit) {
                    m_error = fault.error;
                    break;
                }
                size = std::min(size, limit - m_written);
            }
            const ssize_t n = ::write(m_fd, at, size_t(size));
            if (n < 0) {
                if (errno != EINTR)
                    m_error = errno;
                continue;
            }
            if (n == 0) {
                m_error = EIO;
                break;
            }
            at += n;
            left -= n;
            m_written += n;
            if (left > 0)
                ::sync_file_range(m_fd, m_written - n, n, SYNC_FILE_RANGE_WRITE);
        }
        // The disk starts on what is written while the rest is encoded, so the sync at the end
        // waits for little more than the last piece. Where the file system cannot, the sync
        // does it all.
        if (m_error == 0)
            ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return m_error == 0;
    }

    const int m_fd;
    QByteArray m_buffer;
    qint64 m_written = 0;
    qint64 m_end = 0; ///< the furthest byte written, buffered or not
    int m_error = 0;
};

Saved written()
{
    return { Saved::Written, QString() };
}

Saved failed(const QString &reason, int error = 0)
{
    return { Saved::Failed, reason, error };
}

Saved failedWith(int error)
{
    return failed(errorText(error), error);
}

Saved refused(const QString &reason)
{
    return { Saved::Refused, reason };
}

const char TempPrefix[] = ".vellumo-";
const char TempSuffix[] = ".tmp";

QByteArray temporaryName()
{
    return TempPrefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + TempSuffix;
}

// Only names temporaryName() gives: the prefix, a number in base 36, the suffix.
bool isTemporaryName(const char *name)
{
    const size_t prefix = sizeof TempPrefix - 1, suffix = sizeof TempSuffix - 1;
    const size_t size = std::strlen(name);
    if (size <= prefix + suffix || size > prefix + suffix + 13 || std::strncmp(name, TempPrefix, prefix) != 0
        || std::strcmp(name + size - suffix, TempSuffix) != 0)
        return false;
    for (size_t i = prefix; i < size - suffix; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z')))
            return false;
    return true;
}

bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Waits for the lock through signals. Where the file system has no locks (some network and FUSE
// ones) the save goes on without: removeStaleTemps() cannot lock there either, so removes nothing.
void lockExclusive(int fd)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Takes `to` only where no file has it: the check before keying is long past, and another run
// may have written the name meanwhile.
int renameNoReplace(int dirFd, const char *from, const char *to)
{
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag still make a new link atomically, failing on a taken name.
    if (::linkat(dirFd, from, dirFd, to, 0) != 0)
        return errno;
    ::unlinkat(dirFd, from, 0);
    return 0;
}

} // namespace

QByteArray formatFor(const QString &path, QString *reason)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("the name has no suffix to tell the image format");
        return QByteArray();
    }
    QByteArray format = suffix.toLatin1();
    if (!Formats::qtWrites(format)) {
        // A writer's plugin also fails to load where memory has run out.
        constexpr qint64 PluginBytes = qint64(32) << 20;
        if (reason)
            *reason = MemoryBudget::couldTake(PluginBytes)
                ? QStringLiteral("there is no image writer for .%1 files").arg(suffix)
                : Messages::notEnoughMemory();
        return QByteArray();
    }
    return format;
}

namespace {

bool isTiff(const QByteArray &format)
{
    return format == "tif" || format == "tiff";
}

// Qt's TIFF and WebP writers first convert the picture to the layout they write, a large one on
// Qt's thread pool, which never starts under a task or address-space limit and then waits for
// ever (see Pixels). Handed that layout, they convert nothing and write the same bytes. Null
// when memory runs out.
QImage inWrittenLayout(const QImage &image, const QByteArray &format)
{
    const QImage::Format was = image.format();
    if ((!isTiff(format) && format != "webp")
        || (was != QImage::Format_RGB32 && was != QImage::Format_ARGB32
            && was != QImage::Format_ARGB32_Premultiplied))
        return image;
    // WebP takes straight alpha; TIFF keeps premultiplied alpha as it is given.
    const QImage::Format layout = !image.hasAlphaChannel() ? QImage::Format_RGB888
        : format == "webp" || was == QImage::Format_ARGB32 ? QImage::Format_RGBA8888
                                                           : QImage::Format_RGBA8888_Premultiplied;
    return Pixels::converted(image, layout);
}

// Qt's TIFF writer copies the picture out in pieces of up to 16 MB, and when a copy cannot be
// had it tries the same piece again for ever. Whether the pieces (and libtiff's strip beside
// them) can be had is looked at first, and one TIFF is written at a time, so two cannot take
// each other's room.
bool roomForTiffWriter(const QImage &image)
{
    constexpr qint64 Piece = qint64(16) << 20, Strip = qint64(4) << 20;
    return MemoryBudget::couldTake(2 * std::min(Piece, image.sizeInBytes()) + Strip);
}

std::mutex g_tiffWriting;

} // namespace

QString sizeProblem(const QByteArray &format, QSize size)
{
    // libjpeg's JPEG_MAX_DIMENSION, and the 14 bits a WebP header gives each side.
    const int most = format == "jpg" || format == "jpeg" ? 65500 : format == "webp" ? 16383 : 0;
    if (most == 0 || (size.width() <= most && size.height() <= most))
        return QString();
    return QStringLiteral("%1 pictures are at most %2 pixels a side, and this one would be %3 × %4")
        .arg(format == "webp" ? QStringLiteral("WebP") : QStringLiteral("JPEG"))
        .arg(most)
        .arg(size.width())
        .arg(size.height());
}

QString encode(const QImage &picture, const QByteArray &format, int quality, QIODevice *device, int threads)
{
    QString tooLarge = sizeProblem(format, picture.size());
    if (!tooLarge.isEmpty())
        return tooLarge;
    const QImage image = inWrittenLayout(picture, format);
    if (image.isNull())
        return picture.isNull() ? QStringLiteral("there is no picture to save") : Messages::notEnoughMemory();
    std::unique_lock<std::mutex> oneTiff(g_tiffWriting, std::defer_lock);
    if (isTiff(format)) {
        oneTiff.lock();
        if (!roomForTiffWriter(image))
            return Messages::notEnoughMemory();
    }
    if (format == "jpg" || format == "jpeg") {
        // Qt's pixels in a fraction of the time, on every core.
        bool handled = false;
        QString reason;
        if (JpegCodec::write(image, quality, device, threads, &handled, &reason))
            return QString();
        if (handled)
            return reason;
    }
    if (format == "png") {
        // Every core deflates a piece of the rows; any reader reads Qt's picture.
        bool handled = false;
        QString reason;
        if (PngWriter::write(image, device, threads, &handled, &reason))
            return QString();
        if (handled)
            return reason;
    }
    if (isTiff(format))
        LibraryMessages::routeTiff();
    QImageWriter writer(device, format);
    // Only the lossy writers take a quality; PNG's writer would read it as a compression level.
    const bool lossy = format == "jpg" || format == "jpeg" || format == "webp";
    writer.setQuality(lossy ? quality : -1);
    if (writer.write(image))
        return QString();
    if (writer.error() != QImageWriter::UnknownError)
        return writer.errorString();
    // libwebp short of memory says no more than that it failed; it works in several copies of
    // the picture's size.
    return MemoryBudget::couldTake(image.sizeInBytes() * 4)
        ? QStringLiteral("the picture could not be encoded")
        : Messages::notEnoughMemory();
}

// ---- inputs --------------------------------------------------------------------------------

void Inputs::add(const QString &path)
{
    const QFileInfo info(path);
    m_paths << FileNames::absolute(path);
    // The name as it lies in its resolved folder, and where a link at it leads.
    const QString folder = FileNames::canonical(FileNames::folderOf(path));
    if (!folder.isEmpty())
        m_resolved.insert(folder + QLatin1Char('/') + info.fileName());
    const QString resolved = FileNames::canonical(path);
    if (!resolved.isEmpty())
        m_resolved.insert(resolved);
    if (const std::optional<FileIdentity> id = FileIdentity::of(path))
        m_ids.insert(id->file());
}

bool Inputs::guards(int dirFd, const QString &dirPath, const QString &name) const
{
    // By path: an input replaced by a new file since it was added is still the user's photo.
    if (m_resolved.contains(dirPath + QLatin1Char('/') + name))
        return true;
    struct stat target {
    };
    if (::fstatat(dirFd, FileNames::encode(name).constData(), &target, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const FileIdentity held = FileIdentity::of(target);
    if (m_ids.count(held.file()))
        return true;
    // A file with one name is only reached through that name, which the paths have covered.
    if (target.st_nlink < 2)
        return false;
    for (const QString &path : m_paths) {
        const std::optional<FileIdentity> now = FileIdentity::of(path);
        if (now && now->sameFile(held))
            return true;
    }
    return false;
}

// ---- saving --------------------------------------------------------------------------------

Folder::Folder(const QString &path)
{
    // The folder's own path may lead through links (a Documents folder kept on another disk);
    // the names inside it are never followed.
    m_fd = ::open(FileNames::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno == ENOENT
            ? Messages::noFolder(path)
            : QStringLiteral("cannot open the folder %1: %2").arg(path, errorText(errno));
        return;
    }
    m_path = FileNames::canonical(path);
}

bool Folder::isAt(const QString &path) const
{
    struct stat own = {}, named = {};
    // A deleted folder keeps its number while it is held open, and a new one may get it.
    return m_fd >= 0 && ::fstat(m_fd, &own) == 0 && own.st_nlink > 0
        && ::stat(QFile::encodeName(path).constData(), &named) == 0 && named.st_dev == own.st_dev
        && named.st_ino == own.st_ino;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Saved Folder::save(const QImage &image, const QString &name, const SaveOptions &options) const
{
    if (image.isNull())
        return failed(isOpen() ? QStringLiteral("there is no picture to save") : m_error);
    return save(
        [&](const QByteArray &format, QIODevice *device) {
            return encode(image, format, options.quality, device, options.threads);
        },
        name, options);
}

Saved Folder::save(const Writer &write, const QString &name, const SaveOptions &options) const
{
    if (!isOpen())
        return failed(m_error);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return failed(QStringLiteral("it is not a file name"));
    QString reason;
    const QByteArray format = formatFor(name, &reason);
    if (format.isEmpty()) // a writer's plugin that could not load for want of memory may on a retry
        return failed(reason, reason == Messages::notEnoughMemory() ? ENOMEM : 0);
    const QByteArray native = FileNames::encode(name);

    // What the name holds now: asked before the work, and again right before the rename.
    mode_t keepMode = 0;
    bool exists = false;
    const auto check = [&]() -> Saved {
        struct stat st {
        };
        exists = false;
        if (::fstatat(m_fd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return failedWith(errno);
        } else if (S_ISLNK(st.st_mode)) {
            return refused(
                QStringLiteral("it is a link, and links in the output folder are never written through"));
        } else if (S_ISDIR(st.st_mode)) {
            return refused(Messages::isAFolder());
        } else if (!S_ISREG(st.st_mode)) {
            return refused(QStringLiteral("it is not a regular file"));
        } else {
            exists = true;
            keepMode = st.st_mode & 07777;
        }
        if (options.inputs && options.inputs->guards(m_fd, m_path, name))
            return refused(Messages::isAnInputPhoto());
        if (exists && !options.replace)
            return { Saved::Exists, QStringLiteral("it already exists") };
        return written();
    };
    Saved state = check();
    if (!state.ok())
        return state;

    QByteArray temporary;
    int fd = -1;
    // Locked from right after it is made until it has its name (a second descriptor keeps the
    // lock past the checked close below), so another run's removeStaleTemps() leaves it alone.
    // One that got in between the making and the lock has removed it: a new one is made.
    Descriptor lock;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName();
        fd = ::openat(
            m_fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST)
                break;
            continue;
        }
        struct stat made {
        }, named {};
        lockExclusive(fd);
        if (::fstat(fd, &made) != 0) {
            const int error = errno;
            ::unlinkat(m_fd, temporary.constData(), 0);
            ::close(fd);
            return failedWith(error);
        }
        if (::fstatat(m_fd, temporary.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || !sameInode(made, named)) {
            ::close(fd);
            fd = -1;
            errno = EEXIST;
        }
    }
    if (fd < 0)
        return failedWith(errno);
    lock.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock.fd < 0) {
        const int error = errno;
        ::unlinkat(m_fd, temporary.constData(), 0);
        ::close(fd);
        return failedWith(error);
    }
    if (exists)
        ::fchmod(fd, keepMode); // a replaced picture keeps who may read it

    int error = 0;
    // The writer's own buffer may be the allocation memory runs out at.
    try {
        FdWriter device(fd);
        LibraryMessages messages;
        try {
            if (options.through) {
                const std::unique_ptr<Passage> passage = options.through(&device, format);
                reason = write(format, passage.get());
                if (reason.isEmpty())
                    reason = passage->finish();
            } else {
                reason = write(format, &device);
            }
        } catch (const std::bad_alloc &) {
            reason = Messages::notEnoughMemory();
        }
        error = device.finish();
        if (error == 0 && !reason.isEmpty() && messages.mentionMemory())
            reason = Messages::notEnoughMemory();
    } catch (const std::bad_alloc &) {
        reason = Messages::notEnoughMemory();
    }
    if (error == 0 && reason.isEmpty()) {
        error = Seams::syncFault();
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0 && reason.isEmpty())
        error = errno;
    if (error != 0)
        reason = errorText(error);
    if (reason.isEmpty()) {
        state = check();
        if (!state.ok()) {
            ::unlinkat(m_fd, temporary.constData(), 0);
            return state;
        }
        if (options.replace) {
            if (::renameat(m_fd, temporary.constData(), m_fd, native.constData()) != 0)
                error = errno;
        } else {
            error = renameNoReplace(m_fd, temporary.constData(), native.constData());
            if (error == EEXIST) {
                ::unlinkat(m_fd, temporary.constData(), 0);
                return { Saved::Exists, QStringLiteral("it already exists") };
            }
        }
        if (error != 0)
            reason = errorText(error);
    }
    if (!reason.isEmpty()) {
        ::unlinkat(m_fd, temporary.constData(), 0);
        return failed(reason, error != 0 ? error : reason == Messages::notEnoughMemory() ? ENOMEM : 0);
    }
    // The new name lives in the folder; until the folder is synced a power cut may forget it.
    if (::fsync(m_fd) != 0 && errno != EINVAL) {
        const int error = errno;
        return failed(
            QStringLiteral("the picture was written but not safely stored: %1").arg(errorText(error)), error);
    }
    return written();
}

std::shared_ptr<const Folder> Folder::subfolder(const QString &relative, QString *why) const
{
    if (!isOpen()) {
        *why = m_error;
        return nullptr;
    }
    std::shared_ptr<Folder> folder(new Folder);
    folder->m_fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    folder->m_path = m_path;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            *why = QStringLiteral("%1 is not a folder inside the output folder").arg(relative);
            return nullptr;
        }
        const QByteArray name = FileNames::encode(part);
        if (::mkdirat(folder->m_fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot make the folder %1: %2").arg(relative, errorText(errno));
            return nullptr;
        }
        const int fd
            = ::openat(folder->m_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            struct stat st {
            };
            *why = ::fstatat(folder->m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISLNK(st.st_mode)
                ? QStringLiteral("%1 is a link, and links in the output folder are never followed")
                      .arg(relative)
                : QStringLiteral("cannot open the folder %1: %2").arg(relative, errorText(error));
            return nullptr;
        }
        ::close(folder->m_fd);
        folder->m_fd = fd;
        folder->m_path += QLatin1Char('/') + part;
    }
    return folder;
}

int Folder::removeStaleTemps() const
{
    if (!isOpen())
        return 0;
    // Listed through a descriptor of its own: readdir moves the position of the one it reads.
    const int listFd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return 0;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name))
            names << QByteArray(entry->d_name);
    ::closedir(dir);

    int removed = 0;
    for (const QByteArray &name : names) {
        struct stat seen {
        };
        if (::fstatat(m_fd, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode))
            continue;
        Descriptor file;
        file.fd = ::openat(m_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened {
        };
        if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)
            || !sameInode(seen, opened))
            continue;
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
            continue; // a save in progress
        // Removed while locked, and only while the name still holds the file locked.
        struct stat now {
        };
        if (::fstatat(m_fd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(now, opened)
            && ::unlinkat(m_fd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

int removeStaleTemps(const QString &path)
{
    if (path.isEmpty())
        return 0;
    return Folder(path).removeStaleTemps();
}

Saved saveFile(const QImage &image, const QString &path, const SaveOptions &options)
{
    const QFileInfo info(path);
    const Folder folder(FileNames::folderOf(path));
    return folder.save(image, info.fileName(), options);
}

QString save(const QImage &image, const QString &path, const SaveOptions &options)
{
    return saveFile(image, path, options).reason;
}

} // namespace Publish
