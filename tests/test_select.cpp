// SPDX-License-Identifier: GPL-3.0-or-later
// Clicking through the foregrounds: a large JPEG shows a reduced picture at once and then its
// exact preview, while every press and save works on the whole photo; a neighbour is found
// decoded ahead, never as a stale picture, and no more than two photos are held ahead. A photo
// whose icon is in the list shows the picture kept from the icon's decode, while its file is
// the one decoded.

#include "core/base/fit.h"
#include "core/files/messages.h"
#include "core/model/decodeahead.h"
#include "core/model/keptpictures.h"
#include "core/output/publish.h"
#include "droplistwidget.h"
#include "globals.h"
#include "testutils.h"
#include "windowfixture.h"

#include <QImageWriter>
#include <QTest>

#include <utime.h>

using TestUtils::Sandbox;

namespace {

QImage photo(int seed)
{
    QImage image = TestUtils::backdropPhoto(QSize(64, 48));
    image.setPixel(0, 0, qRgb(seed, 2, 3));
    return image;
}

// A rewrite that keeps the file's size: only the modification time tells it apart.
void rewrite(Sandbox &box, const QString &name, const QImage &image)
{
    const QString path = box.write(name, image);
    struct utimbuf later {
    };
    later.actime = later.modtime = QFileInfo(path).lastModified().toSecsSinceEpoch() + 5;
    QVERIFY(::utime(QFile::encodeName(path).constData(), &later) == 0);
}

// A real JPEG (the window's fixtures are PNG data under JPEG names), large enough to be worth a
// reduced picture first.
QString writeJpeg(Sandbox &box, const QString &name, const QImage &image)
{
    const QString path = box.path(name);
    QImageWriter writer(path, "jpeg");
    if (!writer.write(image))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

KeptPictures &keptOf(const WindowFixture &fx)
{
    return fx.foregrounds()->keptPictures();
}

// The viewport point over `pixel` of a photo of `size` shown in the preview.
QPoint pointOver(const WindowFixture &fx, QPoint pixel, QSize size)
{
    const QRectF shown = fx.shownItem()->sceneBoundingRect();
    const QPointF scene(shown.left() + (pixel.x() + 0.5) * shown.width() / size.width(),
        shown.top() + (pixel.y() + 0.5) * shown.height() / size.height());
    return fx.view()->mapFromScene(scene);
}

} // namespace

class TestSelect : public QObject
{
    Q_OBJECT

private slots:
    void handsOverWhatWasDecoded();
    void changedOrDeletedFileIsReadAnew();
    void holdsAtMostTwo();
    void clickOnNeighbourShowsItsCurrentState();
    void reducedPictureThenExactPreview();
    void pressOrSaveWhileDecodingUseWholePhoto();
    void newerClickWins();
    void clickShowsKeptPictureAtOnce();
    void changedFileNeverShowsKeptPicture_data();
    void changedFileNeverShowsKeptPicture();
};

void TestSelect::handsOverWhatWasDecoded()
{
    Sandbox box;
    const QString a = box.write(QStringLiteral("a.png"), photo(10));
    const QString b = box.write(QStringLiteral("b.png"), photo(20));
    DecodeAhead ahead;
    ahead.expect({ a, b });
    QCOMPARE(ahead.paths(), QStringList({ a, b }));

    Photo::Cache cache;
    QVERIFY(ahead.take(b, cache));
    QCOMPARE(ahead.paths(), QStringList({ a }));
    const Photo::Loaded loaded = cache.load(b);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded.image.pixel(0, 0), qRgb(20, 2, 3));
    QVERIFY(!ahead.take(b, cache)); // handed over once

    // Expecting others drops the rest; clearing drops everything.
    const QString c = box.write(QStringLiteral("c.png"), photo(30));
    ahead.expect({ c });
    QCOMPARE(ahead.paths(), QStringList({ c }));
    ahead.clear();
    QVERIFY(ahead.paths().isEmpty());
    QVERIFY(!ahead.take(c, cache));
}

void TestSelect::changedOrDeletedFileIsReadAnew()
{
    Sandbox box;
    const QString a = box.write(QStringLiteral("a.png"), photo(10));
    const QString b = box.write(QStringLiteral("b.png"), photo(20));
    DecodeAhead ahead;
    ahead.expect({ a, b });
    Photo::Cache forA, forB;
    QVERIFY(ahead.take(a, forA)); // both decodes are done with after these
    QVERIFY(ahead.take(b, forB));
    rewrite(box, QStringLiteral("a.png"), photo(99));
    QVERIFY(QFile::remove(b));
    QCOMPARE(forA.load(a).image.pixel(0, 0), qRgb(99, 2, 3));
    const Photo::Loaded gone = forB.load(b);
    QVERIFY(!gone.ok());
    QVERIFY2(gone.reason.contains(QLatin1String("no such file")), qPrintable(gone.reason));
}

