// SPDX-License-Identifier: GPL-3.0-or-later
// "Save Image": what is written, where, and what the desktop is asked to show.

#include "core/base/fit.h"
#include "core/key/keying.h"
#include "windowfixture.h"

#include "core/output/publish.h"
#include "startup.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImageReader>
#include <QScopeGuard>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

class TestSaveImage : public QObject
{
    Q_OBJECT

private slots:
    void emptyListOpensAddDialog();
    void publishesShownPictureAndShowsIt();
    void publishingTwiceReplaces();
    void formatFollowsSuffix_data();
    void formatFollowsSuffix();
    void sourceInOutputFolderIsKept();
    void failedSaveSaysSoAndOpensNothing();
    void outputFolderIsTheOneItSays_data();
    void outputFolderIsTheOneItSays();
    void oddNamesReachOpenerUnchanged();
    void selectionAfterPublishing();
    void returnKeyPublishes();
    void fullDiskKeepsTheOlderFile_data();
    void fullDiskKeepsTheOlderFile();
    void faultsKeepTheOlderFile_data();
    void faultsKeepTheOlderFile();
    void linksInTheOutputFolderLeadNowhere_data();
    void linksInTheOutputFolderLeadNowhere();
    void inputReplacedSinceItWasAddedIsKept();
    void failedKeyingLeavesNothingToSave();
    void savesWhatIsShown_data();
    void savesWhatIsShown();
    void returnPublishesAfterAnyClick_data();
    void returnPublishesAfterAnyClick();
    void tabAndSpaceStillPressButtons();
    void saveSaysSoUnderThePreview();
};

namespace {
// One malloc arena, set before any thread starts: memory the limit below refuses cannot come
// instead from address space another thread's arena holds in reserve, which the limit counts
// but which lets a picture through wherever some thread happened to leave room.
[[maybe_unused]] const int g_oneArena = mallopt(M_ARENA_MAX, 1);

QImage readBack(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The bytes a save of the picture on show gives.
QByteArray encoded(const Dialog &d, const QString &name)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!Publish::encode(d.composite().toImage(), Publish::formatFor(name), -1, &buffer).isEmpty())
        return QByteArray();
    return buffer.data();
}

QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        files.insert(path,
            info.isSymLink()   ? "-> " + QFile::encodeName(info.symLinkTarget())
                : info.isDir() ? QByteArray("<dir>")
                               : TestUtils::fileBytes(path));
    }
    return files;
}

QByteArray formatOf(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}
} // namespace

void TestSaveImage::emptyListOpensAddDialog()
{
    WindowFixture fx;
    fx.open();
    fx.clickRow(fx.foregrounds(), 1);
    fx.button("RemoveForeground")->click();
    fx.clickRow(fx.foregrounds(), 0);
    fx.button("RemoveForeground")->click();
    QCOMPARE(fx.foregrounds()->count(), 0);

    fx.nextPick = { fx.box.write(QStringLiteral("p/new.png"), TestUtils::quarters(QSize(20, 20))) };
    fx.button("Run")->click();
    QCOMPARE(fx.pickerCalls.size(), 1);
    QCOMPARE(fx.foregrounds()->count(), 1);
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());
    QCOMPARE(fx.opened, QStringList());
}

void TestSaveImage::publishesShownPictureAndShowsIt()
{
    WindowFixture fx;
    // A PNG-named copy so the published file is lossless and can be compared bit for bit.
    const QString source = fx.box.write(QStringLiteral("shoot/portrait.png"), fx.green);
    Dialog &d = fx.open();
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();

    fx.button("Run")->click();
    const QString target = fx.outputDir + QStringLiteral("/portrait.png");
    QCOMPARE(readBack(target), fx.green);
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));

    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage keyed = fx.composite();
    QVERIFY(keyed != fx.green);
    fx.opened.clear();
    fx.button("Run")->click();
    QCOMPARE(readBack(target), keyed);
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
    // Behind the preview the photo is unkeyed again; the preview still shows the keyed one.
    QCOMPARE(d.foreground(), fx.green);
    QCOMPARE(fx.composite(), keyed);
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList { QStringLiteral("portrait.png") });
}

