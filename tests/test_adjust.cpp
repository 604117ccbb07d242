// SPDX-License-Identifier: GPL-3.0-or-later
// The window's key: Options > Key chooses the exact rule or the soft keyer, the Adjust key panel
// tunes the soft one (the preview at once, the whole photo once the sliders rest, Save always the
// whole photo as the sliders stand), shows the matte, and saves the subject alone.
#include "adjustpanel.h"
#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/files/messages.h"
#include "core/key/cutout.h"
#include "core/key/softkey.h"
#include "core/output/publish.h"
#include "reference_key.h"
#include "startup.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

namespace {

const QPoint kBackdrop(5, 5);

/// A studio shot as the soft keyer is for: a backdrop lit from the left and falling off to the
/// right, a subject with a smooth edge and a veil the backdrop shows through. (The rule keys the
/// dark side and the veil differently, and every slider moves some of its pixels.)
QImage studioShot(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double light = 1.0 - 0.55 * x / size.width() - 0.1 * y / size.height();
            line[x] = qRgb(int(50 * light), int(210 * light), int(70 * light));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 60, 50));
    painter.drawEllipse(
        QPointF(size.width() / 2.0, size.height() / 2.0), size.height() / 4.0, size.height() / 4.0);
    painter.setBrush(QColor(235, 235, 240, 110));
    painter.drawRect(QRectF(20, size.height() - 70, 90, 50));
    return image;
}

/// The window's fixture with the studio shot as its first foreground.
struct StudioFixture : WindowFixture {
    StudioFixture()
    {
        green = studioShot(QSize(320, 240));
        box.write(QStringLiteral("app/1green.JPG"), green);
    }
};

QAction *option(const WindowFixture &fx, const char *name)
{
    return fx.dialog->findChild<QAction *>(QLatin1String(name));
}

AdjustPanel *openPanel(const WindowFixture &fx)
{
    option(fx, "adjustKey")->trigger();
    return fx.dialog->findChild<AdjustPanel *>(QStringLiteral("adjustPanel"));
}

QSlider *slider(const AdjustPanel *panel, const char *name)
{
    return panel->findChild<QSlider *>(QLatin1String(name));
}

QString confPath(const WindowFixture &fx)
{
    return fx.box.path(QStringLiteral("config/vellumo/vellumo.conf"));
}

/// The photo and the background stretched to it, as the window reads them, and the key colour a
/// press over kBackdrop takes.
struct Scene {
    QImage photo, background;
    QRgb key;
    explicit Scene(const WindowFixture &fx)
        : photo(Photo::load(fx.appDir + QStringLiteral("/1green.JPG")).image)
        , background(Fit::stretchBackground(
              Photo::load(fx.appDir + QStringLiteral("/Bkg/a.png")).image, photo.size()))
        , key(photo.pixel(kBackdrop))
    {
    }
    QImage soft(const Soft::Settings &settings) const
    {
        QImage out;
        Soft::key(photo, background, key, out, settings);
        return out.convertToFormat(QImage::Format_RGB32);
    }
    /// A slider step's picture: the soft keyer on the photo and background at the preview's size.
    QImage softPreview(const Soft::Settings &settings) const
    {
        QImage out;
        Soft::key(Fit::previewImage(photo, MyGlobal::PrevSize),
            Fit::previewImage(background, MyGlobal::PrevSize), key, out, settings);
        return out.convertToFormat(QImage::Format_RGB32);
    }
    QImage rule() const
    {
        QImage out = photo;
        ReferenceKey::referenceMaskOut(out, background, key);
        return out.convertToFormat(QImage::Format_RGB32);
    }
};

QImage shown(const WindowFixture &fx)
{
    return fx.shownItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage asShown(const QImage &picture)
{
    return Fit::previewImage(picture, MyGlobal::PrevSize).convertToFormat(QImage::Format_RGB32);
}

/// The file Save Image writes for `picture`, made by the checked save itself.
QByteArray savedBytes(const WindowFixture &fx, const QImage &picture)
{
    const QString path = fx.box.path(QStringLiteral("expected.jpg"));
    if (!Publish::save(picture, path).isEmpty())
        return QByteArray();
    return TestUtils::fileBytes(path);
}

} // namespace

