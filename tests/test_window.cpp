// SPDX-License-Identifier: GPL-3.0-or-later
// The window's start state, its folders and log, the click view and the drop lists.

#include "camerafixtures.h"
#include "startup.h"
#include "windowfixture.h"

#include <QBuffer>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

// Qt Test runs the slots one by one, and a slot with a `_data` twin runs once for every row the
// twin adds. The window cases fill a WindowFixture's sandbox first and then call open(), because
// the lists are built from what is on disk at that moment. They drive the Dialog through clicks,
// drops and events, then read the result from its getters and from the MyGlobal statics, which
// outlive a single case. The start-up cases need no window and call the Startup functions on
// sandbox paths.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void startState();
    void backgroundFolderListing();
    void emptyBackgroundFolder();
    void missingSampleSaysSo();
    void outputFolder();
    void appDirFound();
    void logIsEmptiedAndLinksNotFollowed();
    void logLeavesPlantedFilesAlone_data();
    void logLeavesPlantedFilesAlone();
    void pressEmitsViewportPosition_data();
    void pressEmitsViewportPosition();
    void doubleClickEmitsOnce();
    void previewKeepsOneItemAndFullSizeComposite();
    void previewIsCentred_data();
    void previewIsCentred();
    void dropTakesCopyOrLink_data();
    void dropTakesCopyOrLink();
    void drops_data();
    void drops();
    void dropLeavesCurrentPictureAlone();
    void escapeEndsWithZero();
    void languageChangeRetranslates();
    void textsFitTheirBoxes();
    void damagedPhotosAreNeverShownKeyable_data();
    void damagedPhotosAreNeverShownKeyable();
    void rawReaderStoppedLeavesTheWindowWorking();
};

namespace {
// Draws `text` as a label draws it into a box of `size`, on a larger canvas, and says whether
// any ink falls outside the box: a text the label would cut.
bool inkOutsideBox(const QFont &font, const QString &text, QSize size, Qt::Alignment alignment)
{
    // The margin bounds how far an overflow can be seen: a box of 111 by 16 gets a canvas of 171
    // by 76, and ink more than 30 pixels outside the box would fall off it.
    const int pad = 30;
    QImage canvas(size + QSize(2 * pad, 2 * pad), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The inner scope ends the painter before the canvas is read back.
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Unclipped, so what the label would cut shows outside the box.
        painter.drawText(QRect(QPoint(pad, pad), size), int(alignment) | Qt::TextDontClip, text);
    }
    const QRect box(QPoint(pad, pad), size);
    // Only pixels outside the box count. The limit of 200 lets the palest edge smoothing pass, so
    // a glyph that just touches the border is not reported as cut.
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (!box.contains(x, y) && qGray(canvas.pixel(x, y)) < 200)
                return true;
    return false;
}

// Answers the form's texts with longer ones, as a translation might.
class LongerTexts : public QTranslator
{
public:
    // A null string means "no translation here", so every text but FOREGROUNDS falls back to its
    // source wording and keeps its size.
    QString translate(const char *, const char *source, const char *, int) const override
    {
        return qstrcmp(source, "FOREGROUNDS") == 0 ? QStringLiteral("FOREGROUND PHOTOS") : QString();
    }
    // A translator with no file loaded reports itself empty, and installing an empty one sends no
    // language change. Without this override the form would never ask for the longer text.
    bool isEmpty() const override { return false; }
};
} // namespace

void TestWindow::startState()
{
    WindowFixture fx;
    Dialog &d = fx.open();

    QCOMPARE(d.windowTitle(), QStringLiteral("Vellumo v1.3"));
    QCOMPARE(d.size(), QSize(817, 539));
    QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));

    DropListWidget *fg = fx.foregrounds();
    QCOMPARE(fg->count(), 2);
    QCOMPARE(fg->item(0)->text(), fx.appDir + QStringLiteral("/1green.JPG"));
    QCOMPARE(fg->item(1)->text(), fx.appDir + QStringLiteral("/blue1.JPG"));
    QCOMPARE(fg->currentRow(), 0);
    QCOMPARE(fg->selectedItems(), QList<QListWidgetItem *> { fg->item(0) });
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/1green.JPG"));

    DropListWidget *bk = fx.backgrounds();
    QCOMPARE(bk->count(), 2);
    QCOMPARE(bk->currentRow(), 0);
    QCOMPARE(MyGlobal::CurSelectionBk, fx.appDir + QStringLiteral("/Bkg/a.png"));
    QVERIFY(!MyGlobal::xyClicked);

    // The background is stretched to the foreground at once.
    QCOMPARE(d.background().size(), QSize(320, 240));
    QCOMPARE(d.foreground(), fx.green);
    QCOMPARE(fx.composite(), fx.green);
    // The preview keeps the photo's proportions and may enlarge it: 320 by 240 widened to 415
    // gives a height of 415 * 240 / 320 = 311.25, cut to 311.
    QCOMPARE(fx.shownItem()->pixmap().size(), QSize(415, 311));
    QCOMPARE(d.message(), QString());

    // Thumbnails arrive after the window is open, so the icons may only be checked once the
    // pending count has dropped to zero. QTRY_COMPARE keeps the event loop running while it waits.
    QTRY_COMPARE(fg->pendingThumbnails(), 0);
    QTRY_COMPARE(bk->pendingThumbnails(), 0);
    // The On state is asked for by name, and exactly one size must come back, so an extra or
    // differently sized pixmap in the icon fails too.
    QCOMPARE(fg->item(0)->icon().availableSizes(QIcon::Normal, QIcon::On), QList<QSize> { QSize(64, 64) });
    QVERIFY(!fg->item(1)->icon().isNull());
    QVERIFY(!d.findChild<QWidget *>(QStringLiteral("Rotation"))->isVisible());
    QVERIFY(fx.button("Run")->isDefault());
}

