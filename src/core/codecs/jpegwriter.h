// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;

/// A baseline JPEG encoded in bands on several threads at once. Each band is a run of whole MCU
/// rows that ends in a restart marker, so each can be encoded by itself; joined, they make one
/// file with the header, tables and sampling one encoder would write, and the restart interval
/// in front of the scan. Decoded, it gives exactly the pixels of one encoder's file: the blocks
/// are the same, only the predictions of their DC terms start anew at each band. A picture of
/// one band is one encoder's file, byte for byte. The bytes depend on the picture alone, never
/// on the number of threads.
namespace JpegWriter {

enum class Sampling { Yuv420, Yuv422, Yuv444, Grey };

/// Rows of one band for a picture `width` wide: a power of two from 16 to 128 (so every run of
/// 128 rows is a whole number of bands), large enough to be worth a thread.
int bandRows(int width, Sampling sampling);

/// What went wrong, for the caller's own words.
enum class Failure {
    None,
    Device, ///< the device refused the bytes
    Memory, ///< not enough memory
    Library, ///< libjpeg refused: see error()
};

class Writer
{
public:
    /// Writes a picture of `size` from BGRX rows (RGB32) to `device`: `head` (the start of
    /// image and the markers before the tables) first, then the tables and the bands at
    /// `quality` (0 to 100), on up to `threads` threads. Nothing is written before the first
    /// band is encoded.
    Writer(
        QIODevice *device, const QByteArray &head, QSize size, int quality, Sampling sampling, int threads);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    /// The next `count` rows, `stride` bytes apart: a whole number of bands, unless they reach
    /// the bottom. A picture wider or taller than JPEG allows fails here. They are read until encoded; `keep`
    /// is let go of then (the last band's encoding lets it go), so a caller's buffer can be handed back
    /// through it. May return before they are encoded; false once anything failed.
    bool write(const uchar *rows, qsizetype stride, int count, const std::shared_ptr<void> &keep = {});

    /// Waits for every band and writes the end of image; false when anything failed.
    bool finish();

    Failure failure() const;
    /// The reason, as the device or libjpeg gave it.
    QString error() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace JpegWriter