class TestAdjust : public QObject
{
    Q_OBJECT

private slots:
    void defaultsLeaveTheWindowAsItWas();
    void softKeysThePressAlreadyMade();
    void sliderKeysThePreviewThenTheWholePhoto();
    void saveWaitsForTheSlidersToRest();
    void keyChoicesPersist();
    void matteShownAndTakenBack_data();
    void matteShownAndTakenBack();
    void saveCutoutWritesTheSubject_data();
    void saveCutoutWritesTheSubject();
    void saveCutoutRefuses_data();
    void saveCutoutRefuses();
    void saveCutoutOfTwoPhotosOfOneStem();
    void pressThatKeysNothingSaysSo_data();
    void pressThatKeysNothingSaysSo();
    void shiftPressAddsAKeyPoint_data();
    void shiftPressAddsAKeyPoint();
    void cleanPlateChosenAndRefused();
    void panelControlsAreNamed();
    void numberFieldsAndDefaults();
    void panelNeverClipsItsText_data();
    void panelNeverClipsItsText();
};

void TestAdjust::defaultsLeaveTheWindowAsItWas()
{
    StudioFixture fx;
    Dialog &d = fx.open();
    QVERIFY(option(fx, "keyExact")->isChecked());
    QVERIFY(!option(fx, "keySoft")->isChecked());
    QCOMPARE(d.composition().settings().keyer.kind, Keyer::Kind::Rule);
    QVERIFY(d.composition().settings().keyer.soft == Soft::Settings());

    // The panel opened and left alone changes nothing: the rule's composite, published bit for
    // bit as before.
    AdjustPanel *panel = openPanel(fx);
    QVERIFY(panel && panel->isVisible());
    QVERIFY(panel->settings() == Soft::Settings());
    QVERIFY(!slider(panel, "tolerance")->isEnabled()); // they tune the soft keyer only
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    QCOMPARE(fx.composite(), scene.rule());
    fx.button("Run")->click();
    QVERIFY(
        TestUtils::fileBytes(fx.outputDir + QStringLiteral("/1green.JPG")) == savedBytes(fx, scene.rule()));

    // The settings file: choosing the exact key, or coming back to it and to the sliders'
    // defaults, writes what choosing another option at its default writes, byte for byte.
    option(fx, "edgesHard")->trigger();
    const QByteArray asBefore = TestUtils::fileBytes(confPath(fx));
    QVERIFY(!asBefore.isEmpty());
    // Nothing of the key's in it, as in the file written before there was a choice of key.
    QVERIFY2(!asBefore.contains("keyer") && !asBefore.contains("soft"), asBefore.constData());
    option(fx, "keySoft")->trigger();
    QVERIFY(TestUtils::fileBytes(confPath(fx)).contains("keyer=soft"));
    slider(panel, "despill")->setValue(80);
    QTRY_VERIFY(TestUtils::fileBytes(confPath(fx)).contains("softDespill=80"));
    slider(panel, "despill")->setValue(Soft::Settings().despill);
    QTRY_VERIFY(!TestUtils::fileBytes(confPath(fx)).contains("softDespill"));
    option(fx, "keyExact")->trigger();
    QCOMPARE(TestUtils::fileBytes(confPath(fx)), asBefore);
    QCOMPARE(fx.composite(), scene.rule());
}

void TestAdjust::softKeysThePressAlreadyMade()
{
    StudioFixture fx;
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    QCOMPARE(fx.composite(), scene.rule());

    option(fx, "keySoft")->trigger();
    QCOMPARE(d.composition().settings().keyer.kind, Keyer::Kind::Soft);
    QCOMPARE(fx.composite(), scene.soft(Soft::Settings()));
    QVERIFY(scene.soft(Soft::Settings()) != scene.rule());
    QCOMPARE(shown(fx), asShown(scene.soft(Soft::Settings())));

    option(fx, "keyExact")->trigger();
    QCOMPARE(fx.composite(), scene.rule());
}

void TestAdjust::sliderKeysThePreviewThenTheWholePhoto()
{
    StudioFixture fx;
    Dialog &d = fx.open();
    option(fx, "keySoft")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    AdjustPanel *panel = openPanel(fx);
    QVERIFY(slider(panel, "softness")->isEnabled());
    const QImage before = fx.composite();
    QCOMPARE(before, scene.soft(Soft::Settings()));

    Soft::Settings moved;
    moved.softness = 5;
    moved.tolerance = 90;
    QVERIFY(scene.soft(moved) != before);
    slider(panel, "softness")->setValue(moved.softness);
    slider(panel, "tolerance")->setValue(moved.tolerance);
    // At once, before the event loop runs again: the preview from the small copy, while the
    // whole photo waits for the sliders to rest.
    QCOMPARE(shown(fx), scene.softPreview(moved));
    QCOMPARE(fx.composite(), before);
    QTRY_COMPARE(fx.composite(), scene.soft(moved));
    QCOMPARE(shown(fx), asShown(scene.soft(moved)));
    QVERIFY(d.composition().settings().keyer.soft == moved);

    fx.button("Run")->click();
    QCOMPARE(d.message(), QString());
    QVERIFY(TestUtils::fileBytes(fx.outputDir + QStringLiteral("/1green.JPG"))
        == savedBytes(fx, scene.soft(moved)));
}