void TestWindow::backgroundFolderListing()
{
    // With `false` the fixture puts no pictures of its own into the background folder, so the
    // listing below holds just what this case writes.
    WindowFixture fx(false);
    const QImage bg = TestUtils::quarters(QSize(50, 50));
    fx.box.write(QStringLiteral("app/Bkg/B.png"), bg);
    fx.box.write(QStringLiteral("app/Bkg/a.JPG"), bg, "JPEG");
    fx.box.write(QStringLiteral("app/Bkg/c.Jpg"), bg, "JPEG");
    fx.box.write(QStringLiteral("app/Bkg/d.gif"), bg);
    // The leading dot makes this a hidden file, so it must stay out although its suffix would
    // match.
    fx.box.write(QStringLiteral("app/Bkg/._e.jpg"), bg, "JPEG");
    fx.box.mkdir(QStringLiteral("app/Bkg/folder.png"));

    fx.open();
    QStringList names;
    for (int i = 0; i < fx.backgrounds()->count(); ++i)
        names << QFileInfo(fx.backgrounds()->item(i)->text()).fileName();
    // Sorted without regard to case; hidden files and other kinds left out; a folder that
    // matches still gets its (empty) item.
    QCOMPARE(names, (QStringList { "a.JPG", "B.png", "c.Jpg", "folder.png" }));
    QCOMPARE(MyGlobal::CurSelectionBk, fx.appDir + QStringLiteral("/Bkg/a.JPG"));
    QTRY_COMPARE(fx.backgrounds()->pendingThumbnails(), 0);
    // The folder's row has no picture to show. Checking after the pending count reaches zero
    // proves that its thumbnail was given up rather than still on its way.
    QVERIFY(fx.backgrounds()->item(3)->icon().isNull());
}

void TestWindow::emptyBackgroundFolder()
{
    WindowFixture fx(false);
    Dialog &d = fx.open();
    // No rows means no current row: the selection path stays empty and the background stays a null
    // image, yet the window must still open.
    QCOMPARE(fx.backgrounds()->count(), 0);
    QVERIFY(MyGlobal::CurSelectionBk.isEmpty());
    QVERIFY(d.background().isNull());
    QCOMPARE(d.windowTitle(), QStringLiteral("Vellumo v1.3"));
}

void TestWindow::missingSampleSaysSo()
{
    WindowFixture fx;
    // The sample goes after the fixture has written it and before the window opens, so start-up
    // itself meets the gap. The list keeps its two rows whether or not the files exist.
    QFile::remove(fx.appDir + QStringLiteral("/1green.JPG"));
    Dialog &d = fx.open();
    QCOMPARE(fx.foregrounds()->count(), 2);
    QVERIFY(d.foreground().isNull());
    QVERIFY(d.composite().isNull());
    QVERIFY2(d.message().contains(QStringLiteral("1green.JPG")), qPrintable(d.message()));
    // The scene must be empty as well, so that the message is not shown over a picture.
    QVERIFY(fx.view()->scene()->items().isEmpty());

    // The other sample still works.
    fx.clickRow(fx.foregrounds(), 1);
    // The second sample is upright, 240 by 320, so its size alone tells that the click loaded it.
    // The message from the failed load has to be cleared along with it.
    QCOMPARE(d.foreground().size(), QSize(240, 320));
    QCOMPARE(d.message(), QString());
}

void TestWindow::outputFolder()
{
    TestUtils::Sandbox box;
    const QString documents = box.mkdir(QStringLiteral("Documents"));
    // outputDirIn only works out the path. makeOutputDir does the creating and answers with an
    // empty string on success or with the reason for failure, which is why the results below are
    // compared with QString().
    const QString output = Startup::outputDirIn(documents);
    QCOMPARE(output, documents + QStringLiteral("/Vellumo"));
    QCOMPARE(Startup::makeOutputDir(output), QString());
    QVERIFY(QFileInfo(output).isDir());

    // Already there with a file in it: left as it is.
    const QString kept = box.writeBytes(QStringLiteral("Documents/Vellumo/kept.jpg"), "data");
    // A second call on an existing folder must succeed, since the folder is normally there from
    // the run before.
    QCOMPARE(Startup::makeOutputDir(output), QString());
    QCOMPARE(TestUtils::fileBytes(kept), QByteArray("data"));

    // A plain file in the way: no output folder at all, never Documents itself in its place.
    const QString other = box.mkdir(QStringLiteral("Other"));
    box.writeBytes(QStringLiteral("Other/Vellumo"), "not a folder");
    QCOMPARE(Startup::makeOutputDir(Startup::outputDirIn(other)),
        other + QStringLiteral("/Vellumo is a file, not a folder"));
    QCOMPARE(TestUtils::fileBytes(other + QStringLiteral("/Vellumo")), QByteArray("not a folder"));
    // Hidden entries are listed too, so a substitute folder or a leftover under any name would
    // show up here.
    QCOMPARE(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("Vellumo") });

    // Missing parents are made.
    QCOMPARE(Startup::makeOutputDir(box.path(QStringLiteral("new/Documents/Vellumo"))), QString());
    QVERIFY(QFileInfo(box.path(QStringLiteral("new/Documents/Vellumo"))).isDir());

    // Only looked at, not made: gone since start-up.
    QVERIFY(QDir(output).removeRecursively());
    // outputDirProblem reports in the same way, but must not bring the folder back as
    // makeOutputDir would. The next check holds it to that.
    QCOMPARE(Startup::outputDirProblem(output), QStringLiteral("there is no folder ") + output);
    QVERIFY(!QFileInfo::exists(output));

    // The Documents folder of a fresh home.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", box.path(QStringLiteral("home")).toLocal8Bit());
    // Qt looks in the configuration folder for the user's own choice of Documents folder. If this
    // variable stayed set, the real user's settings could decide the answer instead of the empty
    // home.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Startup::documentsDir(), box.path(QStringLiteral("home/Documents")));
    QVERIFY(Startup::logPath().startsWith(box.path(QStringLiteral("home/"))));
    qputenv("HOME", oldHome);
    // An unset variable reads as empty, and it is then left unset instead of being set to an empty
    // value.
    if (!oldConfig.isEmpty())
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

