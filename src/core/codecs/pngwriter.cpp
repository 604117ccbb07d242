// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/pngwriter.h"

#include "core/codecs/inorder.h"
#include "core/files/messages.h"

#include <QBuffer>
#include <QImageWriter>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <zlib.h>

namespace PngWriter {
namespace {

// Rows of about this many bytes make a piece: enough that its first 32 KB, which deflate
// cannot match against the piece before, cost little, few enough that every core has some.
constexpr qsizetype PieceBytes = 1 << 19;

// The Up filter: a photo's rows are much like the row above, and the difference is the
// cheapest to take. Within a few percent of the size libpng's choice row by row gives at
// zlib's fastest level, in a small part of the time.
constexpr uchar UpFilter = 2;

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

void putBigEndian32(uchar *p, quint32 value)
{
    p[0] = uchar(value >> 24);
    p[1] = uchar(value >> 16);
    p[2] = uchar(value >> 8);
    p[3] = uchar(value);
}

void appendBigEndian32(QByteArray &out, quint32 value)
{
    uchar bytes[4];
    putBigEndian32(bytes, value);
    out.append(reinterpret_cast<const char *>(bytes), 4);
}

// A chunk's CRC covers its type and its data.
quint32 chunkCrc(const uchar *type, size_t bytes)
{
    return quint32(crc32_z(crc32_z(0, nullptr, 0), type, bytes));
}

// What Qt's writer puts around the pixels of a picture like `like`, taken from its file for one
// pixel of it, which carries the same metadata: the signature, the header (given the size of
// `picture`) and every chunk before the pixels; and every chunk after them, the end included.
struct Frame {
    QByteArray before;
    QByteArray after;
    int channels = 0; ///< 3 for RGB, 4 for RGB and alpha
};

bool qtFrame(const QImage &like, QSize picture, Frame *frame)
{
    QByteArray file;
    {
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(like.copy(0, 0, 1, 1)))
            return false;
    }
    const auto *p = reinterpret_cast<const uchar *>(file.constData());
    const qsizetype size = file.size();
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (size < 8 || std::memcmp(p, signature, 8) != 0)
        return false;
    frame->before = file.left(8);
    bool pixels = false, ended = false;
    for (qsizetype at = 8; at + 12 <= size && !ended;) {
        const quint32 length = bigEndian32(p + at);
        if (length > quint32(size - at - 12))
            return false;
        const QByteArray type = file.mid(at + 4, 4);
        const qsizetype end = at + 12 + qsizetype(length);
        if (type == "IHDR") {
            // 8 bits a channel, RGB or RGB and alpha, deflate, the standard filters, no interlace.
            const uchar *h = p + at + 8;
            if (at != 8 || length != 13 || h[8] != 8 || (h[9] != 2 && h[9] != 6) || h[10] != 0 || h[11] != 0
                || h[12] != 0)
                return false;
            frame->channels = h[9] == 6 ? 4 : 3;
            QByteArray header = file.mid(at, end - at);
            auto *q = reinterpret_cast<uchar *>(header.data());
            putBigEndian32(q + 8, quint32(picture.width()));
            putBigEndian32(q + 12, quint32(picture.height()));
            putBigEndian32(q + 21, chunkCrc(q + 4, 17));
            frame->before += header;
        } else if (type == "IDAT") {
            pixels = true;
        } else {
            (pixels ? frame->after : frame->before) += file.mid(at, end - at);
            ended = type == "IEND";
        }
        at = end;
    }
    return frame->channels > 0 && pixels && ended;
}

// Rows of 0xAARRGGBB pixels, filtered and deflated as one.
struct Piece {
    int index = 0;
    const quint32 *above = nullptr; ///< the row above its first; none for the picture's first
    std::vector<const quint32 *> rows;
    std::vector<std::shared_ptr<void>> keep; ///< what holds its rows (and the one above)
};

// A piece as its IDAT chunk, with the sum of its filtered rows for the stream's.
struct Encoded {
    QByteArray chunk;
    quint32 adler = 1;
    qint64 length = 0;
};

// One thread's deflate stream, reset for each piece, and its rows filtered.
class Coder
{
public:
    Coder()
    {
        // Raw deflate: the zlib header and Adler-32 are the whole stream's, written around the
        // pieces.
        if (deflateInit2(&m_z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Coder() { deflateEnd(&m_z); }
    Coder(const Coder &) = delete;
    Coder &operator=(const Coder &) = delete;

    z_stream &stream() { return m_z; }
    QByteArray &rows() { return m_rows; }

private:
    z_stream m_z {};
    QByteArray m_rows;
};

// Row `cur` of 0xAARRGGBB pixels less the row above (`above`, none for the first row), byte by
// byte, as PNG's RGB or RGBA bytes behind the filter's type.
void filterRow(const quint32 *cur, const quint32 *above, int width, int channels, uchar *out)
{
    *out++ = UpFilter;
    if (channels == 4) {
        for (int x = 0; x < width; ++x, out += 4) {
            const quint32 a = cur[x], b = above ? above[x] : 0;
            out[0] = uchar((a >> 16) - (b >> 16));
            out[1] = uchar((a >> 8) - (b >> 8));
            out[2] = uchar(a - b);
            out[3] = uchar((a >> 24) - (b >> 24));
        }
    } else {
        for (int x = 0; x < width; ++x, out += 3) {
            const quint32 a = cur[x], b = above ? above[x] : 0;
            out[0] = uchar((a >> 16) - (b >> 16));
            out[1] = uchar((a >> 8) - (b >> 8));
            out[2] = uchar(a - b);
        }
    }
}

// Gives a chunk of length, type and data its length and CRC.
void closeChunk(QByteArray &chunk)
{
    const qsizetype data = chunk.size() - 8;
    putBigEndian32(reinterpret_cast<uchar *>(chunk.data()), quint32(data));
    chunk.resize(8 + data + 4);
    auto *p = reinterpret_cast<uchar *>(chunk.data());
    putBigEndian32(p + 8 + data, chunkCrc(p + 4, size_t(4 + data)));
}

// How the picture is cut into pieces, and each piece made into its chunk.
struct Layout {
    int width = 0;
    int height = 0;
    int channels = 0;
    int pieceRows = 0;
    int pieces = 0;

    Layout(QSize size, int channels)
        : width(size.width())
        , height(size.height())
        , channels(channels)
    {
        pieceRows = rowsOfPiece(width, channels);
        pieces = (height + pieceRows - 1) / pieceRows;
    }

    static int rowsOfPiece(int width, int channels)
    {
        return int(std::max<qsizetype>(1, PieceBytes / (1 + qsizetype(width) * channels)));
    }

    QString encode(Coder &coder, const Piece &piece, Encoded &out) const
    {
        const qsizetype rowBytes = 1 + qsizetype(width) * channels;
        const int count = int(piece.rows.size());
        QByteArray &rows = coder.rows();
        rows.resize(rowBytes * count);
        auto *filtered = reinterpret_cast<uchar *>(rows.data());
        for (int i = 0; i < count; ++i)
            filterRow(piece.rows[size_t(i)], i > 0 ? piece.rows[size_t(i) - 1] : piece.above, width, channels,
                filtered + i * rowBytes);
        out.length = rows.size();
        out.adler = quint32(adler32_z(adler32_z(0, nullptr, 0), filtered, size_t(out.length)));

        z_stream &z = coder.stream();
        if (deflateReset(&z) != Z_OK)
            return QStringLiteral("the picture could not be compressed");
        const bool first = piece.index == 0, last = piece.index + 1 == pieces;
        // Length and type, the zlib header before the first piece, the data (and the stream's
        // Adler-32 after the last), the CRC.
        const qsizetype start = 8 + (first ? 2 : 0);
        out.chunk.resize(start + qsizetype(deflateBound(&z, uLong(out.length))) + 16);
        auto *chunk = reinterpret_cast<uchar *>(out.chunk.data());
        std::memcpy(chunk + 4, "IDAT", 4); // NOLINT(bugprone-not-null-terminated-result): a chunk type
        if (first) {
            chunk[8] = 0x78; // deflate with a 32 KB window
            chunk[9] = 0x01; // the fastest level; the header's check bits
        }
        z.next_in = filtered;
        z.avail_in = uInt(out.length);
        z.next_out = chunk + start;
        z.avail_out = uInt(out.chunk.size() - start);
        // Every piece but the last ends on a byte boundary, not as the stream's last block.
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int status = deflate(&z, flush);
            if (last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0)
                break;
            if (status != Z_OK && status != Z_BUF_ERROR)
                return QStringLiteral("the picture could not be compressed");
            // More room; rarely, as deflateBound is what the data can grow to.
            const qsizetype used = out.chunk.size() - qsizetype(z.avail_out);
            out.chunk.resize(out.chunk.size() * 2);
            chunk = reinterpret_cast<uchar *>(out.chunk.data());
            z.next_out = chunk + used;
            z.avail_out = uInt(out.chunk.size() - used);
        }
        out.chunk.resize(out.chunk.size() - qsizetype(z.avail_out));
        // The last chunk is closed when it is written, behind the whole stream's Adler-32.
        if (!last)
            closeChunk(out.chunk);
        return QString();
    }
};

} // namespace

int pieceRows(int width, bool alpha)
{
    return Layout::rowsOfPiece(width, alpha ? 4 : 3);
}

int piecesHeld(int threads)
{
    return threads <= 1 ? 1 : 4 * threads;
}

struct Writer::State {
    QIODevice *device = nullptr;
    Frame frame;
    std::optional<Layout> layout;
    std::unique_ptr<InOrder<Piece, Coder, Encoded>> order;
    Piece piece; ///< the one being gathered
    int given = 0; ///< rows
    const quint32 *last = nullptr; ///< the last row given
    std::shared_ptr<void> lastKeep; ///< what holds it
    int written = 0; ///< pieces
    quint32 adler = 1;
    QString reason;
    bool noMemory = false;