void TestAdjust::saveWaitsForTheSlidersToRest()
{
    StudioFixture fx;
    fx.open();
    option(fx, "keySoft")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    AdjustPanel *panel = openPanel(fx);
    Soft::Settings moved;
    moved.despill = 0;
    moved.tolerance = 10;
    slider(panel, "despill")->setValue(moved.despill);
    slider(panel, "tolerance")->setValue(moved.tolerance);
    // Saved before the rest: the whole photo keyed as the sliders stand.
    fx.button("Run")->click();
    QVERIFY(scene.soft(moved) != scene.soft(Soft::Settings()));
    QVERIFY(TestUtils::fileBytes(fx.outputDir + QStringLiteral("/1green.JPG"))
        == savedBytes(fx, scene.soft(moved)));
}

void TestAdjust::keyChoicesPersist()
{
    StudioFixture fx;
    fx.open();
    option(fx, "keySoft")->trigger();
    AdjustPanel *panel = openPanel(fx);
    slider(panel, "tolerance")->setValue(70);
    slider(panel, "despill")->setValue(20);
    QTRY_VERIFY(TestUtils::fileBytes(confPath(fx)).contains("softDespill=20"));
    fx.dialog.reset();

    Dialog &d = fx.open();
    QVERIFY(option(fx, "keySoft")->isChecked());
    Soft::Settings kept;
    kept.tolerance = 70;
    kept.despill = 20;
    QVERIFY(d.composition().settings().keyer.soft == kept);
    QVERIFY(openPanel(fx)->settings() == kept);
    fx.press(fx.viewPointOver(kBackdrop));
    QCOMPARE(fx.composite(), Scene(fx).soft(kept));
}

void TestAdjust::matteShownAndTakenBack_data()
{
    QTest::addColumn<bool>("soft");
    QTest::newRow("exact key") << false;
    QTest::newRow("soft key") << true;
}

