// SPDX-License-Identifier: GPL-3.0-or-later
// Photos as cameras and phones write them (HEIC, AVIF, DNG, WebP), made here with a known
// pattern: decoded upright, with the right pixels and colour space, through the one loader;
// broken ones refused with the usual reasons and nothing printed; their names taken in by the
// lists and published under the right name.

#include "camerafixtures.h"
#include "core/base/seams.h"
#include "core/codecs/photo.h"
#include "core/codecs/rawcodec.h"
#include "core/files/formats.h"
#include "core/output/publish.h"
#include "testutils.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using TestUtils::Sandbox;
using namespace CameraFixtures;

namespace {

const QSize PatternSize(64, 48);

// The corners of TestUtils::quarters, top left, top right, bottom left, bottom right.
const QList<QRgb> Corners { qRgb(250, 250, 20), qRgb(20, 20, 250), qRgb(250, 20, 250), qRgb(20, 250, 250) };

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QByteArray webp(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "WEBP", 100);
    return bytes;
}

// The DNG's scene holds linear values; developed, each comes out through the sRGB curve.
QRgb developed(QRgb linear)
{
    return qRgb(srgb(qRed(linear) / 255.0), srgb(qGreen(linear) / 255.0), srgb(qBlue(linear) / 255.0));
}

enum Turn { Upright, Cw90, Half, Ccw90 };

// Where the stored corner `i` lands in the upright picture.
int cornerAfter(int i, Turn turn)
{
    // Corners as 0 1 / 2 3; a quarter turn clockwise takes top left to top right.
    static const int cw[] = { 1, 3, 0, 2 };
    for (int t = 0; t < int(turn); ++t)
        i = cw[i];
    return i;
}

QPoint cornerCentre(int i, QSize size)
{
    return QPoint((i % 2) ? size.width() * 3 / 4 : size.width() / 4,
        (i / 2) ? size.height() * 3 / 4 : size.height() / 4);
}

QString rgb(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

heif_orientation heifTurn(Turn turn)
{
    switch (turn) {
    case Cw90:
        return heif_orientation_rotate_90_cw;
    case Half:
        return heif_orientation_rotate_180;
    case Ccw90:
        return heif_orientation_rotate_270_cw;
    default:
        return heif_orientation_normal;
    }
}

int tiffTurn(Turn turn)
{
    static const int tags[] = { 1, 6, 3, 8 };
    return tags[turn];
}

QByteArray heic(Turn turn = Upright, const QByteArray &icc = QByteArray())
{
    Heif fixture;
    fixture.image = TestUtils::quarters(PatternSize);
    fixture.orientation = heifTurn(turn);
    fixture.icc = icc;
    return heif(fixture);
}

QByteArray avif(Turn turn = Upright)
{
    Heif fixture;
    fixture.image = TestUtils::quarters(PatternSize);
    fixture.compression = heif_compression_AV1;
    fixture.orientation = heifTurn(turn);
    return heif(fixture);
}

QByteArray dngOf(Turn turn = Upright, QSize declared = QSize())
{
    Dng fixture;
    fixture.scene = TestUtils::quarters(PatternSize);
    fixture.orientation = tiffTurn(turn);
    fixture.declared = declared;
    return dng(fixture);
}

// Every "ispe" box (the size of each picture item, the grid's and its tiles') set to `size`.
QByteArray withDeclaredSize(QByteArray heif, QSize size)
{
    for (qsizetype at = heif.indexOf("ispe"); at >= 0; at = heif.indexOf("ispe", at + 1)) {
        qToBigEndian(quint32(size.width()), heif.data() + at + 8);
        qToBigEndian(quint32(size.height()), heif.data() + at + 12);
    }
    return heif;
}

// Runs `work` with standard error going to a file, and gives what was written there.
template <typename Work> QByteArray standardErrorOf(Work &&work)
{
    std::fflush(stderr);
    char name[] = "/tmp/vellumo-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile file(QString::fromLatin1(name));
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    ::close(capture);
    ::unlink(name);
    return text;
}

} // namespace

