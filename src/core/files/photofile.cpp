// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/photofile.h"

#include "core/base/seams.h"
#include "core/files/fileidentity.h"
#include "core/files/filenames.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Photo {

QString fileProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file was given");
    const QByteArray native = FileNames::encode(path);
    struct stat st {
    };
    if (::lstat(native.constData(), &st) != 0)
        return errno == EACCES ? QStringLiteral("no permission to reach it") : QStringLiteral("no such file");
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0) {
        if (errno == ELOOP)
            return QStringLiteral("it is a link that loops back on itself");
        if (errno == EACCES)
            return QStringLiteral("no permission to reach it");
        return QStringLiteral("it is a broken link");
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a photo");
    // A fifo or a device would block or never end; only plain files are read.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (::access(native.constData(), R_OK) != 0)
        return QStringLiteral("no permission to read it");
    return QString();
}

namespace File {
namespace {

// No photo file comes near this; refusing it up front keeps a huge or sparse file from being
// scanned for seconds before the decoder gives up on it.
constexpr qint64 MaxFileBytes = qint64(2) << 30;

QString openProblem(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("no such file");
    case EACCES:
    case EPERM:
        return QStringLiteral("no permission to read it");
    case ELOOP:
        return QStringLiteral("it is a link that loops back on itself");
    default:
        return qt_error_string(error);
    }
}

QString identityOf(const struct stat &st)
{
    return FileIdentity::of(st).text();
}

// Maps in a photo's buffer with one call before it is read into: faulted in page by page, the
// 1200 pages of a 5 MB JPEG took 40 % of the read's time. Only whole pages of the buffer are
// touched, and their contents are left as they are; a kernel without MADV_POPULATE_WRITE
// (before Linux 5.14) refuses it, and the read faults the pages in as before.
void mapIn(QByteArray &bytes)
{
#ifdef MADV_POPULATE_WRITE
    constexpr qsizetype Worth = qsizetype(1) << 20;
    if (bytes.size() < Worth)
        return;
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    char *const data = bytes.data();
    // From the first whole page of the buffer to the end of its last whole page.
    const size_t skip = (page - uintptr_t(data) % page) % page;
    ::madvise(data + skip, (size_t(bytes.size()) - skip) / page * page, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(bytes);
#endif
}

} // namespace

QString openPhoto(const QString &path, QFile &file)
{
    QString problem = fileProblem(path);
    if (!problem.isEmpty())
        return problem;
    // Opened without blocking and judged by the descriptor itself, so a fifo cannot hang the
    // open and a file swapped for something else since the check above is still caught.
    const int fd = ::open(FileNames::encode(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return openProblem(errno);
    struct stat st {
    };
    QString reason;
    if (::fstat(fd, &st) != 0)
        reason = qt_error_string(errno);
    else if (S_ISDIR(st.st_mode))
        reason = QStringLiteral("it is a folder, not a photo");
    else if (!S_ISREG(st.st_mode))
        reason = QStringLiteral("it is not a regular file");
    else if (st.st_size == 0)
        reason = QStringLiteral("the file is empty");
    else if (st.st_size > MaxFileBytes)
        reason = QStringLiteral("the file is too large for a photo (%1 MB)").arg(st.st_size >> 20);
    if (reason.isEmpty() && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        reason = file.errorString();
    if (!reason.isEmpty())
        ::close(fd);
    return reason;
}

Bytes read(const QString &path, const QString &unchanged, const std::function<QString(QFile &)> &vetHead)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile file;
        const QString reason = openPhoto(path, file);
        if (!reason.isEmpty())
            return { QByteArray(), QString(), reason };
        struct stat before {
        };
        if (::fstat(file.handle(), &before) != 0)
            return { QByteArray(), QString(), qt_error_string(errno) };
        Bytes read { QByteArray(), identityOf(before), QString() };
        if (!unchanged.isEmpty() && read.identity == unchanged)
            return read;
        if (vetHead) {
            const QString problem = vetHead(file);
            if (!problem.isEmpty())
                return { QByteArray(), QString(), problem };
            if (!file.seek(0))
                return { QByteArray(), QString(), file.errorString() };
        }
        read.bytes.resize(qsizetype(before.st_size));
        mapIn(read.bytes);
        qint64 got = 0;
        for (;;) {
            const qint64 n = file.read(read.bytes.data() + got, read.bytes.size() - got);
            if (n < 0)
                return { QByteArray(), QString(), file.errorString() };
            if (n == 0)
                break;
            got += n;
            if (got == read.bytes.size()) {
                char more;
                if (file.read(&more, 1) != 0)
                    got = -1; // it grew
                break;
            }
        }
        Seams::afterReading(path);
        struct stat after {
        };
        if (got == read.bytes.size() && ::fstat(file.handle(), &after) == 0
            && identityOf(after) == read.identity)
            return read;
    }
    return { QByteArray(), QString(), QStringLiteral("the file kept changing while it was read") };
}

QString identity(const QString &path)
{
    QFile file;
    if (!openPhoto(path, file).isEmpty())
        return QString();
    struct stat st {
    };
    if (::fstat(file.handle(), &st) != 0)
        return QString();
    return identityOf(st);
}

} // namespace File
} // namespace Photo
