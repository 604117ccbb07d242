// SPDX-License-Identifier: GPL-3.0-or-later
// The composite the window shows and the batch writes, on its own: no window, no widgets.

#include "core/base/fit.h"
#include "core/key/edges.h"
#include "core/model/composition.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

using TestUtils::Sandbox;

Q_DECLARE_METATYPE(Fit::Mode)

namespace {
const QRgb Backdrop = qRgb(40, 180, 60);

QImage keyedByHand(const QImage &photo, const QImage &background, QRgb key, const Edges::Settings &edges)
{
    QImage out;
    if (!Edges::key(photo, Fit::backgroundFor(background, photo.size(), photo.colorSpace()), key, out, edges))
        return QImage();
    return out;
}
} // namespace

class TestComposition : public QObject
{
    Q_OBJECT

private slots:
    void fitStartsFromTheDecodedBackground();
    void newFitModeDropsTheFitInHand_data();
    void newFitModeDropsTheFitInHand();
    void fitFollowsTheForegroundsColourSpace();
    void keyingIsTheRuleWithTheSettingsEdges_data();
    void keyingIsTheRuleWithTheSettingsEdges();
    void reloadDiscardsTheKeyingAndTurns();
    void noBackgroundKeysNothing();
    void adoptedPhotoIsKeyedInItsOwnBuffer();
    void sharedBackgroundServesEveryComposition();
    void canvasShowsThePhotoThenItsSubject();
    void placementsArePerPhotoOnAPrintCanvas();
    void preparedBackgroundIsTheOneChosen_data();
    void preparedBackgroundIsTheOneChosen();
    void unreadablePhotosSayWhy();
    void clickedDecodeLandsOnceAndIsHandedOver();
};

void TestComposition::fitStartsFromTheDecodedBackground()
{
    // Fitted to a small photo, then to a large one: the large fit is made from the background
    // as decoded, not by enlarging the small copy.
    FittedBackground fitted;
    const QImage source = TestUtils::quarters(QSize(97, 61));
    fitted.setSource(source);
    const QImage small = fitted.to(QSize(5, 3), QColorSpace());
    QCOMPARE(small, Fit::stretchBackground(source, QSize(5, 3)));
    const QImage large = fitted.to(QSize(300, 200), QColorSpace());
    QCOMPARE(large, Fit::stretchBackground(source, QSize(300, 200)));
    QVERIFY(large != Fit::stretchBackground(small, QSize(300, 200)));

    // Asked again for the size in hand, the same picture comes back without a new fit.
    QCOMPARE(fitted.to(QSize(300, 200), QColorSpace()).cacheKey(), large.cacheKey());
    // A new source drops the fit in hand, also when the size is the same.
    const QImage other = TestUtils::quarters(QSize(97, 61)).mirrored(true, false);
    fitted.setSource(other);
    QCOMPARE(fitted.to(QSize(300, 200), QColorSpace()), Fit::stretchBackground(other, QSize(300, 200)));
}

void TestComposition::newFitModeDropsTheFitInHand_data()
{
    QTest::addColumn<Fit::Mode>("first");
    QTest::addColumn<Fit::Mode>("then");
    QTest::newRow("stretch, then fill") << Fit::Mode::Stretch << Fit::Mode::Fill;
    QTest::newRow("fill, then stretch") << Fit::Mode::Fill << Fit::Mode::Stretch;
}

void TestComposition::newFitModeDropsTheFitInHand()
{
    QFETCH(Fit::Mode, first);
    QFETCH(Fit::Mode, then);
    const QImage source = TestUtils::quarters(QSize(200, 50));
    const QSize size(60, 60);
    FittedBackground fitted(first);
    fitted.setSource(source);
    QCOMPARE(fitted.to(size, QColorSpace()), Fit::fitBackground(source, size, first));
    fitted.setMode(then);
    QCOMPARE(fitted.to(size, QColorSpace()), Fit::fitBackground(source, size, then));
}

