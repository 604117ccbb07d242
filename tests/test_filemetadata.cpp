// SPDX-License-Identifier: GPL-3.0-or-later
// What an output keeps of its photo's metadata and the recipe it records, in each format that
// holds them, read back by exiv2 itself; and the picture left as the encoder wrote it.

#include "core/output/filemetadata.h"
#include "core/output/publish.h"
#include "core/output/recipe.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using TestUtils::Sandbox;

namespace {

// Runs the picture through the same Publish::encode the tests' outputs rest on and hands back the
// bytes. A failure only prints a warning and returns whatever reached the buffer, so a caller that
// depends on the encoding has to notice it through its own checks.
QByteArray encoded(const QImage &image, const QByteArray &format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString problem = Publish::encode(image, format, 90, &buffer);
    if (!problem.isEmpty())
        qWarning("cannot encode %s: %s", format.constData(), qPrintable(problem));
    return bytes;
}

// Names no format, so the reader picks its decoder from the bytes alone. Gives a null image when
// they cannot be decoded.
QImage decoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The pixels must come back as stored: were an orientation applied here, a wrong orientation
    // left in the metadata could turn one picture and not the other, and mix two separate checks.
    reader.setAutoTransform(false);
    return reader.read();
}

// Built from fixed texts, so every call gives an equal record. Tests rely on this when they insert
// one call's result and compare what they read back with another's.
Recipe::Record someRecipe()
{
    Recipe::Record r;
    r.photo = Recipe::hashOf("photo");
    r.background = Recipe::hashOf("background");
    r.settings = Recipe::hashOf("keyer=rule\n");
    r.version = QStringLiteral("1.3");
    return r;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. Q_OBJECT in a .cpp file is why the moc output is included at the
// end.
class TestFileMetadata : public QObject
{
    Q_OBJECT

private slots:
    // holdsIptc is false for webp alone, which skips the keyword and object name checks there; the
    // other fields are expected in all four formats. lossless only chooses how the pixels are
    // compared, not whether they are.
    void outputsKeepThePhotosMetadata_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("holdsIptc");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("jpeg") << QByteArray("jpg") << true << false;
        QTest::newRow("png") << QByteArray("png") << true << true;
        QTest::newRow("tiff") << QByteArray("tif") << true << true;
        QTest::newRow("webp") << QByteArray("webp") << false << false;
    }

    // A turned camera photo's data goes into the upright output: its orientation is 1 and its
    // thumbnail (of the sideways picture) and pixel size are gone, the rest is kept; the
    // picture, its colour profile and its recipe come through.
    void outputsKeepThePhotosMetadata()
    {
        QFETCH(QByteArray, format);
        QFETCH(bool, holdsIptc);
        QFETCH(bool, lossless);
        const QByteArray photo = MetadataFixtures::withCameraMetadata(
            encoded(TestUtils::backdropPhoto(QSize(40, 30)), "jpg"), 6);
        // Guards the later check that the output has no thumbnail: without one in the source
        // photo, that check would pass even if nothing were removed.
        QVERIFY(MetadataFixtures::said(photo).thumbnail);
        const FileMetadata::Carried carried = FileMetadata::Carried::of(photo);
        QVERIFY(!carried.isEmpty());

        // Width and height are swapped against the 40 by 30 photo, as for a picture already turned
        // upright, so the photo's own pixel size would be wrong for this output.
        QImage picture = TestUtils::backdropPhoto(QSize(30, 40));
        picture.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        // insert() changes the array it is given, so the encoder's result is kept apart as the
        // baseline for the pixel comparison below.
        const QByteArray plain = encoded(picture, format);
        QByteArray bytes = plain;
        // insert() answers with a problem text, and an empty one means success; comparing with
        // QString() prints the text when it fails, which a plain QVERIFY would not.
        QCOMPARE(FileMetadata::insert(bytes, format, carried, someRecipe()), QString());

        const MetadataFixtures::Said said = MetadataFixtures::said(bytes);
        QVERIFY(said.read);
        QCOMPARE(said.artist, QStringLiteral("Ada Lovelace"));
        QCOMPARE(said.copyright, QStringLiteral("Studio North"));
        QCOMPARE(said.model, QStringLiteral("Camera 24"));
        QCOMPARE(said.taken, QStringLiteral("2024:05:06 10:11:12"));
        QCOMPARE(said.orientation, 1);
        QCOMPARE(said.xmpOrientation, 1);
        QVERIFY(!said.thumbnail);
        QVERIFY(!said.pixelDimension);
        QCOMPARE(said.title, QStringLiteral("Spring portraits"));
        if (holdsIptc) {
            QCOMPARE(said.keywords, (QStringList { QStringLiteral("pupil-0042"), QStringLiteral("spring") }));
            QCOMPARE(said.objectName, QStringLiteral("Class 4B"));
        }

        // Both sides are decoded from the same encoding, one before and one after the metadata
        // went in. Encoding loss is therefore equal on both, and even jpeg and webp can be
        // compared exactly; a re-encoding inside insert() would be likely to show.
        const QImage before = decoded(plain), after = decoded(bytes);
        QVERIFY(!after.isNull());
        QCOMPARE(after.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
        if (lossless)
            QCOMPARE(TestUtils::firstDifference(after.convertToFormat(QImage::Format_RGB32),
                         before.convertToFormat(QImage::Format_RGB32)),
                QString());
        else
            QCOMPARE(
                after.convertToFormat(QImage::Format_RGB32), before.convertToFormat(QImage::Format_RGB32));

        Sandbox box;
        const QString file = box.writeBytes(QStringLiteral("out.") + QString::fromLatin1(format), bytes);
        const FileMetadata::Found found = FileMetadata::recipeOf(file);
        QCOMPARE(found.problem, QString());
        // QVERIFY leaves the test when it fails, so the dereference on the next line is only
        // reached with a recipe present.
        QVERIFY(found.recipe);
        QVERIFY(*found.recipe == someRecipe());
    }

    // A photo with nothing to carry still records its recipe; formats that hold no metadata are
    // left as they were.
    void recipeAloneAndFormatsWithout()
    {
        // The carried data comes from bytes that are no photo at all, so this also shows that an
        // unreadable source does not stop the recipe from being written.
        const QImage picture = TestUtils::backdropPhoto(QSize(20, 20));
        QByteArray png = encoded(picture, "png");
        QCOMPARE(FileMetadata::insert(
                     png, "png", FileMetadata::Carried::of(QByteArray("not a photo")), someRecipe()),
            QString());
        Sandbox box;
        QVERIFY(*FileMetadata::recipeOf(box.writeBytes(QStringLiteral("a.png"), png)).recipe == someRecipe());

        const QByteArray bmp = encoded(picture, "bmp");
        QByteArray kept = bmp;
        QCOMPARE(FileMetadata::insert(kept, "bmp", FileMetadata::Carried(), someRecipe()), QString());
        QCOMPARE(kept, bmp);
        // A format without metadata gives neither a recipe nor a problem: finding none is an
        // ordinary answer, unlike the fifo in the next test, which must report a problem.
        const FileMetadata::Found none = FileMetadata::recipeOf(box.writeBytes(QStringLiteral("a.bmp"), bmp));
        QCOMPARE(none.problem, QString());
        QVERIFY(!none.recipe);
    }

    // Reading a recipe opens regular files only, never through a link; a damaged file records none.
    void recipeIsReadFromRegularFilesOnly()
    {
        Sandbox box;
        QByteArray jpeg = encoded(TestUtils::backdropPhoto(QSize(20, 20)), "jpg");
        QCOMPARE(FileMetadata::insert(jpeg, "jpg", FileMetadata::Carried(), someRecipe()), QString());
        const QString real = box.writeBytes(QStringLiteral("real.jpg"), jpeg);
        // The link leads to a file that does hold a readable recipe, so finding none through it
        // can only come from refusing the link. The last check of this test reads the same file
        // directly to prove that.
        QVERIFY(QFile::link(real, box.path(QStringLiteral("link.jpg"))));
        QVERIFY(!FileMetadata::recipeOf(box.path(QStringLiteral("link.jpg"))).recipe);
        // Nothing ever writes to this fifo. An ordinary blocking open for reading would wait for a
        // writer forever, so the test also shows that recipeOf() returns instead of hanging.
        QVERIFY(::mkfifo(QFile::encodeName(box.path(QStringLiteral("fifo.jpg"))).constData(), 0600) == 0);
        const FileMetadata::Found fifo = FileMetadata::recipeOf(box.path(QStringLiteral("fifo.jpg")));
        QVERIFY(!fifo.recipe);
        QVERIFY(!fifo.problem.isEmpty());
        QVERIFY(!FileMetadata::recipeOf(box.writeBytes(QStringLiteral("cut.jpg"), jpeg.left(40))).recipe);
        QVERIFY(FileMetadata::recipeOf(real).recipe);
    }

    // A batch's workers write their outputs' metadata at once; each file gets its own whole.
    void manyThreadsAtOnce()
    {
        const QByteArray png = encoded(TestUtils::backdropPhoto(QSize(32, 24)), "png");
        const QByteArray photo = MetadataFixtures::withCameraMetadata(
            encoded(TestUtils::backdropPhoto(QSize(32, 24)), "jpg"), 6);
        // Workers only count their successes, and the comparison is left to the test's own thread:
        // a failing QVERIFY inside the lambda would return from the lambda, not from the test.
        std::atomic<int> whole { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 40; ++i) {
                    // Each round works on its own array. QByteArray shares its data until written
                    // to, so insert() changing this copy leaves the png that all the threads read
                    // untouched.
                    QByteArray bytes = png;
                    // The photo's metadata is parsed anew in each round, so reading runs against
                    // reading and writing in other threads. The result is searched as raw bytes,
                    // for a recipe marker and for the carried title, so a file missing either is
                    // not counted.
                    if (FileMetadata::insert(bytes, "png", FileMetadata::Carried::of(photo), someRecipe())
                            .isEmpty()
                        && bytes.contains("vellumo:Photo") && bytes.contains("Spring portraits"))
                        ++whole;
                }
            });
        // Joining comes before the count is read, and also before the locals the lambdas hold by
        // reference go out of scope. Eight threads of 40 rounds must give 320.
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(whole.load(), 8 * 40);
    }

    // The rows cross the ways the bytes can arrive with the moment the recipe becomes known. With
    // piece 0 and late set, the whole file is written before any recipe exists, which is the
    // hardest case for a passage that wants to stream.
    void passageWritesWhatInsertMakes_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<int>("piece"); // bytes a write, 0 for the file in one
        QTest::addColumn<bool>("late"); // the recipe is made once half the file is written
        // The layouts travel through the table as int, matching the column's type, and are cast
        // back to QImage::Format in the test.
        const int rgb = QImage::Format_RGB32, alpha = QImage::Format_ARGB32, grey = QImage::Format_Grayscale8;
        QTest::newRow("jpeg, in bytes") << QByteArray("jpg") << rgb << true << 1 << false;
        QTest::newRow("jpeg, in one") << QByteArray("jpeg") << rgb << true << 0 << false;
        QTest::newRow("jpeg, nothing carried") << QByteArray("jpg") << rgb << false << 4096 << false;
        QTest::newRow("jpeg, recipe late") << QByteArray("jpg") << rgb << true << 512 << true;
        QTest::newRow("jpeg, in one, recipe late") << QByteArray("jpg") << rgb << true << 0 << true;
        QTest::newRow("png, in bytes") << QByteArray("png") << rgb << true << 1 << false;
        QTest::newRow("png with alpha, recipe late") << QByteArray("png") << alpha << true << 777 << true;
        QTest::newRow("png from Qt's writer") << QByteArray("png") << grey << true << 7 << false;
        QTest::newRow("tiff") << QByteArray("tif") << rgb << true << 4096 << false;
        QTest::newRow("webp") << QByteArray("webp") << rgb << true << 0 << true;
        QTest::newRow("bmp holds none") << QByteArray("bmp") << rgb << true << 4096 << false;
    }

    // The passage makes the file insert() makes, whatever pieces the encoder writes in and
    // however late the recipe comes; a JPEG's or PNG's pixels go on to the file as they come
    // once the recipe is there, other formats wait for the end.
    void passageWritesWhatInsertMakes()
    {
        QFETCH(QByteArray, format);
        QFETCH(int, layout);
        QFETCH(bool, camera);
        QFETCH(int, piece);
        QFETCH(bool, late);
        QImage picture = TestUtils::backdropPhoto(QSize(300, 200)).convertToFormat(QImage::Format(layout));
        if (layout != QImage::Format_Grayscale8)
            picture.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        // Texts exiv2 replaces (a PNG's Description) and keeps.
        picture.setText(QStringLiteral("Description"), QStringLiteral("the studio's"));
        picture.setText(QStringLiteral("Title"), QStringLiteral("Class 4B"));
        const QByteArray plain = encoded(picture, format);
        QVERIFY(!plain.isEmpty());
        const FileMetadata::Carried carried = camera
            ? FileMetadata::Carried::of(MetadataFixtures::withCameraMetadata(
                encoded(TestUtils::backdropPhoto(QSize(40, 30)), "jpg"), 6))
            : FileMetadata::Carried();
        QByteArray expected = plain;
        QCOMPARE(FileMetadata::insert(expected, format, carried, someRecipe()), QString());

        QByteArray file;
        QBuffer target(&file);
        target.open(QIODevice::WriteOnly);
        // The promise stands in for work that finishes later: the passage gets the future now and
        // the recipe when set_value() is called. The target and the promise are declared before
        // the passage, so they outlive it.
        std::promise<FileMetadata::Inserted> made;
        const std::unique_ptr<Publish::Passage> passage
            = FileMetadata::inserting(&target, format, made.get_future().share());
        // Piece 0 becomes one step as long as the file. Otherwise the last piece may be shorter,
        // since mid() stops at the end of the array.
        const qsizetype step = piece > 0 ? piece : plain.size();
        bool given = false;
        for (qsizetype at = 0; at < plain.size(); at += step) {
            // A late recipe is given before the first write that starts at or past the middle. For
            // a file of 10000 bytes in pieces of 777, the offset 4662 is still short of 5000 and
            // 5439 is not, so seven pieces go in without a recipe and the eighth with it.
            if (!given && (!late || at >= plain.size() / 2)) {
                made.set_value({ carried, someRecipe() });
                // A promise takes its value once and throws on a second set_value(), hence the
                // flag.
                given = true;
            }
            const QByteArray part = plain.mid(at, step);
            // The whole piece must be reported as taken even while the passage is holding it back,
            // or an encoder would see a short write as a failure.
            QCOMPARE(passage->write(part), qint64(part.size()));
        }
        // Reached when no write started in the second half, as with a late recipe and the file in
        // one piece, where the only offset is 0. The value has to be there before finish(), which
        // must complete the file with it.
        if (!given)
            made.set_value({ carried, someRecipe() });
        // Looks at the target before finish(): some bytes must already be there for formats that
        // stream, and none for tiff and webp. A bmp counts as streaming because nothing is put
        // into it. A single write with a late recipe leaves nothing behind either, as no later
        // write follows to release it.
        const bool streams = format == "jpg" || format == "jpeg" || format == "png" || format == "bmp";
        QCOMPARE(file.size() > 0, streams && !(late && piece == 0));
        QCOMPARE(passage->finish(), QString());
        QCOMPARE(file, expected);
    }

    // Bytes not laid out as their format's are handed to exiv2 whole, which does with them
    // what it does in insert(): writes by what they are, or says why it cannot.
    void passageOfBytesNotOfTheirFormat()
    {
        const QByteArray png = encoded(TestUtils::backdropPhoto(QSize(20, 20)), "png");
        const QByteArray jpeg = encoded(TestUtils::backdropPhoto(QSize(20, 20)), "jpg");
        // Two cases are whole pictures under the wrong format name. The third opens with a JPEG's
        // start marker and no proper segment after it. The last is cut short: a PNG's signature
        // and header chunk take 8 + 25 = 33 bytes, so 40 bytes end inside the next chunk's own 8
        // byte header.
        const std::pair<QByteArray, QByteArray> cases[] = {
            { "jpg", png },
            { "png", jpeg },
            { "jpg", QByteArray("\xff\xd8\xff\xff\xff not a picture") },
            { "png", png.left(40) },
        };
        for (const auto &[format, bytes] : cases) {
            QByteArray expected = bytes;
            const QString said
                = FileMetadata::insert(expected, format, FileMetadata::Carried(), someRecipe());
            QByteArray file;
            QBuffer target(&file);
            target.open(QIODevice::WriteOnly);
            std::promise<FileMetadata::Inserted> made;
            // The recipe is ready before the first write, so the outcome depends on the bytes'
            // layout alone and not on waiting.
            made.set_value({ FileMetadata::Carried(), someRecipe() });
            const std::unique_ptr<Publish::Passage> passage
                = FileMetadata::inserting(&target, format, made.get_future().share());
            QCOMPARE(passage->write(bytes), qint64(bytes.size()));
            QCOMPARE(passage->finish(), said);
            // When insert() fails, the passage must give the same problem text and leave the
            // target empty, not holding a part of the file.
            QCOMPARE(file, said.isEmpty() ? expected : QByteArray());
        }
    }

    // The texts describe the record that was made, not the wanted one: the last row names 1.2, the
    // changed version, while the wanted record says 1.3. Equal records give an empty text.
    void recipesDifferByWhatMadeThem_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("said");
        QTest::newRow("same") << 0 << QString();
        QTest::newRow("other photo bytes") << 1 << QStringLiteral("from other photo bytes");
        QTest::newRow("other background") << 2 << QStringLiteral("on another background");
        QTest::newRow("other setting") << 3 << QStringLiteral("with other settings");
        QTest::newRow("other version") << 4 << QStringLiteral("by version 1.2");
    }

    // Each row changes one field of a copy, and row 0 matches no case and leaves it equal. That
    // way a field forgotten in the comparison, the hash or the text fails in a row of its own.
    void recipesDifferByWhatMadeThem()
    {
        QFETCH(int, change);
        QFETCH(QString, said);
        const Recipe::Record wanted = someRecipe();
        Recipe::Record made = wanted;
        switch (change) {
        case 1:
            made.photo = Recipe::hashOf("photo!");
            break;
        case 2:
            made.background = Recipe::hashOf("sunset");
            break;
        case 3:
            made.settings = Recipe::hashOf("keyer=soft\n");
            break;
        case 4:
            made.version = QStringLiteral("1.2");
            break;
        }
        QCOMPARE(made == wanted, change == 0);
        // Equality and the hash have to agree in every row, so that records can be told apart by
        // their hashes alone.
        QCOMPARE(made.hash() == wanted.hash(), change == 0);
        QCOMPARE(Recipe::difference(made, wanted), said);
    }
};

// Starts a QCoreApplication without a GUI, so the tests run where there is no display; QImage and
// its readers work without one.
QTEST_GUILESS_MAIN(TestFileMetadata)
#include "test_filemetadata.moc"
