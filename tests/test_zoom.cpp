// SPDX-License-Identifier: GPL-3.0-or-later
// The preview zoomed: the wheel steps through fit, 100, 200, 400 and 800 % about the pointer and
// back, a middle-button or Space drag pans, a press at any zoom keys the photo pixel under the
// pointer as at fit, and from 100 % up the view shows the picture Save writes, pixel for pixel.
// Another photo is shown fitted again; the preview keeps its size and place.
#include "adjustpanel.h"
#include "core/compose/compose.h"
#include "core/model/pressmap.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// A photo whose every pixel tells where it is: red and green the low bits of x and y, blue the
// high ones. None of it is green enough to key, so presses take its colours without changing
// it. (The left column is backdrop, to key something when a test needs it.)
QImage codedPhoto(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, 128 + ((x >> 8) << 3 | (y >> 8)));
    }
    return image;
}

QPoint decoded(QRgb colour)
{
    const int high = qBlue(colour) - 128;
    return QPoint((high >> 3) << 8 | qRed(colour), (high & 7) << 8 | qGreen(colour));
}

const QSize kPhoto(1600, 1200);

QAction *option(const WindowFixture &fx, const char *name)
{
    return fx.dialog->findChild<QAction *>(QLatin1String(name));
}

void wheel(const WindowFixture &fx, int notches, QPoint at, Qt::KeyboardModifiers modifiers = {})
{
    QWidget *viewport = fx.view()->viewport();
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(QPointF(at), viewport->mapToGlobal(QPointF(at)), QPoint(),
            QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
}

void drag(const WindowFixture &fx, Qt::MouseButton button, QPoint from, QPoint by,
    Qt::KeyboardModifiers modifiers = {})
{
    QWidget *viewport = fx.view()->viewport();
    QTest::mousePress(viewport, button, modifiers, from);
    for (const QPoint at : { from + by / 2, from + by }) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::NoButton,
            button, modifiers);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, button, modifiers, from + by);
}

// What the preview draws, viewport pixel for viewport pixel, without the zoom step in its corner.
QImage drawn(const WindowFixture &fx)
{
    if (auto *step = fx.view()->viewport()->findChild<QLabel *>(QStringLiteral("zoomStep")))
        step->hide();
    return fx.view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct CodedFixture : WindowFixture {
    QString path;
    QImage photo = codedPhoto(kPhoto);
    CodedFixture()
    {
        open();
        path = box.write(QStringLiteral("shoot/coded.png"), photo);
        nextPick = { path };
        button("AddForegGround")->click();
    }
};

} // namespace

class TestZoom : public QObject
{
    Q_OBJECT

private slots:
    void stepsAroundThePointerAndBack();
    void pressKeysThePixelUnderThePointer_data();
    void pressKeysThePixelUnderThePointer();
    void fromHundredPercentTheViewIsWhatSaveWrites_data();
    void fromHundredPercentTheViewIsWhatSaveWrites();
    void middleOrSpaceDragPans();
    void anotherPhotoIsShownWhole();
    void ctrlWheelAndDragStillPlaceOnACanvas();
};

