// SPDX-License-Identifier: GPL-3.0-or-later
#include "photo.h"

#include "messages.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Photo {
namespace {

// Qt refuses any decode above its allocation limit (128 MB by default, which 50 MP photos
// exceed). The pixel cap is checked first, so the limit only has to let capped photos through:
// 8 bytes a pixel covers 16-bit decodes before they are converted to 32-bit.
constexpr qint64 MaxBytesPerPixel = 8;

// No photo file comes near this; refusing it up front keeps a huge or sparse file from being
// scanned for seconds before the decoder gives up on it.
constexpr qint64 MaxFileBytes = qint64(2) << 30;

const QList<QByteArray> &installedFormats()
{
    static const QList<QByteArray> formats = [] {
        // Room above the largest decode for row padding.
        QImageReader::setAllocationLimit(int(MaxPixels * MaxBytesPerPixel / (1024 * 1024)) + 16);
        return QImageReader::supportedImageFormats();
    }();
    return formats;
}

Loaded refuse(const QString &reason)
{
    return {QImage(), reason};
}

QString notAnImage()
{
    return QStringLiteral("it is not an image in a format the program reads "
                          "(JPEG, PNG, TIFF, BMP, WebP, GIF, PBM/PGM/PPM or XPM)");
}

QString damaged()
{
    return QStringLiteral("the image data is damaged");
}

QString notEnoughMemory()
{
    return QStringLiteral("not enough memory to decode it");
}

QString truncated()
{
    return QStringLiteral("the image data is damaged (the file is truncated)");
}

QString tooLarge(QSize size, qint64 maxPixels)
{
    return QStringLiteral("it is too large (%1 × %2 pixels; the limit is %3 megapixels)")
        .arg(size.width())
        .arg(size.height())
        .arg(double(maxPixels) / 1e6, 0, 'g', 4);
}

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

// The Qt reader to use, from the file's first bytes. Naming it ourselves keeps the formats that
// no camera or photo editor writes (icons, vector drawings, X bitmaps) and their lenient content
// checks out of the way: a text file is "not an image", never a one-bit picture.
QByteArray sniff(const QByteArray &head)
{
    const auto starts = [&head](const char *magic, int size) {
        return head.size() >= size && std::memcmp(head.constData(), magic, size_t(size)) == 0;
    };
    const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
    if (starts("\xFF\xD8\xFF", 3))
        return "jpeg";
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return "png";
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return "tiff";
    if (starts("RIFF", 4) && head.mid(8, 4) == "WEBP")
        return "webp";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "gif";
    if (starts("BM", 2) && head.size() >= 18) {
        const quint32 header = le32(bytes + 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 64
            || header == 108 || header == 124)
            return "bmp";
    }
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6'
        && (std::strchr(" \t\r\n#", head[2]) != nullptr && head[2] != '\0')) {
        static const char *const kinds[] = {"pbm", "pgm", "ppm"};
        return kinds[(head[1] - '1') % 3];
    }
    if (starts("/* XPM", 6))
        return "xpm";
    return QByteArray();
}

