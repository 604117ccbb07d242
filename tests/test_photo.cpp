// SPDX-License-Identifier: GPL-3.0-or-later
// Reading photos: odd and damaged files are refused with a reason, quickly, and leave the loader
// working; good ones come out upright, in 32-bit, with the right pixels.

#include "core/codecs/photo.h"
#include "jpegfixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using TestUtils::Sandbox;

namespace {

const QSize PhotoSize(64, 48);
const QSize ThumbSize(30, 20);

// The corners of TestUtils::quarters.
const QColor Yellow(250, 250, 20);
const QColor Blue(20, 20, 250);
const QColor Magenta(250, 20, 250);
const QColor Cyan(20, 250, 250);

QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qWarning("could not encode a %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

QByteArray be16(int v)
{
    const char bytes[] = { char(v >> 8), char(v) };
    return QByteArray(bytes, 2);
}

QByteArray be32(quint32 v)
{
    return be16(int(v >> 16)) + be16(int(v & 0xffff));
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    return be32(quint32(data.size())) + typed + be32(crc32(typed));
}

// A well-formed PNG declaring `size` grey pixels whose image data is a few meaningless bytes.
QByteArray pngDeclaring(QSize size)
{
    const QByteArray header
        = be32(quint32(size.width())) + be32(quint32(size.height())) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", QByteArray("\x78\x9c\x63\x60", 4)) + pngChunk("IEND", QByteArray());
}

// Where the segment with `marker` starts, walking the segments as a decoder does.
int jpegSegment(const QByteArray &jpeg, uchar marker)
{
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        if (uchar(jpeg[at + 1]) == marker)
            return at;
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    }
    return -1;
}

QByteArray jpegDeclaring(QSize size, QSize data = PhotoSize)
{
    QByteArray jpeg = encoded(TestUtils::quarters(data), "jpeg");
    const int sof = jpegSegment(jpeg, 0xC0);
    if (sof < 0)
        qWarning("no baseline frame header in the JPEG fixture");
    jpeg.replace(sof + 5, 4, be16(size.height()) + be16(size.width()));
    return jpeg;
}

// Orientation 6 (turn 90° clockwise to show), followed by a stand-in for the embedded thumbnail
// cameras store there, whose end marker sits before the picture's own data.
QByteArray withExifOrientation6(QByteArray jpeg)
{
    const QByteArray tiff = QByteArray("MM\0*\0\0\0\x08", 8) + be16(1) // one tag
        + be16(0x0112) + be16(3) + be32(1) + be16(6) + be16(0) // Orientation, SHORT, 6
        + be32(0) + QByteArray("\xFF\xD8\xFF\xD9", 4);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    jpeg.insert(2, QByteArray("\xFF\xE1", 2) + be16(payload.size() + 2) + payload);
    return jpeg;
}

// A 1 × 1 picture of colour (200, 30, 40) on a screen of `screen`, built by hand since Qt has no
// GIF writer.
QByteArray tinyGif(QSize screen = QSize(1, 1))
{
    const char size[] = { char(screen.width()), char(screen.width() >> 8), char(screen.height()),
        char(screen.height() >> 8) };
    return QByteArray("GIF89a", 6) + QByteArray(size, 4) + QByteArray("\x80\x00\x00", 3) // two-colour table
        + QByteArray("\xC8\x1E\x28\x00\x00\x00", 6) // the table
        + QByteArray("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) // picture 1 × 1 at 0,0
        + QByteArray("\x02\x02\x44\x01\x00", 5) // LZW: clear, index 0, end
        + QByteArray("\x3B", 1);
}

QImage paletteQuarters()
{
    const QList<QRgb> colours = { Yellow.rgb(), Blue.rgb(), Magenta.rgb(), Cyan.rgb() };
    return TestUtils::quarters(PhotoSize).convertToFormat(
        QImage::Format_Indexed8, colours, Qt::ThresholdDither);
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Empty when `image` is a 32-bit picture of `size` with those corner colours.
QString mismatch(
    const QImage &image, QSize size, const QColor &topLeft, const QColor &bottomRight, int tolerance)
{
    if (image.size() != size)
        return QStringLiteral("size %1 × %2").arg(image.width()).arg(image.height());
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return QStringLiteral("format %1").arg(int(image.format()));
    const QRgb first = image.pixel(0, 0);
    const QRgb last = image.pixel(size.width() - 1, size.height() - 1);
    if (!TestUtils::near(first, topLeft, tolerance))
        return QStringLiteral("top-left %1").arg(describe(first));
    if (!TestUtils::near(last, bottomRight, tolerance))
        return QStringLiteral("bottom-right %1").arg(describe(last));
    return QString();
}

} // namespace

class TestPhoto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oddFiles_data();
    void oddFiles();
    void hundredMegapixelPhotoLoads();
    void cacheRereadsChangedFile();
    void cacheSeesRewriteKeepingSizeAndTime();
    void fileChangedWhileReadIsNeverDecodedMixed_data();
    void fileChangedWhileReadIsNeverDecodedMixed();
    void outOfMemoryIsNotDamage();
    void damagedScanDataIsRefused_data();
    void damagedScanDataIsRefused();
    void bigFileIsJudgedByItsHead_data();
    void bigFileIsJudgedByItsHead();
    void unreadableHeaderCountsTheWholeFile();

private:
    Sandbox m_box;
    QString m_good;
};

void TestPhoto::initTestCase()
{
    m_good = m_box.write(QStringLiteral("good.png"), TestUtils::quarters(PhotoSize));
}

void TestPhoto::oddFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("refusal"); // a word of the reason; empty when the photo must load
    QTest::addColumn<QSize>("size"); // upright, when it loads
    QTest::addColumn<QColor>("topLeft");
    QTest::addColumn<QColor>("bottomRight");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("rootReadsIt"); // permission rows mean nothing to root