class TestDecoders : public QObject
{
    Q_OBJECT

private slots:
    void fixturesEncode();
    void decode_data();
    void decode();
    void broken_data();
    void broken();
    void lossyDngWithDamagedData();
    void aFileTheRawReaderCrashesOnFailsAlone();
    void aRawReaderThatDoesNotFinishIsEnded();
    void rawIconUsesThePreview();
    void iconsAndSizesFromFiles_data();
    void iconsAndSizesFromFiles();
    void plainTiffStaysTiff();
    void endings_data();
    void endings();
    void defaultFilterUnchanged();
};

void TestDecoders::fixturesEncode()
{
    // Without the encoders every HEIC and AVIF row below would test nothing.
    QVERIFY(!heic().isEmpty());
    QVERIFY(!avif().isEmpty());
}

void TestDecoders::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("turn");
    QTest::addColumn<bool>("linear");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QColorSpace>("space");

    const QColorSpace untagged;
    const QColorSpace srgbSpace(QColorSpace::SRgb);
    const QColorSpace p3(QColorSpace::DisplayP3);
    // Lossy HEVC and AV1 at quality 90 stay within a few levels on flat quarters.
    QTest::newRow("heic") << heic() << int(Upright) << false << 8 << untagged;
    QTest::newRow("heic turned a quarter clockwise") << heic(Cw90) << int(Cw90) << false << 8 << untagged;
    QTest::newRow("heic upside down") << heic(Half) << int(Half) << false << 8 << untagged;
    QTest::newRow("heic turned a quarter anticlockwise")
        << heic(Ccw90) << int(Ccw90) << false << 8 << untagged;
    QTest::newRow("heic with a Display P3 profile")
        << heic(Upright, p3.iccProfile()) << int(Upright) << false << 8 << p3;
    // Tiles that do not divide the picture: the grid crops the padded edge tiles.
    QTest::newRow("heic as phones write it, a grid of tiles")
        << heifGrid(TestUtils::quarters(PatternSize), 40) << int(Upright) << false << 8 << untagged;
    QTest::newRow("avif") << avif() << int(Upright) << false << 8 << untagged;
    QTest::newRow("avif turned a quarter clockwise") << avif(Cw90) << int(Cw90) << false << 8 << untagged;
    // Demosaicing a flat patch is exact away from the edges; the tone curve is dcraw's sRGB one.
    QTest::newRow("dng") << dngOf() << int(Upright) << true << 3 << srgbSpace;
    QTest::newRow("dng turned a quarter clockwise") << dngOf(Cw90) << int(Cw90) << true << 3 << srgbSpace;
    QTest::newRow("dng upside down") << dngOf(Half) << int(Half) << true << 3 << srgbSpace;
    QTest::newRow("dng turned a quarter anticlockwise")
        << dngOf(Ccw90) << int(Ccw90) << true << 3 << srgbSpace;
    QTest::newRow("webp") << webp(TestUtils::quarters(PatternSize)) << int(Upright) << false << 8 << untagged;
}

void TestDecoders::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, turn);
    QFETCH(bool, linear);
    QFETCH(int, tolerance);
    QFETCH(QColorSpace, space);

    const Photo::Loaded loaded = Photo::loadFromData(bytes);
    QVERIFY2(loaded.ok(), qPrintable(loaded.reason));
    const QImage &image = loaded.image;
    const QSize upright = (turn % 2) ? PatternSize.transposed() : PatternSize;
    QCOMPARE(image.size(), upright);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.colorSpace(), space);
    for (int i = 0; i < 4; ++i) {
        const QRgb want = linear ? developed(Corners[i]) : Corners[i];
        const QPoint at = cornerCentre(cornerAfter(i, Turn(turn)), upright);
        QVERIFY2(TestUtils::near(image.pixel(at), want, tolerance),
            qPrintable(QStringLiteral("corner %1 at %2,%3: %4, want %5")
                           .arg(i)
                           .arg(at.x())
                           .arg(at.y())
                           .arg(rgb(image.pixel(at)), rgb(want))));
    }
}

