// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key --watch, fed the way cameras, tethering tools and uploads fill a folder: each photo
// is keyed once, whole, and a photo still on its way in is never keyed from a partial read nor
// reported as failed.

#include "camerafixtures.h"
#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/key/autokey.h"
#include "core/key/keying.h"
#include "core/output/publish.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

using TestUtils::Sandbox;

namespace {

const QRgb Key = qRgb(0x28, 0xb4, 0x3c); // the fixtures' backdrop

// What an earlier run left: `photos` keyed by a batch with `options`, the output folder last.
// Returns the outputs' bytes by name.
QMap<QString, QByteArray> keyedBefore(
    const QStringList &options, const QStringList &photos, const QString &out)
{
    QProcess p;
    p.start(QStringLiteral(VELLUMO_KEY_BINARY),
        options + QStringList { "--output-dir", out, "--quiet" } + photos);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning("the earlier run failed: %s", p.readAllStandardError().constData());
    QMap<QString, QByteArray> made;
    for (const QString &name : QDir(out).entryList(QDir::Files))
        made.insert(name, TestUtils::fileBytes(out + "/" + name));
    return made;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qWarning("could not encode a %s fixture", format);
    return bytes;
}

// What the tool writes for `photo` under `name`: the window's keying, published as the window
// publishes.
QByteArray expectedOutput(
    const Sandbox &box, const QImage &photo, const QImage &background, const QString &name)
{
    QImage keyed;
    if (!Keying::keyImage(
            Photo::to32Bit(photo), Fit::stretchBackground(background, photo.size()), Key, keyed))
        return QByteArray();
    const QString path = box.path(QStringLiteral("expected/") + name);
    QDir().mkpath(box.path(QStringLiteral("expected")));
    if (!Publish::save(keyed, path).isEmpty())
        return QByteArray();
    return TestUtils::fileBytes(path);
}

QImage photo(int seed, QSize size = QSize(160, 120))
{
    QImage image = TestUtils::backdropPhoto(size);
    // A mark per photo, so outputs cannot be mistaken for one another.
    for (int x = 0; x < seed * 4 && x < size.width(); ++x)
        image.setPixel(x, size.height() - 2, qRgb(250, 250, 250));
    return image;
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
        qWarning("could not append to %s", qPrintable(path));
}

// A running watch whose output is collected while the test waits.
class Watcher
{
public:
    explicit Watcher(const QStringList &args)
    {
        m_process.start(QStringLiteral(VELLUMO_KEY_BINARY), QStringList { QStringLiteral("--watch") } + args);
        if (!m_process.waitForStarted())
            qWarning("vellumo-key did not start");
    }

