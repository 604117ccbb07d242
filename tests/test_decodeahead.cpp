// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding ahead: a click finds its neighbour decoded, never a stale picture of it, and no more
// than two photos are ever held ahead.

#include "decodeahead.h"
#include "testutils.h"
#include "windowfixture.h"

#include <QTest>

#include <sys/stat.h>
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
    struct utimbuf later {};
    later.actime = later.modtime = QFileInfo(path).lastModified().toSecsSinceEpoch() + 5;
    QVERIFY(::utime(QFile::encodeName(path).constData(), &later) == 0);
}

} // namespace

class TestDecodeAhead : public QObject
{
    Q_OBJECT

private slots:
    void handsOverWhatWasDecoded();
    void changedOrDeletedFileIsReadAnew();
    void holdsAtMostTwo();
    void clickOnNeighbourShowsItsCurrentState();
};

void TestDecodeAhead::handsOverWhatWasDecoded()
{
    Sandbox box;
    const QString a = box.write(QStringLiteral("a.png"), photo(10));
    const QString b = box.write(QStringLiteral("b.png"), photo(20));
    DecodeAhead ahead;
    ahead.expect({a, b});
    QCOMPARE(ahead.paths(), QStringList({a, b}));

    Photo::Cache cache;
    QVERIFY(ahead.take(b, cache));
    QCOMPARE(ahead.paths(), QStringList({a}));
    const Photo::Loaded loaded = cache.load(b);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded.image.pixel(0, 0), qRgb(20, 2, 3));
    QVERIFY(!ahead.take(b, cache)); // handed over once

    // Expecting others drops the rest; clearing drops everything.
    const QString c = box.write(QStringLiteral("c.png"), photo(30));
    ahead.expect({c});
    QCOMPARE(ahead.paths(), QStringList({c}));
    ahead.clear();
    QVERIFY(ahead.paths().isEmpty());
    QVERIFY(!ahead.take(c, cache));
}

void TestDecodeAhead::changedOrDeletedFileIsReadAnew()
{
    Sandbox box;
    const QString a = box.write(QStringLiteral("a.png"), photo(10));
    const QString b = box.write(QStringLiteral("b.png"), photo(20));
    DecodeAhead ahead;
    ahead.expect({a, b});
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

void TestDecodeAhead::holdsAtMostTwo()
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
}

void TestDecodeAhead::clickOnNeighbourShowsItsCurrentState()
{
    WindowFixture w;
    Dialog &dialog = w.open();
    QListWidget *list = dialog.findChild<QListWidget *>(QStringLiteral("listWidget"));
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    const QString second = list->item(1)->text();

    w.clickRow(list, 0); // decodes the second photo ahead
    QTest::qWait(50);    // time for it to finish, so the change below comes after it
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
    QCOMPARE(dialog.message(), Photo::cannotRead(second, QStringLiteral("no such file")));
}

QTEST_MAIN(TestDecodeAhead)
#include "test_decodeahead.moc"
