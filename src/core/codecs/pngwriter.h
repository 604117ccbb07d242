// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class QIODevice;

/// PNG for 32-bit pictures, filtered and deflated in pieces of rows on several threads at once.
/// Every row has the Up filter and each piece is deflated at zlib's fastest level by itself,
/// ending on a byte boundary (a sync flush) but the last; the pieces' Adler-32 sums are combined
/// into the stream's, so the pieces join into one zlib stream, each in an IDAT chunk of its own
/// (the last with the sum at its end). The chunks around the pixels (header, colour space,
/// resolution, texts) are those Qt's writer gives the picture, so any PNG reader reads the same
/// picture as from Qt's file. The bytes depend on the picture alone, never on the number of
/// threads.
namespace PngWriter {

/// Rows of a picture `width` wide, with or without `alpha`, that are deflated as one piece.
int pieceRows(int width, bool alpha);

/// Pieces a Writer on `threads` threads holds at most, deflating or written next.
int piecesHeld(int threads);

/// Writes `image` to `device` on up to `threads` threads (every core for 0). False with
/// `handled` set when it failed (then `reason` says why: the device's error, or "not enough
/// memory"); false without when the picture is left to Qt's writer (formats other than RGB32 and
/// ARGB32), which is known before anything is written.
bool write(const QImage &image, QIODevice *device, int threads, bool *handled, QString *reason);

/// write() for a picture that comes a few rows at a time: the same file, byte for byte.
class Writer
{
public:
    /// A picture of `size` in the layout and with the metadata of `like` (RGB32 or ARGB32; one
    /// pixel is enough), to `device`, on up to `threads` threads (every core for 0). Nothing is
    /// written before the first piece is deflated.
    Writer(QIODevice *device, const QImage &like, QSize size, int threads);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    /// The next `count` rows, `stride` bytes apart, from the top. They are read until deflated;
    /// `keep` is let go of then, so a caller's buffer can be handed back through it. May return
    /// before they are deflated; false once anything failed.
    bool write(const uchar *rows, qsizetype stride, int count, const std::shared_ptr<void> &keep = {});
    /// Waits for every piece and writes the end; false when anything failed.
    bool finish();

    /// Memory ran out: error() says so in the messages' words.
    bool noMemory() const;
    /// The reason, as the device gave it or the writer's own.
    QString error() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

/// write() into memory: the file's bytes, empty when the picture is left to Qt or memory ran out.
QByteArray encode(const QImage &image, int threads = 0);

} // namespace PngWriter
