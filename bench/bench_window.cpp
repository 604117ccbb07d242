// SPDX-License-Identifier: GPL-3.0-or-later
// The window's own paths, timed against the straightforward way of doing the same thing:
// a press to the keyed preview, start-up to the first preview, and one thumbnail.

#include "adjustpanel.h"
#include "benchphotos.h"
#include "checks.h"
#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/model/keyview.h"
#include "core/model/pressmap.h"
#include "core/output/publish.h"
#include "dialog.h"
#include "droplistwidget.h"
#include "globals.h"
#include "gview.h"
#include "reference_key.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QListWidget>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QApplication &app()
{
    static int argc = 1;
    static char name[] = "vellumo-bench";
    static char *argv[] = { name, nullptr };
    static QApplication *instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The window's Options as they stand on a first run, whatever this user chose.
        static QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

/// Sample data as a photographer's session has it: two 24 MP foregrounds and twenty 12 MP
/// backgrounds, all JPEG.
struct Session {
    QTemporaryDir dir;
    QString appDir;
    QStringList backgrounds;

    Session()
    {
        appDir = dir.path();
        const QByteArray green = BenchPhotos::jpeg(BenchPhotos::sharedGreenScreen());
        writeFile(appDir + QStringLiteral("/1green.JPG"), green);
        writeFile(appDir + QStringLiteral("/blue1.JPG"), green);
        QDir().mkpath(appDir + QStringLiteral("/Bkg"));
        const QByteArray bg = BenchPhotos::jpeg(BenchPhotos::background(QSize(4240, 2832)));
        for (int i = 0; i < 20; ++i) {
            const QString path = appDir + QStringLiteral("/Bkg/bg%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            writeFile(path, bg);
            backgrounds << path;
        }
    }
};

Session &session()
{
    static Session s;
    return s;
}

void resetGlobals()
{
    MyGlobal::appDir = session().appDir;
    MyGlobal::outputDir = QDir::tempPath();
    MyGlobal::CurSelection.clear();
    MyGlobal::CurSelectionBk.clear();
    MyGlobal::xyClicked.reset();
}

// ---- press -----------------------------------------------------------------------------------

/// The straightforward press: decode anew, key pixel by pixel, full-size pixmap, smooth scale.
QPixmap pressStraightforward(const QString &fgPath, const QImage &fittedBg, QPoint at, QGraphicsScene &scene)
{
    QImage foreground(fgPath);
    QImage bkg = fittedBg.scaled(foreground.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QRgb key = foreground.pixel(at);
    referenceMaskOut(foreground, bkg, key);
    const QPixmap composite = QPixmap::fromImage(foreground);
    const QPixmap preview
        = composite.scaled(MyGlobal::PrevSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scene.clear();
    scene.addPixmap(preview);
    return preview;
}

struct OpenWindow {
    std::unique_ptr<Dialog> dialog;
    Gview *view = nullptr;
    QPoint press; ///< in the view
    QPoint photoPixel; ///< the photo pixel under it

    OpenWindow()
    {
        app();
        resetGlobals();
        dialog = std::make_unique<Dialog>();
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            qWarning("window not exposed");
        view = dialog->findChild<Gview *>(QStringLiteral("graphicsView"));
        // Over the backdrop near the top-left corner of the picture.
        const QRectF shown = shownItem()->sceneBoundingRect();
        press = view->mapFromScene(shown.topLeft() + QPointF(8.5, 8.5));
        const QPointF scene = view->viewportTransform().inverted().map(QPointF(press) + QPointF(0.5, 0.5));
        photoPixel = PressMap::toPhoto(scene, shown, dialog->foreground().size()).value_or(QPoint());
    }

    const QGraphicsPixmapItem *shownItem() const
    {
        return qgraphicsitem_cast<QGraphicsPixmapItem *>(view->scene()->items().first());
    }

    void pressOnce() const
    {
        QMetaObject::invokeMethod(
            dialog.get(), "GVClicked", Qt::DirectConnection, Q_ARG(int, press.x()), Q_ARG(int, press.y()));
    }
};

void pressStraightforwardBench(benchmark::State &state)
{
    app();
    const QString fg = session().appDir + QStringLiteral("/1green.JPG");
    const QImage bg = Photo::load(session().backgrounds.first()).image;
    const QImage fitted = Fit::stretchBackground(bg, QImage(fg).size());
    QGraphicsScene scene;
    for (auto _ : state)
        benchmark::DoNotOptimize(pressStraightforward(fg, fitted, QPoint(40, 40), scene));
}

void pressOursBench(benchmark::State &state)
{
    OpenWindow window;
    for (auto _ : state) {
        window.pressOnce();
        benchmark::DoNotOptimize(window.dialog->composite());
    }
    // The same press the straightforward way gives the same preview, pixel for pixel.
    QGraphicsScene scene;
    const QImage straightforward
        = pressStraightforward(MyGlobal::CurSelection, window.dialog->background(), window.photoPixel, scene)
              .toImage();
    const QImage ours = window.shownItem()->pixmap().toImage();
    BenchChecks::require(state,
        straightforward.convertToFormat(QImage::Format_RGB32) == ours.convertToFormat(QImage::Format_RGB32),
        "the preview differs from the straightforward press's");
}

// ---- a print-size canvas ---------------------------------------------------------------------

/// The 24 MP photo on a 6 × 4 in canvas, keyed: a press, and one step of a Ctrl + drag (the
/// subject cut once per press, placed anew at each step).
struct CanvasWindow : OpenWindow {
    CanvasWindow() { choose("canvas6x4"); }
    ~CanvasWindow() { choose("canvasPhoto"); } // the next window starts on the photo's size again
    void choose(const char *name) const
    {
        if (QAction *action = dialog->findChild<QAction *>(QLatin1String(name)))
            action->trigger();
    }
};

void pressOnCanvasBench(benchmark::State &state)
{
    CanvasWindow window;
    for (auto _ : state) {
        window.pressOnce();
        benchmark::DoNotOptimize(window.dialog->composite());
    }
    BenchChecks::require(
        state, window.dialog->composite().size() == QSize(1800, 1200), "not the 6 x 4 in canvas");
}

void dragOnCanvasBench(benchmark::State &state)
{
    CanvasWindow window;
    window.pressOnce();
    const QPoint centre = window.view->viewport()->rect().center();
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 2) ? -3 : 3;
        emit window.view->placeDragged(centre, centre + QPoint(dx, 0));
        benchmark::DoNotOptimize(window.dialog->composite());
    }
    BenchChecks::require(
        state, !window.dialog->composition().placement().covers(), "the drag placed nothing");
}

// ---- zooming into the keyed preview ----------------------------------------------------------

/// One wheel notch over the keyed 24 MP photo's preview, painted: fit to 100 % and back (each
/// iteration is two steps), or one more step at 400 % and back, or one step of a pan at 400 %.
void zoomStep(const OpenWindow &window, int notches)
{
    QWidget *viewport = window.view->viewport();
    const QPointF at(200, 150);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, {},
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    viewport->repaint();
}

void zoomFitTo100Bench(benchmark::State &state)
{
    OpenWindow window;
    window.pressOnce();
    for (auto _ : state) {
        zoomStep(window, 1);
        zoomStep(window, -1);
    }
    zoomStep(window, 1);
    const QImage drawn = window.view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF at = window.dialog->pictureInViewport();
    const QImage composite = window.dialog->composite().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint probe(300, 300); // clear of the zoom step's label
    BenchChecks::require(state,
        window.dialog->zoom() == 1.0 && drawn.pixel(probe) == composite.pixel(probe - at.topLeft().toPoint()),
        "100 % does not show the composite's own pixels");
    state.SetLabel("two steps an iteration");
}

void zoomAt400Bench(benchmark::State &state)
{
    OpenWindow window;
    window.pressOnce();
    zoomStep(window, 3);
    for (auto _ : state) {
        zoomStep(window, 1);
        zoomStep(window, -1);
    }
    BenchChecks::require(state, window.dialog->zoom() == 4.0, "not at 400 %");
    state.SetLabel("two steps an iteration");
}

void panAt400Bench(benchmark::State &state)
{
    OpenWindow window;
    window.pressOnce();
    zoomStep(window, 3);
    const QPoint centre = window.view->viewport()->rect().center();
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 2) ? -7 : 7;
        emit window.view->panDragged(centre, centre + QPoint(dx, 5 - 10 * (step % 2)));
        window.view->viewport()->repaint();
    }
    BenchChecks::require(state, window.dialog->zoom() == 4.0, "not at 400 %");
}

