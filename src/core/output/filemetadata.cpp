// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/output/filemetadata.h"

#include "core/base/memorybudget.h"
#include "core/files/filenames.h"

#include <exiv2/exiv2.hpp>

#include <QSet>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct FileMetadata::Carried::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

namespace FileMetadata {
namespace {

const char RecipeNamespace[] = "https://vellumo.org/ns/recipe/1.0/";
const char RecipePrefix[] = "vellumo";

// exiv2 0.27's XMP toolkit reads and writes packets through state shared by every thread: on
// several threads at once, one packet in three came out empty. Whatever may reach the toolkit
// holds this; writing a file whose packet is made already does not, so workers wait only for
// each other's packets.
std::mutex exiv2Mutex;

// exiv2's XMP toolkit and its table of namespaces are set up once for every thread; its warnings
// on odd files would only bury the one line the run gives a photo.
void setUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::XmpProperties::registerNs(RecipeNamespace, RecipePrefix);
    });
}

const Exiv2::byte *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const Exiv2::byte *>(bytes.constData());
}

// Tags that describe how a file lays out its picture, or what the output's own header says
// (its size, resolution and profile): taken from the photo they would misdescribe the output.
bool describesThePicture(const std::string &key)
{
    static const QSet<QByteArray> own = {
        "NewSubfileType",
        "SubfileType",
        "ImageWidth",
        "ImageLength",
        "BitsPerSample",
        "Compression",
        "PhotometricInterpretation",
        "FillOrder",
        "StripOffsets",
        "SamplesPerPixel",
        "RowsPerStrip",
        "StripByteCounts",
        "XResolution",
        "YResolution",
        "ResolutionUnit",
        "PlanarConfiguration",
        "Predictor",
        "TileWidth",
        "TileLength",
        "TileOffsets",
        "TileByteCounts",
        "SubIFDs",
        "ExtraSamples",
        "SampleFormat",
        "JPEGTables",
        "JPEGInterchangeFormat",
        "JPEGInterchangeFormatLength",
        "YCbCrCoefficients",
        "YCbCrSubSampling",
        "YCbCrPositioning",
        "InterColorProfile",
        "XMLPacket",
        "IPTCNAA",
        "ImageResources",
        "PixelXDimension",
        "PixelYDimension",
        "TransferFunction",
        "WhitePoint",
        "PrimaryChromaticities",
        "ReferenceBlackWhite",
    };
    const std::string::size_type dot = key.rfind('.');
    const QByteArray tag = QByteArray::fromStdString(key.substr(dot + 1));
    return own.contains(tag) || tag.startsWith("DNG");
}

bool kept(const Exiv2::Exifdatum &datum)
{
    const std::string group = datum.groupName();
    if (group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop"
        && !Exiv2::ExifTags::isMakerGroup(group))
        return false; // the thumbnail, and a RAW's further pictures
    return !describesThePicture(datum.key());
}

bool keptXmp(const Exiv2::Xmpdatum &datum)
{
    static const QSet<QByteArray> sizes = { "Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension",
        "Xmp.tiff.ImageWidth", "Xmp.tiff.ImageLength", "Xmp.tiff.XResolution", "Xmp.tiff.YResolution",
        "Xmp.tiff.ResolutionUnit" };
    return datum.groupName() != RecipePrefix && !sizes.contains(QByteArray::fromStdString(datum.key()));
}

std::string keyOf(const char *name)
{
    return std::string("Xmp.") + RecipePrefix + '.' + name;
}

std::optional<Recipe::Record> recipeIn(const Exiv2::XmpData &xmp)
{
    const auto text = [&](const char *name) -> std::optional<QByteArray> {
        const auto it = xmp.findKey(Exiv2::XmpKey(keyOf(name)));
        if (it == xmp.end())
            return std::nullopt;
        return QByteArray::fromStdString(it->toString());
    };
    const std::optional<QByteArray> photo = text("Photo"), settings = text("Settings"),
                                    version = text("Version");
    if (!photo || !settings || !version)
        return std::nullopt;
    Recipe::Record record;
    record.photo = *photo;
    record.background = text("Background").value_or(QByteArray());
    record.overlay = text("Overlay").value_or(QByteArray());
    record.settings = *settings;
    record.version = QString::fromUtf8(*version);
    return record;
}

} // namespace