void TestDecoders::broken_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("incomplete");

    const QString truncated = QStringLiteral("the image data is damaged (the file is truncated)");
    const QString damaged = QStringLiteral("the image data is damaged");
    const QString tooLarge
        = QStringLiteral("it is too large (60000 × 60000 pixels; the limit is 120 megapixels)");
    const QByteArray garbage(4000, '\x5a');

    const QByteArray heicBytes = heic();
    const QByteArray avifBytes = avif();
    const QByteArray dngBytes = dngOf();
    // libheif writes the boxes that describe the picture first and its data last, as phones do,
    // so a cut lands in the data.
    QTest::newRow("heic cut short") << heicBytes.left(heicBytes.size() * 7 / 10) << truncated << true;
    QTest::newRow("heic claiming 60000 × 60000")
        << withDeclaredSize(heicBytes, QSize(60000, 60000)) << tooLarge << false;
    QTest::newRow("heic: garbage after the file type box")
        << heicBytes.left(32) + garbage << damaged << false;
    QTest::newRow("heic: garbage for the picture data") << heicBytes.left(heicBytes.indexOf("mdat") + 4)
            + garbage.left(heicBytes.size() - heicBytes.indexOf("mdat") - 4)
                                                        << damaged << false;
    // The grid's own output size, first in the media data, far beyond the size declared.
    QByteArray lyingGrid = heifGrid(TestUtils::quarters(PatternSize), 40);
    qToBigEndian(quint16(60000), lyingGrid.data() + lyingGrid.indexOf("mdat") + 4 + 4);
    // Refused before libheif allocates the coded size, not after.
    QTest::newRow("heic whose grid codes more than it declares")
        << lyingGrid
        << QStringLiteral("the image data is damaged (the coded picture is larger than the 64 × 48 declared)")
        << false;
    QTest::newRow("avif cut short") << avifBytes.left(avifBytes.size() * 7 / 10) << truncated << true;
    QTest::newRow("avif claiming 60000 × 60000")
        << withDeclaredSize(avifBytes, QSize(60000, 60000)) << tooLarge << false;
    QTest::newRow("avif: garbage after the file type box")
        << avifBytes.left(32) + garbage << damaged << false;
    QTest::newRow("dng cut short") << dngBytes.left(dngBytes.size() / 2) << truncated << true;
    QTest::newRow("dng claiming 60000 × 60000") << dngOf(Upright, QSize(60000, 60000)) << tooLarge << false;
    QTest::newRow("dng: garbage after the TIFF header") << dngBytes.left(8) + garbage << damaged << false;
    // LibRaw 0.20 crashes on a CFA pattern of 36 colours under a 2 x 2 repeat, in any TIFF: a
    // TIFF that names no camera never meets LibRaw, and a DNG with such a pattern is refused.
    Dng badPattern;
    badPattern.scene = TestUtils::quarters(PatternSize);
    badPattern.cfaEntries = 36;
    QTest::newRow("dng with a CFA pattern its repeat does not call for")
        << dng(badPattern) << damaged << false;
    badPattern.namesCamera = false;
    QTest::newRow("tiff with such a pattern, naming no camera") << dng(badPattern) << damaged << false;
    for (const char *kind : { "heic", "avif", "dng" })
        QTest::addRow("%s of zero bytes", kind)
            << QByteArray() << QStringLiteral("the file is empty") << false;
}

