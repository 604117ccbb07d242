// SPDX-License-Identifier: GPL-3.0-or-later
// The fast JPEG codec against Qt's reader and writer on the same library: the same pixels and
// metadata out of every kind of JPEG, the same bytes out of the encoder, and the loader and the
// publisher really taking the fast path.

#include "core/codecs/jpegcodec.h"
#include "core/codecs/photo.h"
#include "core/output/publish.h"
#include "jpegfixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>
#include <QtEndian>

#include <turbojpeg.h>

#include <memory>

namespace {

using TestUtils::texture;

QImage withMetadata(QImage image)
{
    image.setDotsPerMeterX(11811); // 300 dpi
    image.setDotsPerMeterY(5906);
    image.setText(QStringLiteral("Description"), QStringLiteral("green room, take 3"));
    image.setText(QStringLiteral("Author"), QStringLiteral("Ünal"));
    image.setColorSpace(QColorSpace::AdobeRgb);
    return image;
}

QByteArray qtJpeg(const QImage &image, int quality, bool progressive = false, bool optimized = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.setOptimizedWrite(optimized);
    if (!writer.write(image))
        qWarning("could not encode a fixture: %s", qPrintable(writer.errorString()));
    return bytes;
}

// Layouts Qt's writer never produces: other chroma subsamplings, YCCK.
QByteArray turboJpeg(const QImage &image, int subsampling, int pixelFormat = TJPF_BGRX, int flags = 0)
{
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
            pixelFormat, &out, &size, subsampling, 88, flags)
        != 0)
        qWarning("could not encode a fixture: %s", tjGetErrorStr2(handle.get()));
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the loader gave before this codec: Qt's reader, turned upright, in 32 bits.
QImage qtDecoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    QImage image = Photo::to32Bit(reader.read());
    // Qt 6.4's turn drops the colour space, which the photo keeps when it is turned upright.
    QBuffer again;
    again.setData(bytes);
    again.open(QIODevice::ReadOnly);
    QImageReader unturned(&again, "jpeg");
    unturned.setAutoTransform(false);
    image.setColorSpace(unturned.read().colorSpace());
    return image;
}

void compareMetadata(const QImage &actual, const QImage &expected)
{
    QCOMPARE(actual.dotsPerMeterX(), expected.dotsPerMeterX());
    QCOMPARE(actual.dotsPerMeterY(), expected.dotsPerMeterY());
    QCOMPARE(actual.colorSpace(), expected.colorSpace());
    QCOMPARE(actual.colorSpace().iccProfile(), expected.colorSpace().iccProfile());
    QCOMPARE(actual.textKeys(), expected.textKeys());
    for (const QString &key : expected.textKeys())
        QCOMPARE(actual.text(key), expected.text(key));
}

} // namespace

class TestJpegCodec : public QObject
{
    Q_OBJECT

private slots:
    void decodesAsQtDoes_data();
    void decodesAsQtDoes();
    void leavesWhatItCannotDecodeToQt();
    void reducedPictureIsUprightAndLargeEnough();
    void refusesWhatWouldMisleadOrStall_data();
    void refusesWhatWouldMisleadOrStall();
    void encodesQtsBytes_data();
    void encodesQtsBytes();
    void publishWritesQtsBytes();
};

