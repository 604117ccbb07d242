// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/photo.h"
#include "core/files/messages.h"
#include "core/key/edges.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

/// A JPEG photo keyed into a JPEG or PNG file band by band: decoding, keying and encoding run at
/// the same time, and the photo never lies decoded whole in memory. The file written is byte for
/// byte what decoding the photo whole (JpegCodec::decode), keying it (Edges::key) and encoding
/// it (Publish::encode) give.
namespace JpegStream {

/// The file a keyed photo is written as.
enum class Output { Jpeg, Png };

/// Rows decoded, keyed and encoded as one piece.
constexpr int BandRows = 128;

/// Rows decoded ahead while the background is still being read, before decoding waits for it: a
/// few bands, unless one photo alone is in flight and may hold itself whole meanwhile.
constexpr int AheadRows = 4 * BandRows;

/// Result::reason when memory ran out.
inline const QString NoMemory = Messages::notEnoughMemory();
/// Result::reason when the system would start none of the threads keying and encoding run on.
inline const QString NoThread = Messages::noThreadToSpare();

/// What the streamed path can take: a JPEG in YCbCr or grey that is stored upright (no EXIF
/// turn), within `maxPixels`. Its size and the colour space its metadata names go to `size`
/// and `space`.
bool takes(const QByteArray &bytes, qint64 maxPixels, QSize *size = nullptr, QColorSpace *space = nullptr);

/// The whole picture of a JPEG takes() takes (read whole and checked complete by the loader),
/// decoded in parts at once on up to `threads` cores: JpegCodec::decode's pixels and metadata.
/// Null when it cannot be decoded so (damaged, cut short, out of memory) or one decoder would do
/// it all (progressive, small, few threads): then it is decoded the usual way.
QImage decodeWhole(const QByteArray &bytes, qint64 maxPixels, int threads);

/// The rest of reading a photo check() passed (Photo::decode), a JPEG decodeWhole() decodes in
/// parts at once on up to `threads` cores: the same picture, sooner.
Photo::Loaded decodeChecked(const Photo::Checked &checked, int threads);
/// check() and decodeChecked() of the photo at `path`: Photo::load()'s picture.
Photo::Loaded load(const QString &path, int threads);

/// The memory a streamed photo of `size` holds besides its file's bytes and the background: a
/// few bands, `aheadRows` decoded while the background is read, and those being encoded on
/// `threads` threads into `output`.
qint64 memoryNeeded(QSize size, int aheadRows = AheadRows, int threads = 1, Output output = Output::Jpeg);

struct Key {
    std::optional<QRgb> colour; ///< the key colour given...
    std::optional<QPoint> at; ///< ...or the photo's own pixel there; bands above it wait
};

struct Result {
    enum Status {
        Written,
        NotTaken, ///< takes() is false: nothing was read or written
        Outside, ///< `at` lies outside the photo
        Neither, ///< the key colour is neither green nor blue
        Unreadable, ///< the data is damaged, or memory ran out: see `reason`
        WriteFailed, ///< the device refused the bytes
    };
    Status status = NotTaken;
    QString reason;
    bool incomplete = false; ///< the data ends early: the file may still be being written
    QRgb key = 0; ///< the colour keyed on
    double keyed = 0; ///< the share of the frame keyed, sampled (AutoKey::Share)
    QSize size; ///< the photo's
};

/// The background fitted to the photo's size and converted into its colour space, as the
/// whole-picture path keys against; asked once, beside the first bands.
using Background = std::function<QImage(QSize size, const QColorSpace &space)>;

/// A background JPEG decoded band by band on a thread of its own, in the bands key() keys a
/// photo of its size in, so each band of the photo is keyed as soon as the same rows of the
/// background are there: a run of one photo then never waits for its whole background, nor
/// holds it. A few bands are decoded ahead of their use, more when it decodes in parts. The
/// pixels are the whole decode's (JpegCodec::decode).
class BandDecode
{
public:
    /// Starts decoding `bytes` (read whole and checked complete by the loader) in the bands
    /// keying with `edges` needs, in parts at once on up to `threads` cores; null when the
    /// streamed path does not take them (see takes()).
    static std::shared_ptr<BandDecode> start(
        const QByteArray &bytes, qint64 maxPixels, const Edges::Settings &edges, int threads = 1);
    ~BandDecode();

    QSize size() const { return m_size; }
    /// The colour space its metadata names.
    const QColorSpace &colorSpace() const { return m_space; }

    /// For the one photo keyed against it: waits for the next band, rows [*from, *to), packed;
    /// null when the decode failed or was abandoned.
    const uchar *next(int *from, int *to);
    /// The band next() gave is keyed.
    void done();
    /// No more bands are wanted: the decode stops.
    void abandon();

    /// Waits for the end: true when every band was decoded and taken, or abandoned (then
    /// `abandoned`); else why not.
    bool finish(QString *reason, bool *incomplete, bool *abandoned);

private:
    BandDecode() = default;
    struct State;
    std::unique_ptr<State> d;
    QSize m_size;
    QColorSpace m_space;
};

/// Keys the JPEG in `bytes` (read whole and checked complete by the loader) against the
/// background and writes it to `device` as `output`: a JPEG at `quality` (-1 for the writer's
/// default), or a PNG (PngWriter, on up to `threads` cores).
/// Nothing is written to `device` before the key colour is known and good. With `backgroundRows`
/// (the background as it decodes, the photo's size and colour space, stretched to itself, started
/// for these edges), each band is keyed as soon as its rows of the background are there, and
/// `background` is not asked; the caller abandons it afterwards if this stopped short. A photo
/// that may decode ahead whole (`aheadRows` its height or more) decodes in parts on up to
/// `threads` cores; the JPEG is encoded on up to four of them (JpegWriter), in the bytes the
/// whole-picture encoder writes whatever their number.
Result key(const QByteArray &bytes, const Background &background, const Key &key,
    const Edges::Settings &edges, int quality, QIODevice *device, qint64 maxPixels, int aheadRows = AheadRows,
    const std::shared_ptr<BandDecode> &backgroundRows = nullptr, int threads = 1,
    Output output = Output::Jpeg);

} // namespace JpegStream