void TestWindow::appDirFound()
{
    TestUtils::Sandbox box;
    // A bundle keeps the three-levels-up rule.
    box.mkdir(QStringLiteral("Apps/Vellumo.app/Contents/MacOS"));
    // From MacOS the steps up are Contents, Vellumo.app and then Apps. Apps holds no samples here,
    // so the bundle's shape alone must decide.
    QCOMPARE(Startup::findAppDir(box.path(QStringLiteral("Apps/Vellumo.app/Contents/MacOS"))),
        box.path(QStringLiteral("Apps")));
    // The build tree keeps the samples in data/ beside the program.
    box.writeBytes(QStringLiteral("build/data/1green.JPG"), "x");
    // The sample's content is a single letter, so the search can go by the file's presence only
    // and must not need a readable picture.
    QCOMPARE(Startup::findAppDir(box.path(QStringLiteral("build"))), box.path(QStringLiteral("build/data")));
    // An installed tree keeps them in share/vellumo.
    box.mkdir(QStringLiteral("usr/bin"));
    // This tree has a Bkg folder but no sample photo, so either of the two must be enough to
    // recognise a data folder. From usr/bin the path goes up one level and down into share.
    box.mkdir(QStringLiteral("usr/share/vellumo/Bkg"));
    QCOMPARE(Startup::findAppDir(box.path(QStringLiteral("usr/bin"))),
        box.path(QStringLiteral("usr/share/vellumo")));
    // Nowhere: the program's own folder.
    box.mkdir(QStringLiteral("bare"));
    QCOMPARE(Startup::findAppDir(box.path(QStringLiteral("bare"))), box.path(QStringLiteral("bare")));
}

void TestWindow::logIsEmptiedAndLinksNotFollowed()
{
    TestUtils::Sandbox box;
    const QString path = box.writeBytes(QStringLiteral("cache/vellumo/log.txt"), "old lines\n");
    {
        // The scope closes the file, which flushes the new line to disk before the bytes are
        // compared.
        QFile log;
        QVERIFY(Startup::openLog(log, path));
        log.write("new\n");
    }
    // The old line must be gone: opening empties the log rather than appending to it.
    QCOMPARE(TestUtils::fileBytes(path), QByteArray("new\n"));
    // The file existed before the call, so the rights of other users have to be taken away on
    // opening and not just left out when a new log is created.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

    // A fresh folder is made.
    QFile fresh;
    QVERIFY(Startup::openLog(fresh, box.path(QStringLiteral("new/vellumo/log.txt"))));

    // Someone planted a link where the log goes: its target must survive untouched.
    const QString victim = box.writeBytes(QStringLiteral("precious.txt"), "keep me");
    const QString planted = box.path(QStringLiteral("planted/log.txt"));
    box.mkdir(QStringLiteral("planted"));
    QVERIFY(QFile::link(victim, planted));
    QFile log;
    // Refusing has to leave the QFile closed as well, so that a caller who goes on to write cannot
    // reach the link's target.
    QVERIFY(!Startup::openLog(log, planted));
    QVERIFY(!log.isOpen());
    QCOMPARE(TestUtils::fileBytes(victim), QByteArray("keep me"));
}

void TestWindow::logLeavesPlantedFilesAlone_data()
{
    QTest::addColumn<QString>("planted");
    // A fifo blocks an ordinary open for writing until a reader turns up. The two links lead to
    // the same outside file, one through its folder and one through a second name for the file
    // itself.
    QTest::newRow("fifo as the log") << "fifo";
    QTest::newRow("link as the log's folder") << "folder link";
    QTest::newRow("log with another name") << "hard link";
}