    const QImage quarters = TestUtils::quarters(PhotoSize);
    const QByteArray jpeg = encoded(quarters, "jpeg");
    const QByteArray png = encoded(quarters, "png");
    const QByteArray bmp = encoded(quarters, "bmp");
    const QByteArray exif = withExifOrientation6(jpeg);
    const auto cut = [](const QByteArray &bytes) { return bytes.left(bytes.size() * 6 / 10); };
    // Halfway through the compressed picture, where libjpeg would fill the rest with grey.
    const auto cutScan = [](const QByteArray &jpeg) {
        const int scan = jpegSegment(jpeg, 0xDA);
        return jpeg.left(scan + (jpeg.size() - scan) / 2);
    };
    const auto bytes = [this](const char *name, const QByteArray &content) {
        return m_box.writeBytes(QString::fromUtf8(name), content);
    };
    const auto refused
        = [](const char *row, const QString &file, const char *word, bool rootReadsIt = false) {
              QTest::newRow(row) << file << QString::fromLatin1(word) << QSize() << QColor() << QColor() << 0
                                 << rootReadsIt;
          };
    const auto loads = [](const char *row, const QString &file, QSize size, const QColor &topLeft,
                           const QColor &bottomRight, int tolerance) {
        QTest::newRow(row) << file << QString() << size << topLeft << bottomRight << tolerance << false;
    };