void TestSaveImage::publishingTwiceReplaces()
{
    WindowFixture fx;
    fx.open();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QStringLiteral("/1green.JPG");
    const QByteArray first = TestUtils::fileBytes(target);
    QVERIFY(!first.isEmpty());
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    fx.button("Run")->click();
    QVERIFY(TestUtils::fileBytes(target) != first);
    QCOMPARE(formatOf(target), QByteArray("jpeg"));
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList { QStringLiteral("1green.JPG") });
}

void TestSaveImage::formatFollowsSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("portrait.PNG") << "portrait.PNG" << QByteArray("png");
    QTest::newRow("scene.jpeg") << "scene.jpeg" << QByteArray("jpeg");
    QTest::newRow("scan.TIF") << "scan.TIF" << QByteArray("tiff");
    QTest::newRow("old.bmp") << "old.bmp" << QByteArray("bmp");
}

void TestSaveImage::formatFollowsSuffix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    WindowFixture fx;
    // The source is a PNG whatever its name says; the published file follows the name.
    const QString source = fx.box.write(QStringLiteral("shoot/") + name, fx.green, "PNG");
    fx.open();
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QLatin1Char('/') + name;
    QCOMPARE(formatOf(target), format);
    // The lossless formats hold the very pixels (TIFF goes back to fill in its directory).
    if (format != "jpeg")
        QCOMPARE(readBack(target), fx.green);
}

void TestSaveImage::sourceInOutputFolderIsKept()
{
    WindowFixture fx;
    const QString source = fx.box.write(QStringLiteral("Documents/Vellumo/mine.png"), fx.green);
    const QByteArray original = TestUtils::fileBytes(source);
    fx.open();
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QImage keyed = fx.composite();
    fx.button("Run")->click();

    QCOMPARE(TestUtils::fileBytes(source), original);
    const QString beside = fx.outputDir + QStringLiteral("/mine-keyed.png");
    QCOMPARE(readBack(beside), keyed);
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, beside }));
}

void TestSaveImage::failedSaveSaysSoAndOpensNothing()
{
    WindowFixture fx;
    Dialog &d = fx.open();

    // No writer for the name: told, nothing written, nothing opened.
    const QString odd = fx.box.write(QStringLiteral("shoot/photo"), fx.green);
    fx.nextPick = { odd };
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    QVERIFY2(d.message().contains(QStringLiteral("photo")), qPrintable(d.message()));
    QCOMPARE(fx.opened, QStringList());
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());

    // The output folder removed since start-up.
    fx.clickRow(fx.foregrounds(), 0);
    QVERIFY(QDir(fx.outputDir).removeRecursively());
    fx.button("Run")->click();
    QVERIFY2(d.message().contains(QStringLiteral("1green.JPG")), qPrintable(d.message()));
    QCOMPARE(fx.opened, QStringList());

    // A read-only output folder (permissions do not bind root).
    if (::geteuid() != 0) {
        QDir().mkpath(fx.outputDir);
        QFile::setPermissions(fx.outputDir, QFile::ReadOwner | QFile::ExeOwner);
        fx.button("Run")->click();
        QVERIFY(!d.message().isEmpty());
        QCOMPARE(fx.opened, QStringList());
        QFile::setPermissions(fx.outputDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());
    }
}

// ~/Documents/Vellumo a link to a disk that is not mounted, or a plain file: the window says so
// at start and Save refuses with the same reason, writing nothing anywhere (the Documents folder
// beside it holds the user's own photo of the name Save would write). The disk mounted later
// takes the picture.
void TestSaveImage::outputFolderIsTheOneItSays_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<bool>("mountedLater");

    QTest::newRow("dangling link") << "link" << false;
    QTest::newRow("plain file") << "file" << false;
    QTest::newRow("link to a folder that appears later") << "link" << true;
    QTest::newRow("Documents a dangling link") << "documents link" << false;
    QTest::newRow("normal") << "nothing" << false;
}