Carried Carried::of(const QByteArray &photoBytes)
{
    setUp();
    Carried carried;
    std::lock_guard lock(exiv2Mutex);
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytesOf(photoBytes), long(photoBytes.size()));
        if (!image.get())
            return carried;
        image->readMetadata();
        if (image->exifData().empty() && image->iptcData().empty() && image->xmpData().empty())
            return carried;
        auto data = std::make_shared<Data>();
        data->exif = image->exifData();
        data->iptc = image->iptcData();
        data->xmp = image->xmpData();
        carried.d = std::move(data);
    } catch (const std::exception &) {
        // A kind exiv2 does not know, or metadata it cannot read: the photo still keys.
    }
    return carried;
}

bool holdsMetadata(const QByteArray &format)
{
    return format == "jpg" || format == "jpeg" || format == "png" || format == "tif" || format == "tiff"
        || format == "webp";
}

namespace {

bool isJpeg(const QByteArray &format)
{
    return format == "jpg" || format == "jpeg";
}

// Takes the file exiv2 made, for as long as the call: false when it cannot.
using Take = std::function<bool(const char *data, qsizetype size)>;

// exiv2 and its XMP toolkit short of memory mostly say no more than that they failed: a file
// they could not make is put down to memory when there is not room for a few copies of it.
QString notWritten(const QByteArray &bytes)
{
    return MemoryBudget::couldTake(4 * qint64(bytes.size()) + (qint64(16) << 20))
        ? QStringLiteral("its metadata could not be written")
        : QStringLiteral("not enough memory");
}

// insert() for a file of `format` that holds metadata, the file made handed to `take`.
QString insertInto(const QByteArray &bytes, const QByteArray &format, const Carried &carried,
    const Recipe::Record &recipe, const Take &take)
{
    setUp();
    std::unique_lock lock(exiv2Mutex, std::defer_lock);
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytesOf(bytes), long(bytes.size()));
        if (!image.get())
            return notWritten(bytes);
        // What the encoder wrote stays: the colour profile, and in a TIFF the tags of its layout.
        // The encoders write no XMP, so reading this file never reaches the toolkit.
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        lock.lock();
        Exiv2::XmpData xmp = image->xmpData();
        if (const Carried::Data *photo = carried.data()) {
            for (const Exiv2::Exifdatum &datum : photo->exif)
                if (kept(datum) && exif.findKey(Exiv2::ExifKey(datum.key())) == exif.end())
                    exif.add(datum);
            const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (orientation != exif.end())
                orientation->setValue("1");
            for (const Exiv2::Xmpdatum &datum : photo->xmp)
                if (keptXmp(datum) && xmp.findKey(Exiv2::XmpKey(datum.key())) == xmp.end())
                    xmp.add(datum);
            const auto turned = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            if (turned != xmp.end())
                turned->setValue("1");
            // WebP has no place for IPTC.
            if (format != "webp")
                image->setIptcData(photo->iptc);
        }
        xmp[keyOf("Photo")] = recipe.photo.toStdString();
        if (!recipe.background.isEmpty())
            xmp[keyOf("Background")] = recipe.background.toStdString();
        if (!recipe.overlay.isEmpty())
            xmp[keyOf("Overlay")] = recipe.overlay.toStdString();
        xmp[keyOf("Settings")] = recipe.settings.toStdString();
        xmp[keyOf("Version")] = recipe.version.toStdString();
        std::string packet;
        if (Exiv2::XmpParser::encode(
                packet, xmp, Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting)
            > 1)
            return notWritten(bytes);
        image->setExifData(exif);
        if (isJpeg(format) || format == "png") {
            // Their writers take the packet as it is; setXmpPacket() would parse it back first.
            image->xmpPacket() = packet;
        } else {
            image->setXmpPacket(packet); // TIFF's and WebP's writers work from the parsed data
        }
        image->writeXmpFromPacket(true);
        lock.unlock();
        image->writeMetadata();

        // The file made lies in exiv2's memory: it is handed over from there, not copied out.
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0)
            return notWritten(bytes);
        const qsizetype size = qsizetype(io.size());
        const Exiv2::byte *made = io.mmap(false);
        const bool taken = made && take(reinterpret_cast<const char *>(made), size);
        io.munmap();
        io.close();
        return taken ? QString() : notWritten(bytes);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("not enough memory");
    } catch (const std::exception &e) {
        return QStringLiteral("its metadata could not be written (%1)").arg(QString::fromLocal8Bit(e.what()));
    }
}