void TestJpegCodec::decodesAsQtDoes_data()
{
    QTest::addColumn<QByteArray>("jpeg");

    const QImage odd = texture(QSize(97, 61));
    const QImage tall = texture(QSize(33, 70));
    QTest::newRow("baseline 4:2:0, metadata") << qtJpeg(withMetadata(odd), 90);
    QTest::newRow("progressive") << qtJpeg(odd, 75, true);
    QTest::newRow("optimised tables") << qtJpeg(odd, 40, false, true);
    QTest::newRow("4:4:4") << turboJpeg(odd, TJSAMP_444);
    QTest::newRow("4:2:2") << turboJpeg(odd, TJSAMP_422);
    QTest::newRow("4:4:0") << turboJpeg(odd, TJSAMP_440);
    QTest::newRow("4:1:1") << turboJpeg(odd, TJSAMP_411);
    QTest::newRow("progressive 4:4:4") << turboJpeg(odd, TJSAMP_444, TJPF_BGRX, TJFLAG_PROGRESSIVE);
    QTest::newRow("greyscale") << qtJpeg(odd.convertToFormat(QImage::Format_Grayscale8), 80);
    QTest::newRow("greyscale from colour") << turboJpeg(odd, TJSAMP_GRAY);
    QTest::newRow("CMYK") << fileBytes(QStringLiteral(VELLUMO_SOURCE_DIR "/tests/data/cmyk.jpg"));
    QTest::newRow("YCCK") << turboJpeg(odd, TJSAMP_444, TJPF_CMYK);
    QTest::newRow("one pixel") << qtJpeg(texture(QSize(1, 1)), 75);
    // Large enough for the decode buffer of its own, in huge pages.
    QTest::newRow("3 megapixels") << qtJpeg(texture(QSize(2048, 1536)), 75);
    QTest::newRow("one row") << turboJpeg(texture(QSize(301, 1)), TJSAMP_420);
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("EXIF orientation %d", orientation)
            << TestUtils::withOrientation(turboJpeg(tall, TJSAMP_422), orientation);
    QTest::newRow("EXIF orientation and metadata")
        << TestUtils::withOrientation(qtJpeg(withMetadata(tall), 75), 6);
}