void TestSaveImage::outputFolderIsTheOneItSays()
{
    QFETCH(QString, inTheWay);
    QFETCH(bool, mountedLater);

    WindowFixture fx;
    const QString home = fx.box.mkdir(QStringLiteral("home"));
    const QString documents = home + QStringLiteral("/Documents");
    const QString output = documents + QStringLiteral("/Vellumo");
    const QString disk = fx.box.path(QStringLiteral("media/disk")); // not mounted: not there
    const QString own = documents + QStringLiteral("/1green.JPG");
    QString reason;
    if (inTheWay == QLatin1String("documents link")) {
        QVERIFY(QFile::link(disk + QStringLiteral("/Documents"), documents));
        reason = QStringLiteral("%1 leads to %2/Documents, which is not there (is its disk mounted?)")
                     .arg(documents, disk);
    } else {
        fx.box.writeBytes(QStringLiteral("home/Documents/1green.JPG"), "the user's own photo");
        if (inTheWay == QLatin1String("link")) {
            QVERIFY(QFile::link(disk + QStringLiteral("/Vellumo"), output));
            reason = QStringLiteral("%1 leads to %2/Vellumo, which is not there (is its disk mounted?)")
                         .arg(output, disk);
        } else if (inTheWay == QLatin1String("file")) {
            fx.box.writeBytes(QStringLiteral("home/Documents/Vellumo"), "a file named Vellumo");
            reason = QStringLiteral("%1 is a file, not a folder").arg(output);
        }
    }

    // The output folder as start-up finds it for this home.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_CONFIG_HOME");
    const TestUtils::Sandbox cache; // outside the box whose every file is compared
    const QString log = cache.path(QStringLiteral("vellumo/log.txt"));
    QVERIFY(Startup::openLog(MyGlobal::log, log));
    const auto restore = qScopeGuard([&] {
        MyGlobal::log.close();
        qputenv("HOME", oldHome);
        if (!oldConfig.isEmpty())
            qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    fx.outputDir = Startup::outputDirIn(Startup::documentsDir());
    QCOMPARE(fx.outputDir, output);

    Dialog &d = fx.open();
    const QString startLine = QStringLiteral("Pictures cannot be saved: ") + reason;
    QCOMPARE(d.message(), reason.isEmpty() ? QString() : startLine);
    const auto before = snapshot(fx.box.path());
    fx.button("Run")->click();
    const QString target = output + QStringLiteral("/1green.JPG");
    if (reason.isEmpty()) {
        QCOMPARE(d.message(), QString());
        QCOMPARE(fx.opened, (QStringList { output, target }));
        QVERIFY(TestUtils::fileBytes(target) == encoded(d, target));
    } else {
        const QString saveLine = QStringLiteral("Could not save 1green.JPG: ") + reason;
        QCOMPARE(d.message(), saveLine);
        QCOMPARE(fx.opened, QStringList());
        QCOMPARE(snapshot(fx.box.path()), before);
        QVERIFY2(!QFileInfo::exists(fx.box.path(QStringLiteral("media"))), "a link's target was made");
        QStringList logged
            = QString::fromUtf8(TestUtils::fileBytes(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &line : logged)
            line = line.section(QLatin1Char(' '), 1); // after the time
        QCOMPARE(logged, (QStringList { startLine, saveLine }));
    }
    if (inTheWay != QLatin1String("documents link"))
        QCOMPARE(TestUtils::fileBytes(own), QByteArray("the user's own photo"));

    if (mountedLater) {
        QVERIFY(QDir().mkpath(disk + QStringLiteral("/Vellumo")));
        fx.opened.clear();
        fx.button("Run")->click();
        QCOMPARE(d.message(), QString());
        QCOMPARE(fx.opened, (QStringList { output, target }));
        QVERIFY(TestUtils::fileBytes(disk + QStringLiteral("/Vellumo/1green.JPG")) == encoded(d, target));
    }
}

void TestSaveImage::oddNamesReachOpenerUnchanged()
{
    WindowFixture fx;
    const QString name = QStringLiteral("-my \"best\" 'shot'\nfinal.png");
    const QString source = fx.box.write(QStringLiteral("shoot/") + name, fx.green);
    fx.open();
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QLatin1Char('/') + name;
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
    QCOMPARE(readBack(target), fx.green);
}

void TestSaveImage::selectionAfterPublishing()
{
    WindowFixture fx;
    fx.open();
    fx.clickRow(fx.foregrounds(), 1);
    fx.foregrounds()->item(0)->setSelected(true);
    fx.button("Run")->click();
    QCOMPARE(fx.foregrounds()->currentRow(), 0);
    QCOMPARE(fx.foregrounds()->selectedItems(), QList<QListWidgetItem *> { fx.foregrounds()->item(0) });
    // The current photo stays the one just published.
    QCOMPARE(MyGlobal::CurSelection, fx.appDir + QStringLiteral("/blue1.JPG"));
    QVERIFY(QFile::exists(fx.outputDir + QStringLiteral("/blue1.JPG")));
}

void TestSaveImage::returnKeyPublishes()
{
    WindowFixture fx;
    fx.open();
    QTest::keyClick(fx.dialog.get(), Qt::Key_Return);
    QVERIFY(QFile::exists(fx.outputDir + QStringLiteral("/1green.JPG")));
    QCOMPARE(fx.opened.size(), 2);
}

void TestSaveImage::fullDiskKeepsTheOlderFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("png") << "photo.png";
    QTest::newRow("jpeg") << "photo.jpg";
}

// From no room at all to just more than the picture needs: the picture is saved whole and
// shown, or the preview says why and the older file stays as it was; nothing else is left.
void TestSaveImage::fullDiskKeepsTheOlderFile()
{
    QFETCH(QString, name);
    WindowFixture fx;
    const QString source = fx.box.write(QStringLiteral("shoot/") + name, fx.green, "PNG");
    TestUtils::SmallDisk disk(fx.box.path(QStringLiteral("Documents")), 1 << 20);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.problem()));
    QVERIFY(QDir().mkpath(fx.outputDir));
    Dialog &d = fx.open();
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    const QByteArray expected = encoded(d, name);
    const QByteArray older = TestUtils::fileBytes(source);
    QVERIFY(!expected.isEmpty());

    const QString target = fx.outputDir + QLatin1Char('/') + name;
    int written = 0, failed = 0;
    for (qint64 free = 0; free <= expected.size() + 8192; free += 4096) {
        QFile::remove(target);
        fx.box.writeBytes(QStringLiteral("Documents/Vellumo/") + name, older);
        QVERIFY(disk.leaveFree(free));
        fx.opened.clear();
        fx.button("Run")->click();
        const QString at = QStringLiteral("with %1 bytes free: %2").arg(free).arg(d.message());
        QVERIFY2(
            QDir(fx.outputDir).entryList(QDir::Files | QDir::Hidden) == QStringList { name }, qPrintable(at));
        if (d.message().isEmpty()) {
            QVERIFY2(TestUtils::fileBytes(target) == expected, qPrintable(at));
            QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
            ++written;
        } else {
            QCOMPARE(d.message(), QStringLiteral("Could not save %1: No space left on device").arg(name));
            QVERIFY2(TestUtils::fileBytes(target) == older, qPrintable(at));
            QCOMPARE(fx.opened, QStringList());
            ++failed;
        }
        fx.clickRow(fx.foregrounds(), fx.foregrounds()->count() - 1);
        fx.press(fx.viewPointOver(QPoint(20, 20)));
    }
    QVERIFY(written > 0 && failed > 0);
}

