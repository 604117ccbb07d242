// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

class QIODevice;
struct jpeg_common_struct;
struct jpeg_decompress_struct;

/// JPEG through libjpeg-turbo's own interface, for the two steps that dominate a batch: decoding
/// whole photos and writing the keyed result. Both give exactly what Qt's JPEG reader and writer
/// give on the same library (same pixels, same metadata; the writer's bytes differ only where
/// its bands meet, see encode()), only without Qt's per-line format conversions and with the
/// writing on several cores. Anything outside the common case is left to Qt, so the result
/// never depends on which of the two handled a file.
namespace JpegCodec {

/// What libjpeg's warnings on one stream say of its data. libjpeg decodes on past every one of
/// them, and its own handler passes on only the first; each is noted here.
struct Warnings {
    /// The data ends before the picture does, though an end marker may follow ("premature end
    /// of data segment" at the end marker): the rest is filled with grey.
    bool cutShort = false;
    /// Entropy-coded data that makes no sense (a bad Huffman code, a restart marker out of
    /// place, a segment that stops at a stray marker), met before the data ran out: libjpeg
    /// decodes garbage past it. What it makes of the zeros it fills a cut file with is the cut.
    bool corrupt = false;
    /// Notes the warning `cinfo` is emitting. What libjpeg also says of pictures that decode
    /// whole is no fault: an unknown JFIF revision, a bad ICC marker, and bytes to spare before a
    /// marker, which drones and scanners write into good files.
    void note(const jpeg_common_struct *cinfo);
};

/// Sets `cinfo` to read `bytes` as jpeg_mem_src() would, but in pieces too small for
/// libjpeg-turbo's fast Huffman path, which takes a bad code for a zero without a warning: with
/// these, every bad code is warned about. `bytes` must outlive the decode.
void readInChunks(jpeg_decompress_struct *cinfo, const QByteArray &bytes);

/// Every warning libjpeg has about the whole JPEG in `bytes`, read to its end: for a decoder
/// that keeps only the first, or misses bad codes (Qt's). A stream libjpeg cannot decode at all
/// is left to the caller's decoder, which says so.
Warnings warningsOf(const QByteArray &bytes);

/// Why a decode below gave no picture when the file itself is at fault, rather than a case left
/// to Qt.
enum class Refusal {
    None,
    /// The data ends before the picture does, though an end marker may follow: libjpeg only
    /// warns ("premature end of data segment") and fills the rest with grey.
    CutShort,
    /// The entropy-coded data is corrupt (see Warnings): libjpeg only warns and decodes garbage.
    Corrupt,
    /// More than Photo::Format::MaxJpegScans scans; the decoder stops at the limit.
    TooManyScans,
};

/// `image` turned as Qt's reader turns a photo for an EXIF orientation `turn`, in the same
/// order, with its colour space kept (Qt 6.4's own turn drops it).
QImage turned(QImage image, QImageIOHandler::Transformations turn);

/// The whole JPEG in `bytes`, upright (EXIF orientation applied), in RGB32, with the resolution,
/// colour space and text Qt's reader would attach. A null image with `refusal` left at None means
/// "not handled here": the caller decodes with Qt, which also judges damaged data. Checks neither
/// size nor the file's structure: the caller has done both before any pixel is decoded; a frame
/// above `maxPixels` is left to Qt all the same, so no allocation here can exceed what the caller
/// allowed.
QImage decode(const QByteArray &bytes, qint64 maxPixels, Refusal *refusal = nullptr);

/// A quick, reduced picture of the JPEG in `bytes` for showing while the whole photo decodes:
/// decoded at the smallest of 1/8, 1/4, 1/2 and 1 that stays at least `atLeast` (upright),
/// turned upright. `fullSize` gets the whole photo's upright size. Null when the bytes are no
/// JPEG this codec reads, the photo is above `maxPixels` or has too many scans (those are counted
/// before decoding, so a hostile file costs no decode). Checks nothing else: the picture is only
/// ever shown until the full decode, with all its checks, replaces it.
QImage decodeReduced(const QByteArray &bytes, QSize atLeast, qint64 maxPixels, QSize *fullSize);

/// `image` as a JPEG file at `quality` (-1 for Qt's default, 75) with Qt's writer's header,
/// tables and sampling, encoded in bands on up to `threads` threads (every core for 0; see
/// JpegWriter). Decoded, it gives exactly the pixels of Qt's writer's file; a picture of one band
/// is that file byte for byte, a taller one has restart markers between its bands. An empty
/// array means "not handled here" (formats other than RGB32 and ARGB32, or an encoder failure):
/// the caller writes with Qt.
QByteArray encode(const QImage &image, int quality, int threads = 0);

/// encode() straight to `device`, band by band. False with `handled` set when it failed (then
/// `reason` says why, as the device or libjpeg gave it, or "not enough memory"), false without
/// when the picture is left to Qt, which happens before anything is written.
bool write(const QImage &image, int quality, QIODevice *device, int threads, bool *handled, QString *reason);

/// What Qt's reader attaches to a JPEG photo besides pixels (resolution, colour space, text),
/// and the turn it applies for the EXIF orientation.
struct Metadata {
    QImage carrier; ///< a tiny image carrying the metadata, already turned as the photo will be
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
};

/// The metadata of the JPEG in `bytes`; false when its segments are not laid out plainly.
bool metadata(const QByteArray &bytes, Metadata *out);

/// The start of what encode() writes for a picture carrying `carrier`'s metadata: everything
/// before the tables (the JFIF resolution, text comments, ICC profile). Empty on failure.
QByteArray header(const QImage &carrier, int quality);

} // namespace JpegCodec