void TestComposition::fitFollowsTheForegroundsColourSpace()
{
    FittedBackground fitted;
    const QImage source
        = TestUtils::taggedFill(QSize(8, 8), qRgb(200, 30, 30), QColorSpace(QColorSpace::SRgb));
    fitted.setSource(source);
    const QImage srgb = fitted.to(QSize(4, 4), QColorSpace(QColorSpace::SRgb));
    const QColorSpace p3(QColorSpace::DisplayP3);
    // Same size, another space: converted, not the copy in hand.
    const QImage inP3 = fitted.to(QSize(4, 4), p3);
    QCOMPARE(inP3, Fit::backgroundFor(source, QSize(4, 4), p3));
    QVERIFY(inP3.pixel(0, 0) != srgb.pixel(0, 0));
}

void TestComposition::keyingIsTheRuleWithTheSettingsEdges_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("hard") << int(Edges::Mode::Hard);
    QTest::newRow("clean") << int(Edges::Mode::Clean);
}

void TestComposition::keyingIsTheRuleWithTheSettingsEdges()
{
    QFETCH(int, mode);
    Sandbox box;
    const QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QImage background = TestUtils::quarters(QSize(40, 40));
    const QString fg = box.write(QStringLiteral("fg.png"), photo);
    const QString bg = box.write(QStringLiteral("bg.png"), background);

    Composition composition;
    Settings settings;
    settings.keyer.edges.mode = Edges::Mode(mode);
    composition.setSettings(settings);
    composition.setForegroundPath(fg);
    QVERIFY(composition.setBackground(bg));
    composition.reload(0);
    QVERIFY(composition.canKey());
    QCOMPARE(composition.background().size(), photo.size());
    QCOMPARE(composition.keyWith(Backdrop), Composition::Keyed::Done);
    QCOMPARE(composition.key(), std::optional<QRgb>(Backdrop));

    const QImage expected = keyedByHand(photo, background, Backdrop, settings.keyer.edges);
    QCOMPARE(TestUtils::firstDifference(composition.foreground(), expected), QString());

    // A picture held elsewhere keys by the same rule.
    QImage held = photo;
    QVERIFY(composition.keyInPlace(held, Backdrop));
    QCOMPARE(TestUtils::firstDifference(held, expected), QString());
}

void TestComposition::reloadDiscardsTheKeyingAndTurns()
{
    Sandbox box;
    const QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QString fg = box.write(QStringLiteral("fg.png"), photo);
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(40, 40)));
    Composition composition;
    composition.setForegroundPath(fg);
    composition.setBackground(bg);
    composition.reload(0);
    QCOMPARE(composition.keyWith(Backdrop), Composition::Keyed::Done);
    QVERIFY(composition.foreground() != photo);

    // Keying is never cumulative: the next reload starts again from the photo as decoded.
    composition.reload(0);
    QCOMPARE(TestUtils::firstDifference(composition.foreground(), photo), QString());

    // A quarter turn swaps the sides, and the background follows the turned photo.
    composition.reload(90);
    QCOMPARE(composition.foreground().size(), QSize(48, 64));
    QCOMPARE(composition.background().size(), QSize(48, 64));
    QCOMPARE(composition.foreground().pixel(47, 0), photo.pixel(0, 0));
}

void TestComposition::noBackgroundKeysNothing()
{
    Sandbox box;
    const QImage photo = TestUtils::backdropPhoto(QSize(32, 24));
    const QString fg = box.write(QStringLiteral("fg.png"), photo);
    Composition composition;
    composition.setForegroundPath(fg);
    composition.reload(0);
    QVERIFY(composition.background().isNull());
    QVERIFY(!composition.canKey());
    QCOMPARE(composition.keyWith(Backdrop), Composition::Keyed::NoBackground);
    QCOMPARE(TestUtils::firstDifference(composition.foreground(), photo), QString());

    // The key colour of a press comes from the photo, and only from inside it.
    QCOMPARE(composition.colourAt(QPoint(31, 23)), std::optional<QRgb>(photo.pixel(31, 23)));
    QVERIFY(!composition.colourAt(QPoint(32, 0)));
    QVERIFY(!composition.colourAt(QPoint(0, -1)));
}

