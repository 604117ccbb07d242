// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key where the machine fails it: a full disk, a file-size limit, links planted in the
// output folder, another run at once, too little memory. Each photo fails alone with the true
// reason, no older file is lost and no run aborts.
#include "camerafixtures.h"
#include "keyrun.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QDirIterator>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

using TestUtils::Sandbox;
using namespace KeyRun;

class TestBatchFaults : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskKeepsTheOlderFile_data();
    void fullDiskKeepsTheOlderFile();
    void fileSizeLimitFailsOnePhoto();
    void linksInTheOutputFolderLeadNowhere_data();
    void linksInTheOutputFolderLeadNowhere();
    void concurrentRunsNeverReplaceEachOther();
    void tightAddressSpaceFailsWithAMessage();
    void libjpegShortOfMemoryIsNamedSo_data();
    void libjpegShortOfMemoryIsNamedSo();
    void bigPhotosWaitForMemory();
    void rawReaderStoppedOrKilled_data();
    void rawReaderStoppedOrKilled();
    void cameraAndPhonePhotosUnderLimits();
    void writersUnderTaskAndAddressSpaceLimits_data();
    void writersUnderTaskAndAddressSpaceLimits();
};

void TestBatchFaults::fullDiskKeepsTheOlderFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("png") << "png";
    QTest::newRow("jpeg") << "jpg";
}

// From no room at all to just more than the picture needs: each save is whole and says so, or
// fails naming the photo and the true reason while the older picture stays as it was.
void TestBatchFaults::fullDiskKeepsTheOlderFile()
{
    QFETCH(QString, suffix);
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("photo.png"), greenScreen(QSize(200, 150), 12));
    const QString name = "photo." + suffix;
    const QByteArray expected = published(windowResult(fg, bg, QPoint(5, 5)), box, name);
    const QByteArray older = published(greenScreen(QSize(200, 150), 13), box, "older." + suffix);
    QVERIFY(!expected.isEmpty() && !older.isEmpty());

    TestUtils::SmallDisk disk(box.mkdir("disk"), 1 << 20);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.problem()));
    const QString folder = disk.path("out");
    const QString out = folder + "/" + name;
    QVERIFY(QDir().mkpath(folder));

    int written = 0, failed = 0;
    for (qint64 free = 0; free <= expected.size() + 8192; free += 4096) {
        QFile::remove(out);
        QCOMPARE(box.writeBytes("disk/out/" + name, older), out);
        QVERIFY(disk.leaveFree(free));
        const Run r = vellumoKey({ "--background", bg, "--at", "5,5", "--force", "-o", out, fg });
        const QString at = QStringLiteral("with %1 bytes free: %2").arg(free).arg(r.err);
        QVERIFY2(QDir(folder).entryList(QDir::Files | QDir::Hidden) == QStringList { name }, qPrintable(at));
        if (r.code == 0) {
            QVERIFY2(
                MetadataFixtures::picture(TestUtils::fileBytes(out)) == MetadataFixtures::picture(expected),
                qPrintable(at));
            ++written;
        } else {
            // A full disk may pass on a retry: a job runner is told so.
            QVERIFY2(r.code == 75, qPrintable(at));
            QVERIFY2(TestUtils::fileBytes(out) == older, qPrintable(at));
            // One line naming the photo with the reason; no library's own lines around it.
            QCOMPARE(r.err,
                "cannot write " + out
                    + ": No space left on device\n0 written, 1 failed (1 may pass on a retry)\n");
            ++failed;
        }
    }
    QVERIFY(written > 0 && failed > 0);
}

// Under `ulimit -f` a write past the limit raises SIGXFSZ, which ends a process by default: the
// photo too large for the limit fails with the usual line, and the batch goes on.
void TestBatchFaults::fileSizeLimitFailsOnePhoto()
{
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    // Noise keeps the big one's PNG well past the limit; the small one stays far below it.
    const QString big = box.write(QStringLiteral("in/big.png"), greenScreen(QSize(1000, 700), 15));
    const QString small = box.write(QStringLiteral("in/small.png"), greenScreen(QSize(64, 48), 16));
    const QString out = box.path("out");
    const int limit = 64 << 10;
    const QByteArray expectedSmall = published(windowResult(small, bg, QPoint(5, 5)), box, "small.png");
    QVERIFY(published(windowResult(big, bg, QPoint(5, 5)), box, "big.png").size() > limit);
    QVERIFY(expectedSmall.size() < limit);

    const Run r
        = vellumoKey({ "--background", bg, "--at", "5,5", "--jobs", "1", "--output-dir", out, big, small },
            { prlimit, QStringLiteral("--fsize=%1").arg(limit), "--" });
    QCOMPARE(r.err,
        "cannot write " + out + "/big.png: File too large\n1 written, 1 failed (1 may pass on a retry)\n");
    QCOMPARE(r.code, 75);
    // No temporary file is left behind, and the photo after it is written whole.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList { "small.png" });
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out + "/small.png"))
        == MetadataFixtures::picture(expectedSmall));
}

