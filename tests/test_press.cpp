// SPDX-License-Identifier: GPL-3.0-or-later
// Keying in the window: a press on the backdrop, list clicks around it, and the rotation step.

#include "core/base/fit.h"
#include "core/key/keying.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QThread>

class TestPress : public QObject
{
    Q_OBJECT

private slots:
    void pressKeysAgainstBackground();
    void keyIsTheColourUnderThePointer();
    void pressOnMarginChangesNothing();
    void keyingIsNeverCumulative();
    void backgroundClickBeforeAndAfterPress();
    void foregroundClickForgetsPress();
    void pressAtViewCornerIsStillAPress();
    void noBackgroundSaysWhy();
    void fitAlwaysStartsFromFullBackground();
    void backgroundInAnotherColourSpace();
    void changedFileIsReadAnew();
    void rotationTurnsAndKeysAgain();
};

namespace {
/// What the window should show after a press keyed `photo` at `pixel` against `background`.
QImage expectedKeying(const QImage &photo, const QImage &background, QPoint pixel)
{
    QImage keyed;
    Keying::keyImage(photo, Fit::stretchBackground(background, photo.size()), photo.pixel(pixel), keyed, 1);
    return keyed.convertToFormat(QImage::Format_RGB32);
}
} // namespace

void TestPress::pressKeysAgainstBackground()
{
    WindowFixture fx;
    fx.open();
    const QImage bg = QImage(fx.appDir + QStringLiteral("/Bkg/a.png"));
    fx.press(fx.viewPointOver(QPoint(20, 20)));

    const QImage shown = fx.composite();
    QCOMPARE(shown.size(), QSize(320, 240));
    const QImage fitted = Fit::stretchBackground(bg.convertToFormat(QImage::Format_RGB32), QSize(320, 240));
    // The backdrop now shows the background, the red subject is untouched.
    QCOMPARE(shown.pixel(5, 5), fitted.pixel(5, 5));
    QCOMPARE(shown.pixel(300, 230), fitted.pixel(300, 230));
    QCOMPARE(shown.pixel(160, 120), fx.green.pixel(160, 120));
    QCOMPARE(shown, expectedKeying(fx.green, bg, QPoint(20, 20)));
    QVERIFY(MyGlobal::xyClicked);
    QCOMPARE(fx.shownItem()->pixmap().size(), QSize(415, 311));
}

void TestPress::keyIsTheColourUnderThePointer()
{
    // Two backdrops far apart in colour: only the one pressed on is keyed. A thin band at the
    // top is where a mapping that ignores the picture's place in the view would miss.
    WindowFixture fx;
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(qRgb(30, 200, 40));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 400; ++x)
            photo.setPixel(x, y, qRgb(10, 90, 20));
    const QString path = fx.box.write(QStringLiteral("app/band.png"), photo);
    Dialog &d = fx.open();
    fx.foregrounds()->appendPhoto(path);
    fx.clickRow(fx.foregrounds(), 2);

    fx.press(fx.viewPointOver(QPoint(200, 4)));
    const QImage shown = fx.composite();
    QVERIFY2(shown.pixel(200, 10) != photo.pixel(200, 10), "the band under the pointer is keyed");
    QCOMPARE(shown.pixel(200, 200), photo.pixel(200, 200));
    QCOMPARE(d.foreground().size(), photo.size());

    fx.press(fx.viewPointOver(QPoint(390, 290)));
    const QImage second = fx.composite();
    QCOMPARE(second.pixel(200, 10), photo.pixel(200, 10));
    QVERIFY(second.pixel(200, 200) != photo.pixel(200, 200));
}

void TestPress::pressOnMarginChangesNothing()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    const QRect picture = fx.view()->mapFromScene(fx.shownItem()->sceneBoundingRect()).boundingRect();
    // A 4:3 photo leaves empty bands above and below it in the view.
    QVERIFY(picture.top() > 5);
    fx.press(QPoint(picture.center().x(), picture.top() - 3));
    fx.press(QPoint(picture.center().x(), picture.bottom() + 4));
    QVERIFY(!MyGlobal::xyClicked);
    QCOMPARE(fx.composite(), fx.green);

    // After a real press, a margin press keeps both the keyed picture and the stored press.
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage keyed = fx.composite();
    const QPoint stored = *MyGlobal::xyClicked;
    fx.press(QPoint(picture.center().x(), picture.bottom() + 4));
    QCOMPARE(*MyGlobal::xyClicked, stored);
    QCOMPARE(fx.composite(), keyed);
    QCOMPARE(d.message(), QString());
}

