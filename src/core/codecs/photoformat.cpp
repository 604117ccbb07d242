// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/photoformat.h"

#include "core/codecs/heifcodec.h"
#include "core/codecs/rawcodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Photo::Format {
namespace {

quint32 be32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint32 le32(const uchar *p)
{
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

int le16(const uchar *p)
{
    return p[1] << 8 | p[0];
}

// Buffered forward reading over a random-access device, for the structure checks below.
class Bytes
{
public:
    explicit Bytes(QIODevice &device)
        : m_device(device)
        , m_buffer(1 << 16, Qt::Uninitialized)
    {
    }

    /// The next byte, or -1 at the end.
    int get()
    {
        if (m_at == m_end && !refill())
            return -1;
        return uchar(m_buffer[m_at++]);
    }

    bool read(uchar *out, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int b = get();
            if (b < 0)
                return false;
            out[i] = uchar(b);
        }
        return true;
    }

    /// Steps over `count` bytes; false when the file ends first.
    bool skip(qint64 count)
    {
        if (count <= m_end - m_at) {
            m_at += count;
            return true;
        }
        count -= m_end - m_at;
        m_at = m_end = 0;
        const qint64 target = m_device.pos() + count;
        return target <= m_device.size() && m_device.seek(target);
    }

    /// Steps to just past the next 0xFF byte; false when the file ends first.
    bool pastNextFF()
    {
        for (;;) {
            if (m_at == m_end && !refill())
                return false;
            const char *start = m_buffer.constData() + m_at;
            const void *found = std::memchr(start, 0xFF, size_t(m_end - m_at));
            if (found) {
                m_at += static_cast<const char *>(found) - start + 1;
                return true;
            }
            m_at = m_end;
        }
    }

private:
    bool refill()
    {
        m_at = 0;
        m_end = std::max<qint64>(0, m_device.read(m_buffer.data(), m_buffer.size()));
        return m_end > 0;
    }

    QIODevice &m_device;
    QByteArray m_buffer;
    qint64 m_at = 0;
    qint64 m_end = 0;
};

// libjpeg decodes a cut JPEG to a full-size picture, grey below the cut, with only a console
// warning; the one sign is that the end-of-image marker never comes. Segments are stepped over
// by their lengths (so an embedded thumbnail's marker is not mistaken for the end) and data
// after the end, which some cameras append, is ignored.
Shape jpegShape(Bytes &in, int *scans)
{
    if (!in.skip(2))
        return Shape::Truncated;
    int marker = -1; // a marker the entropy-coded data ended on
    for (;;) {
        if (marker < 0) {
            if (!in.pastNextFF())
                return Shape::Truncated;
            marker = in.get();
            while (marker == 0xFF)
                marker = in.get();
            if (marker < 0)
                return Shape::Truncated;
        }
        const int m = marker;
        marker = -1;
        if (m == 0xD9)
            return Shape::Whole;
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8))
            continue; // no length follows
        const int high = in.get();
        const int low = in.get();
        if (low < 0)
            return Shape::Truncated;
        const int length = high << 8 | low;
        if (length < 2)
            return Shape::Whole; // malformed; the decoder says so
        if (!in.skip(length - 2))
            return Shape::Truncated;
        if (m != 0xDA)
            continue;
        if (scans && *scans <= MaxJpegScans)
            ++*scans;
        // Entropy-coded data runs to the first marker that is neither a stuffed 0xFF00 nor a
        // restart marker.
        while (marker < 0) {
            if (!in.pastNextFF())
                return Shape::Truncated;
            int b = in.get();
            while (b == 0xFF)
                b = in.get();
            if (b < 0)
                return Shape::Truncated;
            if (b != 0x00 && (b < 0xD0 || b > 0xD7))
                marker = b;
        }
    }
}

// Qt reports a cut PNG as a failed read; walking the chunks to IEND names the cause.
Shape pngShape(Bytes &in)
{
    if (!in.skip(8))
        return Shape::Truncated;
    for (;;) {
        uchar chunk[8];
        if (!in.read(chunk, 8))
            return Shape::Truncated;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return Shape::Whole;
        const quint32 length = be32(chunk);
        if (length > 0x7fffffffu)
            return Shape::Whole; // invalid; libpng refuses it
        if (!in.skip(qint64(length) + 4))
            return Shape::Truncated;
    }
}

bool skipSubBlocks(Bytes &in)
{
    for (;;) {
        const int size = in.get();
        if (size <= 0)
            return size == 0;
        if (!in.skip(size))
            return false;
    }
}

qint64 colourTableBytes(int flags)
{
    return (flags & 0x80) ? qint64(3) << ((flags & 7) + 1) : 0;
}