// Faults no test machine makes on demand, made in the save path itself.
void TestSaveImage::faultsKeepTheOlderFile_data()
{
    QTest::addColumn<int>("writeError");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<int>("syncError");
    QTest::newRow("full disk at the first byte") << ENOSPC << qint64(0) << 0;
    QTest::newRow("read-only disk") << EROFS << qint64(0) << 0;
    QTest::newRow("disk fails midway") << EIO << qint64(3000) << 0;
    QTest::newRow("sync fails") << 0 << qint64(0) << EIO;
}

void TestSaveImage::faultsKeepTheOlderFile()
{
    QFETCH(int, writeError);
    QFETCH(qint64, after);
    QFETCH(int, syncError);
    WindowFixture fx;
    Dialog &d = fx.open();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QStringLiteral("/1green.JPG");
    const QByteArray older = TestUtils::fileBytes(target);
    QVERIFY(!older.isEmpty());

    fx.press(fx.viewPointOver(QPoint(20, 20)));
    fx.opened.clear();
    Publish::Faults::failWritesAfter(after, writeError);
    Publish::Faults::failSync(syncError);
    fx.button("Run")->click();
    Publish::Faults::failWritesAfter(0, 0);
    Publish::Faults::failSync(0);

    QCOMPARE(d.message(),
        QStringLiteral("Could not save 1green.JPG: %1")
            .arg(qt_error_string(writeError ? writeError : syncError)));
    QCOMPARE(fx.opened, QStringList());
    QVERIFY(TestUtils::fileBytes(target) == older);
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("1green.JPG") });
}