void TestPress::keyingIsNeverCumulative()
{
    WindowFixture fx;
    // Left half one green, right half a quite different green: keying one leaves the other.
    QImage photo(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            photo.setPixel(x, y, x < 160 ? qRgb(40, 180, 60) : qRgb(10, 80, 15));
    fx.box.write(QStringLiteral("app/1green.JPG"), photo);
    fx.open();
    const QImage bg = QImage(fx.appDir + QStringLiteral("/Bkg/a.png"));

    fx.press(fx.viewPointOver(QPoint(40, 100)));
    fx.press(fx.viewPointOver(QPoint(280, 100)));
    const QImage shown = fx.composite();
    QCOMPARE(shown, expectedKeying(photo, bg, QPoint(280, 100)));
    QCOMPARE(shown.pixel(40, 100), photo.pixel(40, 100));
}

void TestPress::backgroundClickBeforeAndAfterPress()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    const QImage bgB = QImage(fx.appDir + QStringLiteral("/Bkg/b.png"));

    // Before any press: the new background waits for the next press.
    fx.clickRow(fx.backgrounds(), 1);
    QCOMPARE(MyGlobal::CurSelectionBk, fx.appDir + QStringLiteral("/Bkg/b.png"));
    QCOMPARE(fx.composite(), fx.green);
    QCOMPARE(d.background().size(), QSize(320, 240));

    // After a press: keyed again at once, at the stored press, against the new background.
    fx.clickRow(fx.backgrounds(), 0);
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    fx.clickRow(fx.backgrounds(), 1);
    QCOMPARE(fx.composite(), expectedKeying(fx.green, bgB, QPoint(20, 20)));
}

void TestPress::foregroundClickForgetsPress()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QVERIFY(MyGlobal::xyClicked);

    fx.clickRow(fx.foregrounds(), 1);
    QVERIFY(!MyGlobal::xyClicked);
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/blue1.JPG"));
    const QImage blue
        = QImage(fx.appDir + QStringLiteral("/blue1.JPG")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(fx.composite(), blue);
    QCOMPARE(d.background().size(), blue.size());
    QCOMPARE(fx.foregrounds()->selectedItems(), QList<QListWidgetItem *> { fx.foregrounds()->item(1) });

    // A background click now shows nothing new until the next press.
    fx.clickRow(fx.backgrounds(), 1);
    QCOMPARE(fx.composite(), blue);
}

void TestPress::pressAtViewCornerIsStillAPress()
{
    // A photo of the preview box's own shape fills it, so its first pixel sits at the corner of
    // the view; a press there is a press like any other, not "no press yet".
    WindowFixture fx;
    const QImage wide = TestUtils::backdropPhoto(QSize(830, 690));
    fx.box.write(QStringLiteral("app/1green.JPG"), wide);
    fx.open();
    const QRect picture = fx.view()->mapFromScene(fx.shownItem()->sceneBoundingRect()).boundingRect();
    const QPoint corner = picture.topLeft();
    fx.press(corner);
    QVERIFY(MyGlobal::xyClicked);
    QCOMPARE(*MyGlobal::xyClicked, corner);
    const QImage keyed = fx.composite();
    QVERIFY(keyed != wide.convertToFormat(QImage::Format_RGB32));
    // The stored press is repeated on a background click even at the corner.
    fx.clickRow(fx.backgrounds(), 1);
    QVERIFY(fx.composite() != keyed);
}

void TestPress::noBackgroundSaysWhy()
{
    WindowFixture fx(false);
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QCOMPARE(fx.composite(), fx.green);
    QVERIFY2(d.message().contains(QStringLiteral("background")), qPrintable(d.message()));

    // An unreadable background says which file.
    WindowFixture broken(false);
    broken.box.writeBytes(QStringLiteral("app/Bkg/bad.png"), "this is no picture");
    Dialog &d2 = broken.open();
    broken.press(broken.viewPointOver(QPoint(20, 20)));
    QCOMPARE(broken.composite(), broken.green);
    QVERIFY2(d2.message().contains(QStringLiteral("bad.png")), qPrintable(d2.message()));
    // The next press still works once a good background is chosen.
    const QString good = broken.box.write(QStringLiteral("good.png"), TestUtils::quarters(QSize(30, 30)));
    broken.nextPick = { good };
    broken.button("AddBackground")->click();
    broken.press(broken.viewPointOver(QPoint(20, 20)));
    QCOMPARE(d2.message(), QString());
    QVERIFY(broken.composite() != broken.green);
}

