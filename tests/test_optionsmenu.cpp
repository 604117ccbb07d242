// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Options menu: the default composite unless asked, a choice applies at once to
// the preview and to Save, and it is there again at the next start.
#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "core/output/publish.h"
#include "reference_key.h"
#include "windowfixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>

#include <unistd.h>

namespace {

QAction *option(const WindowFixture &fx, const char *name)
{
    return fx.dialog->findChild<QAction *>(QLatin1String(name));
}

// What the window should show for a press over `pixel` with these choices, built from the core
// alone.
QImage expectedComposite(const WindowFixture &fx, QPoint pixel, Edges::Mode edges, Fit::Mode fit)
{
    const QImage photo = Photo::load(fx.appDir + QStringLiteral("/1green.JPG")).image;
    const QImage bg = Photo::load(fx.appDir + QStringLiteral("/Bkg/a.png")).image;
    Edges::Settings settings;
    settings.mode = edges;
    QImage out;
    Edges::key(photo, Fit::fitBackground(bg, photo.size(), fit), photo.pixel(pixel), out, settings);
    return out.convertToFormat(QImage::Format_RGB32);
}

const QPoint kBackdrop(5, 5);

} // namespace

class TestOptionsMenu : public QObject
{
    Q_OBJECT

private slots:
    void defaultsGiveTheHardStretchedComposite();
    void choiceAppliesAtOnce_data();
    void choiceAppliesAtOnce();
    void highQualityJpeg();
    void choicesPersist();
    void settingsWrittenOnlyToOurOwnFile_data();
    void settingsWrittenOnlyToOurOwnFile();
    void lineUnderPreviewNamesTheChoices_data();
    void lineUnderPreviewNamesTheChoices();
};

void TestOptionsMenu::defaultsGiveTheHardStretchedComposite()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    QPushButton *button = fx.button("Options");
    QVERIFY(button && button->isVisible());
    QVERIFY(button->menu());
    QVERIFY(!button->autoDefault());
    QVERIFY(fx.button("Run")->isDefault());
    for (const char *name : { "edgesHard", "fitStretch", "qualityStandard" })
        QVERIFY2(option(fx, name)->isChecked(), name);
    QVERIFY(d.edgeSettings() == Edges::Settings());
    QCOMPARE(d.fitMode(), Fit::Mode::Stretch);
    QCOMPARE(d.jpegQuality(), -1);

    // The rule's hard composite over the stretched background, bit for bit, and published at the
    // writer's default.
    fx.press(fx.viewPointOver(kBackdrop));
    QImage hardStretched = Photo::load(fx.appDir + QStringLiteral("/1green.JPG")).image;
    ReferenceKey::referenceMaskOut(hardStretched,
        Fit::stretchBackground(
            Photo::load(fx.appDir + QStringLiteral("/Bkg/a.png")).image, hardStretched.size()),
        hardStretched.pixel(kBackdrop));
    QCOMPARE(fx.composite(), hardStretched.convertToFormat(QImage::Format_RGB32));
    fx.button("Run")->click();
    const QString published = fx.outputDir + QStringLiteral("/1green.JPG");
    const QString expected = fx.box.path(QStringLiteral("expected.jpg"));
    QCOMPARE(Publish::save(d.composite().toImage(), expected), QString());
    QVERIFY(TestUtils::fileBytes(published) == TestUtils::fileBytes(expected));
}

void TestOptionsMenu::choiceAppliesAtOnce_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("edges");
    QTest::addColumn<int>("fit");

    QTest::newRow("clean edges") << "edgesClean" << int(Edges::Mode::Clean) << int(Fit::Mode::Stretch);
    QTest::newRow("filled background") << "fitFill" << int(Edges::Mode::Hard) << int(Fit::Mode::Fill);
}

void TestOptionsMenu::choiceAppliesAtOnce()
{
    QFETCH(QString, action);
    QFETCH(int, edges);
    QFETCH(int, fit);

    WindowFixture fx;
    Dialog &d = fx.open();
    const QImage unkeyed = fx.composite();
    // Before any press there is nothing keyed for the choice to change.
    option(fx, qPrintable(action))->trigger();
    QCOMPARE(fx.composite(), unkeyed);
    QCOMPARE(d.background(),
        Fit::fitBackground(
            Photo::load(fx.appDir + QStringLiteral("/Bkg/a.png")).image, QSize(320, 240), Fit::Mode(fit)));

    fx.press(fx.viewPointOver(kBackdrop));
    const QImage chosen = expectedComposite(fx, kBackdrop, Edges::Mode(edges), Fit::Mode(fit));
    QCOMPARE(fx.composite(), chosen);
    QVERIFY(chosen != expectedComposite(fx, kBackdrop, Edges::Mode::Hard, Fit::Mode::Stretch));

    // Back to the default choice: the press already made is keyed again, no new press needed.
    option(fx, action == QLatin1String("edgesClean") ? "edgesHard" : "fitStretch")->trigger();
    QCOMPARE(fx.composite(), expectedComposite(fx, kBackdrop, Edges::Mode::Hard, Fit::Mode::Stretch));
    option(fx, qPrintable(action))->trigger();
    QCOMPARE(fx.composite(), chosen);

    // Save writes what is shown.
    fx.button("Run")->click();
    QCOMPARE(d.message(), QString());
    QCOMPARE(fx.opened.size(), 2);
    const QString expected = fx.box.path(QStringLiteral("expected.jpg"));
    QCOMPARE(Publish::save(d.composite().toImage(), expected), QString());
    QVERIFY(
        TestUtils::fileBytes(fx.outputDir + QStringLiteral("/1green.JPG")) == TestUtils::fileBytes(expected));
}

