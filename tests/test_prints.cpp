// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key's finished prints: a canvas in pixels or a print size (turned as each photo lies),
// the subject placed on it, an overlay over all, and each photo on several backgrounds.
#include "keyrun.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QTest>

#include <cmath>

using TestUtils::Sandbox;
using namespace KeyRun;

class TestPrints : public QObject
{
    Q_OBJECT

private slots:
    void canvasSizesAndResolution_data();
    void canvasSizesAndResolution();
    void placedSubjectLandsWhereTheNumbersSay();
    void canvasOfThePhotosSizeIsTheComposite_data();
    void canvasOfThePhotosSizeIsTheComposite();
    void overlayIsLaidOverEverything();
    void unreadableOverlayWritesNothing();
    void eachPhotoOnEachBackground();
};

// The canvas's size in pixels, turned as the photo lies unless kept, and a print size's
// resolution in the file, as viewers and print services read it back.
void TestPrints::canvasSizesAndResolution_data()
{
    QTest::addColumn<QString>("canvas");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("dpi");
    QTest::newRow("pixels, png") << "320x180"
                                 << "a.png" << QSize(320, 180) << 0;
    QTest::newRow("print, jpeg") << "2x1in@150"
                                 << "a.jpg" << QSize(300, 150) << 150;
    // The canvas lies as the photo (200 × 150) does, unless it is kept as given.
    QTest::newRow("print upright, turned to the photo") << "1x2in@100"
                                                        << "a.png" << QSize(200, 100) << 100;
    QTest::newRow("print upright, kept") << "1x2in@100!"
                                         << "a.png" << QSize(100, 200) << 100;
    QTest::newRow("pixels upright, kept") << "180x320!"
                                          << "a.png" << QSize(180, 320) << 0;
    QTest::newRow("centimetres, tiff") << "5x5cm@254"
                                       << "a.tif" << QSize(500, 500) << 254;
}

void TestPrints::canvasSizesAndResolution()
{
    QFETCH(QString, canvas);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, dpi);
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    const Run r
        = vellumoKey({ "--background", bg, "--key", "28b43c", "--canvas", canvas, "-o", box.path(name), fg });
    QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n"));
    QCOMPARE(r.code, 0);
    const QImage out(box.path(name));
    QCOMPARE(out.size(), size);
    if (dpi > 0) {
        QVERIFY2(std::abs(out.dotsPerMeterX() * 0.0254 - dpi) < 0.5,
            qPrintable(QString::number(out.dotsPerMeterX())));
        QVERIFY(std::abs(out.dotsPerMeterY() * 0.0254 - dpi) < 0.5);
    }
}

// The keyed photo scaled and moved on the canvas: its subject lands where --place says, the
// backdrop shows the canvas's background, and so does the canvas beyond the photo.
void TestPrints::placedSubjectLandsWhereTheNumbersSay()
{
    Sandbox box;
    QImage plain(400, 200, QImage::Format_RGB32);
    plain.fill(qRgb(250, 250, 20));
    const QString bg = box.write(QStringLiteral("bg.png"), plain);
    // A green backdrop of 200 x 150 with a red disc of radius 37 in its middle.
    const QString fg = box.write(QStringLiteral("fg.png"), TestUtils::backdropPhoto(QSize(200, 150)));
    // Half the canvas's height (100 px, so 133 px wide), centred at (100, 100).
    const Run r = vellumoKey({ "--background", bg, "--key", "28b43c", "--canvas", "400x200", "--place",
        "0.5,0.25,0.5", "-o", box.path("out.png"), "--quiet", fg });
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QImage out(box.path("out.png"));
    QCOMPARE(out.size(), QSize(400, 200));
    const QRgb red = qRgb(200, 60, 50), yellow = qRgb(250, 250, 20);
    const auto near = [](QRgb got, QRgb want) { return TestUtils::near(got, want, 2); };
    QVERIFY(near(out.pixel(100, 100), red)); // the disc's middle
    QVERIFY(near(out.pixel(100 + 20, 100), red)); // within its radius of 37 * 100 / 150 = 24.7
    QVERIFY(near(out.pixel(100 + 30, 100), yellow)); // beyond it: the keyed backdrop
    QVERIFY(near(out.pixel(40, 60), yellow)); // the photo's corner area, keyed
    for (const QPoint p : { QPoint(300, 100), QPoint(399, 0), QPoint(180, 199) })
        QCOMPARE(out.pixel(p), yellow); // beyond the photo
    // Centred on the left edge: half of the disc is cut off.
    const Run cut = vellumoKey({ "--background", bg, "--key", "28b43c", "--canvas", "400x200", "--place",
        "0.5,0,0.5", "-o", box.path("cut.png"), "--quiet", fg });
    QCOMPARE(cut.code, 0);
    const QImage edge(box.path("cut.png"));
    QVERIFY(near(edge.pixel(0, 100), red));
    QVERIFY(near(edge.pixel(20, 100), red));
    QVERIFY(near(edge.pixel(30, 100), yellow));
}

