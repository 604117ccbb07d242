// SPDX-License-Identifier: GPL-3.0-or-later
#include "startup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Startup {
namespace {
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notThere(const QString &link, const QString &target)
{
    return QStringLiteral("%1 leads to %2, which is not there (is its disk mounted?)").arg(link, target);
}

bool holdsSamples(const QString &dir)
{
    return QFileInfo::exists(dir + QLatin1String("/1green.JPG"))
        || QFileInfo(dir + QLatin1String("/Bkg")).isDir();
}
} // namespace

QString findAppDir(const QString &executableDir)
{
    const QString exe = QDir::cleanPath(executableDir);
    if (exe.endsWith(QLatin1String("/Contents/MacOS"))) {
        QDir dir(exe);
        dir.cdUp();
        dir.cdUp();
        dir.cdUp();
        return dir.absolutePath();
    }
    const QString candidates[] = {
        exe + QLatin1String("/data"),
        exe + QLatin1String("/../share/vellumo"),
    };
    for (const QString &candidate : candidates) {
        if (holdsSamples(candidate))
            return QDir(candidate).absolutePath();
    }
    return QDir(exe).absolutePath();
}

QString outputDirIn(const QString &documentsDir)
{
    return QDir(documentsDir).absoluteFilePath(QStringLiteral("Vellumo"));
}

QString outputDirProblem(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("cannot reach the folder %1: %2").arg(path, errorText(errno));
        // A folder above it may be the link that leads nowhere.
        for (QString above = QFileInfo(path).absolutePath(); !QFileInfo(above).isRoot();
             above = QFileInfo(above).absolutePath()) {
            const QFileInfo info(above);
            if (info.isSymLink() && !info.exists())
                return notThere(above, info.symLinkTarget());
        }
        return QStringLiteral("there is no folder %1").arg(path);
    }
    if (S_ISLNK(st.st_mode)) {
        if (::stat(native.constData(), &st) != 0) {
            const int error = errno;
            return error == ENOENT || error == ENOTDIR
                ? notThere(path, QFileInfo(path).symLinkTarget())
                : QStringLiteral("cannot reach the folder %1: %2").arg(path, errorText(error));
        }
    }
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? QStringLiteral("%1 is a file, not a folder").arg(path)
                                   : QStringLiteral("%1 is not a folder").arg(path);
    return QString();
}

QString makeOutputDir(const QString &path)
{
    struct stat st {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) {
        // mkdir -p stops at a parent that is a link leading nowhere, and mkdir itself never
        // follows a link of the folder's own name.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(native.constData(), 0777);
    }
    return outputDirProblem(path);
}

QString documentsDir()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() + QLatin1String("/Documents") : documents;
}

QString logPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QLatin1String("/.cache");
    return base + QLatin1String("/vellumo/log.txt");
}

bool openLog(QFile &log, const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // The parents may lead anywhere the user put them; the log's own folder and the log itself
    // are never followed through a link, and nothing is changed in what they lead to.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::mkdir(nativeFolder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int dirFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    struct stat st {
    };
    if (::fstat(dirFd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(dirFd);
        return false;
    }
    if ((st.st_mode & 077) != 0)
        ::fchmod(dirFd, 0700);
    // Without blocking: a fifo planted as the log must not keep the window from opening. Not
    // truncated until it is known to be this user's own plain file with no other name.
    const int fd = ::openat(dirFd, QFile::encodeName(info.fileName()).constData(),
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    ::close(dirFd);
    if (fd < 0)
        return false;
    const bool ours
        = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    // An older log may have been made readable by others; this one is private.
    if (!ours || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    return log.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
}

} // namespace Startup
