// SPDX-License-Identifier: GPL-3.0-or-later
// Fitting: the preview's size, the background stretched or filled to the photo, and its colours
// taken into the foreground's colour space.

#include "core/base/fit.h"
#include "testutils.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QTest>

#include <algorithm>
#include <cmath>

// Checks the fitting functions on small generated images, working out each expected result
// independently where it can. Preview sizes come from a table, while stretching is judged by the
// corner pixels of a four-part image. Filling is judged by a gradient whose colours reveal which
// background position each output pixel came from. Colour conversion is measured against the plain
// fit with the same size and mode, so a failure there may start in the fit itself. The tests share
// no state. This registration lets Fit::Mode be carried as a column of a data table.
Q_DECLARE_METATYPE(Fit::Mode)

class TestFit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: the slot ending in _data runs first, then the
    // test runs once per row. Renaming one without the other leaves the test with no rows to
    // fetch.
    void previewSize_data();
    void previewSize();
    void stretchBackgroundIgnoresAspect();
    void backgroundTakesForegroundColours_data();
    void backgroundTakesForegroundColours();
    void fillCoversAndCentres_data();
    void fillCoversAndCentres();
};

void TestFit::previewSize_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("landscape") << QSize(1600, 1200) << QSize(415, 311);
    // Height is the limit here: 345 × 1200 / 1600 = 258.75, and 258 is expected, so the fraction
    // is dropped rather than rounded.
    QTest::newRow("portrait") << QSize(1200, 1600) << QSize(258, 345);
    QTest::newRow("small is enlarged") << QSize(320, 240) << QSize(415, 311);
    QTest::newRow("exact ratio") << QSize(830, 690) << QSize(415, 345);
}

void TestFit::previewSize()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, shown);
    QCOMPARE(Fit::previewSize(photo, QSize(415, 345)), shown);
    // The image's pixels are left unset because only the resulting size is compared; it must agree
    // with the size computed on its own.
    const QImage preview = Fit::previewImage(QImage(photo, QImage::Format_RGB32), QSize(415, 345));
    QCOMPARE(preview.size(), shown);
}

// The two axes scale by different factors, 6.4 across and 4.8 down, so a fit that kept the
// proportions would crop or leave a margin.
void TestFit::stretchBackgroundIgnoresAspect()
{
    const QImage bg = TestUtils::quarters(QSize(100, 100));
    const QImage fitted = Fit::stretchBackground(bg, QSize(640, 480));
    QCOMPARE(fitted.size(), QSize(640, 480));
    // Stretched, not cropped: each quarter keeps its corner.
    QCOMPARE(fitted.pixel(0, 0), bg.pixel(0, 0));
    QCOMPARE(fitted.pixel(639, 479), bg.pixel(99, 99));
    QCOMPARE(fitted.pixel(639, 0), bg.pixel(99, 0));
    // Same size: the very same data, no copy.
    QCOMPARE(Fit::stretchBackground(bg, bg.size()).constBits(), bg.constBits());
    // A null source or an empty target gives a null image instead of a failure.
    QVERIFY(Fit::stretchBackground(QImage(), QSize(10, 10)).isNull());
    QVERIFY(Fit::stretchBackground(bg, QSize(0, 10)).isNull());
}