    loads("JPEG", bytes("plain.jpg", jpeg), PhotoSize, Yellow, Cyan, 16);
    loads("progressive JPEG", bytes("progressive.jpg", encoded(quarters, "jpeg", true)), PhotoSize, Yellow,
        Cyan, 16);
    loads("JPEG with data after its end",
        bytes("trailer.jpg", jpeg + QByteArray(3000, '\xFF') + jpeg.left(500)), PhotoSize, Yellow, Cyan, 16);
    loads("EXIF orientation 6 comes out upright", bytes("turned.jpg", exif), PhotoSize.transposed(), Magenta,
        Blue, 16);
    loads("CMYK JPEG", QStringLiteral(VELLUMO_SOURCE_DIR "/tests/data/cmyk.jpg"), QSize(16, 8), Qt::red,
        Qt::blue, 40);
    loads("PNG named .jpg", bytes("really-png.jpg", png), PhotoSize, Yellow, Cyan, 0);
    loads("palette PNG", m_box.write(QStringLiteral("palette.png"), paletteQuarters()), PhotoSize, Yellow,
        Cyan, 0);
    loads("16-bit PNG",
        m_box.write(QStringLiteral("deep.png"), quarters.convertToFormat(QImage::Format_RGBA64)), PhotoSize,
        Yellow, Cyan, 0);
    QImage single(1, 1, QImage::Format_RGB32);
    single.fill(QColor(10, 200, 30));
    loads("1 × 1", m_box.write(QStringLiteral("single.png"), single), QSize(1, 1), QColor(10, 200, 30),
        QColor(10, 200, 30), 0);
    loads("BMP", bytes("plain.bmp", bmp), PhotoSize, Yellow, Cyan, 0);
    loads("TIFF", m_box.write(QStringLiteral("plain.tif"), quarters, "TIFF"), PhotoSize, Yellow, Cyan, 0);
    loads("XPM", m_box.write(QStringLiteral("plain.xpm"), quarters, "XPM"), PhotoSize, Yellow, Cyan, 0);
    loads("GIF", bytes("tiny.gif", tinyGif()), QSize(1, 1), QColor(200, 30, 40), QColor(200, 30, 40), 0);
    loads("name with spaces, quotes, a leading dash and a newline",
        bytes("-my \"best\" 'shot'\nv2.jpg", jpeg), PhotoSize, Yellow, Cyan, 16);