void TestAdjust::matteShownAndTakenBack()
{
    QFETCH(bool, soft);
    StudioFixture fx;
    fx.open();
    if (soft)
        option(fx, "keySoft")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    const QImage composite = fx.composite();
    const QImage preview = shown(fx);
    AdjustPanel *panel = openPanel(fx);

    // As masks and alpha are drawn: white where the subject stays, black where the background
    // shows through, which is the alpha of the cutout Save Cutout writes.
    const auto alphaOf = [](const QImage &cutout) {
        QImage grey(cutout.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                grey.scanLine(y)[x] = uchar(qAlpha(cutout.pixel(x, y)));
        return grey;
    };
    const auto cutoutBy = [&scene, soft](const QImage &photo, const Soft::Settings &settings) {
        return soft ? Soft::cutout(photo, scene.key, settings)
                    : Cutout::rule(photo, scene.key, Edges::Settings());
    };
    const QImage matte = alphaOf(cutoutBy(scene.photo, Soft::Settings()));
    QCOMPARE(matte.pixelColor(kBackdrop), QColor(Qt::black));
    QCOMPARE(matte.pixelColor(scene.photo.rect().center()), QColor(Qt::white));
    if (!soft) {
        // The rule's matte is its own test: black exactly where it replaces a pixel.
        for (const QPoint at : { kBackdrop, scene.photo.rect().center(), QPoint(60, 200), QPoint(300, 20) })
            QCOMPARE(matte.pixelColor(at) == QColor(Qt::black),
                ReferenceKey::isBackdrop(scene.key, scene.photo.pixel(at)));
    }
    const auto margin = [&fx] {
        // Above the picture, which is wider than high and centred in the view.
        return fx.view()->viewport()->grab().toImage().pixelColor(fx.view()->viewport()->width() / 2, 2);
    };
    const QColor plainMargin = margin();
    QVERIFY(qGray(plainMargin.rgb()) > 200);
    auto *check = panel->findChild<QCheckBox *>(QStringLiteral("showMatte"));
    check->setChecked(true);
    QCOMPARE(shown(fx), asShown(matte));
    QCOMPARE(fx.composite(), composite); // Save still writes the composite
    // Dark grey margins, so the matte's white edge stands out; never the matte's black either.
    QVERIFY2(qGray(margin().rgb()) > 30 && qGray(margin().rgb()) < 100, qPrintable(margin().name()));

    // A new press keeps the matte on show.
    fx.press(fx.viewPointOver(kBackdrop));
    QCOMPARE(shown(fx), asShown(matte));

    if (soft) {
        // A slider step shows the small copy's matte, the rest the whole photo's.
        Soft::Settings moved;
        moved.tolerance = 20;
        slider(panel, "tolerance")->setValue(moved.tolerance);
        QCOMPARE(shown(fx),
            alphaOf(cutoutBy(Fit::previewImage(scene.photo, MyGlobal::PrevSize), moved))
                .convertToFormat(QImage::Format_RGB32));
        QTRY_COMPARE(fx.composite(), scene.soft(moved));
        QCOMPARE(shown(fx), asShown(alphaOf(cutoutBy(scene.photo, moved))));
        check->setChecked(false);
        QCOMPARE(shown(fx), asShown(scene.soft(moved)));
    } else {
        check->setChecked(false);
        QCOMPARE(shown(fx), preview);
    }
    QCOMPARE(margin(), plainMargin);
}

void TestAdjust::saveCutoutWritesTheSubject_data()
{
    QTest::addColumn<bool>("soft");
    QTest::newRow("exact key") << false;
    QTest::newRow("soft key") << true;
}

void TestAdjust::saveCutoutWritesTheSubject()
{
    QFETCH(bool, soft);
    StudioFixture fx;
    Dialog &d = fx.open();
    if (soft)
        option(fx, "keySoft")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    const QImage composite = fx.composite();
    openPanel(fx)->findChild<QPushButton *>(QStringLiteral("saveCutout"))->click();

    const QString target = fx.outputDir + QStringLiteral("/1green-cutout.png");
    QCOMPARE(d.message(), QString());
    QCOMPARE(d.statusLine(), QStringLiteral("Saved 1green-cutout.png in ") + fx.outputDir);
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
    const Photo::Loaded written = Photo::load(target);
    QVERIFY(written.ok());
    const QImage cutout = (soft ? Soft::cutout(scene.photo, scene.key, Soft::Settings())
                                : Cutout::rule(scene.photo, scene.key, Edges::Settings()))
                              .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(written.image.convertToFormat(QImage::Format_ARGB32), cutout);
    QCOMPARE(qAlpha(cutout.pixel(kBackdrop)), 0);
    QCOMPARE(qAlpha(cutout.pixel(cutout.rect().center())), 255);
    // The composite on show and for Save stays as it was.
    QCOMPARE(fx.composite(), composite);
    fx.button("Run")->click();
    QVERIFY(TestUtils::fileBytes(fx.outputDir + QStringLiteral("/1green.JPG")) == savedBytes(fx, composite));
}

// IMG_1.JPG and IMG_1.PNG (a pair of one stem) both cut out: the second goes beside the first as
// IMG_1-2-cutout.png, saying why, and never replaces it; each saved again replaces its own.
void TestAdjust::saveCutoutOfTwoPhotosOfOneStem()
{
    StudioFixture fx;
    Dialog &d = fx.open();
    const QImage second = studioShot(QSize(320, 240)).mirrored(true, false);
    const QString jpeg = fx.box.write(QStringLiteral("card/IMG_1.JPG"), fx.green);
    const QString png = fx.box.write(QStringLiteral("card/IMG_1.PNG"), second);
    fx.nextPick = { jpeg, png };
    fx.button("AddForegGround")->click();
    QPushButton *save = nullptr;
    const auto cutOut = [&](const QString &photo) {
        const QList<QListWidgetItem *> items = fx.foregrounds()->findItems(photo, Qt::MatchExactly);
        fx.clickRow(fx.foregrounds(), fx.foregrounds()->row(items.first()));
        fx.press(fx.viewPointOver(kBackdrop));
        if (!save)
            save = openPanel(fx)->findChild<QPushButton *>(QStringLiteral("saveCutout"));
        save->click();
    };
    const QString first = fx.outputDir + QStringLiteral("/IMG_1-cutout.png");
    const QString beside = fx.outputDir + QStringLiteral("/IMG_1-2-cutout.png");
    cutOut(jpeg);
    QCOMPARE(d.statusLine(), QStringLiteral("Saved IMG_1-cutout.png in ") + fx.outputDir);
    const QByteArray ofJpeg = TestUtils::fileBytes(first);
    cutOut(png);
    QCOMPARE(d.statusLine(),
        QStringLiteral("Saved IMG_1-2-cutout.png in %1 (IMG_1-cutout.png is the cutout of another photo)")
            .arg(fx.outputDir));
    QVERIFY(TestUtils::fileBytes(first) == ofJpeg);
    QCOMPARE(Photo::load(beside).image.pixel(310, 120), Photo::load(png).image.pixel(310, 120));
    QVERIFY(Photo::load(beside).image != Photo::load(first).image);
    // Each again: its own file, and no third.
    cutOut(jpeg);
    QCOMPARE(d.statusLine(), QStringLiteral("Saved IMG_1-cutout.png in ") + fx.outputDir);
    cutOut(png);
    QCOMPARE(d.statusLine(),
        QStringLiteral("Saved IMG_1-2-cutout.png in %1 (IMG_1-cutout.png is the cutout of another photo)")
            .arg(fx.outputDir));
    QCOMPARE(QDir(fx.outputDir).entryList(QStringList { QStringLiteral("IMG_1*") }, QDir::Files),
        QStringList({ "IMG_1-2-cutout.png", "IMG_1-cutout.png" }));
}

// A cutout is refused, with Save Image's message and every file as it was: before any press, when
// its name is a photo in the lists (shot-cutout.png added beside shot.png in the output folder),
// when the output folder is not there, and when the photo went from its folder after the press.
void TestAdjust::saveCutoutRefuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("no press yet") << "no press";
    QTest::newRow("over an input photo") << "input";
    QTest::newRow("no output folder") << "no folder";
    QTest::newRow("photo gone") << "photo gone";
}

