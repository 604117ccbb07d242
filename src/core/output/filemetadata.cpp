// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/output/filemetadata.h"

#include "core/files/filenames.h"

#include <exiv2/exiv2.hpp>

#include <QSet>

#include <fcntl.h>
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

QString insert(
    QByteArray &bytes, const QByteArray &format, const Carried &carried, const Recipe::Record &recipe)
{
    if (!holdsMetadata(format))
        return QString();
    setUp();
    std::unique_lock lock(exiv2Mutex, std::defer_lock);
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytesOf(bytes), long(bytes.size()));
        if (!image.get())
            return QStringLiteral("its metadata could not be written");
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
            return QStringLiteral("its metadata could not be written");
        image->setExifData(exif);
        image->setXmpPacket(packet);
        image->writeXmpFromPacket(true);
        lock.unlock();
        image->writeMetadata();

        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0)
            return QStringLiteral("its metadata could not be written");
        const long size = long(io.size());
        QByteArray written(qsizetype(size), Qt::Uninitialized);
        const long read = io.read(reinterpret_cast<Exiv2::byte *>(written.data()), size);
        io.close();
        if (read != size)
            return QStringLiteral("its metadata could not be written");
        bytes = std::move(written);
        return QString();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("not enough memory");
    } catch (const std::exception &e) {
        return QStringLiteral("its metadata could not be written (%1)").arg(QString::fromLocal8Bit(e.what()));
    }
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