Take copyInto(QByteArray &bytes)
{
    return [&bytes](const char *data, qsizetype size) {
        bytes = QByteArray(data, size);
        return true;
    };
}

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

constexpr qsizetype NotYet = -1; ///< the head goes on past the bytes seen so far
constexpr qsizetype NoHead = -2; ///< the bytes are not laid out as the format's are

// Where the head of a JPEG ends that exiv2 reads and rewrites: just past the marker of its first
// scan. exiv2 copies everything after that marker as it is.
qsizetype jpegHead(const uchar *p, qsizetype size)
{
    if (size < 2)
        return NotYet;
    if (p[0] != 0xFF || p[1] != 0xD8)
        return NoHead;
    qsizetype at = 2;
    for (;;) {
        if (at + 2 > size)
            return NotYet;
        const uchar marker = p[at + 1];
        // Fill bytes, a second start or an end before any scan: no encoder of ours writes them.
        if (p[at] != 0xFF || marker == 0xFF || marker == 0xD8 || marker == 0xD9)
            return NoHead;
        if (marker == 0xDA)
            return at + 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return NotYet;
        const int length = p[at + 2] << 8 | p[at + 3];
        if (length < 2)
            return NoHead;
        at += 2 + length;
    }
}

// Where the head of a PNG ends: at its first pixel data. exiv2 puts the metadata right after
// the header chunk and copies every later chunk but the ones of metadata it replaces, which our
// writers put before the pixels.
qsizetype pngHead(const uchar *p, qsizetype size)
{
    static const uchar signature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (size < 8)
        return NotYet;
    if (std::memcmp(p, signature, 8) != 0)
        return NoHead;
    qsizetype at = 8;
    for (;;) {
        if (at + 8 > size)
            return NotYet;
        const quint32 length = bigEndian32(p + at);
        if (length > 0x7FFFFFFF || std::memcmp(p + at + 4, "IEND", 4) == 0)
            return NoHead;
        if (std::memcmp(p + at + 4, "IDAT", 4) == 0)
            return at;
        at += 12 + qsizetype(length);
    }
}

// The chunk that ends every PNG, for a head handed to exiv2 as a file of its own.
const char PngEnd[12] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', char(0xAE), 0x42, 0x60, char(0x82) };

class Inserting : public Publish::Passage
{
public:
    Inserting(QIODevice *file, const QByteArray &format, std::shared_future<Inserted> inserted)
        : m_file(file)
        , m_format(format)
        , m_inserted(std::move(inserted))
        , m_head(!holdsMetadata(format) ? Head::None
                  : isJpeg(format)      ? Head::Jpeg
                  : format == "png"     ? Head::Png
                                        : Head::Whole)
        , m_passing(m_head == Head::None)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    QString finish() override
    {
        if (!m_reason.isEmpty() || m_passing)
            return m_reason;
        if (m_head == Head::Whole || m_headEnd < 0) {
            // A file laid out otherwise, or one that ended before its head did, is handed to
            // exiv2 whole, to say what it says.
            if (const Inserted *inserted = insertedOrNull()) {
                const QString said = insertInto(m_held, m_format, inserted->carried, inserted->recipe,
                    [this](const char *data, qsizetype size) { return put(data, size); });
                if (m_reason.isEmpty())
                    m_reason = said;
            }
            return m_reason;
        }
        splice(m_held.constData(), m_held.size());
        return m_reason;
    }

    qint64 size() const override { return m_head == Head::Whole ? m_held.size() : m_seen; }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 taken = take(data, size);
        // The encoder names a failed write by the device's words.
        if (taken < 0 && !m_reason.isEmpty())
            setErrorString(m_reason);
        return taken;
    }