void TestAdjust::saveCutoutRefuses()
{
    QFETCH(QString, fault);
    StudioFixture fx;
    Dialog &d = fx.open();
    const QString photo = fx.box.write(QStringLiteral("Documents/Vellumo/shot.png"), fx.green);
    const QString input = fx.box.write(
        QStringLiteral("Documents/Vellumo/shot-cutout.png"), TestUtils::quarters(QSize(50, 40)));
    const QByteArray inputBytes = TestUtils::fileBytes(input);
    fx.nextPick = { input, photo };
    fx.button("AddForegGround")->click();
    QCOMPARE(d.composition().foregroundPath(), photo);
    if (fault != QLatin1String("no press"))
        fx.press(fx.viewPointOver(kBackdrop));
    QString reason;
    if (fault == QLatin1String("no press")) {
        reason = QStringLiteral("press on the backdrop first");
    } else if (fault == QLatin1String("no folder")) {
        MyGlobal::outputDir = fx.box.path(QStringLiteral("Removed/Vellumo"));
        reason = Startup::outputDirProblem(MyGlobal::outputDir);
    } else if (fault == QLatin1String("photo gone")) {
        QVERIFY(QFile::rename(photo, fx.box.path(QStringLiteral("shot.png"))));
    }
    const QStringList before = QDir(fx.outputDir).entryList(QDir::Files);

    openPanel(fx)->findChild<QPushButton *>(QStringLiteral("saveCutout"))->click();
    QVERIFY2(d.message().startsWith(Messages::cannotWrite(Messages::Voice::Window, input, QString())),
        qPrintable(d.message()));
    if (fault == QLatin1String("photo gone"))
        reason = d.composition().foregroundError();
    QVERIFY2(!reason.isEmpty() || fault == QLatin1String("input"), qPrintable(fault));
    QVERIFY2(d.message().contains(reason), qPrintable(d.message()));
    QVERIFY2(!d.message().contains(QLatin1String("memory")), qPrintable(d.message()));
    QVERIFY(TestUtils::fileBytes(input) == inputBytes);
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), before);
    QVERIFY(!QFileInfo::exists(fx.box.path(QStringLiteral("Removed"))));
    QVERIFY(fx.opened.isEmpty());
}

void TestAdjust::pressThatKeysNothingSaysSo_data()
{
    QTest::addColumn<bool>("soft");
    QTest::addColumn<QString>("canvas"); // an Options action, or empty for the photo's size
    QTest::addColumn<bool>("onSubject");
    QTest::newRow("soft key, on the subject") << true << "" << true;
    QTest::newRow("exact key, on the subject") << false << "" << true;
    QTest::newRow("soft key, on the subject, on a print") << true << "canvas6x4" << true;
    QTest::newRow("soft key, on the backdrop") << true << "" << false;
    QTest::newRow("exact key, on the backdrop, on a print") << false << "canvas6x4" << false;
}

