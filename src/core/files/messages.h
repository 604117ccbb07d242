// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <QPoint>
#include <QRgb>
#include <QSize>

/// The lines that say why a photo could not be read, keyed or written, and the reasons in them,
/// in the program's two voices: the window's sentences name the file ("Cannot read photo.jpg: no
/// such file"), the tool's lines name the path as it was given ("cannot read shoot/photo.jpg: no
/// such file"). Every such line the window and vellumo-key give is made here.
namespace Messages {

enum class Voice { Window, Tool };

/// The window says "Cannot read NAME: REASON", the tool "cannot read PATH: REASON".
QString cannotRead(Voice voice, const QString &path, const QString &reason);
/// The window says "Could not save NAME: REASON", the tool "cannot write PATH: REASON".
QString cannotWrite(Voice voice, const QString &path, const QString &reason);
/// The window says "Could not key NAME: REASON", the tool "cannot key PATH: REASON".
QString cannotKey(Voice voice, const QString &path, const QString &reason);
/// The window says "Could not finish NAME: REASON" of a picture on a canvas.
QString cannotFinish(const QString &path, const QString &reason);

/// The tool's line for an output it will not write: "will not write OUTPUT: REASON", or with the
/// photo it was for, "will not write OUTPUT for PHOTO: REASON".
QString willNotWrite(const QString &output, const QString &reason);
QString willNotWrite(const QString &output, const QString &photo, const QString &reason);
/// "cannot read the WHAT PATH: REASON", of a picture every photo of a run needs ("background").
QString cannotReadThe(const QString &what, const QString &path, const QString &reason);
/// "cannot use the output folder PATH: REASON".
QString cannotUseFolder(const QString &path, const QString &reason);
/// "--at X,Y is outside PHOTO (W × H)".
QString outside(QPoint at, const QString &photo, QSize size);
/// "PHOTO has #RRGGBB at X,Y, neither green nor blue, so nothing would be keyed".
QString neitherGreenNorBlue(const QString &photo, QRgb colour, QPoint at);

/// "#rrggbb", as colours are given to --key.
QString colour(QRgb colour);

// ---- the reasons ----
QString notEnoughMemory();
/// A task limit reached: the system starts no more threads.
QString noThreadToSpare();
/// A placement (--place) that puts the whole photo beside the canvas.
QString placedOffTheCanvas();
/// An output the tool would replace without --force.
QString alreadyExists();
QString isAnInputPhoto();
QString isAFolder();
QString noFolder(const QString &path);
/// Another photo's output in this run (`run`: "run" or "watch").
QString isTheOutputOf(const QString &photo, const QString &run);
/// Another photo of this run publishes under the same name (a RAW+JPEG pair).
QString publishedUnderTheSameName(const QString &photo);
/// Why the window has nothing to save yet.
QString noPictureToSave();
QString noKeyYet();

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

    /// libtiff prints its lines to standard error itself; this sends them through Qt's messages
    /// like the other libraries'. Called before a TIFF meets Qt's reader or writer: it loads
    /// libtiff (the library Qt's TIFF plugin uses) for that, and no other photo needs it.
    static void routeTiff();

    const QStringList &lines() const { return m_lines; }
    /// True when a library said it ran out of memory.
    bool mentionMemory() const;

private:
    QStringList m_lines;
    QStringList *m_outer;
};