void TestJpegCodec::decodesAsQtDoes()
{
    QFETCH(QByteArray, jpeg);
    QVERIFY(!jpeg.isEmpty());
    const QImage expected = qtDecoded(jpeg);
    QVERIFY(!expected.isNull());

    const QImage fast = JpegCodec::decode(jpeg, Photo::MaxPixels);
    QVERIFY2(!fast.isNull(), "the codec left a common JPEG to Qt");
    QCOMPARE(fast.format(), expected.format());
    QCOMPARE(fast.size(), expected.size());
    QVERIFY(fast == expected);
    compareMetadata(fast, expected);

    const Photo::Loaded loaded = Photo::loadFromData(jpeg);
    QVERIFY2(loaded.ok(), qPrintable(loaded.reason));
    QVERIFY(loaded.image == expected);
    compareMetadata(loaded.image, expected);

    // And from a file, which is read into memory for the codec.
    TestUtils::Sandbox box;
    const QString path = box.path(QStringLiteral("photo.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    file.close();
    const Photo::Loaded fromFile = Photo::load(path);
    QVERIFY2(fromFile.ok(), qPrintable(fromFile.reason));
    QVERIFY(fromFile.image == expected);
}

void TestJpegCodec::leavesWhatItCannotDecodeToQt()
{
    const QByteArray good = qtJpeg(texture(QSize(40, 30)), 90);
    // Above the caller's cap the codec allocates nothing.
    QVERIFY(JpegCodec::decode(good, 40 * 30 - 1).isNull());
    // Junk before a marker is something libjpeg skips with a warning; the codec declines and the
    // loader's answer is Qt's.
    QByteArray junk = good;
    junk.insert(good.indexOf("\xFF\xDB"), QByteArray("\x12\x34", 2)); // before the tables
    QVERIFY(JpegCodec::decode(junk, Photo::MaxPixels).isNull());
    const Photo::Loaded loaded = Photo::loadFromData(junk);
    const QImage expected = qtDecoded(junk);
    QCOMPARE(loaded.ok(), !expected.isNull());
    if (loaded.ok())
        QVERIFY(loaded.image == expected);
    // No frame at all.
    QVERIFY(JpegCodec::decode(good.left(good.indexOf("\xFF\xC0")), Photo::MaxPixels).isNull());
}

void TestJpegCodec::reducedPictureIsUprightAndLargeEnough()
{
    // Quarters of four colours, so a turn shows in the corners.
    const QImage photo = TestUtils::quarters(QSize(800, 600));
    for (const int orientation : { 1, 6 }) {
        const QByteArray jpeg = TestUtils::withOrientation(qtJpeg(photo, 90), orientation);
        const QImage whole = qtDecoded(jpeg);
        QSize full;
        const QImage reduced = JpegCodec::decodeReduced(jpeg, QSize(100, 100), Photo::MaxPixels, &full);
        QCOMPARE(full, whole.size());
        // 1/4 is the smallest scale that keeps both sides at 100 or more.
        QCOMPARE(reduced.size(), whole.size() / 4);
        for (const QPoint corner : { QPoint(0, 0), QPoint(1, 1), QPoint(0, 1), QPoint(1, 0) }) {
            const QColor a
                = reduced.pixelColor(corner.x() * (reduced.width() - 1), corner.y() * (reduced.height() - 1));
            const QColor b
                = whole.pixelColor(corner.x() * (whole.width() - 1), corner.y() * (whole.height() - 1));
            QVERIFY2(qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 30,
                qPrintable(QStringLiteral("orientation %1").arg(orientation)));
        }
    }
    QVERIFY(JpegCodec::decodeReduced(qtJpeg(photo, 90), QSize(10, 10), 1000, nullptr).isNull());
    QVERIFY(JpegCodec::decodeReduced(QByteArray("not a jpeg"), QSize(10, 10), Photo::MaxPixels, nullptr)
                .isNull());
}

// The codec is the loader's fast path: a file it decodes to a plausible picture must not be one
// that is cut short or takes minutes. The codec alone, without the loader's checks before it.
void TestJpegCodec::refusesWhatWouldMisleadOrStall_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<int>("refusal"); // a JpegCodec::Refusal
    QTest::addColumn<bool>("reduced"); // whether the quick picture is still made

    const QByteArray whole = qtJpeg(texture(QSize(320, 240)), 90);
    const qsizetype data = whole.indexOf("\xFF\xDA");
    // libjpeg warns of a "premature end of data segment" and fills the rest with grey.
    QTest::newRow("half the data, then the end marker")
        << whole.left(data + (whole.size() - data) / 2) + "\xFF\xD9" << int(JpegCodec::Refusal::CutShort)
        << true;
    QByteArray claims = qtJpeg(texture(QSize(64, 64)), 90);
    const qsizetype frame = claims.indexOf("\xFF\xC0");
    claims.replace(frame + 5, 4, QByteArray("\x27\x10\x27\x10", 4)); // 10000 × 10000
    QTest::newRow("64 × 64 of data under a 10000 × 10000 header")
        << claims << int(JpegCodec::Refusal::CutShort) << true;
    QTest::newRow("2000 scans") << JpegFixtures::manyScans(QSize(256, 256), 2000)
                                << int(JpegCodec::Refusal::TooManyScans) << false;
    // Flipped bits in the scan: libjpeg warns of a bad Huffman code and decodes garbage on.
    QByteArray damaged = qtJpeg(texture(QSize(97, 61)), 90);
    for (qsizetype at = damaged.size() / 2; at < damaged.size() - 40; at += 97)
        if (uchar(damaged[at]) != 0xFF && uchar(damaged[at - 1]) != 0xFF)
            damaged[at] = char(damaged[at] ^ 0x5A);
    QTest::newRow("damaged scan data") << damaged << int(JpegCodec::Refusal::Corrupt) << true;
}

void TestJpegCodec::refusesWhatWouldMisleadOrStall()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(int, refusal);
    QFETCH(bool, reduced);
    JpegCodec::Refusal why = JpegCodec::Refusal::None;
    QVERIFY(JpegCodec::decode(jpeg, Photo::MaxPixels, &why).isNull());
    QCOMPARE(int(why), refusal);
    // The quick picture checks nothing but the scans: it is replaced by the full decode's verdict.
    QSize full;
    QCOMPARE(!JpegCodec::decodeReduced(jpeg, QSize(32, 32), Photo::MaxPixels, &full).isNull(), reduced);
}