// A press that keys nothing says so under the preview; one that keys leaves the line as it was.
void TestAdjust::pressThatKeysNothingSaysSo()
{
    QFETCH(bool, soft);
    QFETCH(QString, canvas);
    QFETCH(bool, onSubject);
    StudioFixture fx;
    Dialog &d = fx.open();
    if (soft)
        option(fx, "keySoft")->trigger();
    if (!canvas.isEmpty())
        option(fx, qPrintable(canvas))->trigger();
    const QString before = d.statusLine();
    const Scene scene(fx);
    const QPoint at = onSubject ? scene.photo.rect().center() : QPoint(5, 120); // within a print too
    // On a print the photo covers it, its proportions kept: the point over the pixel is found on
    // the picture shown.
    const QRectF shown = fx.shownItem()->sceneBoundingRect();
    const QSize canvasSize = canvas.isEmpty() ? scene.photo.size() : d.composition().settings().canvas.size;
    const QRectF footprint = Compose::footprint(scene.photo.size(), canvasSize, Compose::Placement());
    const QPointF onCanvas(footprint.left() + (at.x() + 0.5) * footprint.width() / scene.photo.width(),
        footprint.top() + (at.y() + 0.5) * footprint.height() / scene.photo.height());
    fx.press(fx.view()->mapFromScene(QPointF(shown.left() + onCanvas.x() * shown.width() / canvasSize.width(),
        shown.top() + onCanvas.y() * shown.height() / canvasSize.height())));
    QVERIFY(MyGlobal::xyClicked);
    QCOMPARE(d.composition().key(), std::optional<QRgb>(scene.photo.pixel(at)));
    QCOMPARE(d.statusLine(),
        onSubject ? QStringLiteral("Nothing was keyed at that point: it is not backdrop") : before);
}

void TestAdjust::shiftPressAddsAKeyPoint_data()
{
    QTest::addColumn<bool>("soft");
    QTest::newRow("exact key") << false;
    QTest::newRow("soft key") << true;
}

// A press with Shift adds a key point: the photo is keyed on every point's colour (and, soft, with
// each point's pixel as backdrop), the line under the preview counts them, nothing of the
// subject goes; a press alone starts again from its one point.
void TestAdjust::shiftPressAddsAKeyPoint()
{
    QFETCH(bool, soft);
    StudioFixture fx;
    // A dark patch of backdrop in the top right, far from the bright key's colour, closed off by
    // a red frame of the subject's.
    QPainter painter(&fx.green);
    painter.fillRect(QRect(240, 0, 80, 70), QColor(200, 60, 50));
    painter.fillRect(QRect(250, 8, 62, 54), QColor(18, 66, 26));
    painter.end();
    fx.box.write(QStringLiteral("app/1green.JPG"), fx.green);
    Dialog &d = fx.open();
    if (soft)
        option(fx, "keySoft")->trigger();
    const Scene scene(fx);
    const QPoint patch(290, 30);
    auto expected = [&](const std::vector<QPoint> &points) {
        Keying::Backdrop backdrop;
        for (const QPoint &p : points) {
            backdrop.keys.push_back(scene.photo.pixel(p));
            backdrop.seeds.push_back(p);
        }
        QImage out;
        if (soft)
            Soft::key(scene.photo, scene.background, backdrop, out, Soft::Settings());
        else
            Keying::keyImage(scene.photo, scene.background, backdrop.keys, out);
        return out.convertToFormat(QImage::Format_RGB32);
    };
    auto shiftPress = [&](QPoint pixel) {
        const QPoint at = fx.viewPointOver(pixel);
        QTest::mousePress(fx.view()->viewport(), Qt::LeftButton, Qt::ShiftModifier, at);
        QTest::mouseRelease(fx.view()->viewport(), Qt::LeftButton, Qt::ShiftModifier, at);
    };

    fx.press(fx.viewPointOver(kBackdrop));
    const QImage one = fx.composite();
    QCOMPARE(one, expected({ kBackdrop }));
    shiftPress(patch);
    const QImage two = fx.composite();
    QCOMPARE(two, expected({ kBackdrop, patch }));
    QCOMPARE(d.statusLine(), QStringLiteral("2 key points: Shift+click adds one, a click starts again"));
    // The patch went, none of the subject (the disc in the middle).
    int patchBefore = 0, patchAfter = 0;
    for (int y = 8; y < 62; ++y)
        for (int x = 250; x < 312; ++x) {
            patchBefore += one.pixel(x, y) != scene.photo.pixel(x, y);
            patchAfter += two.pixel(x, y) != scene.photo.pixel(x, y);
        }
    // (The soft key takes the patch for backdrop in shadow from the first point already.)
    QVERIFY2(
        (soft || patchBefore < 62 * 54 / 10) && patchAfter >= patchBefore && patchAfter > 62 * 54 * 9 / 10,
        qPrintable(QStringLiteral("%1 then %2").arg(patchBefore).arg(patchAfter)));
    const QPoint centre = scene.photo.rect().center();
    for (int dy = -40; dy <= 40; dy += 8)
        for (int dx = -40; dx <= 40; dx += 8)
            QCOMPARE(two.pixel(centre + QPoint(dx, dy)), one.pixel(centre + QPoint(dx, dy)));

    // A third point on the subject adds its colour: the rule then takes the subject too, as it
    // would from a press there alone, and the count says three.
    shiftPress(QPoint(40, 200));
    QCOMPARE(fx.composite(), expected({ kBackdrop, patch, QPoint(40, 200) }));
    QCOMPARE(d.statusLine(), QStringLiteral("3 key points: Shift+click adds one, a click starts again"));

    // A press alone: one point again.
    fx.press(fx.viewPointOver(kBackdrop + QPoint(1, 0)));
    QCOMPARE(fx.composite(), expected({ kBackdrop + QPoint(1, 0) }));
}