    refused("truncated JPEG", bytes("cut.jpg", cutScan(jpeg)), "truncated");
    refused("truncated JPEG whose EXIF thumbnail has an end marker", bytes("cut-exif.jpg", cutScan(exif)),
        "truncated");
    refused("JPEG cut inside its headers", bytes("cut-head.jpg", jpeg.left(jpegSegment(jpeg, 0xDA))),
        "truncated");
    // The data ends before the picture does, yet an end marker follows: libjpeg only warns of a
    // "premature end of data segment" and fills the rest with grey.
    refused("JPEG whose header claims 10000 × 10000 over 64 × 64 of data",
        bytes("claims.jpg", jpegDeclaring(QSize(10000, 10000), QSize(64, 64))), "truncated");
    refused("half a JPEG followed by its end marker", bytes("half-end.jpg", cutScan(jpeg) + "\xFF\xD9"),
        "truncated");
    const QByteArray progressive = encoded(TestUtils::quarters(QSize(256, 192)), "jpeg", true);
    refused("half a progressive JPEG followed by its end marker",
        bytes("half-end-progressive.jpg", progressive.left(progressive.size() / 2) + "\xFF\xD9"),
        "truncated");
    refused("truncated PNG", bytes("cut.png", cut(png)), "truncated");
    refused("truncated BMP", bytes("cut.bmp", cut(bmp)), "truncated");
    refused("truncated GIF", bytes("cut.gif", tinyGif().chopped(3)), "truncated");
    // libpng would set aside the chunk's 1.4 GB before finding the file ends.
    refused("PNG with a chunk longer than the file",
        bytes("long-chunk.png", png.left(33) + be32(0x53000000) + "eXIf" + png.mid(33)), "truncated");
    QByteArray flipped = png;
    const int inData = int(flipped.indexOf("IDAT")) + 20;
    flipped[inData] = char(flipped[inData] ^ 0x5A);
    refused("PNG with a damaged byte", bytes("flipped.png", flipped), "damaged");
    // Qt's JPEG handler then answers imageFormat() with memory it never set; the sanitizer run
    // catches any use of that as a format.
    QByteArray bogusTable = jpeg;
    const int table = jpegSegment(jpeg, 0xC4);
    bogusTable.replace(table + 13, 7, QByteArray("\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 7));
    refused("JPEG with a bogus Huffman table", bytes("bogus-table.jpg", bogusTable), "damaged");
    refused("zero bytes", bytes("empty.jpg", QByteArray()), "empty");
    // Each scan is a pass over every block: thousands of them stall any decoder for minutes.
    refused("JPEG with 2000 progressive scans",
        bytes("scans.jpg", JpegFixtures::manyScans(QSize(64, 64), 2000)), "too many progressive scans");
    loads("JPEG with 500 progressive scans",
        bytes("500-scans.jpg", JpegFixtures::manyScans(QSize(64, 64), 500)), QSize(64, 64),
        QColor(128, 128, 128), QColor(128, 128, 128), 1);
    refused(
        "text renamed .png", bytes("notes.png", "Shopping list:\n- green cloth\n- clamps\n"), "not an image");
    refused("PNG declaring 60000 × 60000", bytes("huge.png", pngDeclaring(QSize(60000, 60000))), "too large");
    refused(
        "JPEG declaring 60000 × 60000", bytes("huge.jpg", jpegDeclaring(QSize(60000, 60000))), "too large");
    // Qt's own size for this GIF is 1 × 1, yet its decoder would allocate the whole screen.
    refused("GIF on a 60000 × 60000 screen", bytes("wide.gif", tinyGif(QSize(60000, 60000))), "too large");
    // Just over the cap, yet small enough that Qt would decode it: the cap itself must refuse it.
    refused("PNG declaring 11000 × 11000", bytes("over.png", pngDeclaring(QSize(11000, 11000))), "too large");
    // Exactly at the cap it reaches the decoder, which finds the data meaningless.
    refused("PNG declaring 12000 × 10000, bad data", bytes("at-cap.png", pngDeclaring(QSize(12000, 10000))),
        "damaged");

    refused("folder named x.jpg", m_box.mkdir(QStringLiteral("x.jpg")), "folder");
    const QString loop = m_box.path(QStringLiteral("loop.jpg"));
    QVERIFY(::symlink("loop.jpg", QFile::encodeName(loop).constData()) == 0);
    refused("link loop", loop, "loops");
    const QString broken = m_box.path(QStringLiteral("broken.jpg"));
    QVERIFY(::symlink("nowhere.jpg", QFile::encodeName(broken).constData()) == 0);
    refused("broken link", broken, "broken link");
    const QString locked = bytes("locked.jpg", jpeg);
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
    refused("unreadable", locked, "permission", true);
    const QString fifo = m_box.path(QStringLiteral("pipe.jpg"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    refused("fifo named x.jpg", fifo, "regular file");
}

void TestPhoto::oddFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, refusal);
    QFETCH(QSize, size);
    QFETCH(QColor, topLeft);
    QFETCH(QColor, bottomRight);
    QFETCH(int, tolerance);
    QFETCH(bool, rootReadsIt);
    if (rootReadsIt && ::geteuid() == 0)
        QSKIP("root reads any file");

    QElapsedTimer timer;
    timer.start();
    const Photo::Loaded full = Photo::load(file);
    const Photo::Loaded thumb = Photo::loadThumbnail(file, ThumbSize);
    QVERIFY2(timer.elapsed() < 10000, "took more than ten seconds");

    // Whatever the file, an in-memory copy of it decodes the same way.
    QFileInfo info(file);
    const bool inMemory = info.isFile() && info.isReadable() && !info.isSymLink();
    const Photo::Loaded fromData
        = inMemory ? Photo::loadFromData(TestUtils::fileBytes(file)) : Photo::Loaded();
    // Checked first and decoded from the same bytes after, as the streamed path reads a photo, it
    // is the same picture or the same refusal.
    const Photo::Loaded inTwoSteps = Photo::decode(Photo::check(file));
    QCOMPARE(inTwoSteps.image, full.image);
    QCOMPARE(inTwoSteps.reason, full.reason);
    QCOMPARE(inTwoSteps.incomplete, full.incomplete);

    if (refusal.isEmpty()) {
        QVERIFY2(full.ok(), qPrintable(full.reason));
        QVERIFY2(full.reason.isEmpty(), qPrintable(full.reason));
        QString wrong = mismatch(full.image, size, topLeft, bottomRight, tolerance);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("photo: ") + wrong));
        QVERIFY2(thumb.ok(), qPrintable(thumb.reason));
        wrong = mismatch(thumb.image, ThumbSize, topLeft, bottomRight, tolerance);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("thumbnail: ") + wrong));
        QVERIFY(inMemory);
        QCOMPARE(fromData.image, full.image);
        QCOMPARE(Photo::uprightSize(file), size);
    } else {
        QVERIFY(!full.ok());
        QVERIFY(!thumb.ok());
        QVERIFY2(full.reason.contains(refusal), qPrintable(full.reason));
        QVERIFY2(thumb.reason.contains(refusal), qPrintable(thumb.reason));
        // A file cut short may still be arriving; anything else is final.
        QCOMPARE(full.incomplete, refusal == QLatin1String("truncated"));
        QCOMPARE(thumb.incomplete, full.incomplete);
        if (inMemory) {
            QVERIFY(!fromData.ok());
            QVERIFY2(fromData.reason.contains(refusal), qPrintable(fromData.reason));
        } else {
            QVERIFY(!Photo::uprightSize(file).isValid());
        }
    }

    // The loader keeps working after whatever came before.
    QVERIFY(Photo::load(m_good).ok());
}