void TestBatchFaults::linksInTheOutputFolderLeadNowhere_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("leadsTo");
    QTest::addColumn<QString>("refused"); ///< the reason, or empty when the picture is written

    // The output out/photo.png, planted beforehand as a link or a hard link to {leadsTo}.
    const QString link = "it is a link, and links in the output folder are never written through";
    const QString input = "it is one of the input photos";
    QTest::newRow("link to a file elsewhere") << "link"
                                              << "elsewhere.png" << link;
    QTest::newRow("dangling link") << "link"
                                   << "nowhere.png" << link;
    QTest::newRow("link to the background") << "link"
                                            << "bg.png" << input;
    QTest::newRow("link to a folder") << "link"
                                      << "folder" << link;
    // Replacing a hard link gives the name a new file; the other name keeps the old one.
    QTest::newRow("hard link to a file elsewhere") << "hardlink"
                                                   << "elsewhere.png" << QString();
    QTest::newRow("hard link to the background") << "hardlink"
                                                 << "bg.png" << input;
}

void TestBatchFaults::linksInTheOutputFolderLeadNowhere()
{
    QFETCH(QString, planted);
    QFETCH(QString, leadsTo);
    QFETCH(QString, refused);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("in/photo.png"), greenScreen(QSize(200, 150), 14));
    box.writeBytes(QStringLiteral("elsewhere.png"), "someone else's file");
    box.mkdir(QStringLiteral("folder"));
    const QString out = box.mkdir("out") + "/photo.png";
    const QByteArray target = QFile::encodeName(box.path(leadsTo));
    QCOMPARE(planted == "link" ? ::symlink(target.constData(), QFile::encodeName(out).constData())
                               : ::link(target.constData(), QFile::encodeName(out).constData()),
        0);
    QMap<QString, QByteArray> before = snapshot(box.path());
    before.remove(out);

    const Run r
        = vellumoKey({ "--background", bg, "--at", "5,5", "--force", "--output-dir", box.path("out"), fg });
    QMap<QString, QByteArray> after = snapshot(box.path());
    after.remove(out);
    QVERIFY2(after == before, qPrintable(r.err));
    if (refused.isEmpty()) {
        QCOMPARE(r.code, 0);
        QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out))
            == MetadataFixtures::picture(published(windowResult(fg, bg, QPoint(5, 5)), box, "photo.png")));
    } else {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("will not write " + out + ": " + refused), qPrintable(r.err));
    }
}

// Without --force a name another run took meanwhile is never replaced: each output is whole
// and from one of the runs, and each run counts exactly what it wrote.
void TestBatchFaults::concurrentRunsNeverReplaceEachOther()
{
    Sandbox box;
    const QString bgA = box.write(QStringLiteral("a.png"), background());
    const QString bgB = box.write(QStringLiteral("b.png"), background().mirrored(true, true));
    QStringList fgs;
    for (int i = 0; i < 40; ++i)
        fgs << box.write(QStringLiteral("in/p%1.png").arg(i), greenScreen(QSize(64, 48), 100 + i));
    const QString out = box.path("out");

    QProcess runs[2];
    const QString bgs[2] = { bgA, bgB };
    for (int i = 0; i < 2; ++i)
        runs[i].start(QStringLiteral(VELLUMO_KEY_BINARY),
            QStringList { "--background", bgs[i], "--at", "5,5", "--jobs", "2", "--output-dir", out } + fgs);
    int writtenBy[2] = { 0, 0 };
    for (int i = 0; i < 2; ++i) {
        QVERIFY(runs[i].waitForFinished(120000));
        const QStringList lines
            = QString::fromUtf8(runs[i].readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        const QStringList summary = lines.last().split(' ');
        writtenBy[i] = summary.value(0).toInt();
        for (const QString &line : lines.mid(0, lines.size() - 1))
            QVERIFY2(line.endsWith(": it already exists (--force replaces it)"), qPrintable(line));
    }
    QCOMPARE(writtenBy[0] + writtenBy[1], int(fgs.size()));

    int fromA = 0, fromB = 0;
    for (const QString &fg : fgs) {
        const QString name = QFileInfo(fg).fileName();
        const QByteArray bytes = MetadataFixtures::picture(TestUtils::fileBytes(out + "/" + name));
        if (bytes == MetadataFixtures::picture(published(windowResult(fg, bgA, QPoint(5, 5)), box, name)))
            ++fromA;
        else if (bytes
            == MetadataFixtures::picture(published(windowResult(fg, bgB, QPoint(5, 5)), box, name)))
            ++fromB;
        else
            QFAIL(qPrintable(name + " is from neither run"));
    }
    QCOMPARE(fromA, writtenBy[0]);
    QCOMPARE(fromB, writtenBy[1]);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), fgs.size());
}