// Options > Key > Clean plate…: the soft key keys against the plate chosen; one of another size
// than the photo leaves the photo unkeyed with the reason; No clean plate goes back.
void TestAdjust::cleanPlateChosenAndRefused()
{
    StudioFixture fx;
    Dialog &d = fx.open();
    option(fx, "keySoft")->trigger();
    const Scene scene(fx);
    QVERIFY(!option(fx, "plateNone")->isEnabled());
    fx.press(fx.viewPointOver(kBackdrop));
    QCOMPARE(fx.composite(), scene.soft(Soft::Settings()));

    // The studio shot's backdrop with no subject.
    QImage plate = studioShot(QSize(320, 240));
    for (int y = 0; y < plate.height(); ++y)
        for (int x = 0; x < plate.width(); ++x) {
            const double light = 1.0 - 0.55 * x / plate.width() - 0.1 * y / plate.height();
            plate.setPixel(x, y, qRgb(int(50 * light), int(210 * light), int(70 * light)));
        }
    fx.nextPick = { fx.box.write(QStringLiteral("plate.png"), plate) };
    option(fx, "plateChoose")->trigger();
    QVERIFY(option(fx, "plateNone")->isEnabled());
    Keying::Backdrop backdrop(scene.key);
    backdrop.seeds = { kBackdrop };
    backdrop.cleanPlate = plate;
    QImage withPlate;
    QVERIFY(Soft::key(scene.photo, scene.background, backdrop, withPlate, Soft::Settings()));
    QCOMPARE(fx.composite(), withPlate.convertToFormat(QImage::Format_RGB32));
    QVERIFY(withPlate.convertToFormat(QImage::Format_RGB32) != scene.soft(Soft::Settings()));

    // A plate of another size: the photo shows as it is, and the message says why.
    fx.nextPick = { fx.box.write(QStringLiteral("small.png"), plate.scaled(160, 120)) };
    option(fx, "plateChoose")->trigger();
    QCOMPARE(fx.composite(), scene.photo.convertToFormat(QImage::Format_RGB32));
    QVERIFY2(d.message().contains(QStringLiteral("the clean plate is 160 × 120 and the photo 320 × 240")),
        qPrintable(d.message()));

    option(fx, "plateNone")->trigger();
    QVERIFY(!option(fx, "plateNone")->isEnabled());
    QCOMPARE(fx.composite(), scene.soft(Soft::Settings()));
}

// A screen reader names each control by what it sets, and says what it does.
void TestAdjust::panelControlsAreNamed()
{
    StudioFixture fx;
    fx.open();
    AdjustPanel *panel = openPanel(fx);
    const struct {
        const char *slider, *value, *name;
    } rows[] = { { "tolerance", "toleranceValue", "Tolerance" }, { "softness", "softnessValue", "Softness" },
        { "despill", "despillValue", "Despill" } };
    for (const auto &row : rows) {
        QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(::slider(panel, row.slider));
        QVERIFY(slider);
        QCOMPARE(slider->text(QAccessible::Name), QLatin1String(row.name));
        QVERIFY(!slider->text(QAccessible::Description).isEmpty());
        QAccessibleInterface *value
            = QAccessible::queryAccessibleInterface(panel->findChild<QSpinBox *>(QLatin1String(row.value)));
        QVERIFY(value);
        QVERIFY2(value->text(QAccessible::Name).startsWith(QLatin1String(row.name)),
            qPrintable(value->text(QAccessible::Name)));
    }
    for (const char *name : { "showMatte", "defaults", "saveCutout" }) {
        QAccessibleInterface *control
            = QAccessible::queryAccessibleInterface(panel->findChild<QWidget *>(name));
        QVERIFY(control);
        QVERIFY2(!control->text(QAccessible::Name).isEmpty(), name);
        QVERIFY2(!control->text(QAccessible::Description).isEmpty(), name);
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(panel->findChild<QWidget *>("defaults"))
                 ->text(QAccessible::Name),
        QStringLiteral("Defaults"));
}

