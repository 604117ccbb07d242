// SPDX-License-Identifier: GPL-3.0-or-later
// The temporary files saves write beside their target: one left by a save killed midway is
// removed when the next run starts, one still being written by a live process never is, and
// nothing else in the output folder is touched.

#include "core/output/publish.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using TestUtils::Sandbox;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    struct stat st {
    };
    return ::lstat(native(path).constData(), &st) == 0;
}

QStringList temps(const QString &folder)
{
    return QDir(folder).entryList(
        { QStringLiteral(".vellumo-*.tmp") }, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// A process that holds an flock on `path` until it is killed, as a save in progress does.
class LockHolder
{
public:
    explicit LockHolder(const QString &path)
    {
        const QByteArray name = native(path);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only calls that are safe after fork in a threaded process.
            const int fd = ::open(name.constData(), O_RDONLY);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 'n';
        m_holding = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool isHolding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

// A photo whose PNG takes long enough to write that a save of it can be caught midway: noise,
// and a key colour (blue) found nowhere in it, so the output is the noisy photo itself.
QImage noisyPhoto(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(17);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 r = rng.generate();
            line[x] = qRgb(20 + int(r & 63), 150 + int((r >> 8) & 63), 30 + int((r >> 16) & 63));
        }
    }
    return image;
}

const QStringList BlueKey { QStringLiteral("--key"), QStringLiteral("0000ff") };

// vellumo-key writing the big photo to `output`, stopped (SIGSTOP) as soon as its temporary
// file is in the folder: a save in progress that stays so while the test looks.
class CaughtSave
{
public:
    CaughtSave(const QString &background, const QString &photo, const QString &output)
        : m_folder(QFileInfo(output).absolutePath())
    {
        m_process.start(QStringLiteral(VELLUMO_KEY_BINARY),
            QStringList { "--background", background, "-o", output, "--force", "--quiet" } + BlueKey
                + QStringList { photo });
        if (!m_process.waitForStarted())
            return;
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (!temps(m_folder).isEmpty()) {
                ::kill(pid_t(m_process.processId()), SIGSTOP);
                m_temp = temps(m_folder).value(0);
                return;
            }
            QThread::usleep(500);
        }
    }
    ~CaughtSave()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    /// The temporary file's name, or empty when the save was not caught midway.
    QString temp() const { return m_temp; }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    /// Lets it go on; its exit status (-1 when it did not end normally).
    int resume()
    {
        ::kill(pid_t(m_process.processId()), SIGCONT);
        if (!m_process.waitForFinished(60000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QString m_folder;
    QString m_temp;
};

} // namespace

class TestTempFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void removesOnlyStaleTemps_data();
    void removesOnlyStaleTemps();
    void saveInProgressIsKept();
    void killedSaveIsCleanedUpAtStart_data();
    void killedSaveIsCleanedUpAtStart();

private:
    Sandbox m_box;
    QString m_background;
    QString m_big;
    QString m_small;
};

void TestTempFiles::initTestCase()
{
    m_background = m_box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    m_big = m_box.write(QStringLiteral("big.jpg"), noisyPhoto(QSize(4000, 3000)), "JPEG");
    m_small = m_box.write(QStringLiteral("in/small.png"), TestUtils::backdropPhoto(QSize(64, 48)));
}

void TestTempFiles::removesOnlyStaleTemps_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");

    QTest::newRow("left by a killed save") << "file"
                                           << ".vellumo-3k9zq1x.tmp" << true;
    QTest::newRow("held by a live process") << "held"
                                            << ".vellumo-3k9zq1x.tmp" << false;
    QTest::newRow("link named like one, to a file") << "link"
                                                    << ".vellumo-3k9zq1x.tmp" << false;
    QTest::newRow("dangling link named like one") << "dangling"
                                                  << ".vellumo-3k9zq1x.tmp" << false;
    QTest::newRow("folder named like one") << "folder"
                                           << ".vellumo-3k9zq1x.tmp" << false;
    QTest::newRow("fifo named like one") << "fifo"
                                         << ".vellumo-3k9zq1x.tmp" << false;
    QTest::newRow("another program's temporary file") << "file"
                                                      << ".other-3k9zq1x.tmp" << false;
    QTest::newRow("capitals, never in our names") << "file"
                                                  << ".vellumo-3K9ZQ1X.tmp" << false;
    QTest::newRow("more after the suffix") << "file"
                                           << ".vellumo-3k9zq1x.tmp.jpg" << false;
    QTest::newRow("no number") << "file"
                               << ".vellumo-.tmp" << false;
}

void TestTempFiles::removesOnlyStaleTemps()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, removed);

    Sandbox box;
    const QString folder = box.mkdir(QStringLiteral("out"));
    const QString photo = box.writeBytes(QStringLiteral("out/photo.png"), "a photo");
    const QString elsewhere = box.writeBytes(QStringLiteral("elsewhere.png"), "someone else's file");
    const QString planted = folder + QLatin1Char('/') + name;
    std::unique_ptr<LockHolder> holder;
    if (kind == "file" || kind == "held")
        box.writeBytes(QStringLiteral("out/") + name, "half a picture");
    if (kind == "held") {
        holder = std::make_unique<LockHolder>(planted);
        QVERIFY(holder->isHolding());
    } else if (kind == "link") {
        QCOMPARE(::symlink(native(elsewhere).constData(), native(planted).constData()), 0);
    } else if (kind == "dangling") {
        QCOMPARE(::symlink("nowhere.png", native(planted).constData()), 0);
    } else if (kind == "folder") {
        box.writeBytes(QStringLiteral("out/") + name + QStringLiteral("/inside.png"), "inside");
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(native(planted).constData(), 0600), 0);
    }

    QCOMPARE(Publish::Folder(folder).removeStaleTemps(), removed ? 1 : 0);
    QCOMPARE(exists(planted), !removed);
    QCOMPARE(TestUtils::fileBytes(photo), QByteArray("a photo"));
    QCOMPARE(TestUtils::fileBytes(elsewhere), QByteArray("someone else's file"));
    if (kind == "folder")
        QCOMPARE(TestUtils::fileBytes(planted + QStringLiteral("/inside.png")), QByteArray("inside"));
    if (kind == "held")
        QCOMPARE(TestUtils::fileBytes(planted), QByteArray("half a picture"));
}

