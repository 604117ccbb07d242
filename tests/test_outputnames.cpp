// SPDX-License-Identifier: GPL-3.0-or-later
// Every output's name from its photo's: composites (HEIC and RAW as JPEG), several backgrounds,
// cutouts alone and beside composites, the window's Save that never names the photo itself, and
// the names a run has given out, in any letter case.
#include "core/files/outputnames.h"
#include "core/output/publish.h"
#include "testutils.h"

#include <QTest>

using TestUtils::Sandbox;

// Checks the file names OutputNames derives from a photo's name, from plain suffix changes to
// clashes with the photo or with names already handed out. The two table tests feed their rows to
// namesFor, which is compared as a whole list; the composite rows also go through pathIn, which
// joins the name to an output folder. Those rows need no photo on disk, while the test of the
// photo's own path writes real files and a link, since there the answer depends on where the photo
// lies. The letter case test keeps one OutputNames object throughout, because the names given out
// are remembered in it.
class TestOutputNames : public QObject
{
    Q_OBJECT

private slots:
    void compositeNames_data();
    void compositeNames();
    void namesOnSeveralBackgroundsAndForCutouts_data();
    void namesOnSeveralBackgroundsAndForCutouts();
    void saveNeverNamesThePhotoItself();
    void namesGivenOutInAnyLetterCase();
};

void TestOutputNames::compositeNames_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::newRow("heic") << QStringLiteral("IMG_0042.HEIC") << QStringLiteral("IMG_0042.jpg");
    QTest::newRow("heif") << QStringLiteral("IMG_0042.heif") << QStringLiteral("IMG_0042.jpg");
    QTest::newRow("avif") << QStringLiteral("photo.avif") << QStringLiteral("photo.jpg");
    QTest::newRow("cr2") << QStringLiteral("IMG_0042.CR2") << QStringLiteral("IMG_0042.jpg");
    QTest::newRow("nef") << QStringLiteral("DSC_0001.NEF") << QStringLiteral("DSC_0001.jpg");
    // Just the last suffix is replaced, so "shoot.v2" survives whole as the stem.
    QTest::newRow("dng, dots in the stem")
        << QStringLiteral("shoot.v2.dng") << QStringLiteral("shoot.v2.jpg");
    QTest::newRow("webp keeps its own") << QStringLiteral("photo.webp") << QStringLiteral("photo.webp");
    // A suffix that is kept also keeps its letter case: .JPG does not become .jpg.
    QTest::newRow("jpeg keeps its own") << QStringLiteral("IMG_0042.JPG") << QStringLiteral("IMG_0042.JPG");
    QTest::newRow("png keeps its own") << QStringLiteral("key.png") << QStringLiteral("key.png");
}

void TestOutputNames::compositeNames()
{
    QFETCH(QString, source);
    QFETCH(QString, output);
    Sandbox box;
    // A default OutputNames stands for composites with no background list, which gives one name
    // per photo.
    QCOMPARE(OutputNames().namesFor(source), QStringList { output });
    // The photo's folder is dropped and the name joined to the output folder: in/IMG_0042.HEIC
    // becomes out/IMG_0042.jpg.
    QCOMPARE(OutputNames().pathIn(box.path(QStringLiteral("out")), box.path(QStringLiteral("in/")) + source),
        box.path(QStringLiteral("out/")) + output);
    // Published as JPEG: the name's suffix picks the writer.
    QCOMPARE(Publish::formatFor(output).isEmpty(), false);
}

