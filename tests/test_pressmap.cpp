// SPDX-License-Identifier: GPL-3.0-or-later
// Where a press lands: the photo pixel under the pointer, on the photo shown or placed on a
// canvas, and a placement moved by a drag and scaled by a wheel.

#include "core/compose/compose.h"
#include "core/model/pressmap.h"
#include "testutils.h"

#include <QTest>

#include <optional>

class TestPressMap : public QObject
{
    Q_OBJECT

private slots:
    void pressMapsToPixelUnderPointer_data();
    void pressMapsToPixelUnderPointer();
    void pressOnPlacedPhoto_data();
    void pressOnPlacedPhoto();
    void placementMovesAndScales_data();
    void placementMovesAndScales();
    void zoomSteps_data();
    void zoomSteps();
    void zoomKeepsThePointUnderThePointer_data();
    void zoomKeepsThePointUnderThePointer();
    void panStaysWithinThePicture_data();
    void panStaysWithinThePicture();
};

void TestPressMap::pressMapsToPixelUnderPointer_data()
{
    QTest::addColumn<QPointF>("scenePos");
    QTest::addColumn<QRectF>("shown");
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<bool>("onPicture");
    QTest::addColumn<QPoint>("pixel");

    // 1600 × 1200 photo shown at 415 × 311 (the preview box is 415 × 345).
    const QRectF land(0, 0, 415, 311);
    QTest::newRow("landscape top-left pixel")
        << QPointF(0.5, 0.5) << land << QSize(1600, 1200) << true << QPoint(1, 1);
    QTest::newRow("landscape centre")
        << QPointF(207.5, 155.5) << land << QSize(1600, 1200) << true << QPoint(800, 600);
    QTest::newRow("landscape bottom-right pixel")
        << QPointF(414.5, 310.5) << land << QSize(1600, 1200) << true << QPoint(1598, 1198);
    QTest::newRow("landscape below the picture")
        << QPointF(200.5, 320.5) << land << QSize(1600, 1200) << false << QPoint();
    QTest::newRow("landscape left of the picture")
        << QPointF(-0.5, 100.5) << land << QSize(1600, 1200) << false << QPoint();
    QTest::newRow("landscape right edge is outside")
        << QPointF(415.0, 10.5) << land << QSize(1600, 1200) << false << QPoint();
    // 1200 × 1600 shown at 258 × 345, standing left in a scene widened by an earlier landscape.
    const QRectF portrait(0, 0, 258, 345);
    QTest::newRow("portrait centre") << QPointF(129.0, 172.5) << portrait << QSize(1200, 1600) << true
                                     << QPoint(600, 800);
    QTest::newRow("portrait right margin")
        << QPointF(300.5, 100.5) << portrait << QSize(1200, 1600) << false << QPoint();
    // A picture placed away from the scene origin.
    QTest::newRow("offset square") << QPointF(110.0, 60.0) << QRectF(10, 10, 200, 200) << QSize(1000, 1000)
                                   << true << QPoint(500, 250);
    // A 1 × 1 photo enlarged to fill the box: every press on it is its only pixel.
    QTest::newRow("tiny photo far corner")
        << QPointF(344.9, 344.9) << QRectF(0, 0, 345, 345) << QSize(1, 1) << true << QPoint(0, 0);
    QTest::newRow("tiny photo outside")
        << QPointF(345.5, 10.0) << QRectF(0, 0, 345, 345) << QSize(1, 1) << false << QPoint();
    QTest::newRow("no picture") << QPointF(10, 10) << QRectF() << QSize(100, 100) << false << QPoint();
    QTest::newRow("empty photo") << QPointF(10, 10) << land << QSize() << false << QPoint();
}

void TestPressMap::pressMapsToPixelUnderPointer()
{
    QFETCH(QPointF, scenePos);
    QFETCH(QRectF, shown);
    QFETCH(QSize, photo);
    QFETCH(bool, onPicture);
    QFETCH(QPoint, pixel);

    const auto mapped = PressMap::toPhoto(scenePos, shown, photo);
    QCOMPARE(mapped.has_value(), onPicture);
    if (onPicture) {
        QCOMPARE(*mapped, pixel);
        QVERIFY(QRect(QPoint(0, 0), photo).contains(*mapped));
    }
}

