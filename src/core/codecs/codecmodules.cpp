// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/codecmodules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace CodecModules {
namespace {

// The running program's folder, links resolved.
QString programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length >= ssize_t(sizeof path))
        return QString();
    return QFileInfo(QFile::decodeName(QByteArray(path, qsizetype(length)))).absolutePath();
}

template <typename Table> struct Loaded {
    const Table *table = nullptr;
    QString problem; ///< why there is no table
};

// The module's table from its entry point, or why there is none. A module is never unloaded:
// its tables live as long as the program.
template <typename Table, typename Start> Loaded<Table> load(const char *file, const char *entry, Start start)
{
    Loaded<Table> loaded;
    const QString path = folder() + QLatin1Char('/') + QLatin1String(file);
    void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.problem = QString::fromLocal8Bit(::dlerror());
        return loaded;
    }
    void *found = ::dlsym(handle, entry);
    loaded.table = found ? start(found, &loaded.problem) : nullptr;
    if (!loaded.table && loaded.problem.isEmpty())
        loaded.problem = QStringLiteral("%1 is not this build's reader").arg(path);
    return loaded;
}

QString unloadable(const char *kind, const QString &problem)
{
    return QStringLiteral("it is a %1 photo, and the program's reader for those could not be loaded (%2)")
        .arg(QLatin1String(kind), problem);
}

} // namespace

QString folder()
{
    static const QString found = [] {
        const QString program = programFolder();
        // A program of the build tree takes the modules built with it; any other the installed
        // ones, found from where it lies, wherever the install was put.
        const QString build = QFileInfo(QStringLiteral(VELLUMO_BUILD_DIR)).canonicalFilePath();
        if (!build.isEmpty() && (program == build || program.startsWith(build + QLatin1Char('/'))))
            return QStringLiteral(VELLUMO_BUILD_MODULE_DIR);
        return QDir::cleanPath(program + QLatin1Char('/') + QStringLiteral(VELLUMO_MODULE_DIR_FROM_PROGRAM));
    }();
    return found;
}

const Heif *heif(QString *reason)
{
    static const Loaded<Heif> loaded = load<Heif>("vellumo-heif.so", "vellumo_heif_module",
        [](void *entry, QString *) { return reinterpret_cast<HeifEntry>(entry)(Version); });
    if (!loaded.table && reason)
        *reason = unloadable("HEIC/HEIF or AVIF", loaded.problem);
    return loaded.table;
}

const Raw *raw(QString *reason)
{
    static const Loaded<Raw> loaded = load<Raw>("vellumo-raw.so", "vellumo_raw_module",
        [](void *entry, QString *problem) { return reinterpret_cast<RawEntry>(entry)(Version, problem); });
    if (!loaded.table && reason)
        *reason = unloadable("camera RAW", loaded.problem);
    return loaded.table;
}

} // namespace CodecModules