void TestComposition::adoptedPhotoIsKeyedInItsOwnBuffer()
{
    // The batch hands over a photo's only copy: keying it must not cost a second one.
    QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QImage expected
        = keyedByHand(photo, TestUtils::quarters(QSize(40, 40)), Backdrop, Edges::Settings());
    const QImage background = TestUtils::quarters(QSize(40, 40));
    auto shared = std::make_shared<FittedBackground>();
    shared->setSource(background);
    Composition batch(shared);
    batch.adoptForeground(QStringLiteral("photo.png"), std::move(photo));
    const uchar *bits = batch.foreground().constBits();
    batch.fit();
    QCOMPARE(batch.keyWith(Backdrop, 1), Composition::Keyed::Done);
    QCOMPARE(batch.foreground().constBits(), bits);
    QCOMPARE(TestUtils::firstDifference(batch.foreground(), expected), QString());
    QCOMPARE(batch.foregroundPath(), QStringLiteral("photo.png"));
}

void TestComposition::sharedBackgroundServesEveryComposition()
{
    auto shared = std::make_shared<FittedBackground>(Fit::Mode::Fill);
    shared->setSource(TestUtils::quarters(QSize(90, 30)));
    Composition one(shared), two(shared);
    // The composition takes the shared background's way of fitting as its own setting.
    QCOMPARE(one.settings().fit, Fit::Mode::Fill);
    one.adoptForeground(QStringLiteral("a"), TestUtils::backdropPhoto(QSize(20, 20)));
    two.adoptForeground(QStringLiteral("b"), TestUtils::backdropPhoto(QSize(20, 20)));
    one.fit();
    two.fit();
    // One photo size, one fit, held once.
    QCOMPARE(one.background().cacheKey(), two.background().cacheKey());
}

// The window's door to the finished picture on a canvas: the photo placed before a press, the
// subject after it, as the batch finishes it, and the preview that picture scaled.
void TestComposition::canvasShowsThePhotoThenItsSubject()
{
    Sandbox box;
    const QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QString fg = box.write(QStringLiteral("fg.png"), photo);
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(40, 40)));
    Settings settings;
    settings.canvas = Compose::Canvas { QSize(120, 80), 300 };
    const QRectF where = Compose::footprint(photo.size(), QSize(120, 80), Compose::Placement());

    // No background yet: the photo on white.
    Composition window;
    window.setSettings(settings);
    window.setForegroundPath(fg);
    window.reload(0);
    QImage white(120, 80, QImage::Format_RGB32);
    white.fill(Qt::white);
    QCOMPARE(window.finished(), Compose::finish(white, photo, where, QImage()));
    QCOMPARE(window.finished().dotsPerMeterX(), 11811); // 300 dpi

    QVERIFY(window.setBackground(bg));
    window.reload(0);
    const QImage fitted = Fit::stretchBackground(TestUtils::quarters(QSize(40, 40)), QSize(120, 80));
    QCOMPARE(window.finished(), Compose::finish(fitted, photo, where, QImage()));
    window.setPress(QPoint(1, 1));
    QCOMPARE(window.keyWith(Backdrop), Composition::Keyed::Done);
    // The photo stays as read; the subject is placed.
    QCOMPARE(TestUtils::firstDifference(window.foreground(), photo), QString());
    const QImage keyed = window.finished();
    Composition batch;
    batch.setSettings(settings);
    batch.setBackground(bg);
    batch.adoptForeground(fg, photo.copy());
    QCOMPARE(TestUtils::firstDifference(keyed, batch.finished(Backdrop)), QString());
    QVERIFY(batch.foreground().isNull()); // its one copy went into the subject
    // Made once while nothing changes, and reloading the same photo keeps the subject.
    window.reload(0);
    QCOMPARE(window.finished().cacheKey(), keyed.cacheKey());
    QCOMPARE(window.preview(QSize(60, 60)), Fit::previewImage(keyed, QSize(60, 60)));

    // The press taken back takes its key and subject back.
    window.setPress(std::nullopt);
    QVERIFY(!window.key());
    QCOMPARE(window.finished(), Compose::finish(fitted, photo, where, QImage()));
}

