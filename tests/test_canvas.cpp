// SPDX-License-Identifier: GPL-3.0-or-later
// The window's finished picture: a print-size canvas turned as the photo lies (as vellumo-key's), the subject
// moved by Ctrl + drag and scaled by Ctrl + wheel, a press that keys the pixel under it wherever the photo
// went, an overlay, and Save writing what the batch would. Untouched, the window is as it was.
#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/model/composition.h"
#include "core/output/publish.h"
#include "reference_key.h"
#include "windowfixture.h"

#include <QAction>
#include <QMouseEvent>
#include <QProcess>
#include <QWheelEvent>

#include <cmath>

namespace {

const QPoint kBackdrop(5, 5);
const QColor kFrame(255, 0, 255);

QAction *option(const WindowFixture &fx, const char *name)
{
    return fx.dialog->findChild<QAction *>(QLatin1String(name));
}

// A PNG foreground (so Save writes it losslessly), added as Add adds it and made current.
QString addPng(WindowFixture &fx, const QString &name, QSize size)
{
    const QString path = fx.box.write(name, TestUtils::backdropPhoto(size));
    fx.nextPick = { path };
    fx.button("AddForegGround")->click();
    return path;
}

// A frame: opaque magenta round the edge, clear inside.
QImage frame()
{
    QImage image(60, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 60, 4, kFrame);
    painter.fillRect(0, 36, 60, 4, kFrame);
    painter.fillRect(0, 0, 4, 40, kFrame);
    painter.fillRect(56, 0, 4, 40, kFrame);
    return image;
}

// The finished picture as the batch makes it, from the core alone: `photo` keyed by its colour at
// `keyPixel` against the first background.
QImage batchFinished(const WindowFixture &fx, const QString &photo, const Compose::Canvas &canvas,
    const Compose::Placement &placement, const QImage &overlay, QPoint keyPixel,
    const QString &background = QStringLiteral("a.png"))
{
    Composition c;
    Settings settings;
    settings.canvas = canvas;
    settings.placement = placement;
    c.setSettings(settings);
    c.setOverlay(overlay);
    c.setForegroundPath(photo);
    c.readForeground();
    c.setBackground(fx.appDir + QStringLiteral("/Bkg/") + background);
    c.fit();
    return c.finished(c.foreground().pixel(keyPixel));
}

QImage rgb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

int dpiOf(const QImage &image)
{
    return int(std::lround(image.dotsPerMeterX() * 0.0254));
}

QRectF shownRect(const WindowFixture &fx)
{
    return fx.shownItem()->sceneBoundingRect();
}

// The viewport point over canvas point `c` of the canvas the preview shows.
QPoint viewPointOverCanvas(const WindowFixture &fx, QPointF c, QSize canvas)
{
    const QRectF shown = shownRect(fx);
    return fx.view()->mapFromScene(QPointF(shown.left() + c.x() * shown.width() / canvas.width(),
        shown.top() + c.y() * shown.height() / canvas.height()));
}

void ctrlDrag(const WindowFixture &fx, QPoint from, QPoint by)
{
    QWidget *viewport = fx.view()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ControlModifier, from);
    // Two moves, as the pointer reports them on its way, then the release where it stopped.
    for (const QPoint at : { from + by / 2, from + by }) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::NoButton,
            Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier, from + by);
}

void wheel(const WindowFixture &fx, int notches, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
{
    QWidget *viewport = fx.view()->viewport();
    const QPointF at = viewport->rect().center();
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
            Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
}

const Compose::Canvas kSixByFour { QSize(1800, 1200), 300 };

} // namespace

class TestCanvas : public QObject
{
    Q_OBJECT

private slots:
    void portraitPrintIsTheSameFromBothFrontEnds();
    void canvasSizeAndResolutionFollowThePhoto_data();
    void canvasSizeAndResolutionFollowThePhoto();
    void dragAndWheelPlaceTheSubject_data();
    void dragAndWheelPlaceTheSubject();
    void pressAfterAMoveKeysThePixelUnderIt_data();
    void pressAfterAMoveKeysThePixelUnderIt();
    void placementKeptPerPhotoAndReset();
    void overlayShowsAndSaves_data();
    void overlayShowsAndSaves();
    void defaultsAreAsBefore_data();
    void defaultsAreAsBefore();
};

