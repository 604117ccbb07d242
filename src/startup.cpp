// SPDX-License-Identifier: GPL-3.0-or-later
#include "startup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Startup {
namespace {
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

QString makeOutputDir(const QString &documentsDir)
{
    QDir dir(documentsDir);
    dir.mkpath(documentsDir + QLatin1Char('/') + QLatin1String("Vellumo"));
    dir.cd(QStringLiteral("Vellumo"));
    return dir.absolutePath();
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
    struct stat st {};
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
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    // An older log may have been made readable by others; this one is private.
    if (!ours || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    return log.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
}

} // namespace Startup