// A 100-megapixel photo passes the cap and Qt's allocation limit, which refuses 50 MP by default.
void TestPhoto::hundredMegapixelPhotoLoads()
{
    const QSize size(11600, 8700);
    QString file;
    {
        QImage grey(size, QImage::Format_Grayscale8);
        grey.fill(QColor(90, 90, 90));
        file = m_box.write(QStringLiteral("hundred.png"), grey);
    }
    const Photo::Loaded loaded = Photo::load(file);
    QVERIFY2(loaded.ok(), qPrintable(loaded.reason));
    QCOMPARE(loaded.image.size(), size);
    QCOMPARE(loaded.image.format(), QImage::Format_RGB32);
    QCOMPARE(loaded.image.pixel(size.width() - 1, size.height() - 1), qRgb(90, 90, 90));
}

void TestPhoto::cacheRereadsChangedFile()
{
    const QString file = m_box.write(QStringLiteral("cached.png"), TestUtils::quarters(PhotoSize));
    Photo::Cache cache;
    const Photo::Loaded first = cache.load(file);
    QVERIFY(first.ok());
    QCOMPARE(cache.load(file).image.cacheKey(), first.image.cacheKey());

    // Same size on disk is likely for a rewrite; the modification time still tells them apart.
    QImage changed = TestUtils::quarters(PhotoSize);
    changed.setPixel(0, 0, qRgb(1, 2, 3));
    m_box.write(QStringLiteral("cached.png"), changed);
    struct utimbuf later {
    };
    later.actime = later.modtime = QFileInfo(file).lastModified().toSecsSinceEpoch() + 5;
    QVERIFY(::utime(QFile::encodeName(file).constData(), &later) == 0);
    QCOMPARE(cache.load(file).image.pixel(0, 0), qRgb(1, 2, 3));

    QVERIFY(QFile::remove(file));
    const Photo::Loaded gone = cache.load(file);
    QVERIFY(!gone.ok());
    QVERIFY2(gone.reason.contains(QLatin1String("no such file")), qPrintable(gone.reason));
}

