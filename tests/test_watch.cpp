// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key --watch, fed the way cameras, tethering tools and uploads fill a folder: each photo
// is keyed once, whole, and a photo still on its way in is never keyed from a partial read nor
// reported as failed.

#include "camerafixtures.h"
#include "fit.h"
#include "keying.h"
#include "photo.h"
#include "publish.h"
#include "testutils.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <utime.h>

using TestUtils::Sandbox;

namespace {

const QRgb Key = qRgb(0x28, 0xb4, 0x3c); // the fixtures' backdrop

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

    /// Ctrl-C, then the exit status (-1 when the watch did not end normally).
    int interrupt()
    {
        ::kill(pid_t(m_process.processId()), SIGINT);
        if (!m_process.waitForFinished(30000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        collect();
        return m_process.exitCode();
    }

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
    void interruptLetsThePhotoInHandFinish();
    void takesTheBatchOptions();
    void takesCameraAndPhonePhotos();
    void refusesToStart_data();
    void refusesToStart();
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
    box.writeBytes(QStringLiteral("out/done.png"), "an earlier result");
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

    QCOMPARE(TestUtils::fileBytes(box.path("out/done.png")), QByteArray("an earlier result"));
    QStringList expectedNames = photos.keys();
    expectedNames << "done.png";
    expectedNames.sort();
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), expectedNames); // no temporary left
    for (auto it = photos.cbegin(); it != photos.cend(); ++it) {
        QCOMPARE(watch.keyedCount(it.key()), 1);
        QVERIFY2(TestUtils::fileBytes(out + "/" + it.key()) == expectedOutput(box, *it, background, it.key()),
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
    QVERIFY(TestUtils::fileBytes(box.path("watch/photo.jpg")) == expected);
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
    QVERIFY2(watch.err.contains(QStringLiteral("will not write %1/IMG_0002.JPG for %2/IMG_0002.dng: it is the "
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

QTEST_GUILESS_MAIN(TestWatch)
#include "test_watch.moc"