void TestSaveImage::linksInTheOutputFolderLeadNowhere_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("leadsTo");
    QTest::addColumn<QString>("refused"); ///< the reason, or empty when the picture is saved

    // Documents/Vellumo/1green.JPG, planted as a link or a hard link to {leadsTo}.
    const QString link
        = QStringLiteral("it is a link, and links in the output folder are never written through");
    const QString input = QStringLiteral("it is one of the input photos");
    QTest::newRow("link to the background in use") << "link"
                                                   << "app/Bkg/a.png" << link;
    QTest::newRow("link to a file elsewhere") << "link"
                                              << "elsewhere.txt" << link;
    QTest::newRow("dangling link") << "link"
                                   << "nowhere.png" << link;
    QTest::newRow("hard link to the background in use") << "hardlink"
                                                        << "app/Bkg/a.png" << input;
    QTest::newRow("hard link to another background") << "hardlink"
                                                     << "app/Bkg/b.png" << input;
    QTest::newRow("hard link to a file elsewhere") << "hardlink"
                                                   << "elsewhere.txt" << QString();
}

void TestSaveImage::linksInTheOutputFolderLeadNowhere()
{
    QFETCH(QString, planted);
    QFETCH(QString, leadsTo);
    QFETCH(QString, refused);
    WindowFixture fx;
    fx.box.writeBytes(QStringLiteral("elsewhere.txt"), "someone else's file");
    const QString target = fx.outputDir + QStringLiteral("/1green.JPG");
    const QByteArray to = QFile::encodeName(fx.box.path(leadsTo));
    const QByteArray at = QFile::encodeName(target);
    QCOMPARE(planted == "link" ? ::symlink(to.constData(), at.constData())
                               : ::link(to.constData(), at.constData()),
        0);
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QMap<QString, QByteArray> before = snapshot(fx.box.path());
    before.remove(target);

    fx.button("Run")->click();
    QMap<QString, QByteArray> after = snapshot(fx.box.path());
    after.remove(target);
    QVERIFY(after == before);
    if (refused.isEmpty()) {
        QCOMPARE(d.message(), QString());
        QVERIFY(TestUtils::fileBytes(target) == encoded(d, QStringLiteral("1green.JPG")));
        QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
    } else {
        QCOMPARE(d.message(), QStringLiteral("Could not save 1green.JPG: ") + refused);
        QCOMPARE(fx.opened, QStringList());
    }
}