    ~Watcher()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    /// Collects output for `ms` milliseconds.
    void pump(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(50))));
            collect();
        }
        collect();
    }

    /// Waits until standard output (or error) holds `text`; false after a generous time.
    bool waitFor(const QString &text, bool onStderr = false)
    {
        QDeadlineTimer deadline(30000);
        while (!(onStderr ? err : out).contains(text)) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(50);
            collect();
        }
        return true;
    }

    bool waitForKeyed(const QString &name) { return waitFor(QStringLiteral("keyed %1 in ").arg(name)); }

    /// Collects output until `done` holds; false after a generous time.
    bool waitUntil(const std::function<bool()> &done)
    {
        QDeadlineTimer deadline(30000);
        while (!done()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(50);
            collect();
        }
        return true;
    }

    /// Waits for the watch to end by itself; its exit status, or -1 when it did not end.
    int finish()
    {
        if (!m_process.waitForFinished(30000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return m_process.exitCode();
    }

    /// Ctrl-C, then the exit status (-1 when the watch did not end normally within `ms`).
    int interrupt(int ms = 30000)
    {
        ::kill(pid_t(m_process.processId()), SIGINT);
        if (!m_process.waitForFinished(ms) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return m_process.exitCode();
    }

    pid_t processId() const { return pid_t(m_process.processId()); }

    int keyedCount(const QString &name) const
    {
        return int(out.count(
            QRegularExpression(QStringLiteral("^keyed %1 in \\d+ ms$").arg(QRegularExpression::escape(name)),
                QRegularExpression::MultilineOption)));
    }

    QString out;
    QString err;

private:
    void collect()
    {
        out += QString::fromUtf8(m_process.readAllStandardOutput());
        err += QString::fromUtf8(m_process.readAllStandardError());
    }

    QProcess m_process;
};

} // namespace

class TestWatch : public QObject
{
    Q_OBJECT

private slots:
    void keysEachPhotoOnceItIsWhole();
    void saysWhatItCouldNotKey();
    void damagedPhotosAreNeverKeyed();
    void rawReaderStoppedOrKilled_data();
    void rawReaderStoppedOrKilled();
    void interruptLetsThePhotoInHandFinish();
    void interruptNamesWhyAPhotoWasNotKeyed();
    void oddNamesAndHalfWrittenFilesAreNamedRight();
    void takesTheBatchOptions();
    void closedPhotosAreKeyedWholeOnly();
    void keysAgainAPhotoReplaced_data();
    void keysAgainAPhotoReplaced();
    void endsWhenItsFolderGoesAway_data();
    void endsWhenItsFolderGoesAway();
    void writesIntoTheOutputFolderMadeAgain_data();
    void writesIntoTheOutputFolderMadeAgain();
    void neverOpensWhatIsNotARegularFile();
    void cutoutsTakeNamesThatKeepAlpha();
    void namesTheKeyColourItFound();
    void photoOnSeveralBackgroundsIsKeyedOnceAllAreMade();
    void takesCameraAndPhonePhotos();
    void refusesToStart_data();
    void refusesToStart();
    void restartedOnAnotherBackgroundKeysAgain();
};

void TestWatch::keysEachPhotoOnceItIsWhole()
{
    Sandbox box;
    const QImage background = TestUtils::quarters(QSize(90, 160));
    const QString bg = box.write(QStringLiteral("bg.png"), background);
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));

    // Left by an earlier run: one photo keyed already (its output must stay as it is), one not.
    box.write(QStringLiteral("in/done.png"), photo(1));
    const QByteArray earlier = keyedBefore(
        { "--background", bg, "--key", "28b43c" }, { box.path("in/done.png") }, out)["done.png"];
    box.write(QStringLiteral("in/backlog.png"), photo(2));

    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("1 already keyed, 1 to key"), true), qPrintable(watch.err));

    const QMap<QString, QImage> photos { { "backlog.png", photo(2) }, { "whole.png", photo(3) },
        { "chunks.tif", photo(4) }, { "cut.png", photo(5) }, { "hidden.png", photo(6) },
        { "part.png", photo(7) } };
    const QByteArray tiff = encoded(photos["chunks.tif"], "TIFF");
    const QByteArray png = encoded(photos["cut.png"], "PNG");

    // Copied at once; cut short by an interrupted copy; and the two ways of renaming into place.
    box.writeBytes(QStringLiteral("in/whole.png"), encoded(photos["whole.png"], "PNG"));
    box.writeBytes(QStringLiteral("in/cut.png"), png.left(png.size() / 2));
    box.writeBytes(QStringLiteral("in/.hidden.png"), encoded(photos["hidden.png"], "PNG"));
    box.writeBytes(QStringLiteral("in/part.png.part"), encoded(photos["part.png"], "PNG"));
    // Written in bursts over two seconds, held open all along, with a pause longer than the
    // watch waits for a file to come to rest.
    {
        QFile chunks(box.path(QStringLiteral("in/chunks.tif")));
        QVERIFY(chunks.open(QIODevice::WriteOnly));
        const qsizetype step = tiff.size() / 4 + 1;
        for (qsizetype at = 0; at < tiff.size(); at += step) {
            QCOMPARE(chunks.write(tiff.mid(at, step)), qMin(step, tiff.size() - at));
            QVERIFY(chunks.flush());
            watch.pump(at == 0 ? 1300 : 250);
        }
        QVERIFY2(!watch.out.contains("chunks.tif") && !watch.err.contains("chunks.tif"),
            qPrintable(watch.out + watch.err));
    }

    // By now the watch has had time to look at everything; only the whole photos are keyed.
    QVERIFY2(watch.waitForKeyed("whole.png"), qPrintable(watch.out + watch.err));
    QVERIFY2(
        !watch.out.contains("cut.png") && !watch.out.contains("hidden") && !watch.out.contains("part.png"),
        qPrintable(watch.out));
    QVERIFY2(!watch.err.contains("cannot"), qPrintable(watch.err)); // caught mid-copy is no failure

    QVERIFY(QFile::rename(box.path("in/.hidden.png"), box.path("in/hidden.png")));
    QVERIFY(QFile::rename(box.path("in/part.png.part"), box.path("in/part.png")));
    append(box.path("in/cut.png"), png.mid(png.size() / 2));
    for (const char *name : { "backlog.png", "chunks.tif", "hidden.png", "part.png", "cut.png" })
        QVERIFY2(watch.waitForKeyed(name), qPrintable(name + ("\n" + watch.out + watch.err)));

    QCOMPARE(watch.interrupt(), 0);
    QVERIFY2(!watch.err.contains("cannot") && !watch.err.contains("not keyed:"), qPrintable(watch.err));
    QVERIFY2(watch.err.endsWith("6 keyed, 0 failed, 0 not keyed\n"), qPrintable(watch.err));

    QCOMPARE(TestUtils::fileBytes(box.path("out/done.png")), earlier);
    QStringList expectedNames = photos.keys();
    expectedNames << "done.png";
    expectedNames.sort();
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), expectedNames); // no temporary left
    for (auto it = photos.cbegin(); it != photos.cend(); ++it) {
        QCOMPARE(watch.keyedCount(it.key()), 1);
        QVERIFY2(MetadataFixtures::picture(TestUtils::fileBytes(out + "/" + it.key()))
                == MetadataFixtures::picture(expectedOutput(box, *it, background, it.key())),
            qPrintable(it.key()));
    }
}