void TestZoom::stepsAroundThePointerAndBack()
{
    CodedFixture fx;
    Dialog &d = *fx.dialog;
    const QRect viewGeometry = fx.view()->geometry();
    const QRectF fitted = d.pictureInViewport();
    QCOMPARE(fitted.size(), QSizeF(415, 311));
    const QPoint at(120, 90);
    const auto under = [&d, &at] {
        return PressMap::toPhoto(QPointF(at) + QPointF(0.5, 0.5), d.pictureInViewport(), kPhoto);
    };
    const QPoint before = *under();

    const auto step
        = [&fx] { return fx.view()->viewport()->findChild<QLabel *>(QStringLiteral("zoomStep")); };
    const double want[] = { 1, 2, 4, 8, 8 };
    for (const double zoom : want) {
        wheel(fx, 1, at);
        QCOMPARE(d.zoom(), zoom);
        QCOMPARE(d.pictureInViewport().size(), QSizeF(kPhoto) * zoom);
        // The photo point under the pointer stays under it, to the pixel at fit's coarseness.
        const QPoint now = *under();
        QVERIFY2((now - before).manhattanLength() <= 8,
            qPrintable(QStringLiteral("%1,%2").arg(now.x()).arg(now.y())));
        QVERIFY(step() && step()->isVisible());
        QCOMPARE(step()->text(), QStringLiteral("%1 %").arg(int(zoom * 100)));
        // The picture covers the viewport.
        QVERIFY(d.pictureInViewport().contains(QRectF(fx.view()->viewport()->rect())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!step()->isVisible(), Gview::ZoomStepMs + 2000);
    wheel(fx, -3, at);
    QCOMPARE(d.zoom(), 1.0);
    wheel(fx, -1, QPoint(5, 5));
    QCOMPARE(d.zoom(), 0.0);
    QCOMPARE(step()->text(), QStringLiteral("Fit"));
    QCOMPARE(d.pictureInViewport(), fitted);
    QCOMPARE(fx.shownItem()->pixmap().size(), QSize(415, 311));
    // The preview kept its size and place throughout.
    QCOMPARE(fx.view()->geometry(), viewGeometry);
    QCOMPARE(d.size(), QSize(817, 539));

    // Ctrl + plus and minus step too, about the pointer over the preview; Ctrl + 0 is fit.
    QCursor::setPos(fx.view()->viewport()->mapToGlobal(at));
    QTest::keyClick(&d, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(d.zoom(), 1.0);
    QVERIFY((*under() - before).manhattanLength() <= 8);
    QTest::keyClick(&d, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(d.zoom(), 2.0);
    QTest::keyClick(&d, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(d.zoom(), 1.0);
    QTest::keyClick(&d, Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(&d, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(d.zoom(), 4.0);
    QTest::keyClick(&d, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(d.zoom(), 0.0);
    QCOMPARE(d.pictureInViewport(), fitted);

    // A touchpad's small turns add up to a notch.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent event(QPointF(at), fx.view()->viewport()->mapToGlobal(QPointF(at)), QPoint(),
            QPoint(0, 40), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(fx.view()->viewport(), &event);
        QCOMPARE(d.zoom(), i < 2 ? 0.0 : 1.0);
    }
}

void TestZoom::pressKeysThePixelUnderThePointer_data()
{
    QTest::addColumn<int>("notches");
    QTest::addColumn<QPoint>("at"); // the press at fit, and where the wheel turns
    QTest::addColumn<QPoint>("then"); // a press at the zoom
    QTest::newRow("100 %, centre") << 1 << QPoint(209, 174) << QPoint(209, 174);
    QTest::newRow("100 %, elsewhere") << 1 << QPoint(30, 300) << QPoint(400, 10);
    QTest::newRow("200 %, left edge") << 2 << QPoint(100, 100) << QPoint(0, 1);
    QTest::newRow("400 %, on the hair") << 3 << QPoint(310, 60) << QPoint(311, 61);
    QTest::newRow("400 %, last viewport pixel") << 3 << QPoint(200, 200) << QPoint(418, 348);
    QTest::newRow("800 %, off the pointer") << 4 << QPoint(50, 300) << QPoint(77, 13);
    QTest::newRow("800 %, near the photo's bottom-right") << 4 << QPoint(400, 320) << QPoint(418, 348);
}

// A press at fit keys a photo pixel; zoomed in about that point, the pixel is drawn there and a
// press on it keys it again, and a press anywhere keys the pixel drawn under the pointer. Panned
// away and keyed again by another background, the press keys the same pixel still. (The photo is
// its own background here, so what is drawn is the photo itself however it is keyed.)
void TestZoom::pressKeysThePixelUnderThePointer()
{
    QFETCH(int, notches);
    QFETCH(QPoint, at);
    QFETCH(QPoint, then);
    CodedFixture fx;
    Dialog &d = *fx.dialog;
    fx.nextPick = { fx.path };
    fx.button("AddBackground")->click();
    const auto keyed = [&d] { return decoded(*d.composition().key()); };

    fx.press(at);
    QVERIFY(d.composition().key());
    const QPoint atFit = keyed();
    QVERIFY(QRect(QPoint(0, 0), kPhoto).contains(atFit));
    wheel(fx, notches, at);
    const int zoom = 1 << (notches - 1);
    QCOMPARE(d.zoom(), double(zoom));
    QCOMPARE(d.composition().key(), std::optional<QRgb>(fx.photo.pixel(atFit))); // a zoom keys nothing

    // Drawn where it was, and pressed there it is keyed again.
    const QImage view = drawn(fx);
    QVERIFY((decoded(view.pixel(at)) - atFit).manhattanLength() <= 1); // under the pointer still
    QPoint over(-1, -1);
    for (int y = 0; y < view.height() && over.x() < 0; ++y)
        for (int x = 0; x < view.width() && over.x() < 0; ++x)
            if (view.pixel(x, y) == fx.photo.pixel(atFit))
                over = QPoint(x, y) + QPoint(zoom / 2, zoom / 2);
    QVERIFY(view.rect().contains(over));
    fx.press(over);
    QCOMPARE(keyed(), atFit);
    QCOMPARE(d.zoom(), double(zoom)); // a press keeps the zoom

    fx.press(then);
    const QPoint pixel = decoded(view.pixel(then));
    QCOMPARE(keyed(), pixel);

    // Panned away: pressing where the stored press now lies keys that pixel, and so does
    // repeating it for another background.
    drag(fx, Qt::MiddleButton, QPoint(200, 170), QPoint(-37, 23));
    QVERIFY(MyGlobal::xyClicked);
    if (fx.view()->viewport()->rect().contains(*MyGlobal::xyClicked)) {
        QCOMPARE(decoded(drawn(fx).pixel(*MyGlobal::xyClicked)), pixel);
        fx.press(*MyGlobal::xyClicked);
        QCOMPARE(keyed(), pixel);
    }
    fx.clickRow(fx.backgrounds(), 0);
    QCOMPARE(keyed(), pixel);
    QCOMPARE(d.zoom(), double(zoom));
}

void TestZoom::fromHundredPercentTheViewIsWhatSaveWrites_data()
{
    QTest::addColumn<int>("notches");
    QTest::addColumn<QString>("show"); // "composite", "matte" or "print"
    QTest::newRow("100 %, keyed") << 1 << "composite";
    QTest::newRow("400 %, keyed") << 3 << "composite";
    QTest::newRow("100 %, matte") << 1 << "matte";
    QTest::newRow("200 %, on a 6 x 4 print") << 2 << "print";
}

// From 100 % up each photo pixel is drawn as a square of zoom × zoom viewport pixels of exactly
// its colour in the full-size picture: the composite Save writes, the matte, the finished print.
void TestZoom::fromHundredPercentTheViewIsWhatSaveWrites()
{
    QFETCH(int, notches);
    QFETCH(QString, show);
    WindowFixture fx;
    Dialog &d = fx.open();
    const QString path = fx.box.write(QStringLiteral("shoot/big.png"), TestUtils::backdropPhoto(kPhoto));
    fx.nextPick = { path };
    fx.button("AddForegGround")->click();
    if (show == QLatin1String("print"))
        option(fx, "canvas6x4")->trigger();
    fx.press(fx.viewPointOver(QPoint(5, 600)));
    QImage expected = fx.composite();
    if (show == QLatin1String("matte")) {
        option(fx, "adjustKey")->trigger();
        d.findChild<AdjustPanel *>()->findChild<QCheckBox *>(QStringLiteral("showMatte"))->setChecked(true);
        expected = d.composition()
                       .settings()
                       .keyer.matte(TestUtils::backdropPhoto(kPhoto), *d.composition().key())
                       .convertToFormat(QImage::Format_RGB32);
    }
    QVERIFY(expected.size() == kPhoto || show == QLatin1String("print"));
    wheel(fx, notches, QPoint(150, 200));
    const int zoom = 1 << (notches - 1);
    QCOMPARE(d.zoom(), double(zoom));

    const QImage view = drawn(fx);
    const QRectF at = d.pictureInViewport();
    QCOMPARE(at.topLeft(), at.topLeft().toPoint()); // whole pixels
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) {
            const int px = int(std::floor((x - at.left()) / zoom)),
                      py = int(std::floor((y - at.top()) / zoom));
            if (view.pixel(x, y) != expected.pixel(px, py))
                QFAIL(qPrintable(QStringLiteral("viewport %1,%2 is not picture pixel %3,%4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(px)
                                     .arg(py)));
        }
    if (show != QLatin1String("matte")) {
        fx.button("Run")->click();
        const QImage saved(fx.outputDir + QStringLiteral("/big.png"));
        QCOMPARE(
            TestUtils::firstDifference(saved.convertToFormat(QImage::Format_RGB32), expected), QString());
    }
}

void TestZoom::middleOrSpaceDragPans()
{
    CodedFixture fx;
    Dialog &d = *fx.dialog;
    // At fit a middle press keys, as any press always has.
    fx.press(QPoint(200, 170), Qt::MiddleButton);
    QVERIFY(MyGlobal::xyClicked);
    const std::optional<QRgb> keyed = d.composition().key();

    wheel(fx, 1, QPoint(200, 170));
    const QRectF start = d.pictureInViewport();
    drag(fx, Qt::MiddleButton, QPoint(200, 170), QPoint(-50, 30));
    QCOMPARE(d.pictureInViewport(), start.translated(-50, 30));
    QCOMPARE(d.composition().key(), keyed); // panning keyed nothing

    // Space held over the preview: a left drag pans too, and Space presses no button meanwhile.
    QCursor::setPos(fx.view()->viewport()->mapToGlobal(QPoint(200, 170)));
    fx.button("Run")->setFocus();
    QTest::keyPress(fx.button("Run"), Qt::Key_Space);
    drag(fx, Qt::LeftButton, QPoint(200, 170), QPoint(20, -10));
    QTest::keyRelease(fx.button("Run"), Qt::Key_Space);
    QCOMPARE(d.pictureInViewport(), start.translated(-30, 20));
    QCOMPARE(d.composition().key(), keyed);
    QVERIFY(fx.opened.isEmpty()); // Save Image was not pressed

    // Without Space a left press keys, and a pan stops at the picture's edge.
    drag(fx, Qt::MiddleButton, QPoint(200, 170), QPoint(5000, 5000));
    QCOMPARE(d.pictureInViewport().topLeft(), QPointF(0, 0));
    fx.press(QPoint(3, 4));
    QCOMPARE(d.composition().key(), std::optional<QRgb>(fx.photo.pixel(3, 4)));
}

void TestZoom::anotherPhotoIsShownWhole()
{
    CodedFixture fx;
    Dialog &d = *fx.dialog;
    wheel(fx, 3, QPoint(100, 100));
    QCOMPARE(d.zoom(), 4.0);
    fx.clickRow(fx.foregrounds(), 0);
    QCOMPARE(d.zoom(), 0.0);
    QCOMPARE(fx.shownItem()->pixmap().size(), QSize(415, 311));
    QCOMPARE(d.pictureInViewport().size(), QSizeF(415, 311));
    // Nothing to pan at fit: a middle press keys again.
    QVERIFY(!fx.view()->isPanning());

    // The same photo on a print is another picture: shown whole.
    fx.clickRow(fx.foregrounds(), 2);
    wheel(fx, 1, QPoint(100, 100));
    QCOMPARE(d.zoom(), 1.0);
    option(fx, "canvas6x4")->trigger();
    QCOMPARE(d.zoom(), 0.0);
    wheel(fx, 1, QPoint(100, 100));
    QCOMPARE(d.pictureInViewport().size(), QSizeF(1800, 1200));
}

// On a print, Ctrl + wheel scales the subject and Ctrl + drag moves it, zoomed or not; the plain
// wheel zooms.
void TestZoom::ctrlWheelAndDragStillPlaceOnACanvas()
{
    CodedFixture fx;
    Dialog &d = *fx.dialog;
    option(fx, "canvas6x4")->trigger();
    wheel(fx, 1, QPoint(200, 170), Qt::ControlModifier);
    QCOMPARE(d.zoom(), 0.0);
    const Compose::Placement scaled = d.composition().placement();
    QVERIFY(!scaled.covers());

    wheel(fx, 2, QPoint(200, 170));
    QCOMPARE(d.zoom(), 2.0);
    drag(fx, Qt::LeftButton, QPoint(200, 170), QPoint(36, -24), Qt::ControlModifier);
    // At 200 % a drag across 36 viewport pixels is 18 of the print's 1800.
    const Compose::Placement moved = d.composition().placement();
    QVERIFY2(qAbs(moved.x - (scaled.x + 18.0 / 1800)) < 1e-9, qPrintable(QString::number(moved.x)));
    QVERIFY2(qAbs(moved.y - (scaled.y - 12.0 / 1200)) < 1e-9, qPrintable(QString::number(moved.y)));
    QCOMPARE(d.zoom(), 2.0);
}

QTEST_MAIN(TestZoom)
#include "test_zoom.moc"