// A photo replaced by a new file since it was added is still the user's photo: it is known by
// its path as well as by the file it was.
void TestSaveImage::inputReplacedSinceItWasAddedIsKept()
{
    TestUtils::Sandbox box;
    const QString photo = box.write(QStringLiteral("in/photo.png"), TestUtils::quarters(QSize(20, 20)));
    const QString other = box.write(QStringLiteral("in/other.png"), TestUtils::quarters(QSize(30, 30)));
    Publish::Inputs inputs;
    inputs.add(photo);
    inputs.add(other);
    const QString replacement = box.write(QStringLiteral("in/new.png"), TestUtils::quarters(QSize(10, 10)));
    QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(photo).constData()) == 0);
    // ...and a later hard link to the other photo, under a name no photo had.
    QVERIFY(
        ::link(QFile::encodeName(other).constData(), QFile::encodeName(box.path("in/alias.png")).constData())
        == 0);
    const QMap<QString, QByteArray> before = snapshot(box.path());

    Publish::SaveOptions options;
    options.inputs = &inputs;
    const Publish::Folder folder(box.path(QStringLiteral("in")));
    const QImage picture = TestUtils::backdropPhoto(QSize(20, 20));
    for (const QString &name : { QStringLiteral("photo.png"), QStringLiteral("alias.png") }) {
        const Publish::Saved saved = folder.save(picture, name, options);
        QCOMPARE(saved.status, Publish::Saved::Refused);
        QCOMPARE(saved.reason, QStringLiteral("it is one of the input photos"));
    }
    QVERIFY(snapshot(box.path()) == before);
    QVERIFY(folder.save(picture, QStringLiteral("result.png"), options).ok());
}

// Keying that cannot get its memory says so; neither the previous photo's picture nor anything
// else is left to save under this photo's name.
void TestSaveImage::failedKeyingLeavesNothingToSave()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory does not fit an address-space limit");
#endif
    WindowFixture fx;
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(qRgb(40, 180, 60));
    const QString source = fx.box.write(QStringLiteral("shoot/big.png"), big);
    big = QImage();
    Dialog &d = fx.open();
    fx.press(fx.viewPointOver(QPoint(20, 20))); // a keyed picture of another photo to go stale
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();
    QTRY_COMPARE(fx.foregrounds()->pendingThumbnails(), 0);
    QCOMPARE(d.foreground().size(), QSize(4000, 3000));

    // The keyed copy needs 48 MB; the press first lets go of the 48 MB of the picture on show,
    // so below the mapped size by half of that, only the copy fails.
    struct rlimit old {
    };
    QVERIFY(::getrlimit(RLIMIT_AS, &old) == 0);
    const qint64 mapped
        = TestUtils::fileBytes(QStringLiteral("/proc/self/statm")).split(' ').value(0).toLongLong()
        * ::sysconf(_SC_PAGESIZE);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(mapped - (24 << 20));
    QVERIFY(::setrlimit(RLIMIT_AS, &tight) == 0);
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    QVERIFY(::setrlimit(RLIMIT_AS, &old) == 0);

    QCOMPARE(d.message(), QStringLiteral("Could not key big.png: not enough memory"));
    QVERIFY(d.composite().isNull());
    fx.opened.clear();
    fx.button("Run")->click();
    QCOMPARE(d.message(), QStringLiteral("Could not save big.png: there is no picture to save"));
    QCOMPARE(fx.opened, QStringList());
    QCOMPARE(QDir(fx.outputDir).entryList(QDir::Files), QStringList());
}