// Qt decodes a cut GIF silently, leaving the rest of the picture blank. Only the first picture
// is used, so the file only has to reach the end of that one. `canvas` gets the size Qt's decoder
// allocates for it: the logical screen, or where the screen is zero, the first picture's extent.
Shape gifShape(Bytes &in, QSize *canvas = nullptr)
{
    uchar screen[4];
    if (!in.skip(6) || !in.read(screen, 4))
        return Shape::Truncated;
    const int flags = in.get();
    if (flags < 0 || !in.skip(2 + colourTableBytes(flags)))
        return Shape::Truncated;
    for (;;) {
        const int block = in.get();
        if (block < 0)
            return Shape::Truncated;
        if (block == 0x21) {
            if (in.get() < 0 || !skipSubBlocks(in))
                return Shape::Truncated;
        } else if (block == 0x2C) {
            uchar place[8];
            if (!in.read(place, 8))
                return Shape::Truncated;
            if (canvas) {
                const int width = le16(screen), height = le16(screen + 2);
                *canvas = QSize(width > 0 ? width : le16(place) + le16(place + 4),
                    height > 0 ? height : le16(place + 2) + le16(place + 6));
            }
            const int imageFlags = in.get();
            if (imageFlags < 0 || !in.skip(colourTableBytes(imageFlags)) || in.get() < 0)
                return Shape::Truncated;
            return skipSubBlocks(in) ? Shape::Whole : Shape::Truncated;
        } else {
            return Shape::Whole; // the trailer, or junk the decoder will refuse
        }
    }
}

// Qt decodes a cut BMP silently too, the missing rows left as whatever memory held.
Shape bmpShape(Bytes &in, qint64 fileSize)
{
    uchar h[34];
    if (!in.read(h, 26))
        return Shape::Truncated;
    qint64 consumed = 26;
    const qint64 dataStart = le32(h + 10);
    const qint64 header = le32(h + 14);
    qint64 width = 0, height = 0;
    int depth = 0;
    quint32 compression = 0;
    if (header == 12) {
        width = le16(h + 18);
        height = le16(h + 20);
        depth = le16(h + 24);
    } else {
        if (!in.read(h + 26, 8))
            return Shape::Truncated;
        consumed = 34;
        width = qint32(le32(h + 18));
        height = std::abs(qint64(qint32(le32(h + 22))));
        depth = le16(h + 28);
        compression = le32(h + 30);
    }
    if (width <= 0 || height <= 0 || depth <= 0 || dataStart < 14 + header)
        return Shape::Whole; // malformed; the decoder judges
    if (dataStart > fileSize)
        return Shape::Truncated;
    switch (compression) {
    case 0: // uncompressed
    case 3: // bit fields
    case 6: { // bit fields with alpha
        const qint64 rowBytes = (width * depth + 31) / 32 * 4;
        return height > (fileSize - dataStart) / rowBytes ? Shape::Truncated : Shape::Whole;
    }
    case 1: // RLE8
    case 2: { // RLE4
        if (!in.skip(dataStart - consumed))
            return Shape::Truncated;
        qint64 lines = 0;
        for (;;) {
            const int count = in.get();
            const int value = in.get();
            if (value < 0)
                return Shape::Truncated;
            if (count > 0)
                continue; // a run of one value
            if (value == 0) {
                if (++lines >= height)
                    return Shape::Whole;
            } else if (value == 1) {
                return Shape::Whole;
            } else if (value == 2) {
                if (!in.skip(2))
                    return Shape::Truncated;
            } else {
                const qint64 bytes = compression == 1 ? value : (value + 1) / 2;
                if (!in.skip(bytes + (bytes & 1)))
                    return Shape::Truncated;
            }
        }
    }
    default:
        return Shape::Whole;
    }
}

// A WebP is one RIFF chunk that says how long it is; Qt's reader calls one cut short damaged.
Shape webpShape(Bytes &in, qint64 fileSize)
{
    uchar head[12];
    if (!in.read(head, 12))
        return Shape::Truncated;
    return qint64(le32(head + 4)) + 8 > fileSize ? Shape::Truncated : Shape::Whole;
}

// A TIFF's first directory: where its picture's strips (or tiles) lie, and how its pixels are
// laid out. Offsets as the file gives them, from its start.
struct TiffDirectory {
    bool read = false; ///< the directory lies within the file
    bool malformed = false; ///< what stands there is no directory: the decoder says it is damaged
    std::vector<qint64> offsets, lengths;
    qint64 photometric = -1, bitsPerSample = -1;
};