// Start-up must neither hang on what it finds where the log goes nor change anything it leads to.
void TestWindow::logLeavesPlantedFilesAlone()
{
    QFETCH(QString, planted);
    TestUtils::Sandbox box;
    const QString folder = box.path(QStringLiteral("cache/vellumo"));
    const QString path = folder + QStringLiteral("/log.txt");
    const QString elsewhere = box.mkdir(QStringLiteral("elsewhere"));
    const QString keep = box.writeBytes(QStringLiteral("elsewhere/log.txt"), "keep me\n");
    // A fixed mode, whatever the umask was, lets the last check tell whether start-up changed the
    // rights of the folder behind the link.
    QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
    box.mkdir(QStringLiteral("cache"));
    if (planted == "folder link") {
        // With the folder linked, cache/vellumo/log.txt is really elsewhere/log.txt, a plain file
        // that no check on the last part of the path would find odd.
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        box.mkdir(QStringLiteral("cache/vellumo"));
        // A hard link is no symbolic link and looks like a regular file. Emptying it would empty
        // `keep` too, because both names share one set of data.
        if (planted == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else
            QVERIFY(::link(QFile::encodeName(keep).constData(), QFile::encodeName(path).constData()) == 0);
    }

    // Run aside so that a blocking open fails the test instead of hanging it.
    auto opening = std::async(std::launch::async, [path] {
        QFile log;
        return Startup::openLog(log, path);
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening the read end without blocking returns at once and gives the stuck writer its
        // partner. It must come before wait(), which would otherwise hang on the very open that is
        // being tested.
        const int unblock = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        opening.wait();
        ::close(unblock);
        QFAIL("opening the log blocked");
    }
    // In all three rows the log must be refused, not merely opened without harm.
    QVERIFY(!opening.get());
    QCOMPARE(TestUtils::fileBytes(keep), QByteArray("keep me\n"));
    struct stat st {
    };
    QVERIFY(::stat(QFile::encodeName(elsewhere).constData(), &st) == 0);
    // The mask drops the file-type bits, which st_mode carries beside the permissions.
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
}

void TestWindow::pressEmitsViewportPosition_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("pos");
    // The points lie well apart and near different edges, so swapped or rescaled coordinates would
    // not pass. Each of the three buttons must count as a press.
    QTest::newRow("left") << Qt::LeftButton << QPoint(120, 80);
    QTest::newRow("right") << Qt::RightButton << QPoint(3, 300);
    QTest::newRow("middle") << Qt::MiddleButton << QPoint(410, 5);
    QTest::newRow("top-left pixel") << Qt::LeftButton << QPoint(0, 0);
}

void TestWindow::pressEmitsViewportPosition()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, pos);
    QWidget parent;
    Gview view(&parent);
    // The spy records the signal's two arguments, x and y in viewport pixels, for comparison with
    // the point sent.
    QSignalSpy spy(&view, &Gview::Press);
    view.resize(421, 351);
    parent.show();
    // Sent by hand: QTest reads a null point as the widget's centre, and (0, 0) is a real press.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), view.viewport()->mapToGlobal(QPointF(pos)),
        button, button, {});
    QApplication::sendEvent(view.viewport(), &press);
    // The count is checked first, because reading at(0) from an empty spy would be out of range.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), pos.x());
    QCOMPARE(spy.at(0).at(1).toInt(), pos.y());

    // Moving with the button held and releasing emit nothing more.
    QMouseEvent moved(QEvent::MouseMove, QPointF(pos + QPoint(2, 2)),
        view.viewport()->mapToGlobal(QPointF(pos)), Qt::NoButton, button, {});
    QApplication::sendEvent(view.viewport(), &moved);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), view.viewport()->mapToGlobal(QPointF(pos)),
        button, Qt::NoButton, {});
    QApplication::sendEvent(view.viewport(), &release);
    QCOMPARE(spy.count(), 1);
}

void TestWindow::doubleClickEmitsOnce()
{
    QWidget parent;
    Gview view(&parent);
    // The default size could be smaller than the points used, so the view gets a fixed one.
    view.resize(421, 351);
    parent.show();
    QSignalSpy spy(&view, &Gview::Press);
    // The toolkit delivers a double click as press, release, double-click, release.
    const QPointF at(50, 60);
    // The second press reaches the view as a double-click event. A handler that treated it like a
    // press would emit twice for one double click.
    const QEvent::Type sequence[] = { QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease };
    for (QEvent::Type type : sequence) {
        // The event's list of held buttons describes the state after the event, so a release
        // carries none.
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
            down ? Qt::LeftButton : Qt::NoButton, {});
        QApplication::sendEvent(view.viewport(), &event);
    }
    QCOMPARE(spy.count(), 1);
}

void TestWindow::previewKeepsOneItemAndFullSizeComposite()
{
    WindowFixture fx;
    const QImage big = TestUtils::backdropPhoto(QSize(1600, 1200));
    const QString bigPath = fx.box.write(QStringLiteral("app/big.png"), big);
    const QString tall
        = fx.box.write(QStringLiteral("app/tall.png"), TestUtils::backdropPhoto(QSize(1200, 1600)));
    Dialog &d = fx.open();
    // The two samples hold rows 0 and 1, so the added photos become rows 2 and 3.
    fx.foregrounds()->appendPhoto(bigPath);
    fx.foregrounds()->appendPhoto(tall);

    fx.clickRow(fx.foregrounds(), 2);
    QCOMPARE(fx.shownItem()->pixmap().size(), QSize(415, 311));
    // Only the shown pixmap is scaled down. The composite is what gets saved, so it must keep the
    // photo's full 1600 by 1200.
    QCOMPARE(d.composite().size(), QSize(1600, 1200));
    fx.clickRow(fx.foregrounds(), 3);
    // An upright photo is bound by the height: 345 * 1200 / 1600 = 258.75, cut to 258.
    QCOMPARE(fx.shownItem()->pixmap().size(), QSize(258, 345));
    QCOMPARE(d.composite().size(), QSize(1200, 1600));
    fx.clickRow(fx.foregrounds(), 0);
    // After three changes of photo the scene holds one item, so the old picture is replaced and
    // not covered by the new one.
    QCOMPARE(fx.view()->scene()->items().size(), 1);
}