// A value typed into a number field keys as the slider beside it would; Defaults puts all three
// back at once, and the saved choices with them.
void TestAdjust::numberFieldsAndDefaults()
{
    StudioFixture fx;
    Dialog &d = fx.open();
    option(fx, "keySoft")->trigger();
    fx.press(fx.viewPointOver(kBackdrop));
    const Scene scene(fx);
    AdjustPanel *panel = openPanel(fx);
    auto *tolerance = panel->findChild<QSpinBox *>(QStringLiteral("toleranceValue"));
    auto *despill = panel->findChild<QSpinBox *>(QStringLiteral("despillValue"));
    QCOMPARE(tolerance->value(), 50);

    tolerance->setFocus();
    tolerance->selectAll();
    QTest::keyClicks(tolerance, QStringLiteral("85"));
    despill->setValue(10);
    QCOMPARE(slider(panel, "tolerance")->value(), 85);
    QCOMPARE(slider(panel, "despill")->value(), 10);
    Soft::Settings typed;
    typed.tolerance = 85;
    typed.despill = 10;
    QTRY_COMPARE(fx.composite(), scene.soft(typed));
    QTRY_VERIFY(TestUtils::fileBytes(confPath(fx)).contains("softTolerance=85"));
    // The slider moves the number too.
    slider(panel, "despill")->setValue(30);
    QCOMPARE(despill->value(), 30);

    QSignalSpy moved(panel, &AdjustPanel::moved);
    panel->findChild<QPushButton *>(QStringLiteral("defaults"))->click();
    QCOMPARE(moved.count(), 1); // one preview for the three
    QVERIFY(panel->settings() == Soft::Settings());
    QCOMPARE(tolerance->value(), 50);
    QTRY_COMPARE(fx.composite(), scene.soft(Soft::Settings()));
    QVERIFY(d.composition().settings().keyer.soft == Soft::Settings());
    QTRY_VERIFY(!TestUtils::fileBytes(confPath(fx)).contains("softTolerance"));

    // With the exact key they stand still, Defaults too.
    option(fx, "keyExact")->trigger();
    QVERIFY(!tolerance->isEnabled());
    QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("defaults"))->isEnabled());
}

void TestAdjust::panelNeverClipsItsText_data()
{
    QTest::addColumn<bool>("soft");
    QTest::addColumn<double>("fontScale");
    QTest::newRow("exact key, 100 %") << false << 1.0;
    QTest::newRow("soft key, 100 %") << true << 1.0;
    QTest::newRow("exact key, 200 %") << false << 2.0;
    QTest::newRow("soft key, 200 %") << true << 2.0;
}

// Every text of the panel has the room it asks for (a wrapped one the height its width needs),
// and no two controls lie over each other, whichever key is chosen and however large the
// desktop's font.
void TestAdjust::panelNeverClipsItsText()
{
    QFETCH(bool, soft);
    QFETCH(double, fontScale);
    const QFont before = QApplication::font();
    QFont scaled = before;
    scaled.setPointSizeF(before.pointSizeF() * fontScale);
    QApplication::setFont(scaled);
    const auto restore = qScopeGuard([&before] { QApplication::setFont(before); });

    StudioFixture fx;
    fx.open();
    option(fx, soft ? "keySoft" : "keyExact")->trigger();
    AdjustPanel *panel = openPanel(fx);
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    // Switched while open too: the panel follows.
    option(fx, soft ? "keyExact" : "keySoft")->trigger();
    option(fx, soft ? "keySoft" : "keyExact")->trigger();
    QApplication::processEvents();
    QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("exactNote"))->isVisible(), !soft);
    QVERIFY(panel->findChild<QLabel *>(QStringLiteral("exactNote"))->font().pointSizeF()
        >= before.pointSizeF() * fontScale - 0.5);

    QList<QWidget *> shown;
    const QList<QWidget *> children = panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        if (w->isVisible())
            shown << w;
    QVERIFY(shown.size() >= 10);
    for (QWidget *w : std::as_const(shown)) {
        const QString what
            = QStringLiteral("%1 %2").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
        QVERIFY2(panel->rect().contains(w->geometry()), qPrintable(what));
        const auto *label = qobject_cast<QLabel *>(w);
        if (label && label->wordWrap()) {
            QVERIFY2(w->height() >= w->heightForWidth(w->width()), qPrintable(what));
        } else {
            QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height(),
                qPrintable(what
                    + QStringLiteral(" %1x%2 < %3x%4")
                          .arg(w->width())
                          .arg(w->height())
                          .arg(w->sizeHint().width())
                          .arg(w->sizeHint().height())));
        }
        for (QWidget *other : std::as_const(shown))
            QVERIFY2(other == w || !other->geometry().intersects(w->geometry()),
                qPrintable(what + QStringLiteral(" overlaps ") + other->objectName()));
    }
}

QTEST_MAIN(TestAdjust)
#include "test_adjust.moc"