void TestSaveImage::savesWhatIsShown_data()
{
    // Steps: "backdrop", "subject" and "margin" are presses in the preview, "bk1" a click on the
    // second background, "removeBk" Remove on the first one, "save" an extra Save.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected"); // "plain", or the background it is keyed against

    QTest::newRow("nothing pressed") << QStringList {} << "plain";
    QTest::newRow("press on backdrop") << QStringList { "backdrop" } << "a.png";
    QTest::newRow("press on subject") << QStringList { "subject" } << "plain";
    QTest::newRow("subject after backdrop") << QStringList { "backdrop", "subject" } << "plain";
    QTest::newRow("press on margin") << QStringList { "margin" } << "plain";
    QTest::newRow("margin after backdrop") << QStringList { "backdrop", "margin" } << "a.png";
    QTest::newRow("background click before press") << QStringList { "bk1" } << "plain";
    QTest::newRow("background click after press") << QStringList { "backdrop", "bk1" } << "b.png";
    QTest::newRow("background click after subject") << QStringList { "subject", "bk1" } << "plain";
    QTest::newRow("remove background after press") << QStringList { "backdrop", "removeBk" } << "a.png";
    QTest::newRow("remove background after save")
        << QStringList { "backdrop", "save", "removeBk" } << "plain";
    QTest::newRow("subject after save") << QStringList { "backdrop", "save", "subject" } << "plain";
}

void TestSaveImage::savesWhatIsShown()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    WindowFixture fx;
    // A PNG-named copy, so the published file is lossless.
    const QString source = fx.box.write(QStringLiteral("shoot/portrait.png"), fx.green);
    Dialog &d = fx.open();
    fx.nextPick = { source };
    fx.button("AddForegGround")->click();

    const QRect picture = fx.view()->mapFromScene(fx.shownItem()->sceneBoundingRect()).boundingRect();
    for (const QString &step : steps) {
        if (step == QLatin1String("backdrop"))
            fx.press(fx.viewPointOver(QPoint(20, 20)));
        else if (step == QLatin1String("subject"))
            fx.press(fx.viewPointOver(QPoint(160, 120))); // the red disc: neither green nor blue
        else if (step == QLatin1String("margin"))
            fx.press(QPoint(picture.center().x(), picture.bottom() + 4));
        else if (step == QLatin1String("bk1"))
            fx.clickRow(fx.backgrounds(), 1);
        else if (step == QLatin1String("removeBk")) {
            fx.backgrounds()->clearSelection();
            fx.backgrounds()->setCurrentRow(0);
            fx.button("RemoveBackground")->click();
        } else if (step == QLatin1String("save"))
            fx.button("Run")->click();
    }
    const QImage shown = fx.shownItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);

    fx.opened.clear();
    fx.button("Run")->click();
    const QString target = fx.outputDir + QStringLiteral("/portrait.png");
    QCOMPARE(d.message(), QString());
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
    const QImage written = readBack(target);
    QImage want = fx.green;
    if (expected != QLatin1String("plain")) {
        const QImage bg
            = QImage(fx.appDir + QStringLiteral("/Bkg/") + expected).convertToFormat(QImage::Format_RGB32);
        Keying::keyImage(
            fx.green, Fit::stretchBackground(bg, fx.green.size()), fx.green.pixel(20, 20), want, 1);
    }
    QCOMPARE(written, want.convertToFormat(QImage::Format_RGB32));
    // And the preview is that very picture, scaled.
    QCOMPARE(Fit::previewImage(written, MyGlobal::PrevSize).convertToFormat(QImage::Format_RGB32), shown);
}