void TestWindow::previewIsCentred_data()
{
    // The photo shown before has a different shape on purpose: a scene area left over from it
    // would push the next picture off centre. The tiny photo also covers strong enlargement.
    QTest::addColumn<QSize>("before");
    QTest::addColumn<QSize>("photo");
    QTest::newRow("landscape after portrait") << QSize(1200, 1600) << QSize(1600, 1200);
    QTest::newRow("portrait after landscape") << QSize(1600, 1200) << QSize(1200, 1600);
    QTest::newRow("square after landscape") << QSize(1600, 1200) << QSize(500, 500);
    QTest::newRow("wide after tall") << QSize(100, 900) << QSize(900, 100);
    QTest::newRow("tiny after portrait") << QSize(1200, 1600) << QSize(3, 2);
}

void TestWindow::previewIsCentred()
{
    QFETCH(QSize, before);
    QFETCH(QSize, photo);
    WindowFixture fx;
    const QString first = fx.box.write(QStringLiteral("p/before.png"), TestUtils::backdropPhoto(before));
    const QString second = fx.box.write(QStringLiteral("p/photo.png"), TestUtils::backdropPhoto(photo));
    Dialog &d = fx.open();
    fx.foregrounds()->appendPhoto(first);
    fx.foregrounds()->appendPhoto(second);
    // The order matters: `before` has to be displayed first so that its layout is in place when
    // `photo` takes over.
    fx.clickRow(fx.foregrounds(), 2);
    fx.clickRow(fx.foregrounds(), 3);
    QCOMPARE(d.foreground().size(), photo);

    // Equal margins on both sides, to the pixel the odd remainder allows.
    const QRect viewport = fx.view()->viewport()->rect();
    const QRect picture = fx.view()->mapFromScene(fx.shownItem()->sceneBoundingRect()).boundingRect();
    QCOMPARE(picture.size(), fx.shownItem()->pixmap().size() + QSize(1, 1)); // mapped corners are inclusive
    // QRect's right edge is the last pixel inside, and the mapped picture is one pixel larger than
    // its pixmap. With 4 pixels to spare and a left margin of 2, the right margin comes out as 1,
    // so a difference of one still means centred.
    const int left = picture.left(), right = viewport.right() - picture.right();
    const int top = picture.top(), bottom = viewport.bottom() - picture.bottom();
    QVERIFY2(qAbs(left - right) <= 1, qPrintable(QStringLiteral("left %1, right %2").arg(left).arg(right)));
    QVERIFY2(qAbs(top - bottom) <= 1, qPrintable(QStringLiteral("top %1, bottom %2").arg(top).arg(bottom)));

    // The press follows the picture: its top-left corner, found from the centring alone, keys.
    const QSize shown = fx.shownItem()->pixmap().size();
    // One pixel is added so that the press lands inside the picture despite rounding. With 6 spare
    // pixels across, x is 6 / 2 + 1 = 4.
    const QPoint corner(
        (viewport.width() - shown.width()) / 2 + 1, (viewport.height() - shown.height()) / 2 + 1);
    fx.press(corner);
    QVERIFY(MyGlobal::xyClicked);
    // The corner pixel changes only if the press was mapped back to the backdrop colour and that
    // colour was replaced by the background.
    QVERIFY(fx.composite().pixel(0, 0) != TestUtils::backdropPhoto(photo).pixel(0, 0));
}

void TestWindow::dropTakesCopyOrLink_data()
{
    // Copy is preferred, link is used when copy is not offered, and move is never taken: a source
    // that sees its move accepted may delete the user's original file.
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::DropAction>("taken");
    QTest::newRow("copy or move") << (Qt::CopyAction | Qt::MoveAction) << Qt::CopyAction;
    QTest::newRow("link or move") << (Qt::LinkAction | Qt::MoveAction) << Qt::LinkAction;
    QTest::newRow("all three") << (Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << Qt::CopyAction;
    // A single action has to be wrapped to match the column's flag type, which the combined rows
    // have already.
    QTest::newRow("copy only") << Qt::DropActions(Qt::CopyAction) << Qt::CopyAction;
}

void TestWindow::dropTakesCopyOrLink()
{
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::DropAction, taken);
    WindowFixture fx;
    const QString file
        = fx.box.write(QStringLiteral("drop/one.png"), TestUtils::backdropPhoto(QSize(40, 30)));
    fx.open();
    QListWidget *list = fx.backgrounds();
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(file) });
    const QPoint at = list->viewport()->rect().center();
    // Shift held makes the drag propose a move wherever one is offered, as a file manager does
    // by default within one disk.
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;

    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, shift);
    // This checks the test's own setup: the event must really propose a move where one is offered,
    // or the later checks would prove nothing. In the copy-only row the proposal is already the
    // action expected.
    QCOMPARE(enter.proposedAction(), offered & Qt::MoveAction ? Qt::MoveAction : taken);
    QApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    // Being accepted is not enough. The action is what the source acts upon, so it is checked at
    // the enter, move and drop stages alike.
    QCOMPARE(enter.dropAction(), taken);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, shift);
    QApplication::sendEvent(list->viewport(), &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), taken);
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, shift);
    QApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), taken);
    // Two rows come from the fixture, so the dropped file is the third, at index 2.
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(2)->text(), file);
}