// The subject drawn with its alpha on a canvas of the photo's own size is the composite keyed
// against the background directly, to a level of rounding, with either edge.
void TestPrints::canvasOfThePhotosSizeIsTheComposite_data()
{
    QTest::addColumn<QString>("edges");
    QTest::newRow("hard") << "hard";
    QTest::newRow("clean") << "clean";
}

void TestPrints::canvasOfThePhotosSizeIsTheComposite()
{
    QFETCH(QString, edges);
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    const QStringList common { "--background", bg, "--key", "28b43c", "--edges", edges, "--quiet", fg };
    QCOMPARE(vellumoKey(common + QStringList { "-o", box.path("plain.png") }).code, 0);
    QCOMPARE(
        vellumoKey(common + QStringList { "--canvas", "200x150", "-o", box.path("canvas.png") }).code, 0);
    const QImage plain(box.path("plain.png")), canvas(box.path("canvas.png"));
    QCOMPARE(canvas.size(), plain.size());
    int worst = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb a = plain.pixel(x, y), b = canvas.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                std::abs(qBlue(a) - qBlue(b)) });
        }
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// A clear overlay changes no byte of the picture, an opaque one covers it, and one of another
// size is stretched over the whole output.
void TestPrints::overlayIsLaidOverEverything()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    QImage clearOverlay(40, 30, QImage::Format_ARGB32);
    clearOverlay.fill(Qt::transparent);
    QImage frame(40, 30, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    for (int x = 0; x < 40; ++x)
        frame.setPixel(x, 0, qRgba(255, 255, 255, 255)); // a white top band, 5 px once stretched
    const QString clear = box.write(QStringLiteral("clear.png"), clearOverlay);
    const QString framed = box.write(QStringLiteral("frame.png"), frame);
    const QStringList common { "--background", bg, "--key", "28b43c", "--quiet" };
    QCOMPARE(vellumoKey(common + QStringList { "-o", box.path("plain.png"), fg }).code, 0);
    QCOMPARE(
        vellumoKey(common + QStringList { "--overlay", clear, "-o", box.path("clear.png.out.png"), fg }).code,
        0);
    QCOMPARE(
        vellumoKey(common + QStringList { "--overlay", framed, "-o", box.path("framed.png"), fg }).code, 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path("clear.png.out.png")))
        == MetadataFixtures::picture(TestUtils::fileBytes(box.path("plain.png"))));
    const QImage plain(box.path("plain.png")), out(box.path("framed.png"));
    QCOMPARE(out.size(), QSize(200, 150));
    for (int x = 0; x < 200; x += 7) {
        QCOMPARE(out.pixel(x, 1), qRgb(255, 255, 255));
        QCOMPARE(out.pixel(x, 10), plain.pixel(x, 10));
    }
    // A JPEG photo into a JPEG, the way that is otherwise streamed band by band, gets it too.
    const QString jpegPhoto = box.write(QStringLiteral("fg.jpg"), greenScreen(QSize(200, 150), 5), "JPEG");
    QCOMPARE(vellumoKey(common + QStringList { "--overlay", framed, "-o", box.path("framed.jpg"), jpegPhoto })
                 .code,
        0);
    const QImage framedJpeg(box.path("framed.jpg"));
    for (int x = 0; x < 200; x += 7)
        QVERIFY2(qGray(framedJpeg.pixel(x, 1)) > 240, qPrintable(QString::number(x)));
}