// However tight the address space, a run of one photo streamed on its background's bands, both
// decoded in parts on many threads, ends with its output or a reason: never an abort because a
// thread or a band could not be had.
void TestBatchFaults::tightAddressSpaceFailsWithAMessage()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory does not fit an address-space limit");
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    Sandbox box;
    const QSize size(3000, 2000);
    const QString bg = box.write(QStringLiteral("bg.jpg"), TestUtils::quarters(size), "JPEG");
    const QString fg = box.write(QStringLiteral("fg.jpg"), greenScreen(size, 3), "JPEG");
    int written = 0;
    // Where memory runs out depends on which thread gets there first: each limit is tried a few
    // times (an encoder short of its buffer once aborted one run in twenty at 140 MB).
    for (int round = 0; round < 54; ++round) {
        const int megabytes = 60 + round / 3 * 20;
        const QString out = box.path(QStringLiteral("out%1-%2.jpg").arg(megabytes).arg(round));
        const Run r
            = vellumoKey({ "--background", bg, "--key", "28b43c", "--jobs", "16", "-o", out, "--quiet", fg },
                { prlimit, QStringLiteral("--as=%1").arg(qint64(megabytes) << 20), "--" });
        if (r.code == 127 && r.err.contains(QLatin1String("error while loading shared libraries")))
            continue; // too tight for the program to be loaded at all
        QVERIFY2(r.code == 0 || r.code == 75,
            qPrintable(QStringLiteral("%1 MB: exit %2: %3").arg(megabytes).arg(r.code).arg(r.err)));
        if (r.code == 75) {
            QVERIFY2(r.err.contains(QLatin1String("memory")) || r.err.contains(QLatin1String("thread")),
                qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(out));
        } else {
            ++written;
        }
    }
    QVERIFY(written > 0);
}

void TestBatchFaults::libjpegShortOfMemoryIsNamedSo_data()
{
    QTest::addColumn<bool>("progressivePhoto");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");
    QTest::newRow("a photo streamed") << true << "o.jpg"
                                      << "cannot key {fg}: not enough memory";
    QTest::newRow("a photo read whole") << true << "o.png"
                                        << "cannot key {fg}: not enough memory";
    QTest::newRow("a background in bands")
        << false << "o.jpg"
        << "cannot read the background {bg}: not enough memory to decode it";
    QTest::newRow("a background read whole")
        << false << "o.png"
        << "cannot read the background {bg}: not enough memory to decode it";
}