void TestPhoto::cacheSeesRewriteKeepingSizeAndTime()
{
    // An uncompressed BMP keeps its size whatever the pixels; the tool puts the time back.
    QImage before(40, 30, QImage::Format_RGB32);
    before.fill(qRgb(10, 200, 30));
    const QString file = m_box.write(QStringLiteral("inplace.bmp"), before, "BMP");
    Photo::Cache cache;
    QCOMPARE(cache.load(file).image.pixel(0, 0), qRgb(10, 200, 30));
    struct stat old {
    };
    QVERIFY(::stat(QFile::encodeName(file).constData(), &old) == 0);

    QImage after = before;
    after.fill(qRgb(200, 10, 30));
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    QVERIFY(after.save(&bytes, "BMP"));
    QCOMPARE(bytes.size(), qint64(old.st_size));
    QFile rewrite(file);
    QVERIFY(rewrite.open(QIODevice::ReadWrite)); // in place: same inode, no truncation
    QCOMPARE(rewrite.write(bytes.data()), bytes.size());
    rewrite.close();
    const struct timespec times[2] = { old.st_atim, old.st_mtim };
    struct stat now {
    };
    // The change time has the clock's grain; let it move on, as any later rewrite would.
    for (int i = 0; i < 100; ++i) {
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
        QVERIFY(::stat(QFile::encodeName(file).constData(), &now) == 0);
        if (now.st_ctim.tv_sec != old.st_ctim.tv_sec || now.st_ctim.tv_nsec != old.st_ctim.tv_nsec)
            break;
        QTest::qSleep(5);
    }
    QCOMPARE(now.st_size, old.st_size);
    QCOMPARE(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    QCOMPARE(cache.load(file).image.pixel(0, 0), qRgb(200, 10, 30));
}

void TestPhoto::fileChangedWhileReadIsNeverDecodedMixed_data()
{
    QTest::addColumn<int>("changes"); ///< how many reads the file changes under
    QTest::addColumn<bool>("cut"); ///< cut short, else rewritten whole with another picture
    QTest::addColumn<QString>("refused"); ///< the reason, or empty when the new picture loads
    QTest::newRow("cut short once") << 1 << true << "the image data is damaged (the file is truncated)";
    QTest::newRow("rewritten once") << 1 << false << QString();
    QTest::newRow("changing all the time") << 100 << false << "the file kept changing while it was read";
}

void TestPhoto::fileChangedWhileReadIsNeverDecodedMixed()
{
    QFETCH(int, changes);
    QFETCH(bool, cut);
    QFETCH(QString, refused);
    const QImage first = TestUtils::quarters(QSize(160, 120));
    const QString file = m_box.write(QStringLiteral("changing.jpg"), first, "JPEG");
    const QByteArray bytes = TestUtils::fileBytes(file);
    int reads = 0;
    Photo::Testing::setAfterReading([&](const QString &path) {
        if (reads++ >= changes)
            return;
        QFile f(path);
        if (cut) {
            f.resize(bytes.size() / 2);
            return;
        }
        QImage other = TestUtils::backdropPhoto(QSize(160, 120));
        other.setPixel(0, 0, qRgb(reads, 0, 0)); // a new picture each time
        f.open(QIODevice::WriteOnly);
        other.save(&f, "PNG");
    });
    const Photo::Loaded loaded = Photo::load(file);
    Photo::Testing::setAfterReading({});
    if (refused.isEmpty()) {
        QVERIFY2(loaded.ok(), qPrintable(loaded.reason));
        QCOMPARE(loaded.image.pixel(0, 0), qRgb(1, 0, 0));
    } else {
        QCOMPARE(loaded.reason, refused);
    }
}

// Out of memory in a child process with an address-space limit: the file is fine, and the
// reason must say so rather than call it damaged.
void TestPhoto::damagedScanDataIsRefused_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<QString>("reason"); // empty: read

    const QByteArray whole = encoded(TestUtils::backdropPhoto(QSize(640, 480)), "jpeg");
    const QByteArray damaged = TestUtils::damagedScan(whole, 0.55);
    const QString refused = QStringLiteral("the image data is damaged");
    QTest::newRow("a bad code, decoded whole") << damaged << false << refused;
    QTest::newRow("a stray marker, decoded whole")
        << TestUtils::damagedScan(whole, 0.55, "marker") << false << refused;
    QTest::newRow("a bad code in a progressive scan")
        << TestUtils::damagedScan(encoded(TestUtils::backdropPhoto(QSize(640, 480)), "jpeg", true), 0.55)
        << false << refused;
    // Padding between two segments: the faster codec leaves the file to Qt's reader.
    const qsizetype tables = damaged.indexOf("\xFF\xDB");
    QTest::newRow("a bad code, decoded by Qt")
        << damaged.left(tables) + QByteArray(3, '\0') + damaged.mid(tables) << false << refused;
    QTest::newRow("padded, but whole, decoded by Qt")
        << whole.left(tables) + QByteArray(3, '\0') + whole.mid(tables) << false << QString();
    QTest::newRow("a stray marker, as a thumbnail")
        << TestUtils::damagedScan(whole, 0.55, "marker") << true << refused;
    QTest::newRow("whole, as a thumbnail") << whole << true << QString();
    // Data cut at the same place, the end marker put back: a copy still under way.
    const qsizetype cut = damaged.indexOf(QByteArray("\xFF\x00\xFF\x00\xFF\x00", 6));
    QTest::newRow("cut short where the damage was") << whole.left(cut)
            + "\xFF\xD9" << false << QStringLiteral("the image data is damaged (the file is truncated)");
}

