// SPDX-License-Identifier: GPL-3.0-or-later
#include "startup.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // O_NOFOLLOW: a link planted where the log goes must not make us empty its target.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // An older log may have been made readable by others; this one is private.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    return log.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
}

} // namespace Startup