void TestDecoders::broken()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QFETCH(bool, incomplete);

    Photo::Loaded loaded;
    const QByteArray printed = standardErrorOf([&] { loaded = Photo::loadFromData(bytes); });
    QVERIFY(!loaded.ok());
    QVERIFY2(loaded.reason.startsWith(reason), qPrintable(loaded.reason));
    QCOMPARE(loaded.incomplete, incomplete);
    // The libraries' own lines are part of the reason, never on the terminal.
    QCOMPARE(printed, QByteArray());

    // The same from a file, with the camera's own name.
    Sandbox box;
    const QString path = box.writeBytes(QStringLiteral("IMG_0042.HEIC"), bytes);
    const Photo::Loaded fromFile = Photo::load(path);
    QVERIFY(!fromFile.ok());
    QVERIFY2(fromFile.reason.startsWith(reason), qPrintable(fromFile.reason));
}

void TestDecoders::lossyDngWithDamagedData()
{
    // Lossy DNGs hold JPEG data, which LibRaw hands to libjpeg: libjpeg's warnings about damage
    // are printed by libjpeg itself unless caught, and the damaged picture is decoded on.
    const QImage scene = TestUtils::quarters(PatternSize);
    const QByteArray good = jpeg(scene);
    QByteArray bad = good;
    for (qsizetype at = bad.indexOf("\xFF\xDA") + 20; at < bad.size() - 2; at += 7)
        bad[at] = char(0xFF);
    Dng fixture;
    fixture.scene = scene;
    fixture.lossyJpeg = good;
    const Photo::Loaded whole = Photo::loadFromData(dng(fixture));
    QVERIFY2(whole.ok(), qPrintable(whole.reason));
    QCOMPARE(whole.image.size(), PatternSize);

    fixture.lossyJpeg = bad;
    Photo::Loaded damaged;
    const QByteArray printed = standardErrorOf([&] { damaged = Photo::loadFromData(dng(fixture)); });
    QVERIFY(!damaged.ok());
    QVERIFY2(damaged.reason.startsWith(QStringLiteral("the image data is damaged (Corrupt JPEG data")),
        qPrintable(damaged.reason));
    QCOMPARE(printed, QByteArray());
}

// LibRaw 0.20 aborts the process on some files (a model name too long for its buffer, under a
// maker whose names it rewrites): it runs in a process of its own, so such a file is one photo
// with a reason, whatever asks for it, and the program reads on.
// A RAW reader that hangs (stopped here, as LibRaw looping on a crafted file would) is ended at
// its deadline, which grows with the sensor's size, and the photo fails saying so.
void TestDecoders::aRawReaderThatDoesNotFinishIsEnded()
{
    Dng fixture;
    fixture.scene = TestUtils::backdropPhoto(QSize(3000, 2000)); // 6 megapixels: 1 + 6 × 0.2 s
    const QByteArray bytes = dng(fixture);
    RawCodec::Testing::setHelperDeadline(1000, 200);
    pid_t helper = 0;
    std::thread stopper([&helper] {
        helper = TestUtils::childWith(::getpid(), "develop");
        if (helper > 0)
            ::kill(helper, SIGSTOP);
    });
    QElapsedTimer clock;
    clock.start();
    const Photo::Loaded loaded = Photo::loadFromData(bytes);
    const qint64 took = clock.elapsed();
    stopper.join();
    RawCodec::Testing::setHelperDeadline(
        Seams::HelperDeadline().baseMs, Seams::HelperDeadline().perMegapixelMs);
    QVERIFY2(helper > 0, "the RAW reader's development was never seen");
    QCOMPARE(loaded.reason, QStringLiteral("the camera RAW reader did not finish"));
    QVERIFY2(took >= 2200, qPrintable(QStringLiteral("ended after %1 ms").arg(took))); // 1 s + 6 × 0.2 s
    QVERIFY2(::kill(helper, 0) != 0, "the stopped reader was left behind");
}