void TestFit::backgroundTakesForegroundColours_data()
{
    QTest::addColumn<QColorSpace>("background");
    QTest::addColumn<QColorSpace>("foreground");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Fit::Mode>("mode");
    const QColorSpace none, srgb(QColorSpace::SRgb), p3(QColorSpace::DisplayP3), adobe(QColorSpace::AdobeRgb);
    const QSize smaller(50, 40), larger(300, 260); // than the 120 × 100 background
    const Fit::Mode stretch = Fit::Mode::Stretch, fill = Fit::Mode::Fill;
    QTest::newRow("P3 beside sRGB, shrunk") << p3 << srgb << smaller << stretch;
    QTest::newRow("P3 beside sRGB, enlarged") << p3 << srgb << larger << stretch;
    QTest::newRow("P3 beside untagged") << p3 << none << smaller << stretch;
    QTest::newRow("Adobe RGB beside sRGB") << adobe << srgb << larger << stretch;
    QTest::newRow("untagged beside P3") << none << p3 << smaller << stretch;
    QTest::newRow("P3 beside sRGB, filled and shrunk") << p3 << srgb << smaller << fill;
    QTest::newRow("P3 beside sRGB, filled and enlarged") << p3 << srgb << larger << fill;
    // From this row on both sides amount to the same colour space, counting untagged as sRGB, so
    // the test expects the plain fit unchanged. The rows above all need a conversion.
    QTest::newRow("sRGB beside sRGB") << srgb << srgb << smaller << stretch;
    QTest::newRow("untagged beside sRGB") << none << srgb << larger << stretch;
    QTest::newRow("sRGB beside untagged") << srgb << none << smaller << stretch;
    QTest::newRow("P3 beside P3") << p3 << p3 << larger << stretch;
    QTest::newRow("P3 beside P3, filled") << p3 << p3 << larger << fill;
}

void TestFit::backgroundTakesForegroundColours()
{
    QFETCH(QColorSpace, background);
    QFETCH(QColorSpace, foreground);
    QFETCH(QSize, size);
    QFETCH(Fit::Mode, mode);
    QImage bg = TestUtils::quarters(QSize(120, 100));
    // Setting the colour space only tags the image; the pixel values stay as they were, so the
    // same numbers mean different colours from row to row.
    bg.setColorSpace(background);

    const QImage fitted = Fit::backgroundFor(bg, size, foreground, mode);
    QCOMPARE(fitted.size(), size);
    QCOMPARE(fitted.format(), QImage::Format_RGB32);
    const QImage plain = Fit::fitBackground(bg, size, mode);
    // An invalid colour space means an untagged image, which is read as sRGB on either side.
    const auto orSrgb
        = [](const QColorSpace &cs) { return cs.isValid() ? cs : QColorSpace(QColorSpace::SRgb); };
    if (orSrgb(background) == orSrgb(foreground)) {
        // Nothing to convert: exactly the plain fit.
        QCOMPARE(fitted, plain);
        return;
    }
    const QColorTransform toForeground = orSrgb(background).transformationToColorSpace(orSrgb(foreground));
    // Corners lie well inside their quarters, away from the borders where scaling may blend
    // colours, so converting the fitted pixel is a fair reference whether the code converts before
    // or after scaling. One level of difference is left for rounding.
    for (const QPoint at : { QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
             QPoint(size.width() - 1, size.height() - 1) }) {
        const QRgb want = toForeground.map(plain.pixel(at));
        const QRgb got = fitted.pixel(at);
        QVERIFY2(qAbs(qRed(got) - qRed(want)) <= 1 && qAbs(qGreen(got) - qGreen(want)) <= 1
                && qAbs(qBlue(got) - qBlue(want)) <= 1,
            qPrintable(QStringLiteral("at %1,%2: %3 for %4")
                           .arg(at.x())
                           .arg(at.y())
                           .arg(got, 8, 16)
                           .arg(want, 8, 16)));
    }

    // The colour from the report: a P3 red of (200, 30, 30) is (218, 0, 6) in sRGB.
    if (background == QColorSpace(QColorSpace::DisplayP3)) {
        // A single flat colour cannot be changed by scaling or cropping, so only the conversion is
        // measured. The expected figures hold for an sRGB target: P3 beside P3 has already
        // returned, and the remaining P3 rows have an sRGB or untagged foreground. A row pairing
        // P3 with another space would need its own figures.
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(qRgb(200, 30, 30));
        red.setColorSpace(background);
        const QRgb got = Fit::backgroundFor(red, size, foreground, mode).pixel(3, 3);
        QVERIFY2(qAbs(qRed(got) - 218) <= 1 && qGreen(got) <= 1 && qAbs(qBlue(got) - 6) <= 1,
            qPrintable(QString::number(got, 16)));
    }
}