void TestSaveImage::returnPublishesAfterAnyClick_data()
{
    QTest::addColumn<QString>("button");
    for (const char *name :
        { "AddForegGround", "RemoveForeground", "AddBackground", "RemoveBackground", "Help", "Run" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSaveImage::returnPublishesAfterAnyClick()
{
    QFETCH(QString, button);
    WindowFixture fx;
    // Enough photos that a repeated Remove would show.
    for (const char *name : { "c.png", "d.png", "e.png" }) {
        fx.box.write(QStringLiteral("app/Bkg/") + QLatin1String(name), TestUtils::quarters(QSize(40, 40)));
    }
    Dialog &d = fx.open();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    const QString extra
        = fx.box.write(QStringLiteral("p/extra.png"), TestUtils::backdropPhoto(QSize(60, 40)));
    fx.foregrounds()->appendPhoto(extra);

    // A real click, as the user makes it: the press may move the focus.
    QPushButton *clicked = fx.button(button.toLatin1().constData());
    QTest::mouseClick(clicked, Qt::LeftButton);
    const int foregrounds = fx.foregrounds()->count();
    const int backgrounds = fx.backgrounds()->count();
    const QString target = fx.outputDir + QLatin1Char('/') + QFileInfo(MyGlobal::CurSelection).fileName();
    QFile::remove(target);

    for (Qt::Key key : { Qt::Key_Return, Qt::Key_Enter }) {
        fx.opened.clear();
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &d;
        QTest::keyClick(focus, key);
        QCOMPARE(fx.foregrounds()->count(), foregrounds);
        QCOMPARE(fx.backgrounds()->count(), backgrounds);
        QCOMPARE(fx.opened, (QStringList { fx.outputDir, target }));
        QVERIFY(QFile::exists(target));
        QFile::remove(target);
    }
    QCOMPARE(fx.pickerCalls.size(), button.startsWith(QLatin1String("Add")) ? 1 : 0);
}

void TestSaveImage::tabAndSpaceStillPressButtons()
{
    WindowFixture fx;
    Dialog &d = fx.open();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QPushButton *remove = fx.button("RemoveBackground");
    // Tab moves the focus from the background list onto its Remove button.
    fx.backgrounds()->setFocus(Qt::TabFocusReason);
    int guard = 0;
    while (QApplication::focusWidget() != remove && guard++ < 30)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), remove);

    QTest::keyClick(remove, Qt::Key_Space);
    QCOMPARE(fx.backgrounds()->count(), 1);
    // Return on the focused button still publishes.
    QTest::keyClick(remove, Qt::Key_Return);
    QCOMPARE(fx.backgrounds()->count(), 1);
    QCOMPARE(fx.opened.size(), 2);
}

// Saving says so in the window for a while, by the file's name and the folder as the user knows
// it (on a desktop without a file manager nothing else shows), and so does a save that failed;
// then the line under the preview is as it was.
void TestSaveImage::saveSaysSoUnderThePreview()
{
    WindowFixture fx;
    const QByteArray oldHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&oldHome] { qputenv("HOME", oldHome); });
    qputenv("HOME", QFile::encodeName(fx.box.path()));
    Dialog &d = fx.open();
    const QString hint = d.statusLine();
    fx.press(fx.viewPointOver(QPoint(20, 20)));
    fx.button("Run")->click();
    QCOMPARE(d.statusLine(), QStringLiteral("Saved 1green.JPG in ~/Documents/Vellumo"));
    QCOMPARE(fx.opened, (QStringList { fx.outputDir, fx.outputDir + QStringLiteral("/1green.JPG") }));
    QTRY_COMPARE_WITH_TIMEOUT(d.statusLine(), hint, Dialog::WordMs + 3000);

    // Outside the home folder the folder is named in full.
    const TestUtils::Sandbox elsewhere;
    MyGlobal::outputDir = elsewhere.mkdir(QStringLiteral("Out"));
    fx.button("Run")->click();
    QCOMPARE(d.statusLine(), QStringLiteral("Saved 1green.JPG in ") + MyGlobal::outputDir);

    QVERIFY(QDir(MyGlobal::outputDir).removeRecursively());
    fx.button("Run")->click();
    QCOMPARE(d.statusLine(), QStringLiteral("1green.JPG was not saved"));
    QVERIFY(d.message().contains(QStringLiteral("1green.JPG")));
}

QTEST_MAIN(TestSaveImage)
#include "test_saveimage.moc"