// Buffered forward reading over a random-access device, for the structure checks below.
class Bytes
{
public:
    explicit Bytes(QIODevice &device) : m_device(device), m_buffer(1 << 16, Qt::Uninitialized) {}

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

enum class Shape { Whole, Truncated };

// libjpeg decodes a cut JPEG to a full-size picture, grey below the cut, with only a console
// warning; the one sign is that the end-of-image marker never comes. Segments are stepped over
// by their lengths (so an embedded thumbnail's marker is not mistaken for the end) and data
// after the end, which some cameras append, is ignored.
Shape jpegShape(Bytes &in)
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
    case 1:   // RLE8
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

QSize gifCanvas(QIODevice &device)
{
    Bytes in(device);
    QSize canvas;
    gifShape(in, &canvas);
    return canvas;
}

// Formats not checked here (TIFF, WebP, PNM, XPM) already report a cut file as a failed read.
Shape shapeOf(const QByteArray &format, QIODevice &device)
{
    Bytes in(device);
    if (format == "jpeg")
        return jpegShape(in);
    if (format == "png")
        return pngShape(in);
    if (format == "gif")
        return gifShape(in);
    if (format == "bmp")
        return bmpShape(in, device.size());
    return Shape::Whole;
}

// Shrinking while decoding only pays where the decoder does it itself (JPEG's DCT scaling);
// elsewhere Qt would decode in full and then scale smoothly, which is slower than our own
// nearest-neighbour pass. Asks for a power-of-two reduction that stays at least twice the
// thumbnail, so the last fast scale looks like the one from a full decode.
void shrinkWhileDecoding(QImageReader &reader, const QByteArray &format, QSize stored, QSize thumbnail)
{
    if (format != "jpeg" || !reader.supportsOption(QImageIOHandler::ScaledSize))
        return;
    // The scaled size is applied before the EXIF turn.
    const bool sidesSwap = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = sidesSwap ? thumbnail.transposed() : thumbnail;
    int denom = 1;
    while (denom < 8 && stored.width() / (denom * 2) >= 2 * upright.width()
           && stored.height() / (denom * 2) >= 2 * upright.height())
        denom *= 2;
    if (denom > 1)
        reader.setScaledSize(
            QSize((stored.width() + denom - 1) / denom, (stored.height() + denom - 1) / denom));
}

// The one decoding path: every photo, from a file or from memory, comes through here. An
// invalid `thumbnail` size means the whole photo.
Loaded decode(QIODevice &device, QSize thumbnail, qint64 maxPixels)
{
    // The libraries' own lines about a bad file name no file; the caller names it.
    LibraryMessages messages;
    const QList<QByteArray> &installed = installedFormats();
    maxPixels = std::min(maxPixels, MaxPixels);
    if (device.size() <= 0)
        return refuse(QStringLiteral("the file is empty"));
    const QByteArray format = sniff(device.peek(32));
    if (format.isEmpty())
        return refuse(notAnImage());
    if (!installed.contains(format))
        return refuse(QStringLiteral("it is a %1 image, and the Qt plugin that reads those is not installed")
                          .arg(QString::fromLatin1(format.toUpper())));

    // The structure first: a file cut short is named as such, and no decoder gets to act on a
    // length that runs past the end of the file (libpng allocates an Exif chunk's declared
    // length, gigabytes from a few hundred bytes, before reading it).
    if (!device.seek(0))
        return refuse(damaged());
    if (shapeOf(format, device) == Shape::Truncated)
        return refuse(truncated());
    if (!device.seek(0))
        return refuse(damaged());

    // Then the declared size, before any pixel is decoded, so a small file that declares a huge
    // picture costs milliseconds, not gigabytes.
    QSize declared;
    QImage::Format decodesTo = QImage::Format_Invalid;
    {
        QImageReader probe(&device, format);
        probe.setAutoDetectImageFormat(false);
        if (probe.canRead()) {
            if (format == "tiff")
                LibraryMessages::routeTiff();
            declared = probe.size();
            decodesTo = probe.imageFormat();
        }
    }
    // Qt's size for a GIF comes from a looser reading of the header than its decoder's, and can
    // be far smaller than the canvas the decoder then allocates; the canvas is what counts.
    if (format == "gif" && device.seek(0)) {
        const QSize canvas = gifCanvas(device);
        if (canvas.isValid())
            declared = canvas;
    }
    if (declared.isEmpty())
        return refuse(damaged());
    const qint64 pixels = qint64(declared.width()) * declared.height();
    if (pixels > maxPixels)
        return refuse(tooLarge(declared, maxPixels));
    // Floating-point TIFFs decode to 16 bytes a pixel: fewer of those fit the allocation limit.
    if (decodesTo != QImage::Format_Invalid) {
        const int bits = QImage::toPixelFormat(decodesTo).bitsPerPixel();
        if (pixels * bits > maxPixels * MaxBytesPerPixel * 8)
            return refuse(QStringLiteral("it is too large to decode (%1 × %2 pixels at %3 bits a pixel)")
                              .arg(declared.width())
                              .arg(declared.height())
                              .arg(bits));
    }

    if (!device.seek(0))
        return refuse(damaged());
    QImageReader reader(&device, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    if (thumbnail.isValid())
        shrinkWhileDecoding(reader, format, declared, thumbnail);
    QImage image;
    // A failed read can still leave a partly filled picture behind; it is never used.
    if (!reader.read(&image) || image.isNull()) {
        // The decoder's picture could not be allocated, or the library ran out mid-way: the
        // file may be perfectly good.
        if (messages.mentionMemory()
            || QImage(declared, decodesTo == QImage::Format_Invalid ? QImage::Format_RGB32 : decodesTo).isNull())
            return refuse(notEnoughMemory());
        return refuse(damaged());
    }
    if (qint64(image.width()) * image.height() > maxPixels)
        return refuse(tooLarge(image.size(), maxPixels));
    if (thumbnail.isValid())
        image = image.scaled(thumbnail, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    image = to32Bit(image);
    if (image.isNull())
        return refuse(notEnoughMemory());
    return {image, QString()};
}

// Every way in ends here, so running out of memory anywhere reads as that, never as damage.
template <typename Decode>
Loaded guarded(Decode &&decode)
{
    try {
        return decode();
    } catch (const std::bad_alloc &) {
        return refuse(notEnoughMemory());
    }
}

QString openProblem(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("no such file");
    case EACCES:
    case EPERM:
        return QStringLiteral("no permission to read it");
    case ELOOP:
        return QStringLiteral("it is a link that loops back on itself");
    default:
        return qt_error_string(error);
    }
}

// Opens `file` on `path` for reading, or returns why not.
QString openPhoto(const QString &path, QFile &file)
{
    const QString problem = fileProblem(path);
    if (!problem.isEmpty())
        return problem;
    // Opened without blocking and judged by the descriptor itself, so a fifo cannot hang the
    // open and a file swapped for something else since the check above is still caught.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return openProblem(errno);
    struct stat st {};
    QString reason;
    if (::fstat(fd, &st) != 0)
        reason = qt_error_string(errno);
    else if (S_ISDIR(st.st_mode))
        reason = QStringLiteral("it is a folder, not a photo");
    else if (!S_ISREG(st.st_mode))
        reason = QStringLiteral("it is not a regular file");
    else if (st.st_size == 0)
        reason = QStringLiteral("the file is empty");
    else if (st.st_size > MaxFileBytes)
        reason = QStringLiteral("the file is too large for a photo (%1 MB)").arg(st.st_size >> 20);
    if (reason.isEmpty() && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        reason = file.errorString();
    if (!reason.isEmpty())
        ::close(fd);
    return reason;
}

QString identityOf(const struct stat &st)
{
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec))
        .arg(qint64(st.st_ctim.tv_sec))
        .arg(qint64(st.st_ctim.tv_nsec));
}

struct FileBytes {
    QByteArray bytes;
    QString identity; ///< of the file the bytes came from
    QString reason; ///< why it could not be read; empty when read
};

std::function<void(const QString &)> g_afterReading;

// The whole file through one descriptor: the structure check and the decoder then see the very
// same bytes, so a file cut short or rewritten meanwhile cannot be checked whole and decoded
// cut. A file that changes while it is read is read again. When the file opened still has the
// identity `unchanged`, nothing is read and only the identity is given.
FileBytes readFile(const QString &path, const QString &unchanged = QString())
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile file;
        const QString reason = openPhoto(path, file);
        if (!reason.isEmpty())
            return {QByteArray(), QString(), reason};
        struct stat before {};
        if (::fstat(file.handle(), &before) != 0)
            return {QByteArray(), QString(), qt_error_string(errno)};
        FileBytes read{QByteArray(), identityOf(before), QString()};
        if (!unchanged.isEmpty() && read.identity == unchanged)
            return read;
        read.bytes.resize(qsizetype(before.st_size));
        qint64 got = 0;
        for (;;) {
            const qint64 n = file.read(read.bytes.data() + got, read.bytes.size() - got);
            if (n < 0)
                return {QByteArray(), QString(), file.errorString()};
            if (n == 0)
                break;
            got += n;
            if (got == read.bytes.size()) {
                char more;
                if (file.read(&more, 1) != 0)
                    got = -1; // it grew
                break;
            }
        }
        if (g_afterReading)
            g_afterReading(path);
        struct stat after {};
        if (got == read.bytes.size() && ::fstat(file.handle(), &after) == 0
            && identityOf(after) == read.identity)
            return read;
    }
    return {QByteArray(), QString(), QStringLiteral("the file kept changing while it was read")};
}