void TestWatch::saysWhatItCouldNotKey()
{
    Sandbox box;
    const QString in = box.mkdir(QStringLiteral("in"));
    // Kept among the photos, the background is not taken for one.
    const QString bg = box.write(QStringLiteral("in/bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString out = box.path(QStringLiteral("out")); // made by the watch

    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 already keyed, 0 to key"), true), qPrintable(watch.err));

    box.writeBytes(QStringLiteral("in/notes.txt"), "shot list\n");
    box.writeBytes(QStringLiteral("in/text.jpg"), "not a photo at all\n");
    const QByteArray png = encoded(photo(1), "PNG");
    box.writeBytes(QStringLiteral("in/stuck.png"), png.left(png.size() - 40));
    QVERIFY2(watch.waitFor(QStringLiteral("text.jpg"), true), qPrintable(watch.err));
    // The watch goes on after a failure.
    box.writeBytes(QStringLiteral("in/after.png"), png);
    QVERIFY2(watch.waitForKeyed("after.png"), qPrintable(watch.out + watch.err));

    QCOMPARE(watch.interrupt(), 1);
    const QStringList lines = watch.err.split('\n', Qt::SkipEmptyParts);
    const QString text = in + "/text.jpg";
    const QStringList expected {
        QStringLiteral("watching %1: 0 already keyed, 0 to key; Ctrl-C ends the watch").arg(in),
        QStringLiteral("cannot read %1: %2").arg(text, Photo::load(text).reason),
        QStringLiteral("not keyed: %1/stuck.png (its file is incomplete)").arg(in),
        QStringLiteral("1 keyed, 1 failed, 1 not keyed"),
    };
    QCOMPARE(lines, expected);
    QCOMPARE(watch.out.count('\n'), 1);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList { "after.png" });
}

// A card's photo with damaged data, JPEG or HEIC, is named as damaged, once, and never keyed or
// waited for as a copy still under way.
void TestWatch::damagedPhotosAreNeverKeyed()
{
    Sandbox box;
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString bg = box.write(QStringLiteral("bg.jpg"), TestUtils::quarters(QSize(600, 800)), "JPEG");
    const QString out = box.path(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));

    const QByteArray jpeg = encoded(photo(1, QSize(600, 800)), "JPEG");
    box.writeBytes(QStringLiteral("in/card_0042.jpg"), TestUtils::damagedScan(jpeg, 0.55));
    box.writeBytes(QStringLiteral("in/card_0043.jpg"), TestUtils::damagedScan(jpeg, 0.55, "marker"));
    QStringList damaged { "card_0042.jpg", "card_0043.jpg" };
    CameraFixtures::Heif fixture;
    fixture.image = photo(2, QSize(320, 240));
    const QByteArray heic = CameraFixtures::heif(fixture);
    if (!heic.isEmpty()) {
        box.writeBytes(QStringLiteral("in/card_0044.heic"),
            TestUtils::flippedFrom(heic, heic.indexOf("mdat") + 4, 0.55));
        damaged << "card_0044.heic";
    }
    box.writeBytes(QStringLiteral("in/card_0045.jpg"), jpeg);
    QVERIFY2(watch.waitForKeyed("card_0045.jpg"), qPrintable(watch.out + watch.err));
    for (const QString &name : damaged)
        QVERIFY2(
            watch.waitFor(QStringLiteral("cannot read %1/%2: the image data is damaged").arg(in, name), true),
            qPrintable(watch.err));
    QCOMPARE(watch.interrupt(), 1);
    QCOMPARE(watch.out, QStringLiteral("keyed card_0045.jpg in %1 ms\n").arg(watch.out.section(' ', 3, 3)));
    QVERIFY2(watch.err.endsWith(QStringLiteral("1 keyed, %1 failed, 0 not keyed\n").arg(damaged.size())),
        qPrintable(watch.err));
    QVERIFY2(!watch.err.contains(QLatin1String("truncated")), qPrintable(watch.err));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList { "card_0045.jpg" });
}

// A camera RAW's reader stopped (as good as a LibRaw loop on a crafted file) or killed holds up
// none of the other photos, and Ctrl-C ends the watch at once, the RAW photo not keyed.
void TestWatch::rawReaderStoppedOrKilled_data()
{
    QTest::addColumn<int>("helperSignal");
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("stopped") << int(SIGSTOP);
}

void TestWatch::rawReaderStoppedOrKilled()
{
    QFETCH(int, helperSignal);
    Sandbox box;
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString out = box.path(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out, "--jobs", "2" });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));

    CameraFixtures::Dng fixture;
    fixture.scene = photo(1, QSize(3000, 2000)); // long enough a development to catch
    box.writeBytes(QStringLiteral("in/r.dng"), CameraFixtures::dng(fixture));
    const pid_t helper = TestUtils::childWith(watch.processId(), "develop");
    QVERIFY2(helper > 0, "the RAW reader's development was never seen");
    QCOMPARE(::kill(helper, helperSignal), 0);
    for (int i = 1; i <= 3; ++i)
        box.write(QStringLiteral("in/j%1.png").arg(i), photo(i + 1));
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(watch.waitForKeyed(QStringLiteral("j%1.png").arg(i)), qPrintable(watch.out + watch.err));
    const QString failed = QStringLiteral("cannot read %1/r.dng: the camera RAW reader was stopped").arg(in);
    if (helperSignal == SIGKILL)
        QVERIFY2(watch.waitFor(failed, true), qPrintable(watch.err));
    // Well before the reader's deadline (30 s and more) would have ended it.
    const int status = watch.interrupt(10000);
    if (status != 1)
        ::kill(helper, SIGKILL);
    QCOMPARE(status, 1);
    if (helperSignal == SIGKILL) {
        QVERIFY2(
            watch.err.endsWith(QStringLiteral("3 keyed, 1 failed, 0 not keyed\n")), qPrintable(watch.err));
    } else {
        QVERIFY2(!watch.err.contains(failed), qPrintable(watch.err));
        QVERIFY2(watch.err.contains(QStringLiteral("not keyed: %1/r.dng (the watch ended first)").arg(in)),
            qPrintable(watch.err));
        QVERIFY2(
            watch.err.endsWith(QStringLiteral("3 keyed, 0 failed, 1 not keyed\n")), qPrintable(watch.err));
    }
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({ "j1.png", "j2.png", "j3.png" }));
    QVERIFY2(::kill(helper, 0) != 0, "the RAW reader outlived the watch");
}