private:
    qint64 take(const char *data, qint64 size)
    {
        if (!m_reason.isEmpty())
            return -1;
        if (m_head == Head::Whole) {
            // TIFF goes back to fill in offsets once the data is out.
            const qint64 at = pos();
            if (at + size > m_held.size())
                m_held.resize(qsizetype(at + size));
            std::memcpy(m_held.data() + at, data, size_t(size));
            return size;
        }
        // JPEG and PNG are written front to back.
        if (pos() != m_seen) {
            m_reason = QStringLiteral("its metadata could not be written");
            return -1;
        }
        m_seen += size;
        if (m_passing)
            return put(data, size) ? size : -1;
        if (m_held.isEmpty()) {
            // A file written in one piece (a picture encoded ahead into memory) is not copied.
            m_headEnd = headOf(data, size);
            if (m_headEnd >= 0 && ready())
                return splice(data, size) ? size : -1;
            m_held.append(data, qsizetype(size));
        } else {
            m_held.append(data, qsizetype(size));
            if (m_headEnd == NotYet)
                m_headEnd = headOf(m_held.constData(), m_held.size());
        }
        if (m_headEnd >= 0 && ready() && !splice(m_held.constData(), m_held.size()))
            return -1;
        return size;
    }

    enum class Head { None, Jpeg, Png, Whole };

    qsizetype headOf(const char *data, qint64 size)
    {
        const auto *p = reinterpret_cast<const uchar *>(data);
        return m_head == Head::Jpeg ? jpegHead(p, qsizetype(size)) : pngHead(p, qsizetype(size));
    }

    // A recipe made on another thread may still be under way; one made when asked for is not.
    bool ready() const { return m_inserted.wait_for(std::chrono::seconds(0)) != std::future_status::timeout; }

    // Writes the held head with the metadata in it and everything after it; from then on the
    // bytes pass straight through.
    bool splice(const char *data, qsizetype size)
    {
        const Inserted *inserted = insertedOrNull();
        if (!inserted)
            return false;
        QByteArray head(data, m_headEnd);
        if (m_head == Head::Png)
            head.append(PngEnd, sizeof PngEnd);
        m_reason = insertInto(head, m_format, inserted->carried, inserted->recipe, copyInto(head));
        if (!m_reason.isEmpty())
            return false;
        if (m_head == Head::Png) {
            if (!head.endsWith(QByteArray::fromRawData(PngEnd, sizeof PngEnd))) {
                m_reason = QStringLiteral("its metadata could not be written");
                return false;
            }
            head.chop(sizeof PngEnd);
        }
        m_passing = true;
        const bool written = put(head.constData(), head.size()) && put(data + m_headEnd, size - m_headEnd);
        m_held = QByteArray();
        return written;
    }

    const Inserted *insertedOrNull()
    {
        try {
            return &m_inserted.get();
        } catch (const std::bad_alloc &) {
            m_reason = QStringLiteral("not enough memory");
        } catch (const std::exception &) {
            m_reason = QStringLiteral("its metadata could not be written");
        }
        return nullptr;
    }

    bool put(const char *data, qint64 size)
    {
        if (size == 0 || m_file->write(data, size) == size)
            return true;
        m_reason = QStringLiteral("the picture could not be written");
        return false;
    }

    QIODevice *const m_file;
    const QByteArray m_format;
    const std::shared_future<Inserted> m_inserted;
    const Head m_head;
    bool m_passing;
    qsizetype m_headEnd = NotYet;
    qint64 m_seen = 0; ///< of a JPEG or PNG, the bytes taken so far
    QByteArray m_held;
    QString m_reason;
};

} // namespace

QString insert(
    QByteArray &bytes, const QByteArray &format, const Carried &carried, const Recipe::Record &recipe)
{
    return holdsMetadata(format) ? insertInto(bytes, format, carried, recipe, copyInto(bytes)) : QString();
}

std::unique_ptr<Publish::Passage> inserting(
    QIODevice *file, const QByteArray &format, std::shared_future<Inserted> inserted)
{
    return std::make_unique<Inserting>(file, format, std::move(inserted));
}

Found recipeOf(const QString &path)
{
    setUp();
    Found found;
    const int fd = ::open(
        FileNames::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        found.problem = qt_error_string(errno);
        return found;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        found.problem = QStringLiteral("it is not a picture file");
        return found;
    }
    // Mapped, not read: only the pages holding the metadata are ever brought in, never the picture.
    void *map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        found.problem = qt_error_string(errno);
        return found;
    }
    std::unique_lock lock(exiv2Mutex);
    try {
        Exiv2::Image::AutoPtr image
            = Exiv2::ImageFactory::open(static_cast<const Exiv2::byte *>(map), long(st.st_size));
        if (image.get()) {
            image->readMetadata();
            found.recipe = recipeIn(image->xmpData());
        }
    } catch (const std::exception &) {
        // Not a kind that records one, or damaged: it records no recipe.
    }
    lock.unlock();
    ::munmap(map, size_t(st.st_size));
    return found;
}

} // namespace FileMetadata