void TestWindow::drops_data()
{
    QTest::addColumn<QStringList>("dropped"); // names in the sandbox, or full URLs
    QTest::addColumn<QStringList>("added"); // names expected as new rows

    QTest::newRow("upper-case suffix") << QStringList { "IMG_0001.JPG" } << QStringList { "IMG_0001.JPG" };
    QTest::newRow("three pictures and a text") << QStringList { "one.png", "notes.txt", "two.jpeg",
        "three.tif" } << QStringList { "one.png", "two.jpeg", "three.tif" };
    // A drop with nothing usable in it is still a valid drop: it adds no row and raises no error.
    QTest::newRow("only a text") << QStringList { "notes.txt" } << QStringList {};
    QTest::newRow("a folder") << QStringList { "folder" } << QStringList {};
    QTest::newRow("a web address") << QStringList { "https://example.org/photo.jpg" } << QStringList {};
    // The name is matched by its ending alone, so a missing dot does not keep the picture out.
    QTest::newRow("jpg without a dot") << QStringList { "photojpg" } << QStringList { "photojpg" };
    // The list does not weed out duplicates, neither against its rows nor within one drop.
    QTest::newRow("already listed") << QStringList { "one.png", "one.png" }
                                    << QStringList { "one.png", "one.png" };
    QTest::newRow("camera and phone photos, not their sidecar")
        << QStringList { "IMG_0042.HEIC", "IMG_0043.cr2", "shot.WebP", "IMG_0042.xmp", "clip.avif" }
        << QStringList { "IMG_0042.HEIC", "IMG_0043.cr2", "shot.WebP", "clip.avif" };
}

void TestWindow::drops()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, added);

    WindowFixture fx;
    fx.box.write(QStringLiteral("drop/IMG_0001.JPG"), TestUtils::backdropPhoto(QSize(40, 30)), "JPEG");
    fx.box.write(QStringLiteral("drop/one.png"), TestUtils::backdropPhoto(QSize(40, 30)));
    fx.box.write(QStringLiteral("drop/two.jpeg"), TestUtils::backdropPhoto(QSize(40, 30)), "JPEG");
    fx.box.write(QStringLiteral("drop/three.tif"), TestUtils::backdropPhoto(QSize(40, 30)), "TIFF");
    fx.box.write(QStringLiteral("drop/photojpg"), TestUtils::backdropPhoto(QSize(40, 30)));
    fx.box.writeBytes(QStringLiteral("drop/notes.txt"), "hello");
    CameraFixtures::Heif phone;
    phone.image = TestUtils::backdropPhoto(QSize(40, 30));
    fx.box.writeBytes(QStringLiteral("drop/IMG_0042.HEIC"), CameraFixtures::heif(phone));
    // The same picture is encoded again with another compression, giving an AVIF beside the HEIC.
    phone.compression = heif_compression_AV1;
    fx.box.writeBytes(QStringLiteral("drop/clip.avif"), CameraFixtures::heif(phone));
    // Read by its content: a DNG under a Canon name is still a camera's raw data.
    CameraFixtures::Dng camera;
    camera.scene = TestUtils::backdropPhoto(QSize(40, 30));
    fx.box.writeBytes(QStringLiteral("drop/IMG_0043.cr2"), CameraFixtures::dng(camera));
    fx.box.write(QStringLiteral("drop/shot.WebP"), TestUtils::backdropPhoto(QSize(40, 30)), "WEBP");
    fx.box.writeBytes(QStringLiteral("drop/IMG_0042.xmp"), "<x:xmpmeta/>");
    // The folder holds a usable picture, so a drop that looked inside folders would add a row and
    // fail the "a folder" case.
    fx.box.write(QStringLiteral("drop/folder/inside.png"), TestUtils::backdropPhoto(QSize(40, 30)));
    fx.open();

    DropListWidget *list = fx.backgrounds();
    // Moving off the first row gives the later check its meaning: after a drop on this list row 0
    // must be current again, even when nothing was added.
    list->setCurrentRow(1);
    const int before = list->count();
    QList<QUrl> urls;
    // A colon marks a full URL, as in the web address row. Other names become absolute file URLs
    // in the sandbox's drop folder.
    for (const QString &name : dropped)
        urls << (name.contains(QLatin1Char(':')) ? QUrl(name)
                                                 : QUrl::fromLocalFile(fx.box.path("drop/" + name)));
    QMimeData mime;
    mime.setUrls(urls);

    // The drag is accepted because it carries URLs, whatever they point to. Sorting out unusable
    // ones happens at the drop, so the text-only row passes here too.
    QVERIFY2(WindowFixture::dragAndDrop(list, &mime), "a drag carrying files must be accepted over the list");

    QStringList got;
    // New rows are appended, so whatever lies from index `before` on came from this drop, in the
    // order dropped.
    for (int i = before; i < list->count(); ++i)
        got << QFileInfo(list->item(i)->text()).fileName();
    QCOMPARE(got, added);
    for (int i = before; i < list->count(); ++i)
        QVERIFY(QFileInfo(list->item(i)->text()).isAbsolute());
    QCOMPARE(list->currentRow(), 0);
    QTRY_COMPARE(list->pendingThumbnails(), 0);
    for (int i = before; i < list->count(); ++i) {
        // A right-sized icon for every new row shows that the camera and phone formats are
        // decoded, not just let in by name.
        QCOMPARE(list->item(i)->icon().availableSizes(QIcon::Normal, QIcon::On),
            QList<QSize> { DropListWidget::ThumbnailSize });
    }
}