void TestWatch::interruptLetsThePhotoInHandFinish()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    // Large enough to take a moment to key and write; older than the quiet period, so the
    // watch takes it in hand before it can see the interrupt.
    box.write(QStringLiteral("in/large.png"), photo(1, QSize(3000, 2000)));
    QTest::qSleep(1100);

    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out, "--jobs", "1" });
    QVERIFY2(watch.waitFor(QStringLiteral("1 to key"), true), qPrintable(watch.err));
    QCOMPARE(watch.interrupt(), 0);
    QCOMPARE(watch.keyedCount("large.png"), 1);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList { "large.png" });
    QCOMPARE(Photo::load(out + "/large.png").image.size(), QSize(3000, 2000));
}

// Ctrl-C before a photo has been still for the quiet period: one whose copy had finished before
// the watch started is named as not got to, one a writer still holds open as still being written.
void TestWatch::interruptNamesWhyAPhotoWasNotKeyed()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    box.write(QStringLiteral("in/copied.png"), photo(1)); // just now: not yet still for a second
    // A TIFF, whose end is not known from its bytes: it waits for the quiet period too.
    QFile writing(box.path(QStringLiteral("in/writing.tif")));
    QVERIFY(writing.open(QIODevice::WriteOnly));
    QVERIFY(writing.write(encoded(photo(2), "TIFF")) > 0 && writing.flush());
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("2 to key"), true), qPrintable(watch.err));
    QCOMPARE(watch.interrupt(), 1);
    QVERIFY2(watch.err.contains(QStringLiteral("not keyed: %1/copied.png (the watch ended first)").arg(in)),
        qPrintable(watch.err));
    QVERIFY2(
        watch.err.contains(QStringLiteral("not keyed: %1/writing.tif (it was still being written)").arg(in)),
        qPrintable(watch.err));
}

// A newline in a photo's name cannot break its keyed line; a link named .jpg that loops back on
// itself is named at the end, not dropped; a TIFF or WebP read half written is waited for, not
// called damaged, and keyed once whole.
void TestWatch::oddNamesAndHalfWrittenFilesAreNamedRight()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));

    box.writeBytes(QStringLiteral("in/line\nbreak.png"), encoded(photo(1), "PNG"));
    QVERIFY2(
        watch.waitFor(QStringLiteral("keyed line\\x0abreak.png in ")), qPrintable(watch.out + watch.err));
    QVERIFY(
        ::symlink("loop.jpg", QFile::encodeName(box.path(QStringLiteral("in/loop.jpg"))).constData()) == 0);
    for (const char *format : { "TIFF", "WEBP" }) {
        const QString name = QStringLiteral("half.") + QString::fromLatin1(format).toLower();
        const QByteArray bytes = encoded(photo(2, QSize(400, 300)), format);
        box.writeBytes(QStringLiteral("in/") + name, bytes.left(bytes.size() / 2));
        QTest::qWait(1600); // past the quiet period: read half written
        append(box.path(QStringLiteral("in/") + name), bytes.mid(bytes.size() / 2));
        QVERIFY2(watch.waitForKeyed(name), qPrintable(watch.out + watch.err));
    }
    QCOMPARE(watch.interrupt(), 1);
    QCOMPARE(watch.out.count('\n'), 3);
    QCOMPARE(watch.err,
        QStringLiteral("watching %1: 0 already keyed, 0 to key; Ctrl-C ends the watch\n"
                       "not keyed: %1/loop.jpg (it is a link that loops back on itself)\n"
                       "3 keyed, 0 failed, 1 not keyed\n")
            .arg(in));
}

// A photo its writer closes is keyed without waiting for it to rest, but only once whole: one
// closed half written waits for the rest, and one held open between bursts (no close yet) waits
// for its writer, however long it pauses.
void TestWatch::closedPhotosAreKeyedWholeOnly()
{
    Sandbox box;
    const QImage background = TestUtils::quarters(QSize(90, 160));
    const QString bg = box.write(QStringLiteral("bg.png"), background);
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));

    const QImage halves = photo(1), held = photo(2);
    const QByteArray jpeg = encoded(halves, "JPEG"), png = encoded(held, "PNG");
    box.writeBytes(QStringLiteral("in/halves.jpg"), jpeg.left(jpeg.size() / 2)); // closed, cut
    QFile open(box.path(QStringLiteral("in/held.png")));
    QVERIFY(open.open(QIODevice::WriteOnly));
    QCOMPARE(open.write(png.left(png.size() / 2)), png.size() / 2);
    QVERIFY(open.flush());
    watch.pump(1500); // past the quiet period
    QVERIFY2(!watch.out.contains("halves.jpg") && !watch.out.contains("held.png"), qPrintable(watch.out));
    QVERIFY2(!watch.err.contains("cannot"), qPrintable(watch.err));

    append(box.path(QStringLiteral("in/halves.jpg")), jpeg.mid(jpeg.size() / 2));
    QCOMPARE(open.write(png.mid(png.size() / 2)), png.size() - png.size() / 2);
    open.close();
    QVERIFY2(watch.waitForKeyed("halves.jpg"), qPrintable(watch.out + watch.err));
    QVERIFY2(watch.waitForKeyed("held.png"), qPrintable(watch.out + watch.err));
    QCOMPARE(watch.interrupt(), 0);
    QCOMPARE(watch.keyedCount("halves.jpg"), 1);
    QCOMPARE(watch.keyedCount("held.png"), 1);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out + "/held.png"))
        == MetadataFixtures::picture(expectedOutput(box, held, background, "held.png")));
    const QImage keyed(out + "/halves.jpg");
    QCOMPARE(keyed.size(), halves.size());
}