// A portrait photo on 6 × 4 in: the window's print and vellumo-key's --canvas 6x4in@300 (keyed by
// the colour the press took) both stand, 1200 × 1800 at 300 dpi, and are one picture.
void TestCanvas::portraitPrintIsTheSameFromBothFrontEnds()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    const QString path = addPng(fx, QStringLiteral("tall.png"), QSize(240, 320));
    option(fx, "canvas6x4")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const std::optional<QRgb> pressed = d.composition().key();
    QVERIFY(pressed);
    fx.button("Run")->click();
    QCOMPARE(d.message(), QString());
    const QImage window(fx.outputDir + QStringLiteral("/tall.png"));
    QCOMPARE(window.size(), QSize(1200, 1800));
    QCOMPARE(dpiOf(window), 300);

    const QString tool = fx.box.path(QStringLiteral("tool.png"));
    QProcess key;
    key.start(QStringLiteral(VELLUMO_KEY_BINARY),
        { QStringLiteral("--background"), fx.appDir + QStringLiteral("/Bkg/a.png"), QStringLiteral("--key"),
            QStringLiteral("%1").arg(*pressed & 0xffffffu, 6, 16, QLatin1Char('0')),
            QStringLiteral("--canvas"), QStringLiteral("6x4in@300"), QStringLiteral("-o"), tool,
            QStringLiteral("--quiet"), path });
    QVERIFY(key.waitForFinished(60000));
    QCOMPARE(key.exitCode(), 0);
    const QImage batch(tool);
    QCOMPARE(batch.size(), QSize(1200, 1800));
    QCOMPARE(dpiOf(batch), 300);
    QCOMPARE(TestUtils::firstDifference(rgb(window), rgb(batch)), QString());
}

void TestCanvas::canvasSizeAndResolutionFollowThePhoto_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("dpi");

    const QSize land(320, 240), tall(240, 320);
    QTest::newRow("photo size") << "canvasPhoto"
                                << "shot.png" << land << land << 0;
    QTest::newRow("6x4, landscape photo") << "canvas6x4"
                                          << "shot.png" << land << QSize(1800, 1200) << 300;
    QTest::newRow("6x4, portrait photo") << "canvas6x4"
                                         << "shot.png" << tall << QSize(1200, 1800) << 300;
    QTest::newRow("6x4, written as JPEG") << "canvas6x4"
                                          << "shot.JPG" << land << QSize(1800, 1200) << 300;
    QTest::newRow("7x5, landscape photo") << "canvas7x5"
                                          << "shot.png" << land << QSize(2100, 1500) << 300;
    QTest::newRow("10x8, portrait photo") << "canvas10x8"
                                          << "shot.png" << tall << QSize(2400, 3000) << 300;
    QTest::newRow("square, portrait photo") << "canvasSquare"
                                            << "shot.png" << tall << QSize(2400, 2400) << 300;
}

void TestCanvas::canvasSizeAndResolutionFollowThePhoto()
{
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QSize, photo);
    QFETCH(QSize, size);
    QFETCH(int, dpi);

    WindowFixture fx;
    Dialog &d = fx.open();
    QVERIFY(option(fx, "canvasPhoto")->isChecked());
    const QString path = addPng(fx, name, photo);
    option(fx, qPrintable(action))->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    QCOMPARE(d.composite().size(), size);

    fx.button("Run")->click();
    QCOMPARE(d.message(), QString());
    const QString published = fx.outputDir + QLatin1Char('/') + name;
    const QImage saved(published);
    QCOMPARE(saved.size(), size);
    if (dpi > 0)
        QCOMPARE(dpiOf(saved), dpi);
    if (name.endsWith(QLatin1String(".JPG"))) {
        // Lossy: the bytes the writer makes of the batch's picture.
        const QString expected = fx.box.path(QStringLiteral("expected.jpg"));
        QCOMPARE(Publish::save(batchFinished(fx, path, Compose::Canvas { size, dpi }, Compose::Placement(),
                                   QImage(), kBackdrop),
                     expected),
            QString());
        QVERIFY(TestUtils::fileBytes(published) == TestUtils::fileBytes(expected));
        return;
    }
    // What the batch makes of the same photo with the same canvas, and what the preview showed.
    const Compose::Canvas canvas = dpi > 0 ? Compose::Canvas { size, dpi } : Compose::Canvas();
    QCOMPARE(TestUtils::firstDifference(
                 rgb(saved), rgb(batchFinished(fx, path, canvas, Compose::Placement(), QImage(), kBackdrop))),
        QString());
    QCOMPARE(TestUtils::firstDifference(rgb(saved), fx.composite()), QString());

    // The choice is there again at the next start.
    fx.dialog.reset();
    fx.open();
    QVERIFY(option(fx, qPrintable(action))->isChecked());
}

