// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/messages.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

namespace {
// Where this thread's messages are collected: the list of the innermost living LibraryMessages, or
// null when there is none. Each thread has its own pointer, so keepOrPass() needs no lock to use
// it.
thread_local QStringList *t_lines = nullptr;
// The handler that was in place before keepOrPass(); written once, in the first LibraryMessages
// constructor.
QtMessageHandler g_previous = nullptr;

void keepOrPass(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A fatal message is passed on even while collecting: Qt ends the program after it, and a line
    // kept in the list would never be seen.
    if (t_lines && type != QtFatalMsg) {
        t_lines->append(message);
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}
// Handed to libtiff as both its error and its warning handler. It turns the line into a Qt warning
// on the same thread, so keepOrPass() collects it when a LibraryMessages is alive there. Lines
// longer than 1023 bytes are cut. The finished text goes through "%s", so a percent sign in it is
// not read as a format again.
extern "C" void tiffLine(const char *module, const char *format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (module && *module)
        qWarning("%s: %s", module, text);
    else
        qWarning("%s", text);
}

// Set only after a libtiff was found, so routeTiff() tries again on its next call when neither
// name could be loaded. Two threads that both see false install the same handlers, which changes
// nothing.
std::atomic<bool> g_tiffRouted { false };
} // namespace

void LibraryMessages::routeTiff()
{
    if (g_tiffRouted.load())
        return;
    using Handler = void (*)(const char *, const char *, va_list);
    using SetHandler = Handler (*)(Handler);
    // The libtiff Qt's plugin links; loaded here when the plugin has not loaded it yet, which it
    // then finds loaded, handlers and all.
    for (const char *name : { "libtiff.so.6", "libtiff.so.5" }) {
        // RTLD_NOLOAD only returns a copy already in the process. Both names are tried in turn,
        // and for each the loaded copy comes before a fresh load.
        void *lib = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            lib = ::dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        if (!lib)
            continue;
        // Both setters have the same signature, and each is looked up on its own, so a missing one
        // does not keep the other from being set.
        for (const char *symbol : { "TIFFSetErrorHandler", "TIFFSetWarningHandler" })
            if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, symbol)))
                set(tiffLine);
        // Kept loaded: unloaded, the handlers would go with it.
        g_tiffRouted.store(true);
        return;
    }
}

LibraryMessages::LibraryMessages()
{
    static std::once_flag installed;
    // Installed once for the whole process and left in place by the destructor. A second
    // installation would return keepOrPass() itself as the previous handler, and passing a message
    // on would then recurse without end.
    std::call_once(installed, [] { g_previous = qInstallMessageHandler(keepOrPass); });
    // Remembers the enclosing collector, so objects can nest: the inner one collects until its
    // destructor puts the outer list back. They must therefore be destroyed in reverse order, on
    // the thread that created them.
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
    // The window's sentence goes through the translations, the tool's line stays fixed English.
    // Both pass the two texts to a single arg() call, which fills the places in one pass, so a
    // "%2" inside a file name is not mistaken for the place of the reason.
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

QString cannotKey(Voice voice, const QString &path, const QString &reason)
{
    if (voice == Voice::Window)
        return QCoreApplication::translate("Dialog", "Could not key %1: %2")
            .arg(QFileInfo(path).fileName(), reason);
    return QStringLiteral("cannot key %1: %2").arg(path, reason);
}

QString cannotFinish(const QString &path, const QString &reason)
{
    return QCoreApplication::translate("Dialog", "Could not finish %1: %2")
        .arg(QFileInfo(path).fileName(), reason);
}

QString willNotWrite(const QString &output, const QString &reason)
{
    return QStringLiteral("will not write %1: %2").arg(output, reason);
}

QString willNotWrite(const QString &output, const QString &photo, const QString &reason)
{
    return QStringLiteral("will not write %1 for %2: %3").arg(output, photo, reason);
}

QString cannotReadThe(const QString &what, const QString &path, const QString &reason)
{
    return QStringLiteral("cannot read the %1 %2: %3").arg(what, path, reason);
}

QString cannotUseFolder(const QString &path, const QString &reason)
{
    return QStringLiteral("cannot use the output folder %1: %2").arg(path, reason);
}

QString outside(QPoint at, const QString &photo, QSize size)
{
    return QStringLiteral("--at %1,%2 is outside %3 (%4 × %5)")
        .arg(at.x())
        .arg(at.y())
        .arg(photo)
        .arg(size.width())
        .arg(size.height());
}

QString neitherGreenNorBlue(const QString &photo, QRgb key, QPoint at)
{
    return QStringLiteral("%1 has %2 at %3,%4, neither green nor blue, so nothing would be keyed")
        .arg(photo, colour(key))
        .arg(at.x())
        .arg(at.y());
}

QString colour(QRgb colour)
{
    // The mask drops the alpha byte and the padding keeps leading zeros: 0xff008000 becomes
    // 0x008000 and prints as "#008000", not "#8000".
    return QStringLiteral("#%1").arg(colour & 0xffffffu, 6, 16, QLatin1Char('0'));
}

QString notEnoughMemory()
{
    return QStringLiteral("not enough memory");
}

QString noThreadToSpare()
{
    return QStringLiteral("the system has no thread to spare");
}

QString placedOffTheCanvas()
{
    return QStringLiteral(
        "the placement puts all of it beside the canvas, which would show the background alone");
}

QString alreadyExists()
{
    return QStringLiteral("it already exists (--force replaces it)");
}

QString isAnInputPhoto()
{
    return QStringLiteral("it is one of the input photos");
}

QString isAFolder()
{
    return QStringLiteral("it is a folder");
}

QString noFolder(const QString &path)
{
    return QStringLiteral("there is no folder %1").arg(path);
}

QString isTheOutputOf(const QString &photo, const QString &run)
{
    return QStringLiteral("it is the output of %1 in this %2").arg(photo, run);
}

QString publishedUnderTheSameName(const QString &photo)
{
    return QStringLiteral("%1 in this run is published under the same name").arg(photo);
}

QString noPictureToSave()
{
    // This reason and the next are translated, unlike the plain English ones above, because the
    // window shows them.
    return QCoreApplication::translate("Dialog", "there is no picture to save");
}

QString noKeyYet()
{
    return QCoreApplication::translate("Dialog", "there is no key yet: press on the backdrop first");
}
} // namespace Messages

bool LibraryMessages::mentionMemory() const
{
    // Judges by the wording of the lines alone, in any letter case. Lines emitted while a nested
    // LibraryMessages was alive went to that object's list and are not seen here.
    for (const QString &line : m_lines)
        if (line.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return true;
    return false;
}