void TestWatch::takesTheBatchOptions()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString photo
        = box.write(QStringLiteral("in/photo.jpg"), TestUtils::backdropPhoto(QSize(160, 120)), "JPEG");
    const QStringList options { "--background", bg, "--key", "28b43c", "--edges", "clean", "--fit", "fill",
        "--quality", "95" };

    QProcess batch;
    batch.start(QStringLiteral(VELLUMO_KEY_BINARY),
        options + QStringList { "--output-dir", box.path("batch"), photo });
    QVERIFY(batch.waitForFinished(30000));
    QCOMPARE(batch.exitCode(), 0);

    Watcher watch(QStringList { in } + options + QStringList { "--output-dir", box.path("watch") });
    QVERIFY2(watch.waitForKeyed("photo.jpg"), qPrintable(watch.out + watch.err));
    QCOMPARE(watch.interrupt(), 0);
    const QByteArray expected = TestUtils::fileBytes(box.path("batch/photo.jpg"));
    QVERIFY(!expected.isEmpty());
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path("watch/photo.jpg")))
        == MetadataFixtures::picture(expected));
}

void TestWatch::keysAgainAPhotoReplaced_data()
{
    QTest::addColumn<bool>("rewrite"); // written anew in place, else renamed over
    QTest::addColumn<bool>("whileKeyed");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("outputDeleted"); // by the user, before the photo is replaced

    QTest::newRow("renamed over once keyed") << false << false << false << false;
    QTest::newRow("renamed over once keyed, --force") << false << false << true << false;
    QTest::newRow("renamed over once keyed, its output deleted") << false << false << false << true;
    QTest::newRow("rewritten once keyed") << true << false << false << false;
    QTest::newRow("rewritten once keyed, --force") << true << false << true << false;
    QTest::newRow("renamed over while keyed") << false << true << false << false;
    QTest::newRow("renamed over while keyed, --force") << false << true << true << false;
}

void TestWatch::keysAgainAPhotoReplaced()
{
    QFETCH(bool, rewrite);
    QFETCH(bool, whileKeyed);
    QFETCH(bool, force);
    QFETCH(bool, outputDeleted);

    Sandbox box;
    const QImage background = TestUtils::quarters(QSize(90, 160));
    const QString bg = box.write(QStringLiteral("bg.png"), background);
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    // Large enough, when replaced while keyed, to take a while to write.
    const QSize size = whileKeyed ? QSize(3000, 2000) : QSize(160, 120);
    const QImage first = photo(1, size);
    const QImage second = photo(9, size);
    box.write(QStringLiteral("in/shot.png"), first);
    const QString replacement = box.write(QStringLiteral("replacement.png"), second);
    if (whileKeyed)
        QTest::qSleep(1100); // at rest before the start, so it is taken in hand at once

    QStringList args { in, "--background", bg, "--key", "28b43c", "--output-dir", out, "--jobs", "1" };
    if (force)
        args << "--force";
    Watcher watch(args);
    if (whileKeyed) {
        QVERIFY2(watch.waitFor(QStringLiteral("1 to key"), true), qPrintable(watch.err));
        // The output's temporary file appears once the photo has been read and keyed.
        QDeadlineTimer deadline(30000);
        while (QDir(out).entryList({ ".vellumo-*" }, QDir::Files | QDir::Hidden).isEmpty()) {
            QVERIFY2(!QFileInfo::exists(out + "/shot.png"), "keyed before it could be replaced");
            QVERIFY(!deadline.hasExpired());
            QTest::qSleep(1);
        }
    } else {
        QVERIFY2(watch.waitForKeyed("shot.png"), qPrintable(watch.out + watch.err));
    }
    if (outputDeleted)
        QVERIFY(QFile::remove(out + "/shot.png"));
    if (rewrite) {
        QFile file(in + "/shot.png");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes = TestUtils::fileBytes(replacement);
        QCOMPARE(file.write(bytes), bytes.size());
    } else {
        QCOMPARE(::rename(QFile::encodeName(replacement).constData(),
                     QFile::encodeName(in + "/shot.png").constData()),
            0);
    }
    // Keyed after the replacement was seen.
    box.write(QStringLiteral("in/later.png"), photo(2));
    QVERIFY2(watch.waitForKeyed("later.png"), qPrintable(watch.out + watch.err));

    const QString notReplaced
        = QStringLiteral("not keyed: %1/shot.png (already keyed, not replaced: it changed %2")
              .arg(in, whileKeyed ? "while it was being keyed" : "after it was keyed");
    if (force || outputDeleted) {
        const int times = whileKeyed ? 1 : 2; // what was keyed from the old picture is not reported
        QVERIFY2(watch.waitUntil([&] { return watch.keyedCount("shot.png") == times; }),
            qPrintable(watch.out + watch.err));
        QCOMPARE(watch.interrupt(), 0);
        QVERIFY2(watch.err.endsWith(" 0 failed, 0 not keyed\n"), qPrintable(watch.err));
        QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out + "/shot.png"))
            == MetadataFixtures::picture(expectedOutput(box, second, background, "shot.png")));
    } else {
        QCOMPARE(watch.interrupt(), 1);
        QVERIFY2(watch.err.contains(notReplaced), qPrintable(watch.err));
        QVERIFY2(watch.err.endsWith(" 0 failed, 1 not keyed\n"), qPrintable(watch.err));
        QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out + "/shot.png"))
            == MetadataFixtures::picture(expectedOutput(box, first, background, "shot.png")));
    }
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList { "later.png", "shot.png" }));
}

