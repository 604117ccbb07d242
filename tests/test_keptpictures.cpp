// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures kept from thumbnails' decodes: upright, tied to the file they came from, and
// within their budget.

#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/files/photofile.h"
#include "core/model/keptpictures.h"
#include "testutils.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using TestUtils::Sandbox;

namespace {

// The sizes the window asks for: the drop lists' icons and the preview's box.
const QSize kIcon(74, 64);
const QSize kPreview(415, 345);

// The seed sets only the red of the top left pixel before encoding; everything else is the same 64
// by 48 backdrop for each seed.
QImage photo(int seed)
{
    QImage image = TestUtils::backdropPhoto(QSize(64, 48));
    image.setPixel(0, 0, qRgb(seed, 2, 3));
    return image;
}

// The encoder writes to memory and is lossy, so what is decoded later is close to the image given
// here but not equal to it.
QByteArray jpegBytes(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return buffer.data();
}

// Opening for writing truncates, so a second call with the same name rewrites the existing file in
// place. A failed write only logs a warning and the path is returned regardless. The file closes
// on return, so callers read complete bytes.
QString writeBytes(Sandbox &box, const QString &name, const QByteArray &bytes)
{
    const QString path = box.path(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// The mean difference per channel of two pictures of one size.
double meanDifference(const QImage &a, const QImage &b)
{
    // One format for both drops alpha and any difference in storage. The loops run over the first
    // picture's size, so the second must not be smaller.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    // Averaged over three channels: two pixels whose only difference is 6 in one channel give 6 /
    // (3 * 2) = 1. An empty picture would divide zero by zero.
    return double(sum) / (3.0 * x.width() * x.height());
}

} // namespace

class TestKeptPictures : public QObject
{
    Q_OBJECT

private slots:
    void keptPictureIsTheUprightPhoto_data();
    void keptPictureIsTheUprightPhoto();
    void keptPictureGoesWithItsFile_data();
    void keptPictureGoesWithItsFile();
    void keptPicturesStayWithinTheirBudget();
};

void TestKeptPictures::keptPictureIsTheUprightPhoto_data()
{
    QTest::addColumn<int>("orientation");
    QTest::newRow("as stored") << 1;
    // Orientation 6 is a quarter turn, so 1600 by 1200 as stored is 1200 by 1600 upright.
    QTest::newRow("EXIF turned") << 6;
}

void TestKeptPictures::keptPictureIsTheUprightPhoto()
{
    QFETCH(int, orientation);
    Sandbox box;
    // Quarters of four colours and unequal sides, so a missed turn shows in size and colour.
    const QString path = writeBytes(box, QStringLiteral("q.jpg"),
        TestUtils::withOrientation(jpegBytes(TestUtils::quarters(QSize(1600, 1200))), orientation));
    const QSize icon = kIcon;
    const Photo::Thumbnail thumb = Photo::loadThumbnailKeeping(path, icon, kPreview);
    QVERIFY(thumb.icon.ok());
    QCOMPARE(thumb.icon.image, Photo::loadThumbnail(path, icon).image); // the icon is as before
    const QImage whole = Photo::load(path).image;
    // The size reported is the whole upright photo's, not that of the reduced picture beside it;
    // keep() is handed both.
    QCOMPARE(thumb.fullSize, whole.size());
    QCOMPARE(thumb.identity, Photo::File::identity(path));
    QVERIFY(thumb.picture.width() <= kPreview.width() && thumb.picture.height() <= kPreview.height());

    KeptPictures kept;
    kept.keep(path, thumb.identity, thumb.fullSize, thumb.picture);
    const QImage shown = kept.picture(path, kPreview);
    const QImage exact = Fit::previewImage(whole, kPreview);
    QCOMPARE(shown.size(), exact.size());
    // The kept picture and the exact one are reduced by different routes, so they may differ
    // slightly: a mean below 6 of 255 levels passes.
    QVERIFY2(meanDifference(shown, exact) < 6, qPrintable(QString::number(meanDifference(shown, exact))));

    // Other formats have no shrinking decode to keep from.
    const QString png = box.write(QStringLiteral("q.png"), TestUtils::quarters(QSize(400, 300)));
    const Photo::Thumbnail none = Photo::loadThumbnailKeeping(png, icon, kPreview);
    QVERIFY(none.icon.ok());
    QVERIFY(none.picture.isNull());
}

void TestKeptPictures::keptPictureGoesWithItsFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("same bytes written again, times put back") << QStringLiteral("same");
    QTest::newRow("another photo") << QStringLiteral("other");
    QTest::newRow("deleted") << QStringLiteral("deleted");
}

void TestKeptPictures::keptPictureGoesWithItsFile()
{
    QFETCH(QString, change);
    Sandbox box;
    const QByteArray bytes = jpegBytes(TestUtils::backdropPhoto(QSize(800, 600)));
    const QString path = writeBytes(box, QStringLiteral("p.jpg"), bytes);
    const Photo::Thumbnail thumb = Photo::loadThumbnailKeeping(path, kIcon, kPreview);
    KeptPictures kept;
    kept.keep(path, thumb.identity, thumb.fullSize, thumb.picture);
    QVERIFY(!kept.picture(path, kPreview).isNull()); // unchanged, asked twice
    QVERIFY(!kept.picture(path, kPreview).isNull());

    if (change == QLatin1String("same")) {
        struct stat before {
        };
        // The times have to be read before the rewrite, which moves them.
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
        QTest::qSleep(20); // past the file system's clock tick, so the change time moves
        writeBytes(box, QStringLiteral("p.jpg"), bytes);
        // Access and modification times can be set back, but utimensat() cannot restore the change
        // time. With the same path, length and bytes, that is what still gives the rewrite away.
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    } else if (change == QLatin1String("other")) {
        writeBytes(
            box, QStringLiteral("p.jpg"), jpegBytes(TestUtils::backdropPhoto(QSize(800, 600), Qt::blue)));
    } else {
        QVERIFY(QFile::remove(path));
    }
    // Once a request comes back null, the stale entry must be gone and its bytes no longer
    // counted.
    QVERIFY(kept.picture(path, kPreview).isNull());
    QVERIFY(!kept.holds(path));
    QCOMPARE(kept.bytes(), 0);
}

void TestKeptPictures::keptPicturesStayWithinTheirBudget()
{
    Sandbox box;
    QStringList paths;
    for (int i = 0; i < 4; ++i)
        paths << writeBytes(box, QStringLiteral("p%1.jpg").arg(i), jpegBytes(photo(i)));
    QImage picture(100, 50, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // At four bytes a pixel this is 100 * 50 * 4 = 20000 bytes, so the budget below is 60000.
    const qint64 each = picture.sizeInBytes();
    KeptPictures kept(3 * each);
    // The identity is read from disk at each call, so it matches the file. The picture and the
    // full size are made up and need not match the photo.
    const auto keep = [&](int i, const QImage &image) {
        kept.keep(paths[i], Photo::File::identity(paths[i]), QSize(200, 100), image);
    };

    for (int i = 0; i < 3; ++i)
        keep(i, picture);
    // Three pictures fill the budget exactly, which is still within it.
    QCOMPARE(kept.count(), 3);
    QVERIFY(!kept.picture(paths[0], QSize(100, 50)).isNull()); // used, so the second is oldest
    keep(3, picture);
    QCOMPARE(kept.count(), 3);
    QCOMPARE(kept.bytes(), 3 * each);
    QVERIFY(kept.holds(paths[0]));
    QVERIFY(!kept.holds(paths[1]));

    // A photo kept again replaces its picture; one larger than the whole budget is not kept.
    keep(0, picture);
    // Counting the old picture as well would make 80000 bytes and push another photo out.
    QCOMPARE(kept.count(), 3);
    QCOMPARE(kept.bytes(), 3 * each);
    // This takes 400 * 200 * 4 = 320000 bytes. The photo's earlier, smaller picture goes too, so
    // the path is no longer held at all.
    keep(2, QImage(200, 100, QImage::Format_RGB32).scaled(400, 200));
    QVERIFY(!kept.holds(paths[2]));
    QVERIFY(kept.bytes() <= kept.budget());

    // Only listed photos stay.
    kept.keepOnly({ paths[3] });
    QCOMPARE(kept.count(), 1);
    // This also shows that the oversized picture did not push this one out.
    QVERIFY(kept.holds(paths[3]));
    QCOMPARE(kept.bytes(), each);
}

// QImage needs no display, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(TestKeptPictures)
#include "test_keptpictures.moc"