void TestPress::fitAlwaysStartsFromFullBackground()
{
    WindowFixture fx;
    const QImage tiny = TestUtils::backdropPhoto(QSize(8, 6));
    const QString tinyPath = fx.box.write(QStringLiteral("app/tiny.png"), tiny);
    const QImage large = TestUtils::backdropPhoto(QSize(640, 480));
    const QString largePath = fx.box.write(QStringLiteral("app/large.png"), large);
    Dialog &d = fx.open();
    fx.foregrounds()->appendPhoto(tinyPath);
    fx.foregrounds()->appendPhoto(largePath);

    fx.clickRow(fx.foregrounds(), 2);
    QCOMPARE(d.background().size(), QSize(8, 6));
    fx.clickRow(fx.foregrounds(), 3);
    const QImage full
        = QImage(fx.appDir + QStringLiteral("/Bkg/a.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(d.background(), Fit::stretchBackground(full, QSize(640, 480)));
}

void TestPress::backgroundInAnotherColourSpace()
{
    // A Display P3 background behind an untagged foreground, which counts as sRGB; a P3 red of
    // (200, 30, 30) is (218, 0, 6) there. Then the same behind an sRGB-tagged foreground.
    WindowFixture fx(false);
    fx.box.write(QStringLiteral("app/Bkg/p3.png"), TestUtils::taggedFill(QSize(64, 48), qRgb(200, 30, 30)));
    QImage tagged = fx.green;
    tagged.setColorSpace(QColorSpace::SRgb);
    const QString taggedPath = fx.box.write(QStringLiteral("app/tagged.png"), tagged);
    Dialog &d = fx.open();
    QCOMPARE(d.background().size(), fx.green.size());

    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QImage shown = fx.composite();
    QVERIFY2(TestUtils::near(shown.pixel(5, 5), QColor(218, 0, 6)),
        qPrintable(QString::number(shown.pixel(5, 5), 16)));
    QCOMPARE(shown.pixel(160, 120), fx.green.pixel(160, 120));

    fx.foregrounds()->appendPhoto(taggedPath);
    fx.clickRow(fx.foregrounds(), 2);
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    shown = fx.composite();
    QVERIFY2(TestUtils::near(shown.pixel(300, 200), QColor(218, 0, 6)),
        qPrintable(QString::number(shown.pixel(300, 200), 16)));
    QCOMPARE(shown.pixel(160, 120), fx.green.pixel(160, 120));

    // Published as shown.
    fx.button("Run")->click();
    const QImage written
        = QImage(fx.outputDir + QStringLiteral("/tagged.png")).convertToFormat(QImage::Format_RGB32);
    QVERIFY(TestUtils::near(written.pixel(5, 5), QColor(218, 0, 6)));
}

void TestPress::changedFileIsReadAnew()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    const QImage other = TestUtils::backdropPhoto(QSize(320, 240), QColor(20, 160, 90)).mirrored(true, false);
    // A different modification time as well as different content.
    QThread::msleep(20);
    fx.box.write(QStringLiteral("app/1green.JPG"), other);
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage bg = QImage(fx.appDir + QStringLiteral("/Bkg/a.png"));
    QCOMPARE(fx.composite(), expectedKeying(other.convertToFormat(QImage::Format_RGB32), bg, QPoint(20, 20)));

    // Deleted since: the press says so instead of keying a stale copy.
    QFile::remove(fx.appDir + QStringLiteral("/1green.JPG"));
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QVERIFY(d.foreground().isNull());
    QVERIFY2(d.message().contains(QStringLiteral("1green.JPG")), qPrintable(d.message()));
}

void TestPress::rotationTurnsAndKeysAgain()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    auto *rotation = d.findChild<QComboBox *>(QStringLiteral("Rotation"));
    QCOMPARE(rotation->count(), 1);
    QCOMPARE(d.foreground().size(), QSize(320, 240));

    // Without a press: turned and shown unkeyed, background stretched to the turned size.
    rotation->addItem(QStringLiteral("90"));
    rotation->setCurrentIndex(1);
    QCOMPARE(d.foreground().size(), QSize(240, 320));
    QCOMPARE(d.background().size(), QSize(240, 320));
    QCOMPARE(fx.composite(), fx.green.transformed(QTransform().rotate(90)));

    // With a press stored: keyed again without a new press.
    fx.press(fx.viewPointOver(QPoint(10, 10)));
    const QImage keyed = fx.composite();
    rotation->addItem(QStringLiteral("-90"));
    rotation->setCurrentIndex(2);
    QCOMPARE(d.foreground().size(), QSize(240, 320));
    QVERIFY(fx.composite() != keyed);
    QVERIFY(fx.composite() != fx.green.transformed(QTransform().rotate(-90)));

    rotation->addItem(QStringLiteral("not a number"));
    rotation->setCurrentIndex(3);
    QCOMPARE(d.foreground().size(), QSize(320, 240));
}

QTEST_MAIN(TestPress)
#include "test_press.moc"