// A landscape photo on 6 × 4 in, keyed on its backdrop, then dragged (view pixels) and wheeled
// (notches, up enlarges).
void TestCanvas::dragAndWheelPlaceTheSubject_data()
{
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<int>("notches");

    QTest::newRow("dragged right") << QPoint(120, 0) << 0;
    QTest::newRow("dragged up and left") << QPoint(-100, -60) << 0;
    QTest::newRow("two notches up") << QPoint() << 2;
    QTest::newRow("three notches down, then dragged down") << QPoint(0, 50) << -3;
}

void TestCanvas::dragAndWheelPlaceTheSubject()
{
    QFETCH(QPoint, drag);
    QFETCH(int, notches);

    WindowFixture fx;
    Dialog &d = fx.open();
    const QString path = addPng(fx, QStringLiteral("shot.png"), QSize(320, 240));
    option(fx, "canvas6x4")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    QVERIFY(d.composition().placement().covers());

    const QRectF shown = shownRect(fx);
    wheel(fx, notches);
    if (!drag.isNull())
        ctrlDrag(fx, fx.view()->viewport()->rect().center(), drag);

    // Covering, the photo is 1.125 canvas heights tall; a notch is a tenth more or less, and a
    // drag moves the centre by its share of the canvas shown.
    const Compose::Placement placed = d.composition().placement();
    QVERIFY(qAbs(placed.scale - 1.125 * std::pow(1.1, notches)) < 1e-9);
    QVERIFY(qAbs(placed.x - (0.5 + drag.x() / shown.width())) < 1e-9);
    QVERIFY(qAbs(placed.y - (0.5 + drag.y() / shown.height())) < 1e-9);

    fx.button("Run")->click();
    const QImage saved(fx.outputDir + QStringLiteral("/shot.png"));
    QCOMPARE(TestUtils::firstDifference(
                 rgb(saved), rgb(batchFinished(fx, path, kSixByFour, placed, QImage(), kBackdrop))),
        QString());
    QCOMPARE(TestUtils::firstDifference(rgb(saved), fx.composite()), QString());
    // The subject (the red disc at the photo's centre) is where the placement says, and the
    // keyed backdrop shows the background stretched over the canvas (yellow top-left quarter).
    QVERIFY(TestUtils::near(saved.pixel(int(placed.x * 1800), int(placed.y * 1200)), QColor(200, 60, 50), 3));
    QVERIFY(TestUtils::near(saved.pixel(3, 3), QColor(250, 250, 20), 3));
    if (drag.x() != 0)
        QVERIFY(!TestUtils::near(saved.pixel(900, 600), QColor(200, 60, 50), 40)); // the disc left the centre

    // Placed again after the save: still the keyed subject, now where it was moved.
    ctrlDrag(fx, fx.view()->viewport()->rect().center(), QPoint(10, 10));
    const Compose::Placement again = d.composition().placement();
    QVERIFY(!(again == placed));
    QCOMPARE(TestUtils::firstDifference(
                 fx.composite(), rgb(batchFinished(fx, path, kSixByFour, again, QImage(), kBackdrop))),
        QString());
}

// Before any press, the photo is moved (or shrunk) on a 6 × 4 in canvas, then pressed at a
// canvas point.
void TestCanvas::pressAfterAMoveKeysThePixelUnderIt_data()
{
    QTest::addColumn<double>("moveRight"); ///< a share of the canvas's width
    QTest::addColumn<int>("notches");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<bool>("onPhoto");

    // Moved right by 40% of the canvas: the old centre, where the disc was, is backdrop now.
    QTest::newRow("moved right, pressed at the old centre") << 0.4 << 0 << QPointF(900, 600) << true;
    QTest::newRow("shrunk, pressed on its backdrop") << 0.0 << -6 << QPointF(600, 400) << true;
    QTest::newRow("shrunk, pressed beside it") << 0.0 << -6 << QPointF(60, 60) << false;
}

