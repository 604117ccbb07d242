// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzzer's starting corpus: one tiny photo per format and variant the loader reads.

#include "camerafixtures.h"
#include "jpegfixtures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cstdio>

namespace {

// Paints the 16 by 12 test scene most of the seeds are made from: a reddish disc on a green that
// shifts slightly with x and y. It is drawn in ARGB32 and converted at the end, so the variants
// differ in pixel format and not in subject.
QImage picture(QImage::Format format)
{
    QImage image(16, 12, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The disc has radius 4 around (8, 6): at (12, 6) the sum is 16, still subject, while
            // (13, 6) gives 25 and is backdrop.
            const bool backdrop = (x - 8) * (x - 8) + (y - 6) * (y - 6) > 16;
            // Across the disc x runs from 4 to 12, so its alpha runs from 160 to 224: never
            // opaque, never fully clear. Formats with an alpha channel therefore carry real
            // partial transparency.
            image.setPixel(
                x, y, backdrop ? qRgba(40 + x, 180 - y, 60, 255) : qRgba(200, 60, 50, 128 + 8 * x));
        }
    // Threshold dithering takes the closest palette colour for each pixel, so the flat areas are
    // not speckled by error diffusion.
    if (format == QImage::Format_Indexed8)
        return image.convertToFormat(format, Qt::ThresholdDither);
    return image.convertToFormat(format);
}

// High byte first, as JPEG segment lengths and the "MM" TIFF header need: 0x0112 becomes 01 12.
QByteArray be16(int v)
{
    const char bytes[] = { char(v >> 8), char(v) };
    return QByteArray(bytes, 2);
}

// An APP1 Exif segment with orientation 6, right after the start marker.
QByteArray withExif(QByteArray jpeg)
{
    // An 8-byte header pointing at offset 8, then a directory of one entry: tag 0x0112, type 3
    // (16-bit), count 1, value 6. The value sits in the first half of its 4-byte field, hence the
    // zero after it, and four zero bytes say no directory follows. The explicit lengths keep the
    // literals' embedded zeros.
    const QByteArray tiff = QByteArray("MM\0*\0\0\0\x08", 8) + be16(1) + be16(0x0112) + be16(3)
        + QByteArray("\0\0\0\x01", 4) + be16(6) + be16(0) + QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: a payload of 6 + 26 = 32
    // bytes is written as 34.
    jpeg.insert(2, QByteArray("\xFF\xE1", 2) + be16(int(payload.size()) + 2) + payload);
    return jpeg;
}

// Returns an empty array when the format has no writer or writing fails, which main() takes as a
// seed to skip.
QByteArray encode(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

CameraFixtures::Heif phone(const QImage &image, heif_compression_format compression, int thumbnail = 0)
{
    CameraFixtures::Heif fixture;
    fixture.image = image;
    fixture.compression = compression;
    fixture.orientation = heif_orientation_rotate_90_cw;
    fixture.thumbnail = thumbnail;
    return fixture;
}

// The preview size is fixed at what picture() draws, so a preview passed in has to be encoded from
// an unscaled picture.
QByteArray camera(const QImage &image, const QByteArray &preview = QByteArray())
{
    CameraFixtures::Dng fixture;
    fixture.scene = image;
    fixture.orientation = 6;
    fixture.previewJpeg = preview;
    fixture.previewSize = QSize(16, 12);
    return CameraFixtures::dng(fixture);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Making "." creates the folder itself with any missing parents, and succeeds when it already
    // exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "fuzz_seeds: cannot make %s\n", argv[1]);
        return 1;
    }
    const QImage rgb = picture(QImage::Format_RGB32);
    const struct {
        const char *name;
        QByteArray bytes;
    } seeds[] = {
        { "photo.jpg", encode(rgb, "jpeg") },
        { "progressive.jpg", encode(rgb, "jpeg", true) },
        { "turned.jpg", withExif(encode(rgb, "jpeg")) },
        { "grey.jpg", encode(picture(QImage::Format_Grayscale8), "jpeg") },
        // Just over the scan limit, and at it: the mutations explore both sides of the count.
        { "many-scans.jpg", JpegFixtures::manyScans(QSize(16, 12), 501) },
        { "500-scans.jpg", JpegFixtures::manyScans(QSize(16, 12), 500) },
        { "photo.png", encode(rgb, "png") },
        { "alpha.png", encode(picture(QImage::Format_ARGB32), "png") },
        { "palette.png", encode(picture(QImage::Format_Indexed8), "png") },
        { "deep.png", encode(picture(QImage::Format_RGBA64), "png") },
        { "grey.png", encode(picture(QImage::Format_Grayscale16), "png") },
        { "photo.bmp", encode(rgb, "bmp") },
        { "palette.bmp", encode(picture(QImage::Format_Indexed8), "bmp") },
        { "photo.tif", encode(rgb, "tiff") },
        { "alpha.tif", encode(picture(QImage::Format_ARGB32), "tiff") },
        { "photo.webp", encode(rgb, "webp") },
        { "photo.ppm", encode(rgb, "ppm") },
        { "photo.pgm", encode(rgb, "pgm") },
        { "photo.pbm", encode(picture(QImage::Format_Mono), "pbm") },
        { "photo.xpm", encode(picture(QImage::Format_Indexed8), "xpm") },
        // Qt has no GIF writer: a 1 x 1 picture by hand.
        { "tiny.gif",
            QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xC8\x1E\x28\x00\x00\x00"
                       "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                35) },
        // Made by libheif's own encoders, and DNGs with every tag written out here.
        { "phone.heic", CameraFixtures::heif(phone(rgb, heif_compression_HEVC)) },
        { "thumbnail.heic", CameraFixtures::heif(phone(rgb, heif_compression_HEVC, 8)) },
        { "phone.avif", CameraFixtures::heif(phone(rgb, heif_compression_AV1)) },
        { "camera.dng", camera(picture(QImage::Format_RGB32).scaled(32, 24)) },
        { "preview.dng", camera(picture(QImage::Format_RGB32).scaled(32, 24), encode(rgb, "jpeg")) },
    };
    int written = 0;
    for (const auto &seed : seeds) {
        // A missing image plugin only makes the corpus smaller; the exit status stays 0.
        if (seed.bytes.isEmpty()) {
            std::fprintf(stderr, "fuzz_seeds: no writer for %s here, skipped\n", seed.name);
            continue;
        }
        QFile file(dir.filePath(QString::fromLatin1(seed.name)));
        // Opening for writing truncates, so a second run replaces the seeds of the first. A
        // failure here ends the run and leaves the files already written.
        if (!file.open(QIODevice::WriteOnly) || file.write(seed.bytes) != seed.bytes.size()) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        ++written;
    }
    std::printf("fuzz_seeds: %d seeds in %s\n", written, argv[1]);
    return 0;
}
