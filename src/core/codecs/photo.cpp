// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/codecs/photo.h"

#include "core/base/fit.h"
#include "core/base/pixels.h"
#include "core/codecs/jpegcodec.h"
#include "core/codecs/owncodecs.h"
#include "core/codecs/photoformat.h"
#include "core/codecs/rawcodec.h"
#include "core/files/formats.h"
#include "core/files/messages.h"
#include "core/files/photofile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>

namespace Photo {
namespace {

// Qt refuses any decode above its allocation limit (128 MB by default, which 50 MP photos
// exceed). The pixel cap is checked first, so the limit only has to let capped photos through:
// 8 bytes a pixel covers 16-bit decodes before they are converted to 32-bit.
constexpr qint64 MaxBytesPerPixel = 8;

// Before Qt decodes anything.
void raiseAllocationLimit()
{
    static std::once_flag raised;
    std::call_once(raised, [] {
        // Room above the largest decode for row padding.
        QImageReader::setAllocationLimit(int(MaxPixels * MaxBytesPerPixel / (qint64(1) << 20)) + 16);
    });
}

bool installed(const QByteArray &format)
{
    raiseAllocationLimit();
    return Formats::qtReads(format);
}

QString notAnImage()
{
    return QStringLiteral(
        "it is not an image in a format the program reads "
        "(JPEG, PNG, TIFF, BMP, WebP, GIF, PBM/PGM/PPM, XPM, HEIC/HEIF, AVIF or camera RAW)");
}

QString damaged()
{
    return QStringLiteral("the image data is damaged");
}

QString notEnoughMemory()
{
    return QStringLiteral("not enough memory to decode it");
}

Loaded refuse(const QString &reason, bool systemShort = false)
{
    Loaded refused { QImage(), reason };
    refused.systemShort = systemShort || reason == notEnoughMemory();
    return refused;
}

QString truncated()
{
    return QStringLiteral("the image data is damaged (the file is truncated)");
}

QString tooManyScans()
{
    return QStringLiteral("it has too many progressive scans (more than %1, which no camera writes)")
        .arg(Format::MaxJpegScans);
}

QString notInstalled(const QByteArray &format)
{
    return QStringLiteral("it is a %1 image, and the Qt plugin that reads those is not installed")
        .arg(QString::fromLatin1(format.toUpper()));
}

Loaded cutShort()
{
    Loaded cut = refuse(truncated());
    cut.incomplete = true;
    return cut;
}

QString tooLarge(QSize size, qint64 maxPixels)
{
    return QStringLiteral("it is too large (%1 × %2 pixels; the limit is %3 megapixels)")
        .arg(size.width())
        .arg(size.height())
        .arg(double(maxPixels) / 1e6, 0, 'g', 4);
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

// Qt's JPEG handler can answer with a format it never set when the header is bad: only a real
// format counts, taken as a number so the garbage is never used as one.
QImage::Format decodesTo(QImageReader &reader)
{
    const int format = int(reader.imageFormat());
    return format > QImage::Format_Invalid && format < QImage::NImageFormats ? QImage::Format(format)
                                                                             : QImage::Format_Invalid;
}

// What the header declares: the picture's size (invalid when the header makes no sense) and
// the format Qt decodes it to. Reads from the device's start as little as the header needs.
struct Header {
    QSize size;
    QImage::Format decodesTo = QImage::Format_Invalid;
};

Header readHeader(QIODevice &device, const QByteArray &format)
{
    Header header;
    if (format == "tiff")
        LibraryMessages::routeTiff();
    {
        QImageReader probe(&device, format);
        probe.setAutoDetectImageFormat(false);
        if (probe.canRead()) {
            header.size = probe.size();
            header.decodesTo = decodesTo(probe);
        }
    }
    // Qt's size for a GIF comes from a looser reading of the header than its decoder's, and can
    // be far smaller than the canvas the decoder then allocates; the canvas is what counts.
    if (format == "gif" && device.seek(0)) {
        const QSize canvas = Format::gifCanvas(device);
        if (canvas.isValid())
            header.size = canvas;
    }
    return header;
}

// What a thumbnail's decode leaves for Thumbnail::picture.
struct Keep {
    QSize within;
    QImage picture;
    QSize full;
};

// ---- HEIF/AVIF and camera RAW: decoded by their own libraries (owncodecs.h) ----------------

QByteArray bytesOf(QIODevice &device)
{
    if (const auto *memory = qobject_cast<const QBuffer *>(&device))
        return memory->data();
    device.seek(0);
    return device.readAll();
}

// The codec's answer in the loader's words, with the picture shaped as every other format's.
Loaded shaped(const Codec::Decoded &decoded, QSize full, QSize thumbnail, qint64 maxPixels, Keep *keep)
{
    using Status = Codec::Decoded::Status;
    switch (decoded.status) {
    case Status::Ok:
        break;
    case Status::Incomplete: {
        Loaded cut = refuse(truncated());
        cut.incomplete = true;
        return cut;
    }
    case Status::NoMemory:
        return refuse(notEnoughMemory());
    case Status::TooLarge:
        if (decoded.size.isValid())
            return refuse(tooLarge(decoded.size, maxPixels));
        return refuse(QStringLiteral("it is too large to decode (%1)").arg(decoded.detail));
    case Status::Damaged:
        return refuse(
            decoded.detail.isEmpty() ? damaged() : QStringLiteral("%1 (%2)").arg(damaged(), decoded.detail));
    case Status::Unavailable:
        return refuse(decoded.detail);
    case Status::Failed:
        return refuse(decoded.detail, true);
    }
    if (!decoded.ok())
        return refuse(damaged());
    QImage image = decoded.image;
    if (qint64(image.width()) * image.height() > maxPixels)
        return refuse(tooLarge(image.size(), maxPixels));
    if (keep && thumbnail.isValid()) {
        keep->full = full.isValid() ? full : image.size();
        const QSize fitted = Fit::previewSize(keep->full, keep->within);
        keep->picture = image.width() > fitted.width() || image.height() > fitted.height()
            ? to32Bit(Pixels::scaled(image, fitted))
            : image;
    }
    if (thumbnail.isValid())
        image = image.scaled(thumbnail, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return { to32Bit(image), QString() };
}

Loaded decodeOwn(
    const QByteArray &kind, const QByteArray &bytes, QSize thumbnail, qint64 maxPixels, Keep *keep)
{
    QSize full;
    const Codec::Decoded decoded = Own::decode(kind, bytes, thumbnail, maxPixels, &full);
    return shaped(decoded, full, thumbnail, maxPixels, keep);
}

// A RAW's icon from its embedded preview, reading the header and the preview only; nothing when
// the file is no RAW or has no preview to read, and the whole file is then read as any other.
std::optional<Loaded> rawIcon(const QString &path, QSize thumbnail, Keep *keep, QString *identity)
{
    LibraryMessages messages;
    QFile file;
    if (!File::openPhoto(path, file).isEmpty())
        return std::nullopt;
    QSize full;
    const Codec::Decoded quick
        = Own::rawIcon(Format::sniff(file.peek(32)), file, thumbnail, MaxPixels, &full);
    if (!quick.ok())
        return std::nullopt;
    if (identity)
        *identity = File::identity(path);
    return shaped(quick, full, thumbnail, MaxPixels, keep);
}

// ---- end of the own-library decoders --------------------------------------------------------

// The one decoding path: every photo, from a file or from memory, comes through here. An
// invalid `thumbnail` size means the whole photo. With `checkOnly`, it stops once every check
// before the decode has passed, a null image with no reason, and says what it found there;
// `checked` is what such a check found of the same bytes, so it is not asked again (a camera
// RAW's kind is an answer from the RAW reader's own process).
Loaded decode(QIODevice &device, QSize thumbnail, qint64 maxPixels, Keep *keep = nullptr,
    Checked *checkOnly = nullptr, const QByteArray &checked = QByteArray())
{
    // The libraries' own lines about a bad file name no file; the caller names it.
    LibraryMessages messages;
    raiseAllocationLimit();
    maxPixels = std::min(maxPixels, MaxPixels);
    if (device.size() <= 0)
        return refuse(QStringLiteral("the file is empty"));
    const QByteArray format = Format::sniff(device.peek(32));
    if (format.isEmpty())
        return refuse(notAnImage());
    // HEIF/AVIF and camera RAW (most RAW files begin as TIFF files do).
    if (format == "heif" || format == "raw" || format == "tiff") {
        const QByteArray bytes = bytesOf(device);
        const QByteArray own = checked == "heif" || checked == "raw" ? checked : Own::kindOf(format, bytes);
        if (!own.isEmpty() && checkOnly) {
            checkOnly->format = own;
            return {};
        }
        if (!own.isEmpty())
            return decodeOwn(own, bytes, thumbnail, maxPixels, keep);
    }
    if (!installed(format))
        return refuse(notInstalled(format));

    // The structure first: a file cut short is named as such, and no decoder gets to act on a
    // length that runs past the end of the file (libpng allocates an Exif chunk's declared
    // length, gigabytes from a few hundred bytes, before reading it).
    // The scans are counted on the way: each is a pass over the whole picture, in every decoder.
    if (!device.seek(0))
        return refuse(damaged());
    int scans = 0;
    if (Format::shapeOf(format, device, &scans) == Format::Shape::Truncated)
        return cutShort();
    if (scans > Format::MaxJpegScans)
        return refuse(tooManyScans());
    if (!device.seek(0))
        return refuse(damaged());

    // Then the declared size, before any pixel is decoded, so a small file that declares a huge
    // picture costs milliseconds, not gigabytes.
    const Header header = readHeader(device, format);
    const QSize declared = header.size;
    const QImage::Format decodesTo = header.decodesTo;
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

    if (checkOnly) {
        checkOnly->format = format;
        checkOnly->declared = declared;
        return {};
    }
    if (!device.seek(0))
        return refuse(damaged());
    QImageReader reader(&device, format);
    reader.setAutoDetectImageFormat(false);
    // Turned below instead: Qt's own turn drops the colour space (Qt 6.4).
    reader.setAutoTransform(false);
    if (thumbnail.isValid())
        shrinkWhileDecoding(reader, format, declared, thumbnail);
    QImage image;
    // Whole JPEGs go through the faster codec, which gives Qt's pixels or leaves the file to Qt.
    if (format == "jpeg" && !thumbnail.isValid())
        if (const auto *memory = qobject_cast<const QBuffer *>(&device)) {
            JpegCodec::Refusal refusal = JpegCodec::Refusal::None;
            image = JpegCodec::decode(memory->data(), maxPixels, &refusal);
            if (refusal == JpegCodec::Refusal::CutShort)
                return cutShort();
            if (refusal == JpegCodec::Refusal::Corrupt)
                return refuse(damaged());
            if (refusal == JpegCodec::Refusal::TooManyScans)
                return refuse(tooManyScans());
            if (refusal == JpegCodec::Refusal::NoMemory)
                return refuse(notEnoughMemory());
        }
    // A failed read can still leave a partly filled picture behind; it is never used.
    if (image.isNull()) {
        if (!reader.read(&image) || image.isNull()) {
            // The decoder's picture could not be allocated, or the library ran out mid-way: the
            // file may be perfectly good.
            if (messages.mentionMemory() || JpegCodec::saysOutOfMemory(messages.lines())
                || QImage(declared, decodesTo == QImage::Format_Invalid ? QImage::Format_RGB32 : decodesTo)
                       .isNull())
                return refuse(notEnoughMemory());
            // A layout the reader does not take is not damage.
            if (format == "tiff" && Format::isSixteenBitCmyk(device))
                return refuse(
                    QStringLiteral("it is a TIFF of 16-bit CMYK, which the program cannot read (8-bit "
                                   "CMYK and RGB TIFFs it can)"));
            return refuse(damaged());
        }
        image = JpegCodec::turned(std::move(image), reader.transformation());
    }
    // Qt's reader passes on only libjpeg's first warning, and none about a bad code met on
    // libjpeg's fast path: a JPEG it decoded whole is read again for every warning, as the
    // faster codec reads it. A thumbnail is, when Qt warned: only the whole picture is keyed.
    if (format == "jpeg" && (!thumbnail.isValid() || !messages.lines().isEmpty())) {
        const JpegCodec::Warnings warnings = JpegCodec::warningsOf(bytesOf(device));
        // Not looked at to its end, the data may hide damage: the photo waits for memory.
        if (warnings.noMemory)
            return refuse(notEnoughMemory());
        if (warnings.corrupt)
            return refuse(damaged());
        if (warnings.cutShort)
            return cutShort();
    }
    if (qint64(image.width()) * image.height() > maxPixels)
        return refuse(tooLarge(image.size(), maxPixels));
    if (keep && format == "jpeg" && thumbnail.isValid()) {
        keep->full = declared;
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            keep->full.transpose();
        const QSize fitted = Fit::previewSize(keep->full, keep->within);
        keep->picture = to32Bit(image.width() > fitted.width() || image.height() > fitted.height()
                ? Pixels::scaled(image, fitted)
                : image);
    }
    if (thumbnail.isValid())
        image = image.scaled(thumbnail, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    image = to32Bit(image);
    if (image.isNull())
        return refuse(notEnoughMemory());
    return { image, QString() };
}

// Every way in ends here, so running out of memory anywhere reads as that, never as damage.
template <typename Decode> Loaded guarded(Decode &&decode)
{
    try {
        return decode();
    } catch (const std::bad_alloc &) {
        return refuse(notEnoughMemory());
    }
}

Loaded loadBytes(const File::Bytes &file, QSize thumbnail, Keep *keep = nullptr)
{
    if (!file.reason.isEmpty())
        return refuse(file.reason);
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, thumbnail, MaxPixels, keep);
}

// The size load() would give, upright, from the header of the opened `file`.
QSize uprightSizeOf(QFile &file)
{
    const QByteArray format = Format::sniff(file.peek(32));
    if (format.isEmpty())
        return QSize();
    if (format == "heif" || format == "raw" || format == "tiff") { // own-library decoders
        const QByteArray own = Own::kindOf(format, file);
        if (!own.isEmpty())
            return Own::uprightSize(own, file);
        file.seek(0);
    }
    if (format == "gif")
        return Format::gifCanvas(file);
    if (format == "tiff")
        LibraryMessages::routeTiff();
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

// memoryNeeded() of the opened `file`.
qint64 memoryNeededOf(QFile &file, QSize thumbnail)
{
    const QByteArray format = Format::sniff(file.peek(32));
    if (format.isEmpty())
        return 0;
    if (format == "heif" || format == "raw" || format == "tiff") { // own-library decoders
        const QByteArray own = Own::kindOf(format, file);
        if (!own.isEmpty())
            return Own::memoryNeeded(own, file, thumbnail);
        file.seek(0);
    }
    if (format == "tiff")
        LibraryMessages::routeTiff();
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    QSize size = format == "gif" ? Format::gifCanvas(file) : reader.size();
    // A header that makes no sense still has the whole file read, to tell a cut file from a
    // damaged one; a picture above the cap is refused from its header alone.
    if (size.isEmpty())
        return file.size();
    if (qint64(size.width()) * size.height() > MaxPixels)
        return 0;
    int bytes = 4;
    if (format != "gif") {
        const QImage::Format pixelFormat = decodesTo(reader);
        if (pixelFormat != QImage::Format_Invalid)
            bytes = QImage::toPixelFormat(pixelFormat).bitsPerPixel() / 8;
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

// What the first bytes and the header tell before the file is read whole: a file that is no
// photo, or declares a picture too large to decode, costs no more than its head, however big it
// is. A header that makes no sense is left to the whole-file checks, which tell a file cut short
// from a damaged one.
QString headProblem(QFile &file)
{
    const QByteArray format = Format::sniff(file.peek(32));
    if (format.isEmpty())
        return notAnImage();
    if (format == "heif" || format == "raw" || format == "tiff") { // own-library decoders
        const QByteArray own = Own::kindOf(format, file);
        file.seek(0);
        if (!own.isEmpty()) {
            const QSize declared = Own::uprightSize(own, file);
            file.seek(0);
            if (declared.isValid() && qint64(declared.width()) * declared.height() > MaxPixels)
                return tooLarge(declared, MaxPixels);
            return QString();
        }
    }
    if (!installed(format))
        return notInstalled(format);
    LibraryMessages messages;
    const QSize declared = readHeader(file, format).size;
    if (declared.isValid() && qint64(declared.width()) * declared.height() > MaxPixels)
        return tooLarge(declared, MaxPixels);
    return QString();
}

File::Bytes readPhoto(
    const QString &path, const QString &unchanged = QString(), const BeforeReading &before = {})
{
    if (!before)
        return File::read(path, unchanged, headProblem);
    return File::read(path, unchanged, [&](QFile &file) {
        QString problem = headProblem(file);
        if (!problem.isEmpty())
            return problem;
        Head head;
        head.fileBytes = file.size();
        if (file.seek(0))
            head.upright = uprightSizeOf(file);
        if (file.seek(0))
            head.memoryNeeded = memoryNeededOf(file, QSize());
        if (file.seek(0))
            before(file, head);
        return QString();
    });
}

File::Bytes guardedRead(const QString &path, const QString &unchanged)
{
    try {
        return readPhoto(path, unchanged);
    } catch (const std::bad_alloc &) {
        return { QByteArray(), QString(), notEnoughMemory() };
    }
}

Loaded loadFile(const QString &path, QSize thumbnail)
{
    return guarded([&] {
        if (thumbnail.isValid()) // a camera RAW: its preview alone (own-library decoders)
            if (std::optional<Loaded> icon = rawIcon(path, thumbnail, nullptr, nullptr))
                return *icon;
        return loadBytes(readPhoto(path), thumbnail);
    });
}

Loaded decodeBytes(
    const QByteArray &bytes, QSize thumbnail, qint64 maxPixels, const QByteArray &checked = QByteArray())
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer, thumbnail, maxPixels, nullptr, nullptr, checked);
}

} // namespace

Checked check(const QString &path, const BeforeReading &beforeReading)
{
    Checked checked;
    checked.refusal = guarded([&] {
        const File::Bytes file = readPhoto(path, QString(), beforeReading);
        if (!file.reason.isEmpty())
            return refuse(file.reason);
        QBuffer buffer;
        buffer.setData(file.bytes);
        buffer.open(QIODevice::ReadOnly);
        Loaded refused = decode(buffer, QSize(), MaxPixels, nullptr, &checked);
        if (refused.reason.isEmpty())
            checked.bytes = file.bytes;
        return refused;
    });
    return checked;
}

Loaded decode(const Checked &checked)
{
    if (!checked.ok())
        return checked.refusal;
    return guarded([&] { return decodeBytes(checked.bytes, QSize(), MaxPixels, checked.format); });
}

Loaded cutShortFile()
{
    return cutShort();
}

Loaded damagedFile()
{
    return refuse(damaged());
}

Loaded noMemoryFor()
{
    return refuse(notEnoughMemory());
}

QImage to32Bit(const QImage &image)
{
    if (image.isNull())
        return image;
    const QImage::Format want = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() == want)
        return image;
    return Pixels::converted(image, want);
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

Thumbnail loadThumbnailKeeping(const QString &path, QSize size, QSize keepWithin)
{
    if (size.isEmpty())
        return { refuse(QStringLiteral("no thumbnail size")), QImage(), QSize(), QString() };
    Keep keep { keepWithin, QImage(), QSize() };
    QString identity;
    const Loaded icon = guarded([&] {
        // A camera RAW: its preview alone (own-library decoders).
        if (std::optional<Loaded> quick
            = rawIcon(path, size, keepWithin.isEmpty() ? nullptr : &keep, &identity))
            return *quick;
        const File::Bytes file = readPhoto(path);
        identity = file.identity;
        return loadBytes(file, size, keepWithin.isEmpty() ? nullptr : &keep);
    });
    if (!icon.ok())
        return { icon, QImage(), QSize(), QString() };
    return { icon, keep.picture, keep.full, identity };
}

bool waitsOnAHelper(const QString &path)
{
    QFile file;
    if (!File::openPhoto(path, file).isEmpty())
        return false;
    const QByteArray format = Format::sniff(file.peek(32));
    return format == "raw" || (format == "tiff" && RawCodec::namesCamera(file));
}

QSize uprightSize(const QString &path)
{
    QFile file;
    if (!File::openPhoto(path, file).isEmpty())
        return QSize();
    return uprightSizeOf(file);
}

qint64 memoryNeeded(const QString &path, QSize thumbnail)
{
    QFile file;
    if (!File::openPhoto(path, file).isEmpty())
        return 0;
    return memoryNeededOf(file, thumbnail);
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
    const File::Bytes file = guardedRead(path, path == m_path && m_loaded.ok() ? m_identity : QString());
    if (file.reason.isEmpty() && path == m_path && file.identity == m_identity && m_loaded.ok())
        return m_loaded;
    m_loaded = guarded([&] { return loadBytes(file, QSize()); });
    m_path = path;
    m_identity = file.identity;
    return m_loaded;
}

void Cache::clear()
{
    m_path.clear();
    m_identity.clear();
    m_loaded = Loaded();
}

} // namespace Photo