void TestWatch::endsWhenItsFolderGoesAway_data()
{
    QTest::addColumn<QString>("watched");
    QTest::addColumn<QString>("from"); // what is renamed
    QTest::addColumn<QString>("to"); // empty: deleted
    QTest::addColumn<bool>("remake"); // a new watched folder made at the old path

    QTest::newRow("renamed") << "in"
                             << "in"
                             << "in.moved" << false;
    QTest::newRow("renamed, a new one made") << "in"
                                             << "in"
                                             << "in.moved" << true;
    QTest::newRow("a folder above it renamed") << "shoot/in"
                                               << "shoot"
                                               << "shoot.moved" << false;
    QTest::newRow("deleted, a new one made") << "in"
                                             << "in" << QString() << true;
}

void TestWatch::endsWhenItsFolderGoesAway()
{
    QFETCH(QString, watched);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, remake);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(watched);
    const QString out = box.mkdir(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));
    box.write(watched + "/first.png", photo(1));
    QVERIFY2(watch.waitForKeyed("first.png"), qPrintable(watch.out + watch.err));

    // Still within its quiet period when the folder goes: a TIFF has no end to check, so its
    // writer's close does not make it whole.
    box.write(watched + "/settling.tif", photo(2), "TIFF");
    if (to.isEmpty())
        QVERIFY(QDir(box.path(from)).removeRecursively());
    else
        QVERIFY(QDir().rename(box.path(from), box.path(to)));
    if (remake) {
        box.mkdir(watched);
        box.write(watched + "/new.png", photo(3));
    }
    QCOMPARE(watch.finish(), 1);
    const QString moved = QFileInfo(box.path(to + watched.mid(from.size()))).canonicalFilePath();
    const QString said = to.isEmpty()
        ? QStringLiteral("the watched folder %1 is gone; the watch ends\n").arg(in)
        : QStringLiteral("the watched folder %1 was moved away (it is now %2); the watch ends\n")
              .arg(in, moved);
    QVERIFY2(watch.err.contains(said), qPrintable(watch.err));
    // Deleted with its folder, a photo is not waited for, as one deleted on its own is not.
    const bool named = watch.err.contains(
        QStringLiteral("not keyed: %1/settling.tif (its folder went away before it was keyed)\n").arg(in));
    QVERIFY2(named == !to.isEmpty(), qPrintable(watch.err));
    QVERIFY2(watch.err.endsWith(
                 to.isEmpty() ? "1 keyed, 0 failed, 0 not keyed\n" : "1 keyed, 0 failed, 1 not keyed\n"),
        qPrintable(watch.err));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList { "first.png" });
}

void TestWatch::writesIntoTheOutputFolderMadeAgain_data()
{
    QTest::addColumn<bool>("keepOld"); // moved away, else deleted

    QTest::newRow("deleted and made again") << false;
    QTest::newRow("moved away and a new one made") << true;
}

void TestWatch::writesIntoTheOutputFolderMadeAgain()
{
    QFETCH(bool, keepOld);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));
    box.write(QStringLiteral("in/first.png"), photo(1));
    QVERIFY2(watch.waitForKeyed("first.png"), qPrintable(watch.out + watch.err));

    if (keepOld)
        QVERIFY(QDir().rename(out, box.path("out.old")));
    else
        QVERIFY(QDir(out).removeRecursively());
    box.mkdir(QStringLiteral("out"));
    box.write(QStringLiteral("in/second.png"), photo(2));
    box.write(QStringLiteral("in/third.png"), photo(3));
    for (const char *name : { "second.png", "third.png" })
        QVERIFY2(watch.waitForKeyed(name), qPrintable(name + ("\n" + watch.out + watch.err)));
    box.write(QStringLiteral("in/fourth.png"), photo(4));
    QVERIFY2(watch.waitForKeyed("fourth.png"), qPrintable(watch.out + watch.err));

    QCOMPARE(watch.interrupt(), 0);
    const QString said = QStringLiteral("the output folder %1 was replaced by a new folder of that name; "
                                        "photos go into the new one\n")
                             .arg(out);
    QVERIFY2(watch.err.count(said) == 1, qPrintable(watch.err));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
        (QStringList { "fourth.png", "second.png", "third.png" }));
    if (keepOld)
        QCOMPARE(
            QDir(box.path("out.old")).entryList(QDir::Files | QDir::Hidden), QStringList { "first.png" });
}

void TestWatch::neverOpensWhatIsNotARegularFile()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out });
    QVERIFY2(watch.waitFor(QStringLiteral("0 to key"), true), qPrintable(watch.err));

    // A FIFO with a writer blocked until someone opens it to read: opening it would let the
    // writer go on and lose what it writes.
    const QString pipe = in + "/pipe.jpg";
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    QProcess writer;
    writer.start("sh", { "-c", "printf kept > \"$1\"", "sh", pipe });
    QVERIFY(writer.waitForStarted());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(in + "/socket.png");
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QCOMPARE(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const QList<QPair<QString, QString>> links { { "zero.jpg", "/dev/zero" }, { "null.png", "/dev/null" },
        { "tty.jpg", "/dev/tty" }, { "to-pipe.jpg", pipe } };
    for (const auto &[name, target] : links)
        QVERIFY(QFile::link(target, in + "/" + name));
    QStringList planted { "pipe.jpg", "socket.png", "zero.jpg", "null.png", "tty.jpg", "to-pipe.jpg" };
    // A device node of its own (the one /dev/zero is) needs root to make.
    if (::geteuid() == 0) {
        QCOMPARE(
            ::mknod(QFile::encodeName(in + "/device.tif").constData(), S_IFCHR | 0644, makedev(1, 5)), 0);
        planted << "device.tif";
    } else {
        qInfo("not root: no device node is made");
    }

    // Keyed once everything planted before it has been looked at for longer than it must rest.
    QTest::qSleep(200);
    box.write(QStringLiteral("in/photo.png"), photo(1));
    QVERIFY2(watch.waitForKeyed("photo.png"), qPrintable(watch.out + watch.err));
    watch.pump(500);
    QVERIFY2(!writer.waitForFinished(200), "the FIFO's writer was let go");

    QCOMPARE(watch.interrupt(), 1);
    ::close(sock);
    for (const QString &name : planted) {
        const QString line = QStringLiteral("not keyed: %1/%2 (it is not a regular file)\n").arg(in, name);
        QVERIFY2(watch.err.count(line) == 1, qPrintable(name + "\n" + watch.err));
    }
    QVERIFY2(watch.err.endsWith(QStringLiteral("1 keyed, 0 failed, %1 not keyed\n").arg(planted.size())),
        qPrintable(watch.err));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList { "photo.png" });

    // What the writer had to say is all still there for a reader.
    QFile reader(pipe);
    QVERIFY(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(reader.readAll(), QByteArray("kept"));
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitCode(), 0);
}