    QString put(const QByteArray &bytes)
    {
        if (device->write(bytes) == bytes.size())
            return QString();
        return device->errorString().isEmpty() ? QStringLiteral("the picture could not be written")
                                               : device->errorString();
    }

    QString write(Encoded &encoded)
    {
        if (written == 0) {
            QString failed = put(frame.before);
            if (!failed.isEmpty())
                return failed;
        }
        adler = written++ == 0 ? encoded.adler
                               : quint32(adler32_combine(adler, encoded.adler, z_off_t(encoded.length)));
        if (written == layout->pieces) {
            appendBigEndian32(encoded.chunk, adler);
            closeChunk(encoded.chunk);
        }
        return put(encoded.chunk);
    }

    bool fail(const QString &why)
    {
        if (reason.isEmpty()) {
            reason = why;
            noMemory = why == Messages::notEnoughMemory();
        }
        return false;
    }

    bool add()
    {
        Piece next;
        next.index = piece.index + 1;
        std::swap(next, piece);
        try {
            if (!order->add(std::move(next)))
                return fail(order->error());
        } catch (const std::bad_alloc &) {
            return fail(Messages::notEnoughMemory());
        }
        return true;
    }
};

Writer::Writer(QIODevice *device, const QImage &like, QSize size, int threads)
    : d(std::make_unique<State>())
{
    d->device = device;
    if ((like.format() != QImage::Format_RGB32 && like.format() != QImage::Format_ARGB32) || size.isEmpty()
        || !qtFrame(like, size, &d->frame)) {
        d->reason = QStringLiteral("the picture could not be encoded");
        return;
    }
    d->layout.emplace(size, d->frame.channels);
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::max(1, std::min(threads, d->layout->pieces));
    State *state = d.get();
    const Layout &layout = *d->layout;
    // A piece holds little of its own beyond the rows it reads in place: many may be on their way.
    d->order = std::make_unique<InOrder<Piece, Coder, Encoded>>(
        threads, piecesHeld(threads),
        [&layout](Coder &coder, Piece &piece, Encoded &out) { return layout.encode(coder, piece, out); },
        [state](Encoded &encoded) { return state->write(encoded); });
}

Writer::~Writer() = default;

bool Writer::write(const uchar *rows, qsizetype stride, int count, const std::shared_ptr<void> &keep)
{
    if (!d->reason.isEmpty())
        return false;
    if (count < 0 || d->given + count > d->layout->height)
        return d->fail(QStringLiteral("the picture has more rows than it was given"));
    try {
        for (int i = 0; i < count; ++i) {
            Piece &piece = d->piece;
            if (piece.rows.empty()) {
                piece.above = d->last;
                if (d->lastKeep)
                    piece.keep.push_back(d->lastKeep);
            }
            const auto *row = reinterpret_cast<const quint32 *>(rows + i * stride);
            piece.rows.push_back(row);
            if (keep && (piece.keep.empty() || piece.keep.back() != keep))
                piece.keep.push_back(keep);
            d->last = row;
            d->lastKeep = keep;
            ++d->given;
            if (int(piece.rows.size()) == d->layout->pieceRows && !d->add())
                return false;
        }
    } catch (const std::bad_alloc &) {
        return d->fail(Messages::notEnoughMemory());
    }
    return true;
}

bool Writer::finish()
{
    if (!d->reason.isEmpty())
        return false;
    if (d->given != d->layout->height)
        return d->fail(QStringLiteral("the picture is not complete"));
    d->lastKeep.reset();
    if (!d->piece.rows.empty() && !d->add())
        return false;
    if (!d->order->finish())
        return d->fail(d->order->error());
    const QString failed = d->put(d->frame.after);
    return failed.isEmpty() || d->fail(failed);
}

bool Writer::noMemory() const
{
    return d->noMemory;
}

QString Writer::error() const
{
    return d->reason;
}

bool write(const QImage &image, QIODevice *device, int threads, bool *handled, QString *reason)
{
    *handled = false;
    if (image.isNull() || (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32))
        return false;
    Writer writer(device, image, image.size(), threads);
    // Qt's writer refused even one pixel of it: left to Qt to say so.
    if (!writer.error().isEmpty())
        return false;
    *handled = true;
    if (writer.write(image.constBits(), image.bytesPerLine(), image.height()) && writer.finish())
        return true;
    *reason = writer.error();
    return false;
}

QByteArray encode(const QImage &image, int threads)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    bool handled = false;
    QString reason;
    if (!write(image, &buffer, threads, &handled, &reason))
        return QByteArray();
    return file;
}

} // namespace PngWriter