void TestSelect::holdsAtMostTwo()
{
    Sandbox box;
    QStringList paths;
    for (int i = 0; i < 4; ++i)
        paths << box.write(QStringLiteral("p%1.png").arg(i), photo(i));
    DecodeAhead ahead;
    ahead.expect(paths);
    QCOMPARE(ahead.paths(), paths.mid(0, 2));

    // Dropped decodes still running count too: nothing new starts until they are done.
    ahead.expect(paths.mid(2));
    QVERIFY(ahead.paths().size() <= DecodeAhead::MaxPhotos);
    Photo::Cache cache;
    for (const QString &path : ahead.paths())
        QVERIFY(ahead.take(path, cache));
    QTRY_VERIFY([&] {
        ahead.expect(paths.mid(2));
        return ahead.paths() == paths.mid(2);
    }());

    // Decodes running elsewhere (a superseded click's) count as well.
    DecodeAhead other;
    other.expect(paths, 1);
    QCOMPARE(other.paths(), paths.mid(0, 1));
}

void TestSelect::clickOnNeighbourShowsItsCurrentState()
{
    WindowFixture w;
    Dialog &dialog = w.open();
    QListWidget *list = dialog.findChild<QListWidget *>(QStringLiteral("listWidget"));
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    const QString second = list->item(1)->text();

    w.clickRow(list, 0); // decodes the second photo ahead
    QTest::qWait(50); // time for it to finish, so the change below comes after it
    QImage changed = TestUtils::backdropPhoto(QSize(240, 320), QColor(30, 60, 200));
    changed.setPixel(5, 5, qRgb(1, 2, 3));
    rewrite(w.box, QStringLiteral("app/blue1.JPG"), changed);
    w.clickRow(list, 1);
    QCOMPARE(MyGlobal::CurSelection, second);
    QCOMPARE(dialog.foreground().pixel(5, 5), qRgb(1, 2, 3));

    w.clickRow(list, 0); // and back, with the first now decoded ahead
    QVERIFY(QFile::remove(second));
    w.clickRow(list, 1);
    QVERIFY(dialog.foreground().isNull());
    QCOMPARE(dialog.message(),
        Messages::cannotRead(Messages::Voice::Window, second, QStringLiteral("no such file")));
}

void TestSelect::reducedPictureThenExactPreview()
{
    WindowFixture fx;
    const QImage photo = TestUtils::backdropPhoto(QSize(1600, 1200));
    const QString path = writeJpeg(fx.box, QStringLiteral("big.jpg"), photo);
    Dialog &dialog = fx.open();
    dialog.AddFileToDisplay(path);

    fx.clickRowOnly(fx.foregrounds(), 2);
    QVERIFY(dialog.isLoading());
    const QImage whole = Photo::load(path).image;
    const QImage exact = Fit::previewImage(whole, MyGlobal::PrevSize);
    QVERIFY(fx.shownItem());
    QCOMPARE(fx.shownItem()->pixmap().size(), exact.size()); // where the exact one will be
    QVERIFY(dialog.composite().isNull()); // nothing to publish yet

    QTRY_VERIFY(!dialog.isLoading());
    QCOMPARE(fx.shownItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32), exact);
    QCOMPARE(fx.composite(), whole);
    QCOMPARE(dialog.foreground(), whole);
}

void TestSelect::pressOrSaveWhileDecodingUseWholePhoto()
{
    WindowFixture fx;
    const QImage photo = TestUtils::backdropPhoto(QSize(1600, 1200));
    const QString path = writeJpeg(fx.box, QStringLiteral("big.jpg"), photo);
    Dialog &dialog = fx.open();
    dialog.AddFileToDisplay(path);

    // The press after the photo is in, for comparison.
    fx.clickRow(fx.foregrounds(), 2);
    fx.press(pointOver(fx, QPoint(30, 30), photo.size()));
    const QImage keyed = fx.composite();
    QCOMPARE(keyed.size(), photo.size());

    // The same press while it still decodes (the row two away is never decoded ahead).
    fx.clickRow(fx.foregrounds(), 0);
    fx.clickRowOnly(fx.foregrounds(), 2);
    QVERIFY(dialog.isLoading());
    fx.press(pointOver(fx, QPoint(30, 30), photo.size()));
    QVERIFY(!dialog.isLoading());
    QCOMPARE(fx.composite(), keyed);

    // And Save while it decodes publishes the whole photo.
    fx.clickRow(fx.foregrounds(), 0);
    fx.clickRowOnly(fx.foregrounds(), 2);
    QVERIFY(dialog.isLoading());
    fx.button("Run")->click();
    const QString published = fx.outputDir + QStringLiteral("/big.jpg");
    const QString expected = fx.box.path(QStringLiteral("expected.jpg"));
    QCOMPARE(Publish::save(Photo::load(path).image, expected), QString());
    QVERIFY(TestUtils::fileBytes(published) == TestUtils::fileBytes(expected));
}