TiffDirectory tiffDirectory(QIODevice &device)
{
    TiffDirectory found;
    const qint64 size = device.size();
    const auto readAt = [&](qint64 at, uchar *out, int count) {
        return at >= 0 && at + count <= size && device.seek(at)
            && device.read(reinterpret_cast<char *>(out), count) == count;
    };
    uchar head[8];
    if (!readAt(0, head, 8))
        return found;
    const bool big = head[0] == 'M';
    const auto u16 = [big](const uchar *p) { return big ? (p[0] << 8 | p[1]) : le16(p); };
    const auto u32 = [big](const uchar *p) { return big ? be32(p) : le32(p); };
    const qint64 directory = u32(head + 4);
    uchar countBytes[2];
    if (!readAt(directory, countBytes, 2))
        return found;
    const int entries = u16(countBytes);
    // No writer puts hundreds of tags in a directory: a count like that is no directory.
    if (entries == 0 || entries > 512) {
        found.malformed = true;
        return found;
    }
    // Each value list: in the entry itself, or where the entry points.
    const auto values = [&](const uchar *entry, std::vector<qint64> &out) {
        const int type = u16(entry + 2);
        const qint64 count = u32(entry + 4);
        const int unit = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (unit == 0 || count <= 0 || count > (qint64(1) << 24))
            return false;
        std::vector<uchar> data(size_t(count * unit));
        if (count * unit <= 4)
            std::memcpy(data.data(), entry + 8, data.size());
        else if (!readAt(u32(entry + 8), data.data(), int(data.size())))
            return false;
        for (qint64 i = 0; i < count; ++i)
            out.push_back(unit == 2 ? u16(data.data() + i * unit) : qint64(u32(data.data() + i * unit)));
        return true;
    };
    for (int i = 0; i < entries; ++i) {
        uchar entry[12];
        if (!readAt(directory + 2 + qint64(i) * 12, entry, 12))
            return found;
        std::vector<qint64> single;
        switch (u16(entry)) {
        case 273: // strip offsets
        case 324: // tile offsets
            if (!values(entry, found.offsets))
                return found;
            break;
        case 279: // strip byte counts
        case 325: // tile byte counts
            if (!values(entry, found.lengths))
                return found;
            break;
        case 258: // bits per sample, one a sample
            if (values(entry, single))
                found.bitsPerSample = single.front();
            break;
        case 262:
            if (values(entry, single))
                found.photometric = single.front();
            break;
        default:
            break;
        }
    }
    found.read = true;
    return found;
}

// A TIFF whose strips run past the end of its file is cut short, where Qt's reader only says it
// cannot read it; one whose directory lies beyond the end too. A BigTIFF is laid out otherwise,
// and left to its decoder.
Shape tiffShape(QIODevice &device)
{
    uchar head[4];
    if (!device.seek(0) || device.read(reinterpret_cast<char *>(head), 4) != 4)
        return Shape::Truncated;
    if ((head[0] == 'M' ? (head[2] << 8 | head[3]) : le16(head + 2)) != 42)
        return Shape::Whole;
    const TiffDirectory directory = tiffDirectory(device);
    if (directory.malformed)
        return Shape::Whole;
    if (!directory.read)
        return Shape::Truncated;
    for (size_t i = 0; i < directory.offsets.size() && i < directory.lengths.size(); ++i)
        if (directory.offsets[i] + directory.lengths[i] > device.size())
            return Shape::Truncated;
    return Shape::Whole;
}

} // namespace

// The Qt reader to use, from the file's first bytes. Naming it ourselves keeps the formats that
// no camera or photo editor writes (icons, vector drawings, X bitmaps) and their lenient content
// checks out of the way: a text file is "not an image", never a one-bit picture.
QByteArray sniff(const QByteArray &head)
{
    const auto starts = [&head](const char *magic, int size) {
        return head.size() >= size && std::memcmp(head.constData(), magic, size_t(size)) == 0;
    };
    const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
    // Read by their own libraries, not a Qt plugin (owncodecs.h); checked first, since a CR2
    // begins as a TIFF does.
    if (RawCodec::sniff(head))
        return "raw";
    if (HeifCodec::sniff(head))
        return "heif";
    if (starts("\xFF\xD8\xFF", 3))
        return "jpeg";
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return "png";
    // The magic numbers hold NULs; they are compared over their given sizes.
    if (starts("II*\0", 4) || starts("MM\0*", 4)) // NOLINT(bugprone-string-literal-with-embedded-nul)
        return "tiff";
    if (starts("RIFF", 4) && head.mid(8, 4) == "WEBP")
        return "webp";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "gif";
    if (starts("BM", 2) && head.size() >= 18) {
        const quint32 header = le32(bytes + 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108
            || header == 124)
            return "bmp";
    }
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6'
        && (std::strchr(" \t\r\n#", head[2]) != nullptr && head[2] != '\0')) {
        static const char *const kinds[] = { "pbm", "pgm", "ppm" };
        return kinds[(head[1] - '1') % 3];
    }
    if (starts("/* XPM", 6))
        return "xpm";
    return QByteArray();
}

QSize gifCanvas(QIODevice &device)
{
    Bytes in(device);
    QSize canvas;
    gifShape(in, &canvas);
    return canvas;
}

bool isSixteenBitCmyk(QIODevice &device)
{
    const qint64 start = device.pos();
    const TiffDirectory directory = tiffDirectory(device);
    device.seek(start);
    return directory.read && directory.photometric == 5 && directory.bitsPerSample == 16;
}

Shape shapeOf(const QByteArray &format, QIODevice &device, int *jpegScans)
{
    Bytes in(device);
    if (jpegScans)
        *jpegScans = 0;
    if (format == "jpeg")
        return jpegShape(in, jpegScans);
    if (format == "png")
        return pngShape(in);
    if (format == "gif")
        return gifShape(in);
    if (format == "bmp")
        return bmpShape(in, device.size());
    if (format == "webp")
        return webpShape(in, device.size());
    if (format == "tiff") {
        const qint64 start = device.pos();
        const Shape shape = tiffShape(device);
        device.seek(start);
        return shape;
    }
    return Shape::Whole;
}

} // namespace Photo::Format