void TestDecoders::aFileTheRawReaderCrashesOnFailsAlone()
{
    Dng fixture;
    fixture.scene = TestUtils::quarters(PatternSize);
    fixture.make = "Hasselblad";
    fixture.model = QByteArray(80, 'X');
    const QByteArray bytes = dng(fixture);
    Sandbox box;
    const QString path = box.writeBytes(QStringLiteral("IMG_0042.DNG"), bytes);
    const QString reason = QStringLiteral("the image data is damaged (the camera RAW reader crashed on it)");

    Photo::Loaded fromData, fromFile, icon;
    QSize upright;
    const QByteArray printed = standardErrorOf([&] {
        fromData = Photo::loadFromData(bytes);
        fromFile = Photo::load(path);
        icon = Photo::loadThumbnail(path, QSize(16, 12));
        upright = Photo::uprightSize(path);
    });
    if (fromData.ok())
        QSKIP("this LibRaw develops the file: the crash it stood for is mended there");
    QCOMPARE(fromData.reason, reason);
    QCOMPARE(fromFile.reason, reason);
    QCOMPARE(icon.reason, reason);
    QVERIFY(!upright.isValid());
    QCOMPARE(printed, QByteArray());

    const Photo::Loaded next = Photo::loadFromData(dngOf());
    QVERIFY2(next.ok(), qPrintable(next.reason));
}

void TestDecoders::rawIconUsesThePreview()
{
    // A preview of another colour than the raw data, so the icon shows which it came from.
    QImage preview(32, 24, QImage::Format_RGB32);
    preview.fill(qRgb(10, 200, 30));
    Dng fixture;
    fixture.scene = TestUtils::quarters(PatternSize);
    fixture.orientation = tiffTurn(Cw90);
    fixture.previewJpeg = jpeg(preview);
    fixture.previewSize = preview.size();
    Sandbox box;
    const QString path = box.writeBytes(QStringLiteral("IMG_0042.DNG"), dng(fixture));

    // The budget counts the preview for an icon, the file and the development for the photo.
    const qint64 fileSize = QFileInfo(path).size();
    QVERIFY(Photo::memoryNeeded(path, QSize(12, 16)) >= fixture.previewJpeg.size());
    QVERIFY(Photo::memoryNeeded(path, QSize(12, 16)) < Photo::memoryNeeded(path));
    QVERIFY(Photo::memoryNeeded(path) >= fileSize + qint64(PatternSize.width()) * PatternSize.height() * 12);

    const Photo::Thumbnail thumb = Photo::loadThumbnailKeeping(path, QSize(12, 16), QSize(240, 320));
    QVERIFY2(thumb.icon.ok(), qPrintable(thumb.icon.reason));
    QCOMPARE(thumb.icon.image.size(), QSize(12, 16));
    QVERIFY2(TestUtils::near(thumb.icon.image.pixel(6, 8), qRgb(10, 200, 30), 6),
        qPrintable(rgb(thumb.icon.image.pixel(6, 8))));
    // The quick picture at a click is the preview too, turned as the photo is.
    QCOMPARE(thumb.fullSize, PatternSize.transposed());
    QCOMPARE(thumb.picture.size(), QSize(24, 32));
    // The whole photo is the raw data developed.
    const Photo::Loaded whole = Photo::load(path);
    QVERIFY2(whole.ok(), qPrintable(whole.reason));
    QCOMPARE(whole.image.size(), PatternSize.transposed());
    QVERIFY(
        TestUtils::near(whole.image.pixel(cornerCentre(1, whole.image.size())), developed(Corners[0]), 3));
}

void TestDecoders::iconsAndSizesFromFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("upright");
    QTest::addColumn<QRgb>("topLeft");

    Heif withThumbnail;
    withThumbnail.image = TestUtils::quarters(PatternSize);
    withThumbnail.thumbnail = 32;
    QTest::newRow("heic") << QStringLiteral("IMG_0001.HEIC") << heic(Cw90) << PatternSize.transposed()
                          << Corners[2];
    QTest::newRow("heic with its own thumbnail")
        << QStringLiteral("IMG_0002.heic") << heif(withThumbnail) << PatternSize << Corners[0];
    // Coded in whole blocks (64 x 64 for libheif's x265), cropped back to what is declared.
    Heif padded;
    padded.image = TestUtils::quarters(QSize(42, 30));
    QTest::newRow("heic of a size encoders pad")
        << QStringLiteral("odd.heic") << heif(padded) << QSize(42, 30) << Corners[0];
    QTest::newRow("avif") << QStringLiteral("photo.avif") << avif(Ccw90) << PatternSize.transposed()
                          << Corners[1];
    // No preview in it: the icon is developed.
    QTest::newRow("dng") << QStringLiteral("IMG_0003.dng") << dngOf(Half) << PatternSize
                         << developed(Corners[3]);
}