void TestComposition::placementsArePerPhotoOnAPrintCanvas()
{
    const Compose::Placement placed { 0.5, 0.25, 0.75 }, given { 1, 0.5, 0.5 };
    Composition composition;
    Settings settings;
    settings.placement = given; // vellumo-key's --place, for every photo
    composition.setSettings(settings);
    composition.setForegroundPath(QStringLiteral("a.png"));
    // On the photo's own size every photo takes the settings' placement.
    composition.setPlacement(placed);
    QVERIFY(composition.placement() == given);
    QVERIFY(composition.onCanvas());

    settings.canvas = Compose::Canvas { QSize(1800, 1200), 300 };
    composition.setSettings(settings);
    QVERIFY(composition.placement() == placed);
    composition.setForegroundPath(QStringLiteral("b.png"));
    QVERIFY(composition.placement() == given);
    composition.setPlacement(Compose::Placement());
    QVERIFY(composition.placement() == given);
    composition.setForegroundPath(QStringLiteral("a.png"));
    QVERIFY(composition.placement() == placed);
}

void TestComposition::preparedBackgroundIsTheOneChosen_data()
{
    QTest::addColumn<bool>("sameFile");
    QTest::newRow("the prepared one") << true;
    QTest::newRow("another one") << false;
}

void TestComposition::preparedBackgroundIsTheOneChosen()
{
    QFETCH(bool, sameFile);
    Sandbox box;
    const QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QString fg = box.write(QStringLiteral("fg.png"), photo);
    const QImage first = TestUtils::quarters(QSize(40, 40));
    const QImage second = first.mirrored(true, true);
    const QString a = box.write(QStringLiteral("a.png"), first);
    const QString b = box.write(QStringLiteral("b.png"), second);

    Composition composition;
    composition.prepareBackground(a, photo.size());
    composition.setForegroundPath(fg);
    composition.reload(0); // fits nothing yet: the background is not chosen
    QVERIFY(composition.background().isNull());
    QVERIFY(composition.setBackground(sameFile ? a : b));
    QCOMPARE(composition.backgroundPath(), sameFile ? a : b);
    composition.fit();
    QCOMPARE(composition.background(), Fit::stretchBackground(sameFile ? first : second, photo.size()));
}

void TestComposition::unreadablePhotosSayWhy()
{
    Sandbox box;
    const QString missing = box.path(QStringLiteral("missing.png"));
    const QString folder = box.mkdir(QStringLiteral("folder.jpg"));
    Composition composition;
    composition.setForegroundPath(missing);
    QVERIFY(!composition.readForeground());
    QVERIFY(composition.foreground().isNull());
    QCOMPARE(composition.foregroundError(), QStringLiteral("no such file"));
    QVERIFY(!composition.setBackground(folder));
    QVERIFY(composition.backgroundSource().isNull());
    QCOMPARE(composition.backgroundError(), QStringLiteral("it is a folder, not a photo"));
}

void TestComposition::clickedDecodeLandsOnceAndIsHandedOver()
{
    Sandbox box;
    const QImage photo = TestUtils::backdropPhoto(QSize(64, 48));
    const QString a = box.write(QStringLiteral("a.png"), photo);
    const QString b = box.write(QStringLiteral("b.png"), photo.mirrored(true, false));
    QObject context;
    int landedA = 0, landedB = 0;

    Composition composition;
    DecodeAhead &decodes = composition.decodes();
    decodes.startClicked(a, &context, [&] { ++landedA; });
    // A newer click supersedes it: only the newer one is announced, and the superseded decode
    // counts against the photos decoded ahead until it is done.
    decodes.startClicked(b, &context, [&] { ++landedB; });
    QVERIFY(decodes.clickedPending());
    QTRY_COMPARE(landedB, 1);
    QCoreApplication::processEvents();
    QCOMPARE(landedA, 0);
    QTRY_COMPARE(decodes.droppedClicks(), 0);

    // The composition's read takes the clicked decode rather than decoding again.
    composition.setForegroundPath(b);
    QVERIFY(composition.readForeground());
    QVERIFY(!decodes.clickedPending());
    QVERIFY(composition.holds(b));
    QCOMPARE(TestUtils::firstDifference(composition.foreground(), photo.mirrored(true, false)), QString());

    // Dropped before it lands: never announced.
    decodes.startClicked(a, &context, [&] { ++landedA; });
    decodes.dropClicked();
    QVERIFY(!decodes.clickedPending());
    QTRY_COMPARE(decodes.droppedClicks(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(landedA, 0);
}

QTEST_GUILESS_MAIN(TestComposition)
#include "test_composition.moc"
