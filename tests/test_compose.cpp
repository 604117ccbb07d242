// SPDX-License-Identifier: GPL-3.0-or-later
// The canvas, the placed subject and the overlay: sizes as printers name them, a subject that
// lands where its numbers say, and an overlay blended by its alpha.
#include "core/compose/compose.h"
#include "testutils.h"

#include <QColorSpace>
#include <QtTest>

namespace {

// The fill writes the raw pixel value, so with a premultiplied format the colour must be opaque to
// come out as given. The default RGB32 ignores alpha; the overlay tests pass ARGB32 to keep it.
QImage filled(QSize size, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// Whether every pixel of `rect` (clipped to the image) is `colour`, within `slack` per channel.
bool all(const QImage &image, QRect rect, QRgb colour, int slack = 0)
{
    rect = rect.intersected(image.rect());
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (!TestUtils::near(image.pixel(x, y), colour, slack))
                return false;
        }
    return true;
}

// The two differ by 200 in red and 180 in blue, so a misplaced or wrongly blended pixel exceeds
// the slack of 1 or 2 by far.
const QRgb Blue = qRgb(20, 40, 200), Red = qRgb(220, 30, 20);

} // namespace

class TestCompose : public QObject
{
    Q_OBJECT

private slots:
    void canvasSizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("dpi");
        QTest::newRow("pixels") << "1800x1200" << QSize(1800, 1200) << 0;
        QTest::newRow("6x4 in") << "6x4in@300" << QSize(1800, 1200) << 300;
        QTest::newRow("4x6 in, upright") << "4x6in@300" << QSize(1200, 1800) << 300;
        QTest::newRow("7x5 in") << "7x5in@300" << QSize(2100, 1500) << 300;
        QTest::newRow("10x8 in at 240") << "10x8in@240" << QSize(2400, 1920) << 240;
        QTest::newRow("15x10 cm") << "15x10cm@300" << QSize(1772, 1181) << 300;
        QTest::newRow("half inches") << "3.5x5in@300" << QSize(1050, 1500) << 300;
        QTest::newRow("one side") << "6x" << QSize() << -1;
        QTest::newRow("no resolution") << "6x4in" << QSize() << -1;
        QTest::newRow("zero resolution") << "6x4in@0" << QSize() << -1;
        QTest::newRow("zero side") << "0x100" << QSize() << -1;
        QTest::newRow("over 120 megapixels") << "60x40in@3000" << QSize() << -1;
        QTest::newRow("words") << "postcard" << QSize() << -1;
        QTest::newRow("other unit") << "6x4ft@300" << QSize() << -1;
        QTest::newRow("kept as given") << "6x4in@300!" << QSize(1800, 1200) << 300;
        QTest::newRow("pixels kept as given") << "1080x1920!" << QSize(1080, 1920) << 0;
        QTest::newRow("kept twice") << "6x4in@300!!" << QSize() << -1;
    }
    void canvasSizes()
    {
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QFETCH(int, dpi);
        QString error;
        const std::optional<Compose::Canvas> canvas = Compose::parseCanvas(text, &error);
        QCOMPARE(canvas.has_value(), dpi >= 0);
        if (!canvas) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(canvas->size, size);
        QCOMPARE(canvas->dpi, dpi);
        QCOMPARE(canvas->fixed, text.endsWith(QLatin1Char('!')));
        // Its text reads back as the same canvas.
        QVERIFY(Compose::parseCanvas(Compose::canvasText(*canvas)) == canvas);
    }

    // The print lies as the photo does; the photo's own size and a square stay as they are.
    void canvasFollowsPhoto_data()
    {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QSize>("photo");
        QTest::addColumn<QSize>("turned");
        QTest::newRow("landscape print, landscape photo")
            << QSize(1800, 1200) << QSize(320, 240) << QSize(1800, 1200);
        QTest::newRow("landscape print, portrait photo")
            << QSize(1800, 1200) << QSize(240, 320) << QSize(1200, 1800);
        QTest::newRow("portrait print, landscape photo")
            << QSize(1200, 1800) << QSize(320, 240) << QSize(1800, 1200);
        QTest::newRow("portrait print, square photo")
            << QSize(1200, 1800) << QSize(100, 100) << QSize(1800, 1200);
        QTest::newRow("square print, portrait photo")
            << QSize(2400, 2400) << QSize(240, 320) << QSize(2400, 2400);
        QTest::newRow("photo size") << QSize() << QSize(240, 320) << QSize();
    }
    void canvasFollowsPhoto()
    {
        QFETCH(QSize, canvas);
        QFETCH(QSize, photo);
        QFETCH(QSize, turned);
        const Compose::Canvas out = Compose::orientedLike(Compose::Canvas { canvas, 300 }, photo);
        QCOMPARE(out.size, turned);
        QCOMPARE(out.dpi, 300);
        // Kept as given, it turns for no photo.
        QCOMPARE(Compose::orientedLike(Compose::Canvas { canvas, 300, true }, photo).size, canvas);
    }

    // The rows bracket the limits: the first number may be 4 but not 4.5 or 0.01, and the second
    // may be 2 but not 2.5. Values below zero are allowed for the position.
    void placements_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("centred half") << "0.5,0.5,0.5" << true;
        QTest::newRow("cut at the left edge") << "1,0,0.5" << true;
        QTest::newRow("largest") << "4,2,-1" << true;
        QTest::newRow("too small") << "0.01,0.5,0.5" << false;
        QTest::newRow("too large") << "4.5,0.5,0.5" << false;
        QTest::newRow("far outside") << "1,2.5,0.5" << false;
        QTest::newRow("two numbers") << "1,0.5" << false;
        QTest::newRow("not numbers") << "a,b,c" << false;
    }
    void placements()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        QCOMPARE(Compose::parsePlacement(text, &error).has_value(), valid);
        // The error text is empty exactly when parsing succeeds.
        QCOMPARE(error.isEmpty(), valid);
    }

    // An opaque red photo of 100 × 50 on a blue canvas of 400 × 200: the red lands exactly on
    // the rectangle the placement names, cut where it leaves the canvas.
    void subjectLandsWhereTheNumbersSay_data()
    {
        // The scale is the subject's height as a share of the canvas height, and x and y place its
        // centre as shares of the canvas. For 0.5, 0.5, 0.5 the height is 100, the 2:1 photo makes
        // the width 200, and a centre at (200, 100) puts the corner at (100, 50).
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QRect>("red");
        QTest::newRow("half height, centred") << 0.5 << 0.5 << 0.5 << QRect(100, 50, 200, 100);
        QTest::newRow("quarter, top left") << 0.25 << 0.125 << 0.125 << QRect(0, 0, 100, 50);
        // The centre sits on the edge, so the subject spans -100 to 100 across and only the right
        // half remains.
        QTest::newRow("cut by the left edge") << 0.5 << 0.0 << 0.5 << QRect(0, 50, 100, 100);
        QTest::newRow("cut by the bottom") << 0.5 << 0.5 << 1.0 << QRect(100, 150, 200, 50);
        QTest::newRow("enlarged past the canvas") << 4.0 << 0.5 << 0.5 << QRect(0, 0, 400, 200);
    }
    void subjectLandsWhereTheNumbersSay()
    {
        QFETCH(double, scale);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QRect, red);
        const QImage photo = filled(QSize(100, 50), Red, QImage::Format_ARGB32_Premultiplied);
        const QImage background = filled(QSize(400, 200), Blue);
        const QRectF where = Compose::footprint(photo.size(), background.size(), { scale, x, y });
        // A null overlay leaves the picture with just background and subject.
        const QImage out = Compose::finish(background, photo, where, QImage());
        QCOMPARE(out.size(), background.size());
        // One pixel of slack at the outline, where the scaled photo is blended.
        QVERIFY(all(out, red.adjusted(1, 1, -1, -1), Red, 1));
        // The four strips around the red skip the one pixel next to it. QRect's bottom() is the
        // last row inside, so for rows 50 to 149 the checks cover up to 48 and from 151.
        QVERIFY(all(out, QRect(0, 0, 400, red.top() - 1), Blue));
        QVERIFY(all(out, QRect(0, red.bottom() + 2, 400, 200), Blue));
        QVERIFY(all(out, QRect(0, 0, red.left() - 1, 200), Blue));
        QVERIFY(all(out, QRect(red.right() + 2, 0, 400, 200), Blue));
    }

    // Where the keyed photo is transparent the canvas shows its background, and a half-covered
    // pixel is half of each; a photo larger than its footprint is averaged down, not sampled.
    void subjectKeepsItsAlpha()
    {
        QImage photo(200, 100, QImage::Format_ARGB32);
        photo.fill(Qt::transparent);
        // Halving the size merges blocks of 2 × 2, each with two red and two clear pixels. Picking
        // single pixels instead would give pure red or pure blue, since every second pixel along a
        // row has the same state.
        for (int py = 0; py < 100; ++py)
            for (int px = 0; px < 100; ++px)
                photo.setPixel(px, py, qRgba(qRed(Red), qGreen(Red), qBlue(Red), (px + py) % 2 ? 255 : 0));
        const QImage background = filled(QSize(100, 50), Blue);
        const QImage out = Compose::finish(background, photo, QRectF(0, 0, 100, 50), QImage());
        // Left half: a fine checker of red and nothing, averaged to a half blend.
        const QRgb half = qRgb(
            (qRed(Red) + qRed(Blue)) / 2, (qGreen(Red) + qGreen(Blue)) / 2, (qBlue(Red) + qBlue(Blue)) / 2);
        // The half blend is (120, 35, 110). The margins keep clear of the borders and of the seam
        // at column 50, where scaling may mix both halves.
        QVERIFY(all(out, QRect(2, 2, 46, 46), half, 2));
        QVERIFY(all(out, QRect(51, 0, 49, 50), Blue));
    }

    void coversTheCanvasByDefault()
    {
        // With a default placement the photo is enlarged 1.5 times to fill the height, which makes
        // it 450 wide, and the surplus 150 is shared by both sides, hence -75. Equal proportions,
        // as in the second check, leave no surplus.
        const QRectF where = Compose::footprint(QSize(300, 200), QSize(300, 300), {});
        QCOMPARE(where, QRectF(-75, 0, 450, 300));
        QCOMPARE(Compose::footprint(QSize(6000, 4000), QSize(1800, 1200), {}), QRectF(0, 0, 1800, 1200));
    }

    void overlayBlendsByItsAlpha_data()
    {
        QTest::addColumn<int>("alpha");
        QTest::newRow("clear") << 0;
        QTest::newRow("half") << 128;
        QTest::newRow("opaque") << 255;
    }
    void overlayBlendsByItsAlpha()
    {
        QFETCH(int, alpha);
        const QRgb frame = qRgb(250, 250, 250);
        // A quarter-size overlay, stretched over the whole canvas.
        const QImage overlay = filled(
            QSize(50, 25), qRgba(qRed(frame), qGreen(frame), qBlue(frame), alpha), QImage::Format_ARGB32);
        const QImage out = Compose::overlaid(filled(QSize(200, 100), Blue), overlay);
        // Adding 127 before the division rounds to the nearest value. For red at alpha 128 this is
        // (250 * 128 + 20 * 127 + 127) / 255 = 135, while alpha 0 and 255 give exactly the lower
        // and the upper colour.
        const auto mix
            = [&](int over, int under) { return (over * alpha + under * (255 - alpha) + 127) / 255; };
        QVERIFY(all(out, out.rect(),
            qRgb(mix(qRed(frame), qRed(Blue)), mix(qGreen(frame), qGreen(Blue)),
                mix(qBlue(frame), qBlue(Blue))),
            1));
    }

    // An overlay drawn for sRGB keeps its look on a picture in another space.
    void overlayIsBlendedInThePicturesColourSpace()
    {
        // The overlay is opaque, so the result depends on its converted colour alone and not on
        // the black below.
        QImage picture = filled(QSize(20, 10), qRgb(0, 0, 0));
        picture.setColorSpace(QColorSpace::DisplayP3);
        QImage overlay = filled(QSize(20, 10), qRgba(200, 30, 30, 255), QImage::Format_ARGB32);
        overlay.setColorSpace(QColorSpace::SRgb);
        const QImage out = Compose::overlaid(picture, overlay);
        QImage expected = overlay.convertToFormat(QImage::Format_RGB32);
        expected.convertToColorSpace(QColorSpace::DisplayP3);
        QVERIFY(all(out, out.rect(), expected.pixel(0, 0), 1));
        // Guards the check above: if the conversion changed nothing, an overlay copied without
        // conversion would pass as well.
        QVERIFY(expected.pixel(0, 0) != qRgb(200, 30, 30));
    }
};

// The guiless main creates no GUI application, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCompose)
#include "test_compose.moc"