// libjpeg out of its memory, in whichever decode it happens (an address-space limit makes it so at
// random; JPEGMEM, libjpeg's own limit, every time for a progressive JPEG, whose coefficients it
// keeps whole): the run names memory and may pass on a retry; the file is not called damaged.
void TestBatchFaults::libjpegShortOfMemoryIsNamedSo()
{
    QFETCH(bool, progressivePhoto);
    QFETCH(QString, output);
    QFETCH(QString, line);
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
    if (env.isEmpty())
        QSKIP("env is not installed");
    Sandbox box;
    const QSize size(600, 400); // the background's size, so that it may decode in bands beside the photo
    const auto jpeg = [&](const QString &name, const QImage &image, bool progressive) {
        QImageWriter writer(box.path(name), "jpeg");
        writer.setProgressiveScanWrite(progressive);
        return writer.write(image) ? box.path(name) : QString();
    };
    const QString fg = jpeg(QStringLiteral("fg.jpg"), greenScreen(size, 4), progressivePhoto);
    const QString bg = jpeg(QStringLiteral("bg.jpg"), TestUtils::quarters(size), !progressivePhoto);
    QVERIFY(!fg.isEmpty() && !bg.isEmpty());
    box.mkdir(QStringLiteral("out"));
    const Run r = vellumoKey({ "--background", bg, "--key", "28b43c", "-o", box.path("out/" + output), fg },
        { env, QStringLiteral("JPEGMEM=1") });
    line.replace(QLatin1String("{fg}"), fg).replace(QLatin1String("{bg}"), bg);
    QVERIFY2(r.err == line + QStringLiteral("\n0 written, 1 failed (1 may pass on a retry)\n")
            || r.err == line + QLatin1Char('\n'),
        qPrintable(r.err));
    QCOMPARE(r.code, 75);
    QVERIFY(!QFileInfo::exists(box.path("out/" + output)));
}

// Under an address-space limit: photos that fit one at a time but not four at once are all
// written on four jobs, and one that cannot fit at all is said to need more memory.
void TestBatchFaults::bigPhotosWaitForMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory does not fit an address-space limit");
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    const QStringList limited { prlimit, QStringLiteral("--as=%1").arg(300 << 20), "--" };

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    QImage big(4000, 4000, QImage::Format_RGB32);
    big.fill(qRgb(40, 180, 60));
    const QString first = box.write(QStringLiteral("in/big0.jpg"), big, "JPEG");
    QStringList fgs { first };
    for (int i = 1; i < 4; ++i) {
        fgs << box.path(QStringLiteral("in/big%1.jpg").arg(i));
        QVERIFY(QFile::copy(first, fgs.last()));
    }
    const Run all = vellumoKey(
        QStringList { "--background", bg, "--key", "28b43c", "--jobs", "4", "--output-dir", box.path("out") }
            + fgs,
        limited);
    QVERIFY2(all.code == 0, qPrintable(all.err));
    QCOMPARE(QDir(box.path("out")).entryList(QDir::Files).size(), 4);

    QImage huge(8000, 8000, QImage::Format_RGB32);
    huge.fill(qRgb(40, 180, 60));
    const QString hugePath = box.write(QStringLiteral("in/huge.jpg"), huge, "JPEG");
    huge = QImage();
    const Run one = vellumoKey(
        { "--background", bg, "--key", "28b43c", "--output-dir", box.path("out"), hugePath }, limited);
    QCOMPARE(one.code, 75);
    QVERIFY2(one.err.contains(hugePath + ": not enough memory"), qPrintable(one.err));
}

// A camera RAW's reader stopped (SIGSTOP: as good as a LibRaw loop on a crafted file) or killed
// while three JPEGs go on beside it: a kill fails the RAW photo alone, saying so; a stopped
// reader holds up nothing, and an interrupt ends the run at once, the RAW photo not done.
void TestBatchFaults::rawReaderStoppedOrKilled_data()
{
    QTest::addColumn<int>("helperSignal");
    QTest::addColumn<int>("runSignal"); // 0: none
    QTest::newRow("killed") << int(SIGKILL) << 0;
    QTest::newRow("stopped, then Ctrl-C") << int(SIGSTOP) << int(SIGINT);
    QTest::newRow("stopped, then SIGTERM") << int(SIGSTOP) << int(SIGTERM);
}