Loaded loadBytes(const FileBytes &file, QSize thumbnail)
{
    if (!file.reason.isEmpty())
        return refuse(file.reason);
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, thumbnail, MaxPixels);
}

FileBytes guardedRead(const QString &path, const QString &unchanged)
{
    try {
        return readFile(path, unchanged);
    } catch (const std::bad_alloc &) {
        return {QByteArray(), QString(), notEnoughMemory()};
    }
}

Loaded loadFile(const QString &path, QSize thumbnail)
{
    return guarded([&] { return loadBytes(readFile(path), thumbnail); });
}

Loaded decodeBytes(const QByteArray &bytes, QSize thumbnail, qint64 maxPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, thumbnail, maxPixels);
}

} // namespace

QString fileProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file was given");
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == EACCES ? QStringLiteral("no permission to reach it")
                               : QStringLiteral("no such file");
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0) {
        if (errno == ELOOP)
            return QStringLiteral("it is a link that loops back on itself");
        if (errno == EACCES)
            return QStringLiteral("no permission to reach it");
        return QStringLiteral("it is a broken link");
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a photo");
    // A fifo or a device would block or never end; only plain files are read.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (::access(native.constData(), R_OK) != 0)
        return QStringLiteral("no permission to read it");
    return QString();
}

QString cannotRead(const QString &path, const QString &reason)
{
    const QString name = QFileInfo(path).fileName();
    return QStringLiteral("Cannot read %1: %2").arg(name.isEmpty() ? path : name, reason);
}