void TestWindow::dropLeavesCurrentPictureAlone()
{
    WindowFixture fx;
    const QString other = fx.box.write(QStringLiteral("drop/other.png"), TestUtils::quarters(QSize(40, 30)));
    Dialog &d = fx.open();
    // The path is copied before the drop, so a later change to the static cannot alter the value
    // it is compared with.
    const QString current = MyGlobal::CurSelection;
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(other) });
    QVERIFY(WindowFixture::dragAndDrop(fx.foregrounds(), &mime));
    QCOMPARE(fx.foregrounds()->count(), 3);
    QCOMPARE(MyGlobal::CurSelection, current);
    QCOMPARE(d.foreground(), fx.green);
    QCOMPARE(fx.composite(), fx.green);

    // Items dragged within the list carry no files: nothing added, nothing moved.
    QMimeData internal;
    // This is the type Qt's item views use for their own drags. The list must not let the view's
    // built-in row moving handle it.
    internal.setData(QStringLiteral("application/x-qabstractitemmodeldatalist"), QByteArray());
    WindowFixture::dragAndDrop(fx.foregrounds(), &internal, Qt::MoveAction);
    QCOMPARE(fx.foregrounds()->count(), 3);
    QCOMPARE(fx.foregrounds()->item(0)->text(), current);
}

void TestWindow::escapeEndsWithZero()
{
    WindowFixture fx;
    // These dialogs are built directly rather than through open(), so the shared statics are reset
    // by hand before the first constructor runs.
    fx.resetGlobals();
    Dialog d;
    // exec() does not return until the dialog ends, so the key press is queued beforehand and
    // delivered once its event loop is running.
    QTimer::singleShot(0, &d, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
    QCOMPARE(d.exec(), 0);

    Dialog closed;
    // Closing the window must give the same result as Escape, so a caller needs to test for one
    // value only.
    QTimer::singleShot(0, &closed, [&closed] { closed.close(); });
    QCOMPARE(closed.exec(), 0);
}

void TestWindow::languageChangeRetranslates()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    // The text is spoiled first, so finding "Save Image" afterwards proves that the form set its
    // texts again. No translator is installed, so the source wording returns.
    fx.button("Run")->setText(QStringLiteral("changed"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&d, &change);
    QCOMPARE(fx.button("Run")->text(), QStringLiteral("Save Image"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Vellumo v1.3"));
}

void TestWindow::textsFitTheirBoxes()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    const auto label = [&d](const char *name) { return d.findChild<QLabel *>(QLatin1String(name)); };
    // A failed check leaves only this lambda. The test is marked as failed, but the remaining
    // labels are still measured and reported.
    const auto check = [&](const char *name) {
        QLabel *l = label(name);
        const QString what
            = QStringLiteral("%1 at %2 px").arg(QLatin1String(name)).arg(l->font().pixelSize());
        QVERIFY2(
            !inkOutsideBox(l->font(), l->text(), l->contentsRect().size(), l->alignment()), qPrintable(what));
        // The lower bound keeps the text readable, and it also rejects a font sized in points, for
        // which pixelSize() is -1.
        QVERIFY2(l->font().pixelSize() <= 16 && l->font().pixelSize() >= 8, qPrintable(what));
    };
    for (const char *name : { "label_3", "label", "label_2", "label_4", "label_5" })
        check(name);
    // Not needlessly small: within a pixel of the largest size that fits (the fit is reckoned from
    // the font's metrics, which may err a fraction on the safe side of the drawn ink).
    for (const char *name : { "label_3", "label", "label_4" }) {
        QLabel *l = label(name);
        QFont bigger = l->font();
        bigger.setPixelSize(l->font().pixelSize() + 2);
        // If a size of 13 is in use, the text must overflow at 15, so 14 is the most that could
        // have fitted. From 15 upwards the test is skipped, because two more would pass the upper
        // limit of 16.
        QVERIFY2(l->font().pixelSize() >= 15
                || inkOutsideBox(bigger, l->text(), l->contentsRect().size(), l->alignment()),
            name);
    }
    // "Click" and the rest of its sentence read as one line, at one size.
    QCOMPARE(label("label_5")->font().pixelSize(), label("label_2")->font().pixelSize());
    // The boxes themselves are the form's.
    QCOMPARE(label("label_3")->geometry(), QRect(40, 70, 111, 16));
    QCOMPARE(label("label_4")->geometry(), QRect(201, 437, 411, 16));

    // A longer text shrinks to fit; the form's text grows back to its size.
    const int formSize = label("label_3")->font().pixelSize();
    LongerTexts longer;
    // Installing the translator queues a language change for the window, so the new text appears
    // only after the event loop has run.
    QCoreApplication::installTranslator(&longer);
    QTRY_COMPARE(label("label_3")->text(), QStringLiteral("FOREGROUND PHOTOS"));
    QVERIFY(label("label_3")->font().pixelSize() < formSize);
    check("label_3");
    QCoreApplication::removeTranslator(&longer);
    QTRY_COMPARE(label("label_3")->text(), QStringLiteral("FOREGROUNDS"));
    // The size has to be worked out afresh from the form's own size each time. Shrinking from the
    // current size would leave the label small for good.
    QCOMPARE(label("label_3")->font().pixelSize(), formSize);
}

// A photo whose data is damaged, JPEG or HEIC, is never shown as if whole, to be keyed and
// saved: the preview says it is damaged.
void TestWindow::damagedPhotosAreNeverShownKeyable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    TestUtils::backdropPhoto(QSize(640, 480)).save(&buffer, "JPEG", 92);
    QTest::newRow("JPEG, a bad code") << "card.jpg" << TestUtils::damagedScan(jpeg, 0.55);
    QTest::newRow("JPEG, a stray marker") << "card.jpg" << TestUtils::damagedScan(jpeg, 0.55, "marker");
    CameraFixtures::Heif phone;
    phone.image = TestUtils::backdropPhoto(QSize(320, 240));
    const QByteArray heic = CameraFixtures::heif(phone);
    // Without an encoded HEIC there is nothing to damage, so the row is left out. Adding 4 skips
    // the letters "mdat", so the flipping starts in the image data and the box structure stays
    // readable.
    if (!heic.isEmpty())
        QTest::newRow("HEIC, 40 bytes flipped")
            << "IMG_0042.HEIC" << TestUtils::flippedFrom(heic, heic.indexOf("mdat") + 4, 0.55);
}

void TestWindow::damagedPhotosAreNeverShownKeyable()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // Empty bytes would fail to load for a different reason, and the case would then say nothing
    // about damage.
    QVERIFY(!bytes.isEmpty());
    WindowFixture fx;
    Dialog &dialog = fx.open();
    const QString path = fx.box.writeBytes(name, bytes);
    dialog.addPhotos(Dialog::ListRole::Foreground, { path });
    // Loading may go on after addPhotos returns, and until it ends a null foreground would prove
    // nothing.
    QTRY_VERIFY(!dialog.isLoading());
    QVERIFY(dialog.foreground().isNull());
    QVERIFY(dialog.composite().isNull());
    // Damaged, not cut short: a file cut short would be a copy still under way.
    const QString said = dialog.message();
    QVERIFY2(said.startsWith(QStringLiteral("Cannot read %1: the image data is damaged").arg(name))
            && !said.contains(QLatin1String("truncated")),
        qPrintable(said));
}

