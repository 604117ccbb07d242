// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/messages.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

namespace {
// The list of the innermost LibraryMessages living on this thread; null when there is none, and
// messages then pass on.
thread_local QStringList *t_lines = nullptr;
QtMessageHandler g_previous = nullptr;

void keepOrPass(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt ends the program after a fatal message, so a kept one would never be seen.
    if (t_lines && type != QtFatalMsg) {
        t_lines->append(message);
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}
extern "C" void tiffLine(const char *module, const char *format, va_list args)
{
    char text[1024];
    // A line longer than 1023 characters is cut here. It then goes through qWarning to keepOrPass
    // on the same thread, and so into the list of the caller that libtiff is working for.
    std::vsnprintf(text, sizeof text, format, args);
    if (module && *module)
        qWarning("%s: %s", module, text);
    else
        qWarning("%s", text);
}

std::atomic<bool> g_tiffRouted { false };
} // namespace

void LibraryMessages::routeTiff()
{
    // Stays false until a loaded libtiff is found, so each earlier call looks again.
    if (g_tiffRouted.load())
        return;
    using Handler = void (*)(const char *, const char *, va_list);
    using SetHandler = Handler (*)(Handler);
    // Only a libtiff the image plugin has already loaded; none is loaded here.
    for (const char *name : { "libtiff.so.6", "libtiff.so.5" }) {
        // RTLD_NOLOAD still adds a reference to a library it finds, which the dlclose below gives
        // back.
        void *lib = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            continue;
        for (const char *symbol : { "TIFFSetErrorHandler", "TIFFSetWarningHandler" })
            if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, symbol)))
                set(tiffLine);
        ::dlclose(lib);
        g_tiffRouted.store(true);
        return;
    }
}

LibraryMessages::LibraryMessages()
{
    static std::once_flag installed;
    // Installed once for the whole process: a second time Qt would return keepOrPass as the
    // previous handler, and it would then call itself without end.
    std::call_once(installed, [] { g_previous = qInstallMessageHandler(keepOrPass); });
    // Objects nest on a thread like a stack, so they must end in reverse order, on the thread that
    // made them.
    m_outer = t_lines;
    t_lines = &m_lines;
}

LibraryMessages::~LibraryMessages()
{
    t_lines = m_outer;
}

namespace Messages {
namespace {
// A path that ends in a slash has no file name; the window names it whole then.
QString nameOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}
} // namespace

QString cannotRead(Voice voice, const QString &path, const QString &reason)
{
    // Both values go into one arg() call, so a "%2" within a file name is not taken for the place
    // of the reason.
    if (voice == Voice::Window)
        return QCoreApplication::translate("Dialog", "Cannot read %1: %2").arg(nameOf(path), reason);
    return QStringLiteral("cannot read %1: %2").arg(path, reason);
}

QString cannotWrite(Voice voice, const QString &path, const QString &reason)
{
    if (voice == Voice::Window)
        return QCoreApplication::translate("Dialog", "Could not save %1: %2")
            .arg(QFileInfo(path).fileName(), reason);
    return QStringLiteral("cannot write %1: %2").arg(path, reason);
}
} // namespace Messages

bool LibraryMessages::mentionMemory() const
{
    // Looks for the word anywhere in a line, as in "Out of memory"; lines kept by an object nested
    // in this one are not seen here.
    for (const QString &line : m_lines)
        if (line.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return true;
    return false;
}