void TestFit::fillCoversAndCentres_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("background");

    // Width decides here: the factors are 300 / 120 = 2.5 and 200 / 240 = 0.83, and the larger
    // covers the photo. The background becomes 300 × 600, of which the middle 200 rows remain.
    QTest::newRow("landscape photo, portrait background") << QSize(300, 200) << QSize(120, 240);
    QTest::newRow("landscape photo, wider background") << QSize(300, 200) << QSize(600, 150);
    QTest::newRow("portrait photo, landscape background") << QSize(200, 300) << QSize(480, 200);
    QTest::newRow("portrait photo, square background") << QSize(150, 320) << QSize(90, 90);
    QTest::newRow("square photo, landscape background") << QSize(256, 256) << QSize(400, 100);
    QTest::newRow("square photo, portrait background") << QSize(256, 256) << QSize(100, 300);
    // Both factors are 2, so nothing is cropped.
    QTest::newRow("same proportions, smaller") << QSize(300, 200) << QSize(150, 100);
}

void TestFit::fillCoversAndCentres()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, background);

    // Red and green say where in the background a pixel came from, so each output pixel can be
    // traced back to its source position.
    QImage bg(background, QImage::Format_RGB32);
    // Levels are taken at pixel centres, hence the added half: in a 120-pixel width, x = 60 gives
    // 255 × 60.5 / 120, stored as 128. Blue is constant and not examined.
    for (int y = 0; y < bg.height(); ++y)
        for (int x = 0; x < bg.width(); ++x)
            bg.setPixel(
                x, y, qRgb(int(255.0 * (x + 0.5) / bg.width()), int(255.0 * (y + 0.5) / bg.height()), 90));

    const QImage filled = Fit::fillBackground(bg, photo);
    QCOMPARE(filled.size(), photo);
    QCOMPARE(filled.format(), QImage::Format_RGB32);

    // The larger ratio is the smallest factor that leaves no part of the photo uncovered.
    const double scale
        = std::max(double(photo.width()) / background.width(), double(photo.height()) / background.height());
    // Where a photo pixel's centre falls in the background: scaled by one factor both ways,
    // the middles lined up.
    double worst = 0;
    for (int y = 0; y < photo.height(); y += 7) {
        for (int x = 0; x < photo.width(); x += 7) {
            const double sx = background.width() / 2.0 + (x + 0.5 - photo.width() / 2.0) / scale;
            // With a 300 × 200 photo over a 120 × 240 background, y = 0 maps to 120 + (0.5 - 100)
            // / 2.5 = 80.2, just inside the middle third that stays visible.
            const double sy = background.height() / 2.0 + (y + 0.5 - photo.height() / 2.0) / scale;
            const QRgb got = filled.pixel(x, y);
            // Keeps the largest error of either axis over all samples. For a 120 × 240 background
            // the limit applied afterwards is 255 / 120 × 1.5 + 3, about 6.2 levels.
            worst = std::max({ worst, std::abs(qRed(got) - 255.0 * sx / background.width()),
                std::abs(qGreen(got) - 255.0 * sy / background.height()) });
        }
    }
    // A level is a background pixel's fraction 1/255 of the width; smooth scaling and the
    // whole-pixel crop stay within a few.
    QVERIFY2(worst <= 255.0 / std::min(background.width(), background.height()) * 1.5 + 3,
        qPrintable(QStringLiteral("worst %1 levels").arg(worst)));

    QVERIFY(Fit::fillBackground(QImage(), photo).isNull());
    QVERIFY(Fit::fillBackground(bg, QSize(0, 5)).isNull());
    // Stretch is still the nearest-neighbour stretch.
    QCOMPARE(Fit::fitBackground(bg, photo, Fit::Mode::Stretch), Fit::stretchBackground(bg, photo));
}

// Runs under a QCoreApplication, which is enough for QImage work and needs no display.
QTEST_GUILESS_MAIN(TestFit)
#include "test_fit.moc"
