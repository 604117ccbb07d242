// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Photos as cameras and lab software leave them, with Exif, IPTC and XMP, and what a file's
// metadata says, both through exiv2 itself. Programs that include this link exiv2.

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QStringList>

#include <exiv2/exiv2.hpp>

namespace MetadataFixtures {

/// The file's bytes once `image` (opened on bytes in memory) has written its metadata.
inline QByteArray written(Exiv2::Image &image)
{
    image.writeMetadata();
    Exiv2::BasicIo &io = image.io();
    io.open();
    QByteArray out(qsizetype(io.size()), Qt::Uninitialized);
    io.read(reinterpret_cast<Exiv2::byte *>(out.data()), long(out.size()));
    io.close();
    return out;
}

/// `encoded` (any kind exiv2 writes) with a camera's Exif (Artist, Copyright, Model, the date it
/// was taken, `orientation`, a thumbnail), a lab's IPTC (two Keywords, ObjectName) and an XMP
/// title.
inline QByteArray withCameraMetadata(const QByteArray &encoded, int orientation)
{
    Exiv2::XmpParser::initialize();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte *>(encoded.constData()), long(encoded.size()));
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Image.Artist"] = "Ada Lovelace";
    exif["Exif.Image.Copyright"] = "Studio North";
    exif["Exif.Image.Model"] = "Camera 24";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 10:11:12";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(6000);
    QImage thumbnail(16, 12, QImage::Format_RGB32);
    thumbnail.fill(Qt::gray);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "JPEG");
    Exiv2::ExifThumb(exif).setJpegThumbnail(
        reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
    image->setExifData(exif);
    Exiv2::IptcData keywords;
    for (const char *word : { "pupil-0042", "spring" }) {
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::string);
        value->read(word);
        keywords.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), value.get());
    }
    keywords["Iptc.Application2.ObjectName"] = "Class 4B";
    image->setIptcData(keywords);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.title"] = "lang=\"x-default\" Spring portraits";
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    image->setXmpData(xmp);
    return written(*image);
}

/// What a file's metadata says, as exiv2 reads it.
struct Said {
    bool read = false;
    QString artist, copyright, model, taken, title, objectName;
    QStringList keywords;
    int orientation = 0; ///< 0 when there is none
    int xmpOrientation = 0;
    bool thumbnail = false;
    bool pixelDimension = false;
};

inline Said said(const QByteArray &bytes)
{
    Said s;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        const auto exifText = [&](const char *key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? QString() : QString::fromStdString(it->toString());
        };
        s.artist = exifText("Exif.Image.Artist");
        s.copyright = exifText("Exif.Image.Copyright");
        s.model = exifText("Exif.Image.Model");
        s.taken = exifText("Exif.Photo.DateTimeOriginal");
        s.orientation = exifText("Exif.Image.Orientation").toInt();
        s.pixelDimension = !exifText("Exif.Photo.PixelXDimension").isEmpty();
        s.thumbnail = Exiv2::ExifThumbC(exif).copy().size_ > 0;
        for (const Exiv2::Iptcdatum &datum : image->iptcData()) {
            if (datum.key() == "Iptc.Application2.Keywords")
                s.keywords << QString::fromStdString(datum.toString());
            if (datum.key() == "Iptc.Application2.ObjectName")
                s.objectName = QString::fromStdString(datum.toString());
        }
        Exiv2::XmpData &xmp = image->xmpData();
        const auto title = xmp.findKey(Exiv2::XmpKey("Xmp.dc.title"));
        if (title != xmp.end())
            s.title = QString::fromStdString(title->toString(0));
        const auto turned = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (turned != xmp.end())
            s.xmpOrientation = QString::fromStdString(turned->toString()).toInt();
        s.read = true;
    } catch (const std::exception &) {
    }
    return s;
}

/// `bytes` with the Exif, IPTC and XMP exiv2 finds taken out, the colour profile and the
/// picture left: an output compares with a picture encoded elsewhere, its recipe aside. A TIFF,
/// which exiv2 lays out anew when it writes, is its decoded pixels and profile.
inline QByteArray picture(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4))) {
        const QImage image = QImage::fromData(bytes);
        return QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes())
            + QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height())
            + QByteArray::number(int(image.format())) + image.colorSpace().iccProfile();
    }
    try {
        Exiv2::XmpParser::initialize();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        image->readMetadata();
        image->clearExifData();
        image->clearIptcData();
        image->clearXmpData();
        image->clearXmpPacket();
        return written(*image);
    } catch (const std::exception &) {
        return bytes; // no kind exiv2 writes: there is nothing to take out
    }
}

} // namespace MetadataFixtures