void TestOutputNames::namesOnSeveralBackgroundsAndForCutouts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("backgrounds");
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QStringList>("names");

    // The kinds travel through the table as int, and the test body casts them back to the enum.
    const int composite = int(OutputNames::Kind::Composite), cutout = int(OutputNames::Kind::Cutout),
              beside = int(OutputNames::Kind::CutoutBesideComposites);
    // Both a folder and an extra dot: /studio/grey.v2.png must contribute "grey.v2", losing its
    // folder and last suffix alone.
    const QStringList two { "bg/beach.jpg", "/studio/grey.v2.png" };
    QTest::newRow("one background") << composite << QStringList { "bg/beach.jpg" } << "IMG_1.JPG"
                                    << QStringList { "IMG_1.JPG" };
    // With more than one background the photo's name alone would be the same for each composite,
    // so the background's stem goes between the photo's stem and suffix.
    QTest::newRow("two backgrounds") << composite << two << "IMG_1.JPG"
                                     << QStringList { "IMG_1-beach.JPG", "IMG_1-grey.v2.JPG" };
    // The ".v2" here comes from the background; a photo without a suffix gets none added.
    QTest::newRow("two backgrounds, no ending")
        << composite << two << "IMG_1" << QStringList { "IMG_1-beach", "IMG_1-grey.v2" };
    // JPEG cannot hold transparency, so the cutout changes to PNG; TIFF can, and keeps its name
    // below.
    QTest::newRow("cutout of a JPEG")
        << cutout << QStringList() << "IMG_1.JPG" << QStringList { "IMG_1.png" };
    QTest::newRow("cutout of a TIFF keeps its name")
        << cutout << QStringList() << "scan.TIFF" << QStringList { "scan.TIFF" };
    QTest::newRow("cutout of a RAW") << cutout << QStringList() << "IMG_1.CR2" << QStringList { "IMG_1.png" };
    QTest::newRow("the window's cutout of a JPEG")
        << beside << QStringList() << "1green.JPG" << QStringList { "1green-cutout.png" };
    // Without "-cutout" this would be shot.png, the very name the composite of the same photo
    // takes.
    QTest::newRow("the window's cutout of a PNG")
        << beside << QStringList() << "shot.png" << QStringList { "shot-cutout.png" };
}

void TestOutputNames::namesOnSeveralBackgroundsAndForCutouts()
{
    QFETCH(int, kind);
    QFETCH(QStringList, backgrounds);
    QFETCH(QString, photo);
    QFETCH(QStringList, names);
    // The lists must match in order too, so names follow the order of the backgrounds.
    QCOMPARE(OutputNames(OutputNames::Kind(kind), backgrounds).namesFor(photo), names);
}

void TestOutputNames::saveNeverNamesThePhotoItself()
{
    Sandbox box;
    const QString out = box.mkdir(QStringLiteral("out"));
    const QString elsewhere
        = box.write(QStringLiteral("shoot/beach.JPG"), TestUtils::backdropPhoto(QSize(8, 8)));
    // The photo lies in another folder, so its plain name cannot hit it and is kept.
    QCOMPARE(OutputNames().pathIn(out, elsewhere), out + QStringLiteral("/beach.JPG"));

    // The photo lies in the output folder itself: never its own path.
    const QString inside
        = box.write(QStringLiteral("out/portrait.PNG"), TestUtils::backdropPhoto(QSize(8, 8)));
    // The plain name would be the photo's own path, so "-keyed" goes before the suffix, which
    // stays as .PNG.
    QCOMPARE(OutputNames().pathIn(out, inside), out + QStringLiteral("/portrait-keyed.PNG"));

    // Reached through a link to the output folder: still the same file.
    QVERIFY(QFile::link(out, box.path(QStringLiteral("link"))));
    // Comparing path text would not be enough: link/portrait.PNG and out/portrait.PNG differ as
    // strings but are one file.
    QCOMPARE(OutputNames().pathIn(out, box.path(QStringLiteral("link/portrait.PNG"))),
        out + QStringLiteral("/portrait-keyed.PNG"));
    // A cutout has a name of its own there.
    QCOMPARE(OutputNames(OutputNames::Kind::CutoutBesideComposites).pathIn(out, inside),
        out + QStringLiteral("/portrait-cutout.png"));
}

void TestOutputNames::namesGivenOutInAnyLetterCase()
{
    OutputNames names(OutputNames::Kind::Cutout);
    // A null holder means the name was still free, and this call has now given it to a/IMG_1.JPG.
    QVERIFY(names.give(QStringLiteral("IMG_1.png"), QStringLiteral("a/IMG_1.JPG")).isNull());
    QVERIFY(names.holderOf(QStringLiteral("IMG_2.png")).isNull());
    // IMG_1.PNG would replace what IMG_1.JPG gave on a card that tells no letter case apart.
    const OutputNames::Holder held = names.give(QStringLiteral("img_1.PNG"), QStringLiteral("b/img_1.PNG"));
    QCOMPARE(held.photo, QStringLiteral("a/IMG_1.JPG"));
    // The holder reports the name as first given, not in the spelling just asked for.
    QCOMPARE(held.name, QStringLiteral("IMG_1.png"));
    // The clashing call took nothing over: the first photo still holds the name, whatever the case
    // it is looked up in.
    QCOMPARE(names.holderOf(QStringLiteral("IMG_1.PNG")).photo, QStringLiteral("a/IMG_1.JPG"));
    QCOMPARE(OutputNames::claim(QStringLiteral("IMG_0042.JPG")),
        OutputNames::claim(QStringLiteral("img_0042.jpg")));
}

QTEST_GUILESS_MAIN(TestOutputNames)
#include "test_outputnames.moc"