void TestBatchFaults::rawReaderStoppedOrKilled()
{
    QFETCH(int, helperSignal);
    QFETCH(int, runSignal);
    Sandbox box;
    CameraFixtures::Dng fixture;
    fixture.scene = greenScreen(QSize(3000, 2000), 31); // long enough a development to catch
    const QString raw = box.writeBytes(QStringLiteral("in/r.dng"), CameraFixtures::dng(fixture));
    QStringList jpegs;
    for (int i = 1; i <= 3; ++i)
        jpegs << box.write(
            QStringLiteral("in/j%1.jpg").arg(i), greenScreen(QSize(320, 240), quint32(i)), "JPEG");
    const QString bg = box.write(QStringLiteral("bg.jpg"), background(), "JPEG");
    const QString out = box.path(QStringLiteral("out"));
    QProcess run;
    run.start(QStringLiteral(VELLUMO_KEY_BINARY),
        QStringList { "--jobs", "2", "--background", bg, "--at", "20,20", "--output-dir", out, raw } + jpegs);
    QVERIFY(run.waitForStarted());
    const pid_t helper = TestUtils::childWith(pid_t(run.processId()), "develop");
    QVERIFY2(helper > 0, "the RAW reader's development was never seen");
    QCOMPARE(::kill(helper, helperSignal), 0);
    // The JPEGs are keyed meanwhile, whatever the reader does.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(out).entryList(QDir::Files).size(), 3, 20000);
    if (runSignal)
        QCOMPARE(::kill(pid_t(run.processId()), runSignal), 0);
    // Well before the reader's deadline (30 s and more) would have ended it.
    const bool ended = run.waitForFinished(10000);
    if (!ended) {
        ::kill(helper, SIGKILL);
        run.kill();
        run.waitForFinished();
    }
    QVERIFY2(ended, "the run waited on its stopped RAW reader");
    const QString err = QString::fromUtf8(run.readAllStandardError());
    if (runSignal) {
        QCOMPARE(run.exitCode(), 130);
        QCOMPARE(err, QStringLiteral("interrupted: 3 written, 0 failed, 1 not done\n"));
    } else {
        // Killed from outside (the OOM killer, a person): the photo may pass when tried again.
        QCOMPARE(run.exitCode(), 75);
        QCOMPARE(err,
            QStringLiteral("cannot read %1: the camera RAW reader was stopped\n3 written, 1 failed (1 may "
                           "pass on a retry)\n")
                .arg(raw));
    }
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({ "j1.jpg", "j2.jpg", "j3.jpg" }));
    QVERIFY2(::kill(helper, 0) != 0, "the RAW reader outlived its run");
}

// A camera RAW (developed on as many threads as fit) and an AVIF under an address-space limit and
// a task limit: written, or failed for want of memory, a thread or a process, and never called
// damaged.
void TestBatchFaults::cameraAndPhonePhotosUnderLimits()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory and threads do not fit these limits");
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    Sandbox box;
    const QImage scene = greenScreen(QSize(3000, 2000), 41);
    CameraFixtures::Dng dng;
    dng.scene = scene;
    QStringList photos { box.writeBytes(QStringLiteral("r.dng"), CameraFixtures::dng(dng)) };
    CameraFixtures::Heif avif;
    avif.image = scene;
    avif.compression = heif_compression_AV1;
    const QByteArray av1 = CameraFixtures::heif(avif);
    if (!av1.isEmpty())
        photos << box.writeBytes(QStringLiteral("a.avif"), av1);
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    QStringList unmade;
    int written = 0;
    for (const QString &photo : photos) {
        const auto tryUnder = [&](const QString &limit, const QStringList &wrapper) {
            const QString out = box.path(QStringLiteral("%1-%2.jpg").arg(QFileInfo(photo).suffix(), limit));
            const Run r
                = vellumoKey({ "--background", bg, "--key", "28b43c", "-o", out, "--quiet", photo }, wrapper);
            if (r.code == 127 && r.err.contains(QLatin1String("error while loading shared libraries")))
                return; // too tight for the program to be loaded at all
            const QString said
                = QStringLiteral("%1 at %2: exit %3: %4").arg(photo, limit).arg(r.code).arg(r.err);
            // Short of memory, a thread or a process: a failure that may pass on a retry.
            QVERIFY2(r.code == 0 || r.code == 75, qPrintable(said));
            if (r.code == 0) {
                ++written;
                return;
            }
            QVERIFY2(!r.err.contains(QLatin1String("damaged")), qPrintable(said));
            QVERIFY2(r.err.contains(QLatin1String("memory")) || r.err.contains(QLatin1String("thread"))
                    || r.err.contains(QLatin1String("process")),
                qPrintable(said));
        };
        for (const int megabytes : { 150, 200, 250, 300, 400, 500 })
            if (!prlimit.isEmpty())
                tryUnder(QStringLiteral("%1MB").arg(megabytes),
                    { prlimit, QStringLiteral("--as=%1").arg(qint64(megabytes) << 20), "--" });
        for (const int tasks : { 2, 3, 4, 6, 10 }) {
            const TestUtils::TaskLimit group(tasks);
            if (!group.isMade()) {
                unmade << group.problem();
                break;
            }
            tryUnder(QStringLiteral("%1tasks").arg(tasks), group.wrapper());
        }
    }
    QVERIFY(written > 0);
    if (!unmade.isEmpty())
        QSKIP(qPrintable(unmade.first()));
}

