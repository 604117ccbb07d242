// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// The lines that say a photo could not be read or a picture not written, in the program's two
/// voices: the window's sentences name the file ("Cannot read photo.jpg: no such file"), the
/// tool's lines name the path as it was given ("cannot read shoot/photo.jpg: no such file").
namespace Messages {

enum class Voice { Window, Tool };

QString cannotRead(Voice voice, const QString &path, const QString &reason);
/// The window says "Could not save NAME: REASON", the tool "cannot write PATH: REASON".
QString cannotWrite(Voice voice, const QString &path, const QString &reason);

} // namespace Messages

/// Keeps the Qt messages this thread emits while it lives instead of printing them: the image
/// libraries speak through them ("libpng error: Could not write", libtiff's lines) without
/// naming a file, and the caller says once, naming the photo, what went wrong. Other threads'
/// messages pass to the handler installed before.
class LibraryMessages
{
public:
    LibraryMessages();
    ~LibraryMessages();
    LibraryMessages(const LibraryMessages &) = delete;
    LibraryMessages &operator=(const LibraryMessages &) = delete;

    /// libtiff prints its lines to standard error itself; once the image plugin has loaded it,
    /// this sends them through Qt's messages like the other libraries'.
    static void routeTiff();

    const QStringList &lines() const { return m_lines; }
    /// True when a library said it ran out of memory.
    bool mentionMemory() const;

private:
    QStringList m_lines;
    QStringList *m_outer;
};