void TestOptionsMenu::highQualityJpeg()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(kBackdrop));
    option(fx, "qualityHigh")->trigger();
    QCOMPARE(d.jpegQuality(), 95);
    fx.button("Run")->click();
    const QString published = fx.outputDir + QStringLiteral("/1green.JPG");
    const QString at95 = fx.box.path(QStringLiteral("at95.jpg")),
                  standard = fx.box.path(QStringLiteral("std.jpg"));
    Publish::SaveOptions high;
    high.quality = 95;
    QCOMPARE(Publish::save(d.composite().toImage(), at95, high), QString());
    QCOMPARE(Publish::save(d.composite().toImage(), standard), QString());
    QVERIFY(TestUtils::fileBytes(published) == TestUtils::fileBytes(at95));
    QVERIFY(TestUtils::fileBytes(published) != TestUtils::fileBytes(standard));

    // Only JPEG and WebP have a quality: a PNG foreground is published as before.
    const QString png = fx.box.write(QStringLiteral("shot.png"), fx.green);
    fx.nextPick = { png };
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    const QString plainPng = fx.box.path(QStringLiteral("plain.png"));
    QCOMPARE(Publish::save(d.composite().toImage(), plainPng), QString());
    QVERIFY(
        TestUtils::fileBytes(fx.outputDir + QStringLiteral("/shot.png")) == TestUtils::fileBytes(plainPng));
}

void TestOptionsMenu::choicesPersist()
{
    WindowFixture fx;
    fx.open();
    for (const char *name : { "edgesClean", "fitFill", "qualityHigh" })
        option(fx, name)->trigger();
    fx.dialog.reset();

    Dialog &d = fx.open();
    for (const char *name : { "edgesClean", "fitFill", "qualityHigh" })
        QVERIFY2(option(fx, name)->isChecked(), name);
    QCOMPARE(d.edgeSettings().mode, Edges::Mode::Clean);
    QCOMPARE(d.fitMode(), Fit::Mode::Fill);
    QCOMPARE(d.jpegQuality(), 95);
    // The first background, fitted on its own thread at start-up, follows the kept choice too.
    QCOMPARE(d.background(),
        Fit::fillBackground(Photo::load(fx.appDir + QStringLiteral("/Bkg/a.png")).image, QSize(320, 240)));
    fx.press(fx.viewPointOver(kBackdrop));
    QCOMPARE(fx.composite(), expectedComposite(fx, kBackdrop, Edges::Mode::Clean, Fit::Mode::Fill));

    // A fresh settings folder is a first run again.
    WindowFixture other;
    Dialog &fresh = other.open();
    QVERIFY(fresh.edgeSettings() == Edges::Settings());
    QCOMPARE(fresh.fitMode(), Fit::Mode::Stretch);
}

// vellumo.conf a link to another file (the user's notes), a link that leads nowhere, or another
// user's file: choosing options leaves it and what it leads to as they were, byte for byte, and
// the choices hold for the session only. Our own plain file takes them.
void TestOptionsMenu::settingsWrittenOnlyToOurOwnFile_data()
{
    QTest::addColumn<QString>("conf");
    QTest::addColumn<bool>("kept");

    QTest::newRow("our own file") << "file" << true;
    QTest::newRow("link to another file") << "link" << false;
    QTest::newRow("link that leads nowhere") << "dangling link" << false;
    QTest::newRow("another user's file") << "other user's" << false;
}