// A camera RAW's reader stopped mid-development (as LibRaw looping on a crafted file would be)
// leaves the window painting and its timers running, and killed, the photo says so.
void TestWindow::rawReaderStoppedLeavesTheWindowWorking()
{
    WindowFixture fx;
    Dialog &dialog = fx.open();
    CameraFixtures::Dng camera;
    camera.scene = TestUtils::backdropPhoto(QSize(3000, 2000)); // long enough a development to catch
    const QString path = fx.box.writeBytes(QStringLiteral("r.dng"), CameraFixtures::dng(camera));
    // Every development the window starts (the list's picture may want one beside the photo's
    // own) is stopped as soon as it is seen, and killed once the window has ticked on for a while.
    QSet<pid_t> helpers;
    // Counting starts with the first helper seen, so 20 ticks of 10 ms are at least 200 ms in
    // which the window lived beside a stopped reader.
    int ticksWhileStopped = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        // Once the count has reached 20, a helper that turns up later is killed at once. Were it
        // only stopped, nothing would end it and the loading would never finish.
        const bool killing = ticksWhileStopped >= 20;
        // The helpers are found as child processes of this test. A known one is left alone until
        // the killing starts, and a new one is recorded and stopped.
        for (const pid_t pid : TestUtils::childrenWith(::getpid(), "develop"))
            if (!helpers.contains(pid) || killing) {
                helpers.insert(pid);
                ::kill(pid, killing ? SIGKILL : SIGSTOP);
            }
        // The first tick to see a helper counts 1, and the twentieth kills every helper recorded
        // so far. SIGKILL ends a stopped process without its being continued first.
        if (!helpers.isEmpty() && ++ticksWhileStopped == 20)
            for (const pid_t pid : helpers)
                ::kill(pid, SIGKILL);
    });
    ticks.start();
    // The timer runs only around this call, so its ticks show that addPhotos keeps the event loop
    // turning while it waits for the reader.
    dialog.addPhotos(Dialog::ListRole::Foreground, { path });
    ticks.stop();
    // With the timer stopped nobody would kill a helper that is still halted, such as one working
    // on the list's thumbnail, and the wait for loading below would run out.
    for (const pid_t pid : TestUtils::childrenWith(::getpid(), "develop"))
        ::kill(pid, SIGKILL);
    // A development that finished between two ticks would leave the set empty, and the checks that
    // follow would then not concern a stopped reader.
    QVERIFY2(!helpers.isEmpty(), "the RAW reader's development was never seen");
    QVERIFY(ticksWhileStopped >= 20); // a tick may come between the kill and the read ending
    QTRY_VERIFY(!dialog.isLoading());
    QVERIFY(dialog.foreground().isNull());
    // The wording differs from that for damaged data, because here the reader was ended and the
    // file itself is sound.
    QCOMPARE(dialog.message(), QStringLiteral("Cannot read r.dng: the camera RAW reader was stopped"));
}

// The macro supplies main() with a QApplication, which widgets need before they can be created.
// The moc output is included because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