void TestJpegCodec::encodesQtsBytes_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("quality");

    QTest::newRow("default quality") << texture(QSize(97, 61)) << -1;
    QTest::newRow("metadata") << withMetadata(texture(QSize(97, 61))) << -1;
    QTest::newRow("alpha dropped") << texture(QSize(50, 50), true) << -1;
    QTest::newRow("quality 0") << texture(QSize(64, 64)) << 0;
    QTest::newRow("quality 30") << texture(QSize(64, 64)) << 30;
    QTest::newRow("quality 95") << texture(QSize(64, 64)) << 95;
    QTest::newRow("quality 100") << texture(QSize(64, 64)) << 100;
    QTest::newRow("above 100") << texture(QSize(64, 64)) << 140;
    QTest::newRow("one pixel") << texture(QSize(1, 1)) << -1;
    QImage dpcm = texture(QSize(17, 9));
    dpcm.setDotsPerMeterX(10000); // closer to whole dots a centimetre than an inch
    dpcm.setDotsPerMeterY(10000);
    QTest::newRow("dots per centimetre") << dpcm << -1;
    // The header's markers as Qt's writer puts them: texts sorted by key, an empty key left out,
    // a comment cut at a marker's length, the ICC profile split over as many markers as it needs,
    // resolutions in whichever unit rounds closer (and wrapped past 16 bits as Qt does).
    QImage texts = texture(QSize(16, 16));
    texts.setText(QStringLiteral("zeta"), QStringLiteral("last"));
    texts.setText(QStringLiteral("Ärger"), QStringLiteral("after the ASCII keys"));
    texts.setText(QStringLiteral("Alpha"), QStringLiteral("first"));
    texts.setText(QString(), QStringLiteral("no key"));
    texts.setText(QStringLiteral("long"), QString(70000, QLatin1Char('x')));
    QTest::newRow("texts") << texts << 80;
    QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    icc.append(QByteArray(140000, 'v')); // a private tag's room: the profile stays sRGB
    qToBigEndian<quint32>(quint32(icc.size()), icc.data());
    QImage profiled = texture(QSize(16, 16));
    profiled.setColorSpace(QColorSpace::fromIccProfile(icc));
    QCOMPARE(profiled.colorSpace().iccProfile().size(), icc.size());
    QTest::newRow("ICC profile over three markers") << profiled << 80;
    for (const int dotsPerMeter : { 1, 2835, 3937, 3938, 5000, 2'000'000, 3'000'000 }) {
        QImage dense = texture(QSize(8, 8));
        dense.setDotsPerMeterX(dotsPerMeter);
        dense.setDotsPerMeterY(dotsPerMeter / 2 + 1);
        QTest::newRow(qPrintable(QStringLiteral("%1 dots a metre").arg(dotsPerMeter))) << dense << 80;
    }
    // Rows further apart than their pixels, as in an image over someone else's buffer.
    static QImage wide = texture(QSize(120, 40));
    QTest::newRow("padded rows") << QImage(wide.constBits(), 91, 40, wide.bytesPerLine(),
        QImage::Format_RGB32) << -1;
}

void TestJpegCodec::encodesQtsBytes()
{
    QFETCH(QImage, image);
    QFETCH(int, quality);
    const QByteArray fast = JpegCodec::encode(image, quality);
    QVERIFY2(!fast.isEmpty(), "the codec left a 32-bit image to Qt");
    const QByteArray expected = qtJpeg(image, quality);
    QCOMPARE(fast.size(), expected.size());
    QVERIFY(fast == expected);
}

void TestJpegCodec::publishWritesQtsBytes()
{
    TestUtils::Sandbox box;
    const QImage image = withMetadata(texture(QSize(97, 61)));
    for (const QString &name : { QStringLiteral("out.jpg"), QStringLiteral("OUT.JPEG") }) {
        const QString path = box.path(name);
        QCOMPARE(Publish::save(image, path), QString());
        QVERIFY(fileBytes(path) == qtJpeg(image, -1));
    }
    // Other image formats than 32-bit go to Qt's writer, with the same result as before.
    const QImage grey = texture(QSize(20, 20)).convertToFormat(QImage::Format_Grayscale8);
    QVERIFY(JpegCodec::encode(grey, -1).isEmpty());
    QCOMPARE(Publish::save(grey, box.path(QStringLiteral("grey.jpg"))), QString());
    QVERIFY(fileBytes(box.path(QStringLiteral("grey.jpg"))) == qtJpeg(grey, -1));
}

QTEST_GUILESS_MAIN(TestJpegCodec)
#include "test_jpegcodec.moc"