// A 320 × 240 photo on a 1800 × 1200 canvas shown at 420 × 280: the pixel under a press
// follows the photo wherever the placement put it.
void TestPressMap::pressOnPlacedPhoto_data()
{
    QTest::addColumn<QPointF>("scenePos");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("onPhoto");
    QTest::addColumn<QPoint>("pixel");

    // Covering: 1800 × 1350, standing 75 canvas pixels above the canvas's top.
    QTest::newRow("covering, centre") << QPointF(210, 140) << 0.0 << 0.5 << 0.5 << true << QPoint(160, 120);
    QTest::newRow("covering, top edge cut")
        << QPointF(0.1, 0.1) << 0.0 << 0.5 << 0.5 << true << QPoint(0, 13);
    QTest::newRow("covering, above the canvas") << QPointF(210, -5) << 0.0 << 0.5 << 0.5 << false << QPoint();
    // Moved right by half the canvas: its left edge is at the canvas's centre.
    QTest::newRow("moved right, old centre")
        << QPointF(210, 140) << 1.125 << 1.0 << 0.5 << true << QPoint(0, 120);
    QTest::newRow("moved right, where it left")
        << QPointF(100, 140) << 1.125 << 1.0 << 0.5 << false << QPoint();
    // Half the canvas's height, centred on the top-left quarter: 800 × 600 at (50, 0).
    QTest::newRow("scaled down, its centre")
        << QPointF(105, 70) << 0.5 << 0.25 << 0.25 << true << QPoint(160, 120);
    QTest::newRow("scaled down, its last pixel")
        << QPointF(849.9 * 420 / 1800, 599.9 * 280 / 1200) << 0.5 << 0.25 << 0.25 << true << QPoint(319, 239);
    QTest::newRow("scaled down, just past it")
        << QPointF(850.1 * 420 / 1800, 300 * 280 / 1200) << 0.5 << 0.25 << 0.25 << false << QPoint();
    QTest::newRow("scaled down, the canvas beside it")
        << QPointF(400, 250) << 0.5 << 0.25 << 0.25 << false << QPoint();
}

void TestPressMap::pressOnPlacedPhoto()
{
    QFETCH(QPointF, scenePos);
    QFETCH(double, scale);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, onPhoto);
    QFETCH(QPoint, pixel);

    const QRectF shown(0, 0, 420, 280);
    const QSize canvas(1800, 1200), photo(320, 240);
    const QRectF footprint = Compose::footprint(photo, canvas, Compose::Placement { scale, x, y });
    const auto mapped = PressMap::toPlacedPhoto(scenePos, shown, canvas, footprint, photo);
    QCOMPARE(mapped.has_value(), onPhoto);
    if (!onPhoto)
        return;
    QCOMPARE(*mapped, pixel);
    // And back: the scene point over that pixel is a press on it.
    QCOMPARE(*PressMap::toPlacedPhoto(PressMap::fromPlacedPhoto(pixel, shown, canvas, footprint, photo),
                 shown, canvas, footprint, photo),
        pixel);
}

// A drag moves the centre by shares of the canvas, a wheel scales about the centre; a covering
// placement is first written out as the scale and centre it amounts to, and both stay in reach.
void TestPressMap::placementMovesAndScales_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QPointF>("shares");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("wantScale");
    QTest::addColumn<double>("wantX");
    QTest::addColumn<double>("wantY");

    const QSize land(320, 240), tall(240, 320);
    QTest::newRow("covering, moved right")
        << land << 0.0 << 0.5 << 0.5 << QPointF(0.1, 0) << 1.0 << 1.125 << 0.6 << 0.5;
    QTest::newRow("covering portrait, spelled out")
        << tall << 0.0 << 0.5 << 0.5 << QPointF() << 1.0 << 2.0 << 0.5 << 0.5;
    QTest::newRow("moved up and left")
        << land << 0.5 << 0.5 << 0.5 << QPointF(-0.2, -0.3) << 1.0 << 0.5 << 0.3 << 0.2;
    QTest::newRow("moved past its reach")
        << land << 1.0 << 1.9 << -0.8 << QPointF(0.5, -0.5) << 1.0 << 1.0 << 2.0 << -1.0;
    QTest::newRow("covering, a notch up")
        << land << 0.0 << 0.5 << 0.5 << QPointF() << 1.1 << 1.2375 << 0.5 << 0.5;
    QTest::newRow("below the least") << land << 0.06 << 0.3 << 0.7 << QPointF() << 0.5 << 0.05 << 0.3 << 0.7;
    QTest::newRow("past the most") << land << 3.9 << 0.5 << 0.5 << QPointF() << 1.1 << 4.0 << 0.5 << 0.5;
}