void TestOptionsMenu::settingsWrittenOnlyToOurOwnFile()
{
    QFETCH(QString, conf);
    QFETCH(bool, kept);

    WindowFixture fx;
    const QString path = fx.box.path(QStringLiteral("config/vellumo/vellumo.conf"));
    const QString notes = fx.box.path(QStringLiteral("notes.txt"));
    const QByteArray text = "my notes, not settings\n[General]\nedges=hard\n";
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (conf == QLatin1String("file")) {
        fx.box.writeBytes(QStringLiteral("config/vellumo/vellumo.conf"), "[General]\nedges=hard\n");
    } else if (conf == QLatin1String("link")) {
        fx.box.writeBytes(QStringLiteral("notes.txt"), text);
        QVERIFY(QFile::link(notes, path));
    } else if (conf == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(notes, path));
    } else {
        if (::geteuid() != 0)
            QSKIP("giving the file to another user needs root");
        fx.box.writeBytes(QStringLiteral("config/vellumo/vellumo.conf"), text);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    Dialog &d = fx.open();
    for (const char *name : { "edgesClean", "fitFill" })
        option(fx, name)->trigger();
    QCOMPARE(d.edgeSettings().mode, Edges::Mode::Clean);
    QCOMPARE(d.fitMode(), Fit::Mode::Fill);
    fx.dialog.reset();

    if (conf == QLatin1String("link") || conf == QLatin1String("dangling link"))
        QCOMPARE(QFileInfo(path).symLinkTarget(), notes);
    if (conf == QLatin1String("link"))
        QVERIFY(TestUtils::fileBytes(notes) == text);
    if (conf == QLatin1String("dangling link"))
        QVERIFY(!QFileInfo::exists(notes));
    if (conf == QLatin1String("other user's")) {
        QVERIFY(TestUtils::fileBytes(path) == text);
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
    }
    Dialog &again = fx.open();
    QCOMPARE(again.edgeSettings().mode, kept ? Edges::Mode::Clean : Edges::Mode::Hard);
    QCOMPARE(again.fitMode(), kept ? Fit::Mode::Fill : Fit::Mode::Stretch);
}

void TestOptionsMenu::lineUnderPreviewNamesTheChoices_data()
{
    QTest::addColumn<QStringList>("chosen"); // object names of the Options' actions
    QTest::addColumn<QString>("line");
    QTest::newRow("soft key") << QStringList { "keySoft" } << "Soft key";
    QTest::newRow("clean edges") << QStringList { "edgesClean" } << "Clean edges";
    QTest::newRow("fill") << QStringList { "fitFill" } << "Fill background";
    QTest::newRow("high quality") << QStringList { "qualityHigh" } << "JPEG 95";
    QTest::newRow("print") << QStringList { "canvas6x4" } << "6 × 4 in";
    QTest::newRow("square print") << QStringList { "canvasSquare" } << "8 × 8 in";
    QTest::newRow("overlay") << QStringList { "overlay" } << "Overlay frame.png";
    QTest::newRow("all of them") << QStringList {
        "overlay", "canvas7x5", "qualityHigh", "fitFill", "edgesClean", "keySoft"
    } << "Soft key · Clean edges · Fill background · JPEG 95 · 7 × 5 in · Overlay frame.png";
    QTest::newRow("chosen and taken back") << QStringList { "keySoft", "edgesClean", "canvas6x4", "overlay",
        "keyExact", "edgesHard", "canvasPhoto", "overlayNone" }
                                           << "";
}

// The line under the preview names what differs from the defaults, and is the form's hint when
// nothing does, at start as the default window always was and after a restart as chosen.
void TestOptionsMenu::lineUnderPreviewNamesTheChoices()
{
    QFETCH(QStringList, chosen);
    QFETCH(QString, line);
    WindowFixture fx;
    Dialog &d = fx.open();
    const QString hint = QStringLiteral("Click the green or blue background to replace it with new one");
    auto *label = d.findChild<QLabel *>(QStringLiteral("label_4"));
    QCOMPARE(d.statusLine(), hint);
    QCOMPARE(label->text(), hint);

    fx.nextPick = { fx.box.write(QStringLiteral("frames/frame.png"), TestUtils::quarters(QSize(60, 40))) };
    for (const QString &name : chosen)
        option(fx, name == QLatin1String("overlay") ? "overlayChoose" : qPrintable(name))->trigger();
    const QString expected = line.isEmpty() ? hint : line;
    QCOMPARE(d.statusLine(), expected);
    // Whole, or where the box is too short for it even in a smaller font, elided with the whole
    // line as the tooltip.
    QVERIFY2(
        label->text() == expected || (label->text().contains(QChar(0x2026)) && label->toolTip() == expected),
        qPrintable(label->text()));

    // After a restart: the choices kept between runs (all but the overlay) are named again.
    fx.dialog.reset();
    Dialog &again = fx.open();
    QString kept = line;
    kept.remove(QRegularExpression(QStringLiteral("( · )?Overlay frame.png$")));
    QCOMPARE(again.statusLine(), kept.isEmpty() ? hint : kept);
}

QTEST_MAIN(TestOptionsMenu)
#include "test_optionsmenu.moc"
