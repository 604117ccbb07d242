// SPDX-License-Identifier: GPL-3.0-or-later
// The table of photo endings: which dropped names the lists take, the Add dialog's filter made
// from the same table, and that every ending it offers can be read here.

#include "core/codecs/photo.h"
#include "core/files/formats.h"
#include "testutils.h"

#include <QImageReader>
#include <QRegularExpression>
#include <QTest>

class TestFormats : public QObject
{
    Q_OBJECT

private slots:
    void droppedNameIsTakenByItsEnding_data();
    void droppedNameIsTakenByItsEnding();
    void filterOffersTheSameEndings();
    void everyEndingIsReadable_data();
    void everyEndingIsReadable();
};

void TestFormats::droppedNameIsTakenByItsEnding_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("taken");

    QTest::newRow("camera JPG") << "/shoot/IMG_0041.JPG" << true;
    QTest::newRow("jpeg") << "/shoot/portrait.jpeg" << true;
    QTest::newRow("mixed-case Tif") << "/scans/a.Tif" << true;
    QTest::newRow("tiff") << "/scans/a.tiff" << true;
    QTest::newRow("bmp") << "a.bmp" << true;
    QTest::newRow("png") << "a.PNG" << true;
    QTest::newRow("xpm") << "icon.xpm" << true;
    // The ending alone decides; no dot is needed before it.
    QTest::newRow("ending without a dot") << "/shoot/photojpg" << true;
    QTest::newRow("gif") << "/shoot/anim.gif" << false;
    QTest::newRow("webp, as phones write it") << "/shoot/a.webp" << true;
    QTest::newRow("camera raw, any case") << "/card/IMG_0042.CR2" << true;
    QTest::newRow("a word ending like a raw ending") << "/shoot/padding" << false;
    QTest::newRow("jpeg ending inside the name") << "/shoot/a.jpg.txt" << false;
    QTest::newRow("jpeg folder, text file") << "/shoot.jpg/notes.txt" << false;
    QTest::newRow("no ending") << "/shoot/README" << false;
    QTest::newRow("empty") << "" << false;
}

void TestFormats::droppedNameIsTakenByItsEnding()
{
    QFETCH(QString, path);
    QFETCH(bool, taken);
    QCOMPARE(Formats::hasImageEnding(path), taken);
}

void TestFormats::filterOffersTheSameEndings()
{
    QCOMPARE(Formats::filterPatterns(), QStringLiteral("*.jpeg *.jpg *.tiff *.tif *.bmp *.png *.xpm"));

    // Each pattern of the second filter, "All photos", as a file dialog matches it, takes exactly
    // the names the drop test takes.
    const QStringList patterns = Formats::allFilterPatterns().split(QLatin1Char(' '));
    QCOMPARE(patterns.size(), Formats::allEndings().size());
    const QStringList names { "IMG_0041.JPG", "a.tif", "b.Tiff", "c.bmp", "d.png", "e.xpm", "f.jpeg", "g.gif",
        "h.webp", "i.jpg.txt", "README" };
    for (const QString &name : names) {
        bool offered = false;
        for (const QString &pattern : patterns) {
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                QRegularExpression::CaseInsensitiveOption);
            offered = offered || re.match(name).hasMatch();
        }
        QVERIFY2(offered == Formats::hasImageEnding(name), qPrintable(name));
    }
}

void TestFormats::everyEndingIsReadable_data()
{
    QTest::addColumn<QString>("ending");
    for (const QString &ending : Formats::imageEndings())
        QTest::newRow(qPrintable(ending)) << ending;
}

// A list that takes a name its photos cannot be read from would fail every photo of that kind:
// each ending has a reader here (TIFF comes from the image-formats plugins), and a photo saved
// under it loads back.
void TestFormats::everyEndingIsReadable()
{
    QFETCH(QString, ending);
    QVERIFY2(QImageReader::supportedImageFormats().contains(ending.toLatin1()), qPrintable(ending));

    TestUtils::Sandbox box;
    const QImage photo = TestUtils::quarters(QSize(32, 24));
    const QString path = box.path(QStringLiteral("photo.") + ending.toUpper());
    QVERIFY2(photo.save(path, ending.toLatin1().constData()), qPrintable(path));
    const Photo::Loaded loaded = Photo::load(path);
    QVERIFY2(loaded.ok(), qPrintable(loaded.reason));
    QCOMPARE(loaded.image.size(), photo.size());
}

QTEST_GUILESS_MAIN(TestFormats)
#include "test_formats.moc"