void TestCanvas::pressAfterAMoveKeysThePixelUnderIt()
{
    QFETCH(double, moveRight);
    QFETCH(int, notches);
    QFETCH(QPointF, at);
    QFETCH(bool, onPhoto);

    WindowFixture fx;
    Dialog &d = fx.open();
    const QString path = addPng(fx, QStringLiteral("shot.png"), QSize(320, 240));
    option(fx, "canvas6x4")->trigger();
    wheel(fx, notches);
    if (moveRight > 0)
        ctrlDrag(
            fx, fx.view()->viewport()->rect().center(), QPoint(qRound(moveRight * shownRect(fx).width()), 0));
    const Compose::Placement placed = d.composition().placement();
    QVERIFY(!placed.covers());
    const QImage before = fx.composite();

    fx.press(viewPointOverCanvas(fx, at, QSize(1800, 1200)));
    if (!onPhoto) {
        // The canvas beside the photo has nothing to key: no press is kept, nothing changes.
        QVERIFY(!d.composition().press());
        QCOMPARE(fx.composite(), before);
        return;
    }
    QVERIFY(d.composition().press());
    // The photo pixel under the press, from the placement's own numbers.
    const QRectF where = Compose::footprint(QSize(320, 240), QSize(1800, 1200), placed);
    const QPoint pixel(int((at.x() - where.left()) * 320 / where.width()),
        int((at.y() - where.top()) * 240 / where.height()));
    const QImage photo = Photo::load(path).image;
    QVERIFY2(TestUtils::near(photo.pixel(pixel), QColor(40, 180, 60), 12),
        "the pixel under the press is backdrop");
    fx.button("Run")->click();
    const QImage saved(fx.outputDir + QStringLiteral("/shot.png"));
    QCOMPARE(TestUtils::firstDifference(
                 rgb(saved), rgb(batchFinished(fx, path, kSixByFour, placed, QImage(), pixel))),
        QString());
    // Keyed on the backdrop, the canvas's background shows beside the subject.
    QVERIFY(TestUtils::near(
        saved.pixel(int(where.left() + 5), std::max(3, int(where.top() + 5))), QColor(250, 250, 20), 3));

    // Moved again and shown on another background: the press made is repeated on the pixel it
    // keyed, not on whatever now lies under the point it was made at.
    ctrlDrag(fx, fx.view()->viewport()->rect().center(), QPoint(-qRound(0.3 * shownRect(fx).width()), 0));
    const Compose::Placement again = d.composition().placement();
    fx.clickRow(fx.backgrounds(), 1);
    QCOMPARE(d.composition().backgroundPath(), fx.appDir + QStringLiteral("/Bkg/b.png"));
    QCOMPARE(TestUtils::firstDifference(fx.composite(),
                 rgb(batchFinished(fx, path, kSixByFour, again, QImage(), pixel, QStringLiteral("b.png")))),
        QString());
}

void TestCanvas::placementKeptPerPhotoAndReset()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    QVERIFY(!option(fx, "placementReset")->isEnabled()); // nothing to place on the photo's size
    addPng(fx, QStringLiteral("shot.png"), QSize(320, 240));
    option(fx, "canvas6x4")->trigger();
    QVERIFY(option(fx, "placementReset")->isEnabled());
    const QImage covering = fx.composite();
    const QPoint centre = fx.view()->viewport()->rect().center();
    ctrlDrag(fx, centre, QPoint(50, 20));
    const Compose::Placement first = d.composition().placement();
    QVERIFY(!first.covers());
    QVERIFY(fx.composite() != covering);

    // Another photo starts covering its own (standing) canvas and is placed on its own.
    addPng(fx, QStringLiteral("tall.png"), QSize(240, 320));
    QCOMPARE(d.composite().size(), QSize(1200, 1800));
    QVERIFY(d.composition().placement().covers());
    wheel(fx, -2);
    const Compose::Placement second = d.composition().placement();
    QVERIFY(!second.covers());

    fx.clickRow(fx.foregrounds(), 2);
    QCOMPARE(d.composition().foregroundPath(), fx.box.path(QStringLiteral("shot.png")));
    QVERIFY(d.composition().placement() == first);
    option(fx, "placementReset")->trigger();
    QVERIFY(d.composition().placement().covers());
    QCOMPARE(fx.composite(), covering);
    fx.clickRow(fx.foregrounds(), 3);
    QVERIFY(d.composition().placement() == second);

    // On the photo's own size no drag or wheel places anything.
    option(fx, "canvasPhoto")->trigger();
    QVERIFY(d.composition().placement().covers());
    QVERIFY(!d.composition().onCanvas());
}

void TestCanvas::overlayShowsAndSaves_data()
{
    QTest::addColumn<QString>("canvas");
    QTest::newRow("photo size") << "canvasPhoto";
    QTest::newRow("6x4") << "canvas6x4";
}