// TIFF, WebP and cutout outputs under a task limit and an address-space limit: written, or
// failed for want of memory or a thread with nothing left in the folder, and never a wait for
// ever on threads that cannot start.
void TestBatchFaults::writersUnderTaskAndAddressSpaceLimits_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("cutout");
    QTest::addColumn<QString>("limit"); // "as" or "tasks"
    QTest::addColumn<QList<int>>("steps"); // megabytes, or tasks
    QTest::addColumn<QStringList>("more"); // further options
    const QList<int> megabytes { 100, 120, 140, 160, 180, 200, 220, 240 };
    const QList<int> tasks { 2, 3, 4, 6, 8 };
    // On a print the background is smooth-scaled to fill it and the subject painted on it scaled.
    const QStringList print { "--canvas", "6x4in@300" };
    const QStringList placed { "--canvas", "6x4in@300", "--place", "0.4,0.55,0.7" };
    for (const char *limit : { "as", "tasks" }) {
        const QList<int> &steps = QByteArray(limit) == "as" ? megabytes : tasks;
        QTest::addRow("TIFF, %s", limit) << "out.tif" << false << limit << steps << QStringList();
        QTest::addRow("WebP, %s", limit) << "out.webp" << false << limit << steps << QStringList();
        QTest::addRow("cutout PNG, %s", limit) << "out.png" << true << limit << steps << QStringList();
        QTest::addRow("cutout TIFF, %s", limit) << "out.tif" << true << limit << steps << QStringList();
        QTest::addRow("print JPEG, %s", limit) << "out.jpg" << false << limit << steps << print;
        QTest::addRow("placed on a print, PNG, %s", limit) << "out.png" << false << limit << steps << placed;
    }
}

void TestBatchFaults::writersUnderTaskAndAddressSpaceLimits()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory and threads do not fit these limits");
#endif
    QFETCH(QString, output);
    QFETCH(bool, cutout);
    QFETCH(QString, limit);
    QFETCH(QList<int>, steps);
    QFETCH(QStringList, more);
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (limit == QLatin1String("as") && prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    Sandbox box;
    const QString fg = box.write(QStringLiteral("fg.jpg"), greenScreen(QSize(1800, 1200), 51), "JPEG");
    const QString bg = box.write(QStringLiteral("bg.jpg"), TestUtils::quarters(QSize(1800, 1200)), "JPEG");
    int written = 0;
    for (const int step : steps) {
        std::unique_ptr<TestUtils::TaskLimit> group;
        QStringList wrapper { prlimit, QStringLiteral("--as=%1").arg(qint64(step) << 20), "--" };
        if (limit == QLatin1String("tasks")) {
            group = std::make_unique<TestUtils::TaskLimit>(step);
            if (!group->isMade())
                QSKIP(qPrintable(group->problem()));
            wrapper = group->wrapper();
        }
        const QString out = box.mkdir(QStringLiteral("out%1").arg(step));
        QStringList args = more + QStringList { "--key", "28b43c", "-o", out + "/" + output, "--quiet", fg };
        args = (cutout ? QStringList { "--cutout" } : QStringList { "--background", bg }) + args;
        const Run r = vellumoKey(args, wrapper, 60000);
        if (r.code == 127 && r.err.contains(QLatin1String("error while loading shared libraries")))
            continue; // too tight for the program to be loaded at all
        const QString said = QStringLiteral("%1 %2: exit %3: %4").arg(limit).arg(step).arg(r.code).arg(r.err);
        QVERIFY2(r.code != -1, qPrintable(QStringLiteral("%1 %2: never ended").arg(limit).arg(step)));
        // Short of memory, a thread or a process: a failure that may pass on a retry.
        QVERIFY2(r.code == 0 || r.code == 75, qPrintable(said));
        if (r.code == 0) {
            ++written;
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList { output });
        } else {
            QVERIFY2(r.err.contains(QLatin1String("memory")) || r.err.contains(QLatin1String("thread")),
                qPrintable(said));
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }
    QVERIFY(written > 0);
}

QTEST_GUILESS_MAIN(TestBatchFaults)
#include "test_batchfaults.moc"