void TestPressMap::placementMovesAndScales()
{
    QFETCH(QSize, photo);
    QFETCH(double, scale);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QPointF, shares);
    QFETCH(double, factor);
    QFETCH(double, wantScale);
    QFETCH(double, wantX);
    QFETCH(double, wantY);

    const QSize canvas(1800, 1200);
    const Compose::Placement start { scale, x, y };
    const Compose::Placement p
        = PressMap::scaled(PressMap::moved(start, photo, canvas, shares), photo, canvas, factor);
    QVERIFY2(qAbs(p.scale - wantScale) < 1e-9, qPrintable(QString::number(p.scale)));
    QVERIFY2(qAbs(p.x - wantX) < 1e-9, qPrintable(QString::number(p.x)));
    QVERIFY2(qAbs(p.y - wantY) < 1e-9, qPrintable(QString::number(p.y)));
    // Spelled out, a covering placement lands where covering does.
    if (start.covers() && shares.isNull() && factor == 1.0) {
        const QRectF a = Compose::footprint(photo, canvas, start), b = Compose::footprint(photo, canvas, p);
        QVERIFY(qAbs(a.left() - b.left()) < 1e-6 && qAbs(a.top() - b.top()) < 1e-6
            && qAbs(a.width() - b.width()) < 1e-6 && qAbs(a.height() - b.height()) < 1e-6);
    }
}

// The wheel walks fit, 100, 200, 400, 800 %, passing over the steps a small photo's fit already
// exceeds, and holds at the ends.
void TestPressMap::zoomSteps_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("notches");
    QTest::addColumn<double>("fitScale");
    QTest::addColumn<double>("want");
    const double camera = 415.0 / 6000; // a 24 MP photo in the preview
    QTest::newRow("fit, in") << 0.0 << 1 << camera << 1.0;
    QTest::newRow("fit, two in") << 0.0 << 2 << camera << 2.0;
    QTest::newRow("fit, out holds") << 0.0 << -1 << camera << 0.0;
    QTest::newRow("100 %, out is fit") << 1.0 << -1 << camera << 0.0;
    QTest::newRow("400 %, in") << 4.0 << 1 << camera << 8.0;
    QTest::newRow("800 %, in holds") << 8.0 << 1 << camera << 8.0;
    QTest::newRow("800 %, all the way out") << 8.0 << -9 << camera << 0.0;
    QTest::newRow("fit, fast spin in") << 0.0 << 7 << camera << 8.0;
    QTest::newRow("enlarged to fit, in skips 100 %") << 0.0 << 1 << 1.3 << 2.0;
    QTest::newRow("enlarged to fit, out of 200 % is fit") << 2.0 << -1 << 1.3 << 0.0;
    QTest::newRow("fit exactly 100 %, in") << 0.0 << 1 << 1.0 << 2.0;
    QTest::newRow("tiny photo, fit already past 800 %") << 0.0 << 1 << 138.0 << 0.0;
    QTest::newRow("between steps, in") << 3.0 << 1 << camera << 4.0;
}

void TestPressMap::zoomSteps()
{
    QFETCH(double, zoom);
    QFETCH(int, notches);
    QFETCH(double, fitScale);
    QFETCH(double, want);
    QCOMPARE(PressMap::steppedZoom(zoom, notches, fitScale), want);
}