// A second run that starts while a first is writing leaves the first's temporary file alone,
// and the first then finishes its save.
void TestTempFiles::saveInProgressIsKept()
{
    Sandbox box;
    const QString out = box.mkdir(QStringLiteral("out"));
    CaughtSave first(m_background, m_big, out + QStringLiteral("/big.png"));
    QVERIFY2(!first.temp().isEmpty(), "the save was not caught midway");

    QProcess second;
    second.start(QStringLiteral(VELLUMO_KEY_BINARY),
        QStringList { "--background", m_background, "--quiet", "--output-dir", out } + BlueKey
            + QStringList { m_small });
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(temps(out), QStringList { first.temp() });

    QCOMPARE(first.resume(), 0);
    QCOMPARE(temps(out), QStringList());
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({ "big.png", "small.png" }));
}

void TestTempFiles::killedSaveIsCleanedUpAtStart_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("a batch") << "batch";
    QTest::newRow("a batch writing one file") << "-o";
    QTest::newRow("a watch") << "watch";
    QTest::newRow("the window") << "window";
}

// kill -9 during a save leaves its temporary file; the next run to start removes it.
void TestTempFiles::killedSaveIsCleanedUpAtStart()
{
    QFETCH(QString, next);

    Sandbox box;
    // The window's output folder lies in the Documents folder of its home.
    const QString out = box.mkdir(QStringLiteral("home/Documents/Vellumo"));
    const QStringList common = QStringList { "--background", m_background } + BlueKey;
    {
        CaughtSave killed(m_background, m_big, out + QStringLiteral("/big.png"));
        QVERIFY2(!killed.temp().isEmpty(), "the save was not caught midway");
        killed.kill();
    }
    QCOMPARE(temps(out).size(), 1);

    QProcess p;
    if (next == "window") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), box.path(QStringLiteral("home")));
        for (const char *variable : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" })
            env.remove(QString::fromLatin1(variable));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELLUMO_BINARY), QStringList());
    } else if (next == "watch") {
        p.start(QStringLiteral(VELLUMO_KEY_BINARY),
            common + QStringList { "--watch", box.mkdir(QStringLiteral("in")), "--output-dir", out });
    } else {
        const QStringList output = next == "-o" ? QStringList { "-o", out + QStringLiteral("/small.png") }
                                                : QStringList { "--output-dir", out };
        p.start(QStringLiteral(VELLUMO_KEY_BINARY), common + output + QStringList { m_small });
    }
    QVERIFY(p.waitForStarted());
    if (next == "window" || next == "watch") {
        // Both stay until told; the clean-up is among the first things they do.
        QDeadlineTimer deadline(20000);
        while (!temps(out).isEmpty() && !deadline.hasExpired() && p.state() == QProcess::Running)
            QThread::msleep(20);
        if (next == "watch")
            ::kill(pid_t(p.processId()), SIGINT);
        else
            p.kill();
    }
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(temps(out).isEmpty(), qPrintable(QString::fromUtf8(p.readAllStandardError())));
    QVERIFY(!exists(out + QStringLiteral("/big.png")));
}

QTEST_GUILESS_MAIN(TestTempFiles)
#include "test_tempfiles.moc"