void TestPhoto::damagedScanDataIsRefused()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, thumbnail);
    QFETCH(QString, reason);
    QVERIFY(!jpeg.isEmpty());
    Sandbox box;
    const QString path = box.writeBytes(QStringLiteral("photo.jpg"), jpeg);
    const Photo::Loaded loaded = thumbnail ? Photo::loadThumbnail(path, QSize(40, 30)) : Photo::load(path);
    QCOMPARE(loaded.reason, reason);
    QCOMPARE(loaded.ok(), reason.isEmpty());
    if (!thumbnail) {
        QCOMPARE(Photo::decode(Photo::check(path)).reason, reason);
        QCOMPARE(Photo::loadFromData(jpeg).reason, reason);
    }
}

void TestPhoto::outOfMemoryIsNotDamage()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory does not fit an address-space limit");
#endif
    QImage big(6000, 5000, QImage::Format_RGB32);
    big.fill(qRgb(40, 180, 60));
    const QString file = m_box.write(QStringLiteral("big.png"), big);
    big = QImage();
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit tight {
        };
        ::getrlimit(RLIMIT_AS, &tight);
        const qint64 mapped
            = TestUtils::fileBytes(QStringLiteral("/proc/self/statm")).split(' ').value(0).toLongLong()
            * ::sysconf(_SC_PAGESIZE);
        tight.rlim_cur = rlim_t(mapped + (60 << 20)); // less than the 120 MB picture
        ::setrlimit(RLIMIT_AS, &tight);
        const Photo::Loaded loaded = Photo::load(file);
        ::_exit(loaded.reason == QLatin1String("not enough memory to decode it") ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A big file is judged by its first bytes before any of it is read whole: reading a sparse
// 300 MB file that is no photo costs its size in memory (and "not enough memory" under a limit).
void TestPhoto::bigFileIsJudgedByItsHead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("text") << QByteArray("Shopping list:\n- green cloth\n") << "not an image";
    QTest::newRow("nothing but zeros") << QByteArray() << "not an image";
    // Whole files followed by zeros, which their decoders ignore.
    QTest::newRow("PNG declaring 60000 × 60000") << pngDeclaring(QSize(60000, 60000)) << "too large";
    QTest::newRow("JPEG declaring 60000 × 60000") << jpegDeclaring(QSize(60000, 60000)) << "too large";
}

void TestPhoto::bigFileIsJudgedByItsHead()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, refusal);
    const QString file = m_box.writeBytes(QStringLiteral("big.jpg"), head);
    {
        QFile sparse(file);
        QVERIFY(sparse.resize(qint64(300) << 20));
    }
    int reads = 0;
    Photo::Testing::setAfterReading([&](const QString &) { ++reads; });
    const Photo::Loaded full = Photo::load(file);
    const Photo::Loaded thumb = Photo::loadThumbnail(file, ThumbSize);
    const Photo::Thumbnail kept = Photo::loadThumbnailKeeping(file, ThumbSize, QSize(200, 200));
    Photo::Cache cache;
    const Photo::Loaded cached = cache.load(file);
    Photo::Testing::setAfterReading({});
    for (const Photo::Loaded *loaded : { &full, &thumb, &kept.icon, &cached })
        QVERIFY2(loaded->reason.contains(refusal), qPrintable(loaded->reason));
    QCOMPARE(reads, 0);
    // Nothing is read, so nothing is asked of the memory budget beyond the head.
    QVERIFY(Photo::memoryNeeded(file) < (1 << 20));
}

// A photo whose header cannot be made sense of is still read whole (to tell a cut file from a
// damaged one), so what it needs of the budget is at least its size.
void TestPhoto::unreadableHeaderCountsTheWholeFile()
{
    const qint64 size = qint64(8) << 20;
    const QString file
        = m_box.writeBytes(QStringLiteral("junk.jpg"), QByteArray("\xFF\xD8\xFF\xE0\x00\x01", 6));
    {
        QFile sparse(file);
        QVERIFY(sparse.resize(size));
    }
    QVERIFY2(Photo::memoryNeeded(file) >= size, qPrintable(QString::number(Photo::memoryNeeded(file))));
    QVERIFY(!Photo::load(file).ok());
}

QTEST_GUILESS_MAIN(TestPhoto)
#include "test_photo.moc"