void TestDecoders::iconsAndSizesFromFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, upright);
    QFETCH(QRgb, topLeft);

    Sandbox box;
    const QString path = box.writeBytes(name, bytes);
    QCOMPARE(Photo::uprightSize(path), upright);
    // The budget counts the file, the library's picture and ours.
    const qint64 pixels = qint64(upright.width()) * upright.height();
    QVERIFY2(Photo::memoryNeeded(path) >= bytes.size() + pixels * 8,
        qPrintable(QString::number(Photo::memoryNeeded(path))));
    const QSize iconSize = upright / 4;
    const Photo::Loaded icon = Photo::loadThumbnail(path, iconSize);
    QVERIFY2(icon.ok(), qPrintable(icon.reason));
    QCOMPARE(icon.image.size(), iconSize);
    QVERIFY2(TestUtils::near(icon.image.pixel(iconSize.width() / 4, iconSize.height() / 4), topLeft, 10),
        qPrintable(rgb(icon.image.pixel(iconSize.width() / 4, iconSize.height() / 4))));
}

void TestDecoders::plainTiffStaysTiff()
{
    // RAW files begin as TIFF files do; an ordinary TIFF, even one naming its camera, is still
    // read as the picture it holds.
    QImage image = TestUtils::quarters(PatternSize);
    image.setText(QStringLiteral("Make"), QStringLiteral("Vellumo"));
    Sandbox box;
    const QString path = box.write(QStringLiteral("scan.tif"), image, "TIFF");
    const Photo::Loaded loaded = Photo::load(path);
    QVERIFY2(loaded.ok(), qPrintable(loaded.reason));
    QCOMPARE(TestUtils::firstDifference(loaded.image, TestUtils::quarters(PatternSize)), QString());
}

void TestDecoders::endings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    for (const char *ending :
        { "heic", "heif", "avif", "webp", "dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2" }) {
        const QString lower = QStringLiteral("IMG_0042.") + QLatin1String(ending);
        QTest::newRow(qPrintable(lower)) << lower << true;
        const QString upper = QStringLiteral("IMG_0042.") + QString::fromLatin1(ending).toUpper();
        QTest::newRow(qPrintable(upper)) << upper << true;
    }
    QTest::newRow("the seven stay") << QStringLiteral("scan.XPM") << true;
    QTest::newRow("a sidecar") << QStringLiteral("IMG_0042.xmp") << false;
    QTest::newRow("a video") << QStringLiteral("IMG_0042.MOV") << false;
    QTest::newRow("a word ending as a RAW does") << QStringLiteral("padding") << false;
}

void TestDecoders::endings()
{
    QFETCH(QString, name);
    QFETCH(bool, taken);
    QCOMPARE(Formats::hasImageEnding(QStringLiteral("/photos/") + name), taken);
}

void TestDecoders::defaultFilterUnchanged()
{
    QCOMPARE(QStringLiteral("Images (%1)").arg(Formats::filterPatterns()),
        QStringLiteral("Images (*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm)"));
    QCOMPARE(Formats::allFilterPatterns(),
        QStringLiteral("*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm *.webp *.heic *.heif *.avif *.dng *.cr2 "
                       "*.cr3 *.nef *.arw *.raf *.orf *.rw2"));
}

QTEST_MAIN(TestDecoders)
#include "test_decoders.moc"