// A watch names each cutout as a batch does, STEM.png, knows a photo already cut out by that
// name, and refuses by name a second photo that would give the same one.
void TestWatch::cutoutsTakeNamesThatKeepAlpha()
{
    Sandbox box;
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    box.write(QStringLiteral("in/done.jpg"), photo(1), "JPEG");
    const QByteArray earlier = keyedBefore(
        { "--cutout", "--keyer", "soft", "--key", "28b43c" }, { box.path("in/done.jpg") }, out)["done.png"];
    box.write(QStringLiteral("in/photo.jpg"), photo(2), "JPEG");
    box.write(QStringLiteral("in/IMG_1.JPG"), photo(3), "JPEG");
    box.write(QStringLiteral("in/IMG_1.PNG"), photo(4));

    Watcher watch(
        { in, "--cutout", "--keyer", "soft", "--key", "28b43c", "--output-dir", out, "--jobs", "1" });
    QVERIFY2(watch.waitFor(QStringLiteral("1 already keyed, 3 to key"), true), qPrintable(watch.err));
    QVERIFY2(watch.waitForKeyed("photo.jpg"), qPrintable(watch.out + watch.err));
    QVERIFY2(watch.waitFor(QStringLiteral("it is the output of"), true), qPrintable(watch.out + watch.err));
    QCOMPARE(watch.interrupt(), 1);
    QCOMPARE(TestUtils::fileBytes(box.path("out/done.png")), earlier);
    QVERIFY(Photo::load(box.path("out/photo.png")).image.hasAlphaChannel());
    const QStringList made = QDir(out).entryList(QDir::Files, QDir::Name);
    QCOMPARE(made.size(), 3);
    QVERIFY2(made.contains("IMG_1.png") != made.contains("IMG_1.PNG"), qPrintable(made.join(' ')));
}

// With --at auto nobody chose the colour, so each keyed line says which one was used, and a
// photo without a backdrop is reported while the watch goes on.
void TestWatch::namesTheKeyColourItFound()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QImage shot = photo(1);
    box.write(QStringLiteral("in/shot.png"), shot);
    QImage grey(80, 60, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    box.write(QStringLiteral("in/grey.png"), grey);
    QTest::qSleep(1100);

    Watcher watch({ in, "--background", bg, "--at", "auto", "--output-dir", box.path("out") });
    const QString colour
        = QStringLiteral("#%1").arg(AutoKey::find(shot).key & 0xffffffu, 6, 16, QLatin1Char('0'));
    QVERIFY2(watch.waitFor(QStringLiteral("keyed shot.png on %1 in ").arg(colour)),
        qPrintable(watch.out + watch.err));
    QVERIFY2(watch.waitFor(
                 QStringLiteral("cannot key %1/grey.png: it has no green or blue backdrop").arg(in), true),
        qPrintable(watch.err));
    QCOMPARE(watch.interrupt(), 1);
}

// On several backgrounds a photo is done when every one of its outputs is there: after a stop
// between two of them, the restart keys it again.
void TestWatch::photoOnSeveralBackgroundsIsKeyedOnceAllAreMade()
{
    Sandbox box;
    const QString beach = box.write(QStringLiteral("beach.png"), TestUtils::quarters(QSize(90, 160)));
    const QString city = box.write(QStringLiteral("city.png"), TestUtils::quarters(QSize(160, 90)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    box.write(QStringLiteral("in/done.png"), photo(1));
    box.write(QStringLiteral("in/half.png"), photo(2));
    const QByteArray earlier = keyedBefore({ "--background", beach, "--background", city, "--key", "28b43c" },
        { box.path("in/done.png"), box.path("in/half.png") }, out)["done-beach.png"];
    QVERIFY(QFile::remove(out + "/half-city.png"));
    QTest::qSleep(1100);

    Watcher watch({ in, "--background", beach, "--background", city, "--key", "28b43c", "--output-dir", out,
        "--force" });
    QVERIFY2(watch.waitFor(QStringLiteral("1 already keyed, 1 to key"), true), qPrintable(watch.err));
    QVERIFY2(watch.waitForKeyed("half.png"), qPrintable(watch.out + watch.err));
    QCOMPARE(watch.interrupt(), 0);
    QCOMPARE(TestUtils::fileBytes(out + "/done-beach.png"), earlier);
    QVERIFY(!Photo::load(out + "/half-beach.png").image.isNull());
    QVERIFY(!Photo::load(out + "/half-city.png").image.isNull());
}

void TestWatch::takesCameraAndPhonePhotos()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    CameraFixtures::Heif heic;
    heic.image = photo(1);
    box.writeBytes(QStringLiteral("in/IMG_0001.HEIC"), CameraFixtures::heif(heic));
    // A RAW+JPEG pair from one shot: one output name between them.
    CameraFixtures::Dng raw;
    raw.scene = photo(2);
    box.writeBytes(QStringLiteral("in/IMG_0002.dng"), CameraFixtures::dng(raw));
    box.write(QStringLiteral("in/IMG_0002.JPG"), photo(3), "JPEG");
    box.write(QStringLiteral("in/shot.WEBP"), photo(4), "WEBP");
    QTest::qSleep(1100);

    // One at a time, in name order: the JPEG of the pair comes first.
    Watcher watch({ in, "--background", bg, "--key", "28b43c", "--output-dir", out, "--jobs", "1" });
    QVERIFY2(watch.waitForKeyed("shot.WEBP"), qPrintable(watch.out + watch.err));
    QCOMPARE(watch.interrupt(), 1);
    QCOMPARE(watch.keyedCount("IMG_0001.HEIC"), 1);
    QCOMPARE(watch.keyedCount("IMG_0002.JPG"), 1);
    QVERIFY2(
        watch.err.contains(QStringLiteral("will not write %1/IMG_0002.JPG for %2/IMG_0002.dng: it is the "
                                          "output of %2/IMG_0002.JPG in this watch")
                               .arg(out, in)),
        qPrintable(watch.err));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
        (QStringList { "IMG_0001.jpg", "IMG_0002.JPG", "shot.WEBP" }));
    // HEIC cannot be written here: its output is a JPEG.
    QCOMPARE(QImageReader(out + "/IMG_0001.jpg").format(), QByteArray("jpeg"));
}