QImage to32Bit(const QImage &image)
{
    if (image.isNull())
        return image;
    const QImage::Format want = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() == want)
        return image;
    return image.convertToFormat(want);
}

Loaded load(const QString &path)
{
    return loadFile(path, QSize());
}

Loaded loadThumbnail(const QString &path, QSize size)
{
    if (size.isEmpty())
        return refuse(QStringLiteral("no thumbnail size"));
    return loadFile(path, size);
}

QSize uprightSize(const QString &path)
{
    QFile file;
    if (!openPhoto(path, file).isEmpty())
        return QSize();
    const QByteArray format = sniff(file.peek(32));
    if (format.isEmpty())
        return QSize();
    if (format == "gif")
        return gifCanvas(file);
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

qint64 memoryNeeded(const QString &path, QSize thumbnail)
{
    QFile file;
    if (!openPhoto(path, file).isEmpty())
        return 0;
    const QByteArray format = sniff(file.peek(32));
    if (format.isEmpty())
        return 0;
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    QSize size = format == "gif" ? gifCanvas(file) : reader.size();
    if (size.isEmpty())
        return 0;
    int bytes = 4;
    if (format != "gif") {
        const QImage::Format decodesTo = reader.imageFormat();
        if (decodesTo != QImage::Format_Invalid)
            bytes = QImage::toPixelFormat(decodesTo).bitsPerPixel() / 8;
        if (thumbnail.isValid()) {
            shrinkWhileDecoding(reader, format, size, thumbnail);
            if (reader.scaledSize().isValid())
                size = reader.scaledSize();
        }
    }
    const qint64 pixels = qint64(size.width()) * size.height();
    // The 32-bit copy is made beside anything decoded to another depth.
    return file.size() + pixels * (bytes == 4 ? 4 : bytes + 4);
}

Loaded loadFromData(const QByteArray &bytes, qint64 maxPixels)
{
    return guarded([&] { return decodeBytes(bytes, QSize(), maxPixels); });
}

Loaded thumbnailFromData(const QByteArray &bytes, QSize size, qint64 maxPixels)
{
    if (size.isEmpty())
        return refuse(QStringLiteral("no thumbnail size"));
    return guarded([&] { return decodeBytes(bytes, size, maxPixels); });
}

Loaded Cache::load(const QString &path)
{
    // The identity comes from the descriptor that is read, change time included: a tool that
    // rewrites a photo in place and puts its size and modification time back still changes it.
    const FileBytes file = guardedRead(path, path == m_path && m_loaded.ok() ? m_identity : QString());
    if (file.reason.isEmpty() && path == m_path && file.identity == m_identity && m_loaded.ok())
        return m_loaded;
    m_loaded = guarded([&] { return loadBytes(file, QSize()); });
    m_path = path;
    m_identity = file.identity;
    return m_loaded;
}

namespace Testing {
void setAfterReading(std::function<void(const QString &)> hook)
{
    g_afterReading = std::move(hook);
}
} // namespace Testing

void Cache::clear()
{
    m_path.clear();
    m_identity.clear();
    m_loaded = Loaded();
}

} // namespace Photo
