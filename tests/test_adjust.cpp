// SPDX-License-Identifier: GPL-3.0-or-later
// The window's key: Options > Key chooses the exact rule or the soft keyer, the Adjust key panel
// tunes the soft one (the preview at once, the whole photo once the sliders rest, Save always the
// whole photo as the sliders stand), shows the matte, and saves the subject alone.
#include "adjustpanel.h"
#include "core/base/fit.h"
#include "core/base/messages.h"
#include "core/codecs/photo.h"
#include "core/key/cutout.h"
#include "core/key/softkey.h"
#include "core/output/publish.h"
#include "reference_key.h"
#include "startup.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QPainter>
#include <QSlider>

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

    // White where the background shows through: the soft keyer's matte, or where the rule
    // replaces a pixel.
    QImage matte;
    if (soft) {
        matte = Soft::matte(scene.photo, scene.key, Soft::Settings());
    } else {
        matte = QImage(scene.photo.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < matte.height(); ++y)
            for (int x = 0; x < matte.width(); ++x)
                matte.scanLine(y)[x] = ReferenceKey::isBackdrop(scene.key, scene.photo.pixel(x, y)) ? 255 : 0;
    }
    QCOMPARE(matte.pixelColor(kBackdrop), QColor(Qt::white));
    QCOMPARE(matte.pixelColor(scene.photo.rect().center()), QColor(Qt::black));
    auto *check = panel->findChild<QCheckBox *>(QStringLiteral("showMatte"));
    check->setChecked(true);
    QCOMPARE(shown(fx), asShown(matte));
    QCOMPARE(fx.composite(), composite); // Save still writes the composite

    // A new press keeps the matte on show.
    fx.press(fx.viewPointOver(kBackdrop));
    QCOMPARE(shown(fx), asShown(matte));

    if (soft) {
        // A slider step shows the small copy's matte, the rest the whole photo's.
        Soft::Settings moved;
        moved.tolerance = 20;
        slider(panel, "tolerance")->setValue(moved.tolerance);
        QCOMPARE(shown(fx),
            Soft::matte(Fit::previewImage(scene.photo, MyGlobal::PrevSize), scene.key, moved)
                .convertToFormat(QImage::Format_RGB32));
        QTRY_COMPARE(fx.composite(), scene.soft(moved));
        QCOMPARE(shown(fx), asShown(Soft::matte(scene.photo, scene.key, moved)));
        check->setChecked(false);
        QCOMPARE(shown(fx), asShown(scene.soft(moved)));
    } else {
        check->setChecked(false);
        QCOMPARE(shown(fx), preview);
    }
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

QTEST_MAIN(TestAdjust)
#include "test_adjust.moc"