// Zoomed about the pointer, the picture's point under it stays there, unless the picture would
// then leave uncovered viewport it can cover; a picture smaller than the viewport is centred.
// Corners are whole pixels, so a press maps as at fit.
void TestPressMap::zoomKeepsThePointUnderThePointer_data()
{
    QTest::addColumn<QRectF>("from");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("anchor");
    QTest::addColumn<QRectF>("want");
    const QRectF fit(0, 0, 400, 300); // 800 × 600 in a 400 × 300 viewport
    const QSize picture(800, 600);
    QTest::newRow("fit to 100 %, inside")
        << fit << picture << 1.0 << QPointF(100, 100) << QRectF(-100, -100, 800, 600);
    QTest::newRow("100 to 200 %, inside") << QRectF(-100, -100, 800, 600) << picture << 2.0
                                          << QPointF(100, 100) << QRectF(-300, -300, 1600, 1200);
    QTest::newRow("fit to 400 %, top-left corner")
        << fit << picture << 4.0 << QPointF(0, 0) << QRectF(0, 0, 3200, 2400);
    QTest::newRow("fit to 400 %, bottom-right corner")
        << fit << picture << 4.0 << QPointF(400, 300) << QRectF(-2800, -2100, 3200, 2400);
    QTest::newRow("near the edge") << fit << picture << 1.0 << QPointF(395, 5) << QRectF(-395, -5, 800, 600);
    // 800 × 480 fitted 400 × 240 between margins: zoomed about a point in the top margin, it is
    // kept covering the viewport.
    QTest::newRow("pointer in the margin: kept covering")
        << QRectF(0, 30, 400, 240) << QSize(800, 480) << 1.0 << QPointF(200, 10) << QRectF(-200, 0, 800, 480);
    QTest::newRow("half pixel: rounded to a whole one")
        << fit << picture << 1.0 << QPointF(100.25, 100.75) << QRectF(-100, -101, 800, 600);
    // A 1200 × 300 panorama fitted 400 × 100, centred: wider than the viewport at 100 %, lower
    // than it: it follows the pointer across and stays centred up and down.
    QTest::newRow("panorama") << QRectF(0, 100, 400, 100) << QSize(1200, 300) << 1.0 << QPointF(200, 150)
                              << QRectF(-400, 0, 1200, 300);
    // A 100 × 50 photo enlarged to fit: at 200 % it is still smaller than the viewport.
    QTest::newRow("small photo, centred")
        << QRectF(0, 50, 400, 200) << QSize(100, 50) << 2.0 << QPointF(10, 60) << QRectF(100, 100, 200, 100);
    QTest::newRow("odd remainder, the floor")
        << QRectF(0, 50, 400, 200) << QSize(101, 51) << 2.0 << QPointF(10, 60) << QRectF(99, 99, 202, 102);
}

void TestPressMap::zoomKeepsThePointUnderThePointer()
{
    QFETCH(QRectF, from);
    QFETCH(QSize, picture);
    QFETCH(double, zoom);
    QFETCH(QPointF, anchor);
    QFETCH(QRectF, want);
    const QSize viewport(400, 300);
    const QRectF got = PressMap::zoomedAbout(from, picture, zoom, anchor, viewport);
    QCOMPARE(got, want);
    // Where nothing held it back, a press at the pointer takes the pixel it took before.
    if (QTest::currentDataTag() == QByteArray("100 to 200 %, inside"))
        QCOMPARE(PressMap::toPhoto(anchor, got, picture), PressMap::toPhoto(anchor, from, picture));
}

void TestPressMap::panStaysWithinThePicture_data()
{
    QTest::addColumn<QRectF>("at");
    QTest::addColumn<QPointF>("by");
    QTest::addColumn<QRectF>("want");
    const QRectF zoomed(-100, -100, 800, 600); // 800 × 600 at 100 % in 400 × 300
    QTest::newRow("right and down") << zoomed << QPointF(40, 30) << QRectF(-60, -70, 800, 600);
    QTest::newRow("past the left edge") << zoomed << QPointF(500, 0) << QRectF(0, -100, 800, 600);
    QTest::newRow("past the bottom-right") << zoomed << QPointF(-900, -900) << QRectF(-400, -300, 800, 600);
    QTest::newRow("lower than the viewport: stays centred")
        << QRectF(-400, 0, 1200, 300) << QPointF(-10, 80) << QRectF(-410, 0, 1200, 300);
    QTest::newRow("smaller than the viewport: does not move")
        << QRectF(100, 100, 200, 100) << QPointF(30, 30) << QRectF(100, 100, 200, 100);
}

void TestPressMap::panStaysWithinThePicture()
{
    QFETCH(QRectF, at);
    QFETCH(QPointF, by);
    QFETCH(QRectF, want);
    QCOMPARE(PressMap::panned(at, by, QSize(400, 300)), want);
}

QTEST_GUILESS_MAIN(TestPressMap)
#include "test_pressmap.moc"
