// SPDX-License-Identifier: GPL-3.0-or-later
#include "usersettings.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Opens the per-user settings store, and judges by type and owner whether a settings file may be
// written.
QSettings userSettings()
{
    return QSettings(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vellumo"), QStringLiteral("vellumo"));
}

bool mayWriteSettings(const QString &path)
{
    struct stat st {
    };
    // lstat examines a link itself, so it fails S_ISREG below; errors other than a missing path
    // refuse the write.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}