void TestPrints::unreadableOverlayWritesNothing()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    const QString overlay = box.writeBytes(QStringLiteral("frame.png"), "not a picture");
    const Run r = vellumoKey(
        { "--background", bg, "--key", "28b43c", "--overlay", overlay, "--output-dir", box.path("out"), fg });
    QCOMPARE(r.code, 1);
    QVERIFY2(
        r.err.startsWith(QStringLiteral("cannot read the overlay %1: ").arg(overlay)), qPrintable(r.err));
    QVERIFY(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Each photo on each background, named after both; each output the very bytes of a run with
// that background alone. Two outputs that would take one name are refused by name up front.
void TestPrints::eachPhotoOnEachBackground()
{
    Sandbox box;
    const QString beach = box.write(QStringLiteral("beach.png"), background());
    const QString city = box.write(QStringLiteral("city.jpg"), TestUtils::quarters(QSize(300, 100)), "JPEG");
    const QString one = box.write(QStringLiteral("IMG_1.png"), greenScreen(QSize(200, 150), 5));
    const QString two = box.write(QStringLiteral("IMG_2.png"), greenScreen(QSize(150, 200), 6));
    const Run r = vellumoKey({ "--background", beach, "--background", city, "--key", "28b43c", "--edges",
        "clean", "--output-dir", box.path("out"), one, two });
    QCOMPARE(r.err, QStringLiteral("2 written, 0 failed\n"));
    QCOMPARE(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden),
        QStringList({ "IMG_1-beach.png", "IMG_1-city.png", "IMG_2-beach.png", "IMG_2-city.png" }));
    for (const QString &bg : { beach, city })
        for (const QString &fg : { one, two }) {
            const QString single = box.path("single-" + QFileInfo(bg).baseName() + QFileInfo(fg).fileName());
            QCOMPARE(vellumoKey({ "--background", bg, "--key", "28b43c", "--edges", "clean", "-o", single,
                                    "--quiet", fg })
                         .code,
                0);
            const QString name = QFileInfo(fg).baseName() + "-" + QFileInfo(bg).baseName() + ".png";
            QVERIFY2(MetadataFixtures::picture(TestUtils::fileBytes(box.path("out/" + name)))
                    == MetadataFixtures::picture(TestUtils::fileBytes(single)),
                qPrintable(name));
        }

    // "a-b" on "c" and "a" on "b-c" both make "a-b-c".
    const QString c = box.write(QStringLiteral("c.png"), background());
    const QString bc = box.write(QStringLiteral("b-c.png"), background());
    const QString ab = box.write(QStringLiteral("a-b.png"), greenScreen(QSize(60, 40), 1));
    const QString a = box.write(QStringLiteral("a.png"), greenScreen(QSize(60, 40), 2));
    const Run clash = vellumoKey({ "--background", c, "--background", bc, "--key", "28b43c", "--output-dir",
        box.path("clash"), ab, a });
    QCOMPARE(clash.code, 1);
    QVERIFY2(
        clash.err.startsWith(QStringLiteral("will not write %1 for %2: it is the output of %3 in this run\n")
                                 .arg(box.path("clash/a-b-c.png"), a, ab)),
        qPrintable(clash.err));
    QVERIFY(!QFileInfo::exists(box.path("clash/a-b.png")));
}

QTEST_GUILESS_MAIN(TestPrints)
#include "test_prints.moc"