void TestWatch::refusesToStart_data()
{
    QTest::addColumn<QString>("watched");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("output folder is the watched one")
        << "in"
        << "in" << 2 << "the output folder {root}/in may not be the watched folder {root}/in";
    QTest::newRow("output folder inside it, not made yet")
        << "in"
        << "in/keyed" << 2 << "the output folder {root}/in/keyed may not be the watched folder";
    QTest::newRow("output folder reached through a link into it")
        << "in"
        << "link/keyed" << 2 << "the output folder {root}/link/keyed may not be the watched folder";
    QTest::newRow("no such folder") << "gone"
                                    << "out" << 1 << "cannot watch {root}/gone: there is no such folder";
    QTest::newRow("a file, not a folder") << "bg.png"
                                          << "out" << 1 << "cannot watch {root}/bg.png: it is not a folder";
}

void TestWatch::refusesToStart()
{
    QFETCH(QString, watched);
    QFETCH(QString, output);
    QFETCH(int, code);
    QFETCH(QString, message);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    box.write(QStringLiteral("in/photo.png"), photo(1));
    QVERIFY(QFile::link(box.path("in"), box.path("link")));

    QProcess p;
    p.start(QStringLiteral(VELLUMO_KEY_BINARY),
        { "--watch", box.path(watched), "--background", bg, "--key", "28b43c", "--output-dir",
            box.path(output) });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), code);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QString(message).replace("{root}", box.path())), qPrintable(err));
    QVERIFY(!QFileInfo::exists(box.path("in/keyed")));
    QVERIFY(!QFileInfo::exists(box.path("out")));
}

// The watch judges what an earlier run left by the recipe it records: restarted on another
// background it keys the photos again with --force (without, it keeps them and says why),
// where it used to call them already keyed.
void TestWatch::restartedOnAnotherBackgroundKeysAgain()
{
    Sandbox box;
    const QString beach = box.write(QStringLiteral("beach.png"), TestUtils::quarters(QSize(90, 160)));
    const QString city = box.write(QStringLiteral("city.png"), TestUtils::quarters(QSize(160, 90)));
    const QString in = box.mkdir(QStringLiteral("in"));
    const QString out = box.mkdir(QStringLiteral("out"));
    box.write(QStringLiteral("in/shot.png"), photo(1));
    const QStringList key { "--key", "28b43c", "--output-dir", out };
    {
        Watcher watch(QStringList { in, "--background", beach } + key);
        QVERIFY2(watch.waitForKeyed("shot.png"), qPrintable(watch.out + watch.err));
        QCOMPARE(watch.interrupt(), 0);
    }
    const QByteArray onBeach = TestUtils::fileBytes(out + "/shot.png");
    {
        Watcher same(QStringList { in, "--background", beach } + key);
        QVERIFY2(same.waitFor(QStringLiteral("1 already keyed, 0 to key"), true), qPrintable(same.err));
        QCOMPARE(same.interrupt(), 0);
    }
    {
        Watcher kept(QStringList { in, "--background", city } + key);
        QVERIFY2(
            kept.waitFor(
                QStringLiteral("it was made another way (on another background; --force replaces it)"), true),
            qPrintable(kept.err));
        QCOMPARE(kept.interrupt(), 1);
        QCOMPARE(TestUtils::fileBytes(out + "/shot.png"), onBeach);
    }
    Watcher again(QStringList { in, "--background", city, "--force" } + key);
    QVERIFY2(again.waitFor(QStringLiteral("0 already keyed, 1 to key"), true), qPrintable(again.err));
    QVERIFY2(again.waitForKeyed("shot.png"), qPrintable(again.out + again.err));
    QCOMPARE(again.interrupt(), 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out + "/shot.png"))
        == MetadataFixtures::picture(
            expectedOutput(box, photo(1), TestUtils::quarters(QSize(160, 90)), "shot.png")));
}

QTEST_GUILESS_MAIN(TestWatch)
#include "test_watch.moc"