void TestCanvas::overlayShowsAndSaves()
{
    QFETCH(QString, canvas);

    WindowFixture fx;
    Dialog &d = fx.open();
    const QString path = addPng(fx, QStringLiteral("shot.png"), QSize(320, 240));
    option(fx, qPrintable(canvas))->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const QImage plain = fx.composite();
    QVERIFY(!option(fx, "overlayNone")->isEnabled());
    fx.button("Run")->click(); // a save before the overlay leaves the press keyed under it

    // A file that is no picture: said, and nothing changes.
    fx.nextPick = { fx.box.writeBytes(QStringLiteral("frame-broken.png"), "not a picture") };
    option(fx, "overlayChoose")->trigger();
    QVERIFY(d.message().contains(QStringLiteral("frame-broken.png")));
    QVERIFY(d.composition().overlay().isNull());
    QCOMPARE(fx.composite(), plain);

    fx.nextPick = { fx.box.write(QStringLiteral("frame.png"), frame()) };
    option(fx, "overlayChoose")->trigger();
    QVERIFY(fx.pickerCalls.last().startsWith(QStringLiteral("Choose an Overlay|")));
    QCOMPARE(d.message(), QString());
    QVERIFY(!d.composition().overlay().isNull());
    QVERIFY(option(fx, "overlayNone")->isEnabled());
    // The frame is stretched over the whole picture, the middle left as it was.
    const QImage framed = fx.composite();
    QVERIFY(TestUtils::near(framed.pixel(1, 1), kFrame, 3));
    QVERIFY(TestUtils::near(framed.pixel(framed.width() - 2, framed.height() / 2), kFrame, 3));
    const QPoint middle(framed.width() / 2, framed.height() / 2);
    QCOMPARE(framed.pixel(middle), plain.pixel(middle));

    const Compose::Canvas size = canvas == QLatin1String("canvas6x4") ? kSixByFour : Compose::Canvas();
    const QString published = fx.outputDir + QStringLiteral("/shot.png");
    fx.button("Run")->click();
    QCOMPARE(TestUtils::firstDifference(rgb(QImage(published)),
                 rgb(batchFinished(fx, path, size, Compose::Placement(), frame(), kBackdrop))),
        QString());
    QCOMPARE(TestUtils::firstDifference(rgb(QImage(published)), framed), QString());

    option(fx, "overlayNone")->trigger();
    QVERIFY(d.composition().overlay().isNull());
    QCOMPARE(fx.composite(), plain);
    fx.button("Run")->click();
    QCOMPARE(TestUtils::firstDifference(rgb(QImage(published)), plain), QString());
}

// Whatever was tried and put back, and whatever modifier a press or a wheel carries, the photo's
// own size without an overlay keys and saves byte for byte as the window always has.
void TestCanvas::defaultsAreAsBefore_data()
{
    QTest::addColumn<QString>("tried");
    QTest::newRow("untouched") << "";
    QTest::newRow("a canvas, placed, and back") << "canvas";
    QTest::newRow("an overlay and none") << "overlay";
    QTest::newRow("Ctrl press and Ctrl wheel") << "ctrl";
}

void TestCanvas::defaultsAreAsBefore()
{
    QFETCH(QString, tried);

    WindowFixture fx;
    Dialog &d = fx.open();
    if (tried == QLatin1String("canvas")) {
        option(fx, "canvas10x8")->trigger();
        ctrlDrag(fx, fx.view()->viewport()->rect().center(), QPoint(30, 30));
        option(fx, "canvasPhoto")->trigger();
    } else if (tried == QLatin1String("overlay")) {
        fx.nextPick = { fx.box.write(QStringLiteral("frame.png"), frame()) };
        option(fx, "overlayChoose")->trigger();
        option(fx, "overlayNone")->trigger();
    }
    const Qt::KeyboardModifiers modifiers
        = tried == QLatin1String("ctrl") ? Qt::ControlModifier : Qt::NoModifier;
    wheel(fx, 2, modifiers);
    QTest::mousePress(fx.view()->viewport(), Qt::LeftButton, modifiers, fx.viewPointOver(kBackdrop));
    QTest::mouseRelease(fx.view()->viewport(), Qt::LeftButton, modifiers, fx.viewPointOver(kBackdrop));
    QVERIFY(d.composition().press());
    QVERIFY(!d.composition().onCanvas());

    QImage reference = Photo::load(fx.appDir + QStringLiteral("/1green.JPG")).image;
    ReferenceKey::referenceMaskOut(reference,
        Fit::stretchBackground(Photo::load(fx.appDir + QStringLiteral("/Bkg/a.png")).image, reference.size()),
        reference.pixel(kBackdrop));
    QCOMPARE(fx.composite(), rgb(reference));
    fx.button("Run")->click();
    const QString expected = fx.box.path(QStringLiteral("expected.jpg"));
    QCOMPARE(Publish::save(rgb(reference), expected), QString());
    QVERIFY(
        TestUtils::fileBytes(fx.outputDir + QStringLiteral("/1green.JPG")) == TestUtils::fileBytes(expected));
}

QTEST_MAIN(TestCanvas)
#include "test_canvas.moc"