void TestSelect::newerClickWins()
{
    WindowFixture fx;
    const QString first
        = writeJpeg(fx.box, QStringLiteral("first.jpg"), TestUtils::backdropPhoto(QSize(1600, 1200)));
    const QString second = writeJpeg(fx.box, QStringLiteral("second.jpg"),
        TestUtils::backdropPhoto(QSize(1200, 1600), QColor(30, 60, 200)));
    Dialog &dialog = fx.open();
    dialog.AddFileToDisplay(first);
    dialog.AddFileToDisplay(QStringLiteral("/nowhere/between.jpg"));
    dialog.AddFileToDisplay(second);

    fx.clickRowOnly(fx.foregrounds(), 2);
    fx.clickRowOnly(fx.foregrounds(), 4);
    QTRY_VERIFY(!dialog.isLoading());
    QTest::qWait(20); // an announcement from the superseded decode would come by now
    QCOMPARE(MyGlobal::CurSelection, second);
    QCOMPARE(dialog.foreground(), Photo::load(second).image);
}

void TestSelect::clickShowsKeptPictureAtOnce()
{
    WindowFixture fx;
    const QImage photo = TestUtils::backdropPhoto(QSize(1600, 1200));
    const QString path = writeJpeg(fx.box, QStringLiteral("big.jpg"), photo);
    Dialog &dialog = fx.open();
    dialog.AddFileToDisplay(path);
    QTRY_COMPARE(fx.foregrounds()->pendingThumbnails(), 0);
    QVERIFY(keptOf(fx).holds(path));
    const QImage kept = keptOf(fx).picture(path, MyGlobal::PrevSize).convertToFormat(QImage::Format_RGB32);
    // The window's own reduced decode gives other pixels, so the two paths are told apart.
    QVERIFY(
        kept != DecodeAhead::quickPreview(path, MyGlobal::PrevSize).convertToFormat(QImage::Format_RGB32));

    // The press once the photo is in, for comparison.
    fx.clickRow(fx.foregrounds(), 2);
    const QPoint over = pointOver(fx, QPoint(30, 30), photo.size());
    fx.press(over);
    const QImage keyed = fx.composite();
    QCOMPARE(keyed.size(), photo.size());

    // Clicked again (the row two away is never decoded ahead): the kept picture, at once.
    fx.clickRow(fx.foregrounds(), 0);
    fx.clickRowOnly(fx.foregrounds(), 2);
    QVERIFY(dialog.isLoading());
    QVERIFY(fx.shownItem());
    QCOMPARE(fx.shownItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32), kept);
    QVERIFY(dialog.composite().isNull());
    // A press straight away keys the whole photo.
    fx.press(over);
    QVERIFY(!dialog.isLoading());
    QCOMPARE(fx.composite(), keyed);

    // Taken out of the list, its picture goes.
    fx.button("RemoveForeground")->click();
    QCOMPARE(fx.foregrounds()->count(), 2);
    QVERIFY(!keptOf(fx).holds(path));
}

void TestSelect::changedFileNeverShowsKeptPicture_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("rewritten") << false;
    QTest::newRow("deleted") << true;
}

void TestSelect::changedFileNeverShowsKeptPicture()
{
    QFETCH(bool, deleted);
    WindowFixture fx;
    const QString path
        = writeJpeg(fx.box, QStringLiteral("big.jpg"), TestUtils::backdropPhoto(QSize(1600, 1200)));
    Dialog &dialog = fx.open();
    dialog.AddFileToDisplay(path);
    QTRY_COMPARE(fx.foregrounds()->pendingThumbnails(), 0);
    QVERIFY(keptOf(fx).holds(path));

    if (deleted) {
        QVERIFY(QFile::remove(path));
        fx.clickRowOnly(fx.foregrounds(), 2);
        QVERIFY(!dialog.isLoading());
        QVERIFY(dialog.foreground().isNull());
        QVERIFY(!fx.shownItem());
        QCOMPARE(dialog.message(),
            Messages::cannotRead(Messages::Voice::Window, path, QStringLiteral("no such file")));
    } else {
        writeJpeg(fx.box, QStringLiteral("big.jpg"),
            TestUtils::backdropPhoto(QSize(1600, 1200), QColor(30, 60, 200)));
        fx.clickRowOnly(fx.foregrounds(), 2);
        QVERIFY(dialog.isLoading());
        // The reduced decode of the file as it is now, as for a photo with no icon yet.
        QCOMPARE(fx.shownItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            DecodeAhead::quickPreview(path, MyGlobal::PrevSize).convertToFormat(QImage::Format_RGB32));
        QTRY_VERIFY(!dialog.isLoading());
        QCOMPARE(dialog.foreground(), Photo::load(path).image);
    }
    QVERIFY(!keptOf(fx).holds(path));
}

QTEST_MAIN(TestSelect)
#include "test_select.moc"