// ---- start-up --------------------------------------------------------------------------------

QPixmap fullThumbnail(const QString &path, QSize size)
{
    return QPixmap(path).scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

/// Start-up done the straightforward way: every picture decoded in full on the GUI thread, the
/// first foreground four times over, each thumbnail from a full decode.
void startupStraightforward(QListWidget &fgList, QListWidget &bgList, QGraphicsScene &scene)
{
    const QString first = session().appDir + QStringLiteral("/1green.JPG");
    QImage foreground(first);
    for (const QString &path : { first, session().appDir + QStringLiteral("/blue1.JPG") }) {
        QIcon icon;
        icon.addPixmap(fullThumbnail(path, QSize(64, 64)), QIcon::Normal, QIcon::On);
        new QListWidgetItem(icon, path, &fgList);
    }
    scene.addPixmap(QPixmap(first).scaled(MyGlobal::PrevSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    for (const QString &path : session().backgrounds) {
        QIcon icon;
        icon.addPixmap(fullThumbnail(path, QSize(64, 64)), QIcon::Normal, QIcon::On);
        new QListWidgetItem(icon, path, &bgList);
    }
    QImage bkg(session().backgrounds.first());
    bkg = bkg.scaled(foreground.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    foreground = QImage(first).transformed(QTransform(), Qt::FastTransformation);
    bkg = bkg.scaled(foreground.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (int refresh = 0; refresh < 2; ++refresh) {
        const QPixmap composite = QPixmap::fromImage(foreground);
        scene.clear();
        scene.addPixmap(composite.scaled(MyGlobal::PrevSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

void waitForThumbnails(const Dialog &dialog)
{
    const auto *bk = dialog.findChild<DropListWidget *>(QStringLiteral("listWidget_Bk"));
    const auto *fg = dialog.findChild<DropListWidget *>(QStringLiteral("listWidget"));
    while (bk->pendingThumbnails() > 0 || fg->pendingThumbnails() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void startupStraightforwardBench(benchmark::State &state)
{
    app();
    session();
    for (auto _ : state) {
        QListWidget fgList, bgList;
        QGraphicsScene scene;
        startupStraightforward(fgList, bgList, scene);
        benchmark::DoNotOptimize(scene.items().size());
    }
}

void startupOursBench(benchmark::State &state)
{
    app();
    session();
    for (auto _ : state) {
        resetGlobals();
        Dialog dialog;
        benchmark::DoNotOptimize(dialog.composite());
        // Not timed: the thumbnails still filling in behind the window.
        state.PauseTiming();
        waitForThumbnails(dialog);
        state.ResumeTiming();
    }
}

/// Start-up until the last thumbnail is in, to see how long the lists take to fill.
void startupOursAllThumbnailsBench(benchmark::State &state)
{
    app();
    session();
    for (auto _ : state) {
        resetGlobals();
        Dialog dialog;
        waitForThumbnails(dialog);
    }
}

// ---- thumbnail -------------------------------------------------------------------------------

void thumbnailStraightforwardBench(benchmark::State &state)
{
    app();
    const QString path = session().backgrounds.first();
    for (auto _ : state)
        benchmark::DoNotOptimize(fullThumbnail(path, DropListWidget::ThumbnailSize));
}

void thumbnailOursBench(benchmark::State &state)
{
    app();
    const QString path = session().backgrounds.first();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QPixmap::fromImage(Photo::loadThumbnail(path, DropListWidget::ThumbnailSize).image));
}

/// The same thumbnail with the picture a foreground's click shows kept beside it.
void thumbnailKeepingBench(benchmark::State &state)
{
    app();
    const QString path = session().backgrounds.first();
    for (auto _ : state) {
        const Photo::Thumbnail thumb
            = Photo::loadThumbnailKeeping(path, DropListWidget::ThumbnailSize, MyGlobal::PrevSize);
        benchmark::DoNotOptimize(QPixmap::fromImage(thumb.icon.image));
        benchmark::DoNotOptimize(thumb.picture);
    }
    BenchChecks::require(state,
        !Photo::loadThumbnailKeeping(path, DropListWidget::ThumbnailSize, MyGlobal::PrevSize)
             .picture.isNull(),
        "no picture was kept");
}

// ---- memory and saving ----------------------------------------------------------------------

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

/// Fourteen 24 MP 16-bit TIFFs dropped on a list at once: each thumbnail is a full decode, so
/// what counts is how many are decoded together. Reports the peak resident memory.
void thumbnailsOfBigTiffsBench(benchmark::State &state)
{
    app();
    static QTemporaryDir dir;
    static QStringList paths = [] {
        QImage deep(6000, 4000, QImage::Format_RGBA64);
        deep.fill(QColor::fromRgba64(qRgba64(5000, 40000, 9000, 65535)));
        const QString first = dir.path() + QStringLiteral("/t0.tif");
        deep.save(first, "TIFF");
        QStringList list { first };
        for (int i = 1; i < 14; ++i) {
            list << dir.path() + QStringLiteral("/t%1.tif").arg(i);
            QFile::copy(first, list.last());
        }
        return list;
    }();
    for (auto _ : state) {
        writeFile(QStringLiteral("/proc/self/clear_refs"), "5"); // resets the peak
        DropListWidget list;
        for (const QString &path : paths)
            list.appendPhoto(path);
        while (list.pendingThumbnails() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.counters["peak_MB"] = double(peakResidentKb()) / 1024;
    }
}

/// A keyed 24 MP picture published as JPEG through the checked, synced save, against a plain
/// QImage::save of the same picture.
void saveStraightforwardBench(benchmark::State &state)
{
    app();
    static QTemporaryDir dir;
    const QImage &picture = BenchPhotos::sharedGreenScreen();
    for (auto _ : state)
        benchmark::DoNotOptimize(picture.save(dir.path() + QStringLiteral("/plain.jpg"), nullptr, -1));
}

void saveOursBench(benchmark::State &state)
{
    app();
    static QTemporaryDir dir;
    const QImage &picture = BenchPhotos::sharedGreenScreen();
    for (auto _ : state)
        benchmark::DoNotOptimize(Publish::save(picture, dir.path() + QStringLiteral("/published.jpg")));
}

// ---- select ----------------------------------------------------------------------------------

/// Two copies of a 100-megapixel green screen (12 240 × 8 160), written once on first use.
const QStringList &photos100mp()
{
    static const QStringList paths = [] {
        const QByteArray bytes = BenchPhotos::jpeg(BenchPhotos::greenScreen(QSize(12240, 8160)));
        QStringList p { session().appDir + QStringLiteral("/green100a.JPG"),
            session().appDir + QStringLiteral("/green100b.JPG") };
        for (const QString &path : p)
            writeFile(path, bytes);
        return p;
    }();
    return paths;
}

/// Two more copies of the 24-megapixel green screen, under names of their own.
const QStringList &photos24mp()
{
    static const QStringList paths = [] {
        QFile source(session().appDir + QStringLiteral("/1green.JPG"));
        const QByteArray bytes = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
        QStringList p { session().appDir + QStringLiteral("/green24a.JPG"),
            session().appDir + QStringLiteral("/green24b.JPG") };
        for (const QString &path : p)
            writeFile(path, bytes);
        return p;
    }();
    return paths;
}

/// A click on a foreground the straightforward way: decode the whole file, full-size pixmap,
/// smooth scale into the preview.
void selectStraightforward(const QString &path, QGraphicsScene &scene)
{
    const QImage foreground(path);
    const QPixmap composite = QPixmap::fromImage(foreground);
    scene.clear();
    scene.addPixmap(composite.scaled(MyGlobal::PrevSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void selectStraightforwardBench(benchmark::State &state, bool hundred)
{
    app();
    // Qt 4 had no allocation limit; Qt 6's default refuses anything above 128 MB.
    QImageReader::setAllocationLimit(1024);
    const QString path = hundred ? photos100mp().first() : photos24mp().first();
    QGraphicsScene scene;
    for (auto _ : state) {
        selectStraightforward(path, scene);
        benchmark::DoNotOptimize(scene.items().size());
    }
}

/// The window with `extra` foregrounds appended to its two (24 MP) ones.
struct SelectWindow {
    OpenWindow window;
    DropListWidget *list = nullptr;

    /// With `icons`, the list is as a user sees it before clicking: every thumbnail made, and
    /// with it the picture the window keeps of each photo. Without, nothing is kept.
    SelectWindow(const QStringList &extra, bool icons)
    {
        list = window.dialog->findChild<DropListWidget *>(QStringLiteral("listWidget"));
        if (!icons)
            list->keepPictures(QSize());
        for (const QString &path : extra)
            window.dialog->AddFileToDisplay(path);
        waitForThumbnails(*window.dialog);
    }

    void click(int row) const
    {
        QMetaObject::invokeMethod(window.dialog.get(), "on_listWidget_clicked", Qt::DirectConnection,
            Q_ARG(QModelIndex, list->model()->index(row, 0)));
    }

    /// Lets what a click started behind the window (the whole photo, its neighbours) finish
    /// untimed: 300 ms, and longer while the clicked photo is still decoding.
    void idle() const
    {
        QTest::qWait(300);
        while (window.dialog->isLoading())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

/// A click on a photo that is no neighbour of the current one: nothing was decoded ahead, so it
/// is timed to the reduced picture the window shows while the whole photo decodes. `select/ours`
/// clicks photos whose icons are in the list, as a user does, so the picture kept from the
/// thumbnail's decode is shown; `select/ours-no-icon` clicks with nothing kept, so the window
/// makes a reduced decode of its own first.
void selectOursBench(benchmark::State &state, bool hundred, bool icons)
{
    const QStringList &fgs = hundred ? photos100mp() : photos24mp();
    // Rows 2 and 4 are the photos clicked in turn; rows 1 and 3 lie between them.
    const SelectWindow w({ fgs[0], session().appDir + QStringLiteral("/blue1.JPG"), fgs[1] }, icons);
    BenchChecks::require(state, w.list->keptPictures().holds(fgs[0]) == icons,
        icons ? "no picture was kept from the thumbnail" : "a picture was kept");
    int row = 2;
    w.click(4);
    for (auto _ : state) {
        state.PauseTiming();
        w.idle();
        state.ResumeTiming();
        w.click(row);
        row = row == 2 ? 4 : 2;
    }
    // A picture on show at the end of the click (a reduced one while the photo still decodes).
    BenchChecks::require(
        state, w.window.view->scene()->items().size() == 1, "no picture on show after the click");
    BenchChecks::require(
        state, w.window.dialog->isLoading(), "the click did not show a reduced picture first");
}

/// The click on the next photo down the list, after 300 ms on the current one.
void selectNextBench(benchmark::State &state)
{
    const SelectWindow w({}, true);
    for (auto _ : state) {
        state.PauseTiming();
        w.click(0);
        w.idle();
        state.ResumeTiming();
        w.click(1);
    }
    BenchChecks::require(state, !w.window.dialog->foreground().isNull() && !w.window.dialog->isLoading(),
        "the next photo was not decoded ahead");
}

// ---- adjust --------------------------------------------------------------------------------

/// The window keyed by the soft keyer at a press on the 24 MP photo, with the Adjust key panel
/// open: what a slider step starts from.
struct AdjustingWindow {
    OpenWindow window;
    QSlider *tolerance = nullptr;

    AdjustingWindow()
    {
        window.dialog->findChild<QAction *>(QStringLiteral("keySoft"))->trigger();
        window.pressOnce();
        window.dialog->findChild<QAction *>(QStringLiteral("adjustKey"))->trigger();
        tolerance = window.dialog->findChild<AdjustPanel *>(QStringLiteral("adjustPanel"))
                        ->findChild<QSlider *>(QStringLiteral("tolerance"));
    }
    /// One step of the tolerance slider, to and fro.
    void step() const { tolerance->setValue(tolerance->value() == 50 ? 51 : 50); }

    /// The preview shows the soft keyer's result on the photo and background at the preview's size.
    bool showsTheStep() const
    {
        const Composition &c = window.dialog->composition();
        const QImage photo = Photo::load(c.foregroundPath()).image;
        const QImage bg
            = Fit::backgroundFor(c.backgroundSource(), photo.size(), photo.colorSpace(), c.settings().fit);
        QImage expected;
        c.settings().keyer.key(Fit::previewImage(photo, MyGlobal::PrevSize),
            Fit::previewImage(bg, MyGlobal::PrevSize), *c.key(), expected);
        return window.shownItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32)
            == expected.convertToFormat(QImage::Format_RGB32);
    }
};

void adjustPreviewBench(benchmark::State &state)
{
    AdjustingWindow adjusting;
    adjusting.step(); // the photo scaled to the preview once, at the first step after a press
    for (auto _ : state)
        adjusting.step();
    BenchChecks::require(
        state, adjusting.showsTheStep(), "the preview is not the soft key of the preview-sized copy");
}

/// The first step after another background was chosen, which scales the photo and the newly
/// fitted background to the preview's size.
void adjustFirstStepBench(benchmark::State &state)
{
    AdjustingWindow adjusting;
    QListWidget *backgrounds
        = adjusting.window.dialog->findChild<QListWidget *>(QStringLiteral("listWidget_Bk"));
    int row = 0;
    for (auto _ : state) {
        state.PauseTiming();
        row = 1 - row;
        QMetaObject::invokeMethod(adjusting.window.dialog.get(), "on_listWidget_Bk_clicked",
            Qt::DirectConnection, Q_ARG(QModelIndex, backgrounds->model()->index(row, 0)));
        state.ResumeTiming();
        adjusting.step();
    }
    BenchChecks::require(
        state, adjusting.showsTheStep(), "the preview is not the soft key of the preview-sized copy");
}

} // namespace

BENCHMARK(pressStraightforwardBench)
    ->Name("press/straightforward")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(pressOursBench)->Name("press/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pressOnCanvasBench)->Name("press/ours-6x4in-canvas")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dragOnCanvasBench)
    ->Name("place/drag-step-6x4in-canvas")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(zoomFitTo100Bench)->Name("zoom/fit-100-fit-24mp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(zoomAt400Bench)->Name("zoom/400-800-400-24mp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(panAt400Bench)->Name("zoom/pan-step-at-400-24mp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(startupStraightforwardBench)
    ->Name("startup/straightforward")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(startupOursBench)
    ->Name("startup/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(startupOursAllThumbnailsBench)
    ->Name("startup/ours-all-thumbnails")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(thumbnailStraightforwardBench)->Name("thumbnail/straightforward")->Unit(benchmark::kMillisecond);
BENCHMARK(thumbnailOursBench)->Name("thumbnail/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(thumbnailKeepingBench)->Name("thumbnail/ours-keeping-picture")->Unit(benchmark::kMillisecond);
BENCHMARK(thumbnailsOfBigTiffsBench)
    ->Name("thumbnails/14-big-16-bit-tiffs")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(saveStraightforwardBench)
    ->Name("save-24mp-jpeg/straightforward")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(saveOursBench)->Name("save-24mp-jpeg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(selectStraightforwardBench, 24, false)
    ->Name("select/straightforward/24mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(selectOursBench, 24, false, true)
    ->Name("select/ours/24mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK_CAPTURE(selectOursBench, no_icon_24, false, false)
    ->Name("select/ours-no-icon/24mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK_CAPTURE(selectStraightforwardBench, 100, true)
    ->Name("select/straightforward/100mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(selectOursBench, 100, true, true)
    ->Name("select/ours/100mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();
BENCHMARK_CAPTURE(selectOursBench, no_icon_100, true, false)
    ->Name("select/ours-no-icon/100mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();
BENCHMARK(selectNextBench)
    ->Name("select/next/24mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();
BENCHMARK(adjustPreviewBench)->Name("adjust/preview")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(adjustFirstStepBench)
    ->Name("adjust/first-step")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
