// SPDX-License-Identifier: GPL-3.0-or-later
// File names that are not UTF-8 ("caf\xe9.jpg" from a Latin-1 camera or a Windows share): each is
// read, written and listed under its very bytes, and shown escaped in every line printed.

#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/files/filenames.h"
#include "core/key/keying.h"
#include "core/output/publish.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QTest>
#include <QThread>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using TestUtils::Sandbox;

namespace {

const QRgb Key = qRgb(0x28, 0xb4, 0x3c); // the fixtures' backdrop

// vellumo-key started with arguments given as bytes: QProcess would encode them with the
// locale's codec, which cannot carry a name that is not UTF-8. Its output goes to files.
class RawProcess
{
public:
    RawProcess(const QList<QByteArray> &args, const QString &outputs, const QByteArray &workingFolder = {})
        : m_out(outputs + QStringLiteral("/stdout"))
        , m_err(outputs + QStringLiteral("/stderr"))
    {
        QList<QByteArray> argv { QByteArrayLiteral(VELLUMO_KEY_BINARY) };
        argv += args;
        std::vector<char *> argp;
        for (QByteArray &arg : argv)
            argp.push_back(arg.data());
        argp.push_back(nullptr);
        // A UTF-8 locale, as a desktop session has; the names are not UTF-8 all the same.
        QList<QByteArray> env { "LANG=C.UTF-8" };
        for (char **e = environ; *e; ++e)
            if (qstrncmp(*e, "LANG=", 5) != 0 && qstrncmp(*e, "LC_", 3) != 0)
                env << QByteArray(*e);
        std::vector<char *> envp;
        for (QByteArray &variable : env)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray out = QFile::encodeName(m_out), err = QFile::encodeName(m_err);
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!workingFolder.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.constData());
        if (::posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RawProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RawProcess(const RawProcess &) = delete;
    RawProcess &operator=(const RawProcess &) = delete;

    /// The exit status; -1 when it did not end normally within a minute.
    int wait()
    {
        QDeadlineTimer deadline(60000);
        int status = 0;
        while (m_pid > 0 && !deadline.hasExpired()) {
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            QThread::msleep(10);
        }
        return -1;
    }

    /// Waits until standard output holds `text`; false after a generous time.
    bool waitForOutput(const QByteArray &text) const
    {
        QDeadlineTimer deadline(30000);
        while (!out().contains(text)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    /// Waits until standard error holds `text`; false after a generous time.
    bool waitForError(const QByteArray &text) const
    {
        QDeadlineTimer deadline(30000);
        while (!err().contains(text)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    void interrupt() const { ::kill(m_pid, SIGINT); }

    QByteArray out() const { return TestUtils::fileBytes(m_out); }
    QByteArray err() const { return TestUtils::fileBytes(m_err); }

private:
    QString m_out;
    QString m_err;
    pid_t m_pid = -1;
};

// Empties a sandbox when it goes: QTemporaryDir lists through Qt's codec and cannot reach a
// name that is not UTF-8.
class Emptied
{
public:
    explicit Emptied(const Sandbox &box)
        : m_root(QFile::encodeName(box.path()))
    {
    }
    ~Emptied()
    {
        ::nftw(
            m_root.constData(),
            [](const char *path, const struct stat *, int, FTW *at) {
                return at->level > 0 ? ::remove(path) : 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

private:
    QByteArray m_root;
};

// The names in `folder` as the file system holds them.
QList<QByteArray> rawNames(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray rawBytes(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// Puts `image` as a PNG under the name `name` (bytes) in `folder`; its bytes, empty on failure.
QByteArray plant(const Sandbox &box, const QByteArray &folder, const QByteArray &name, const QImage &image)
{
    const QString staging = box.write(QStringLiteral("staging.png"), image);
    const QByteArray bytes = TestUtils::fileBytes(staging);
    ::mkdir(folder.constData(), 0700);
    if (::rename(QFile::encodeName(staging).constData(), (folder + '/' + name).constData()) != 0)
        return QByteArray();
    return bytes;
}

// What the tool writes for `photo`: the window's keying, published as the window publishes.
QByteArray expectedOutput(const Sandbox &box, const QImage &photo, const QImage &background)
{
    QImage keyed;
    if (!Keying::keyImage(
            Photo::to32Bit(photo), Fit::stretchBackground(background, photo.size()), Key, keyed))
        return QByteArray();
    const QString path = box.path(QStringLiteral("expected.png"));
    if (!Publish::save(keyed, path).isEmpty())
        return QByteArray();
    return TestUtils::fileBytes(path);
}

} // namespace

class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void namesKeepTheirBytes_data();
    void namesKeepTheirBytes();
    void everyShortNameRoundTrips();
    void batchUsesTheNamesGiven_data();
    void batchUsesTheNamesGiven();
    void watchKeysWhatItLists();
    void watchFollowsAPhotoCaughtHalfCopied();
    void watchedFolderNotUtf8IsRefused();
};

void TestFileNames::namesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ascii") << QByteArray("IMG_0042.JPG") << "IMG_0042.JPG";
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9.jpg") << QString::fromUtf8("caf\xc3\xa9.jpg");
    QTest::newRow("utf-8 beyond the basic plane")
        << QByteArray("\xf0\x9f\x93\xb7.jpg") << QString::fromUtf8("\xf0\x9f\x93\xb7.jpg");
    QTest::newRow("latin-1") << QByteArray("caf\xe9.jpg") << "caf\\xe9.jpg";
    QTest::newRow("a lone continuation byte") << QByteArray("\x80.png") << "\\x80.png";
    QTest::newRow("a sequence cut short") << QByteArray("a\xe2\x82.png") << "a\\xe2\\x82.png";
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf.png") << "\\xc0\\xaf.png";
    QTest::newRow("an encoded surrogate") << QByteArray("\xed\xb2\x80.png") << "\\xed\\xb2\\x80.png";
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
    QTest::newRow("valid and not, mixed") << QByteArray("\xf0\x9f\x93\xb7\xff\xc3\xa9\xe9")
                                          << QString::fromUtf8("\xf0\x9f\x93\xb7\\xff\xc3\xa9\\xe9");
}

void TestFileNames::namesKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    const QString name = FileNames::decode(bytes);
    QCOMPARE(FileNames::encode(name), bytes);
    QCOMPARE(FileNames::printable(name), shown);
    // Valid names are the strings Qt gives for them.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        QCOMPARE(name, QString::fromUtf8(bytes));
}

// Every string of one and two bytes, and of three and four made of the bytes where UTF-8's rules
// change: back to its bytes, as Qt decodes it when it is valid UTF-8, and printed without a
// character that stands for a byte.
void TestFileNames::everyShortNameRoundTrips()
{
    const uchar edges[] = { 0x00, 0x2f, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
        0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf4, 0xf5, 0xff };
    QList<QByteArray> names;
    for (int a = 0; a < 256; ++a) {
        names << QByteArray(1, char(a));
        for (int b = 0; b < 256; ++b)
            names << QByteArray(1, char(a)) + char(b);
    }
    for (uchar a : edges)
        for (uchar b : edges)
            for (uchar c : edges) {
                const QByteArray three = QByteArray(1, char(a)) + char(b) + char(c);
                names << three;
                for (uchar d : edges)
                    names << three + char(d);
            }
    for (const QByteArray &bytes : names) {
        const QString name = FileNames::decode(bytes);
        if (FileNames::encode(name) != bytes)
            QFAIL(qPrintable("does not round-trip: " + bytes.toHex()));
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString qt = utf8(bytes);
        if (!utf8.hasError() && name != qt)
            QFAIL(qPrintable("valid UTF-8 decoded otherwise than Qt does: " + bytes.toHex()));
        const QString shown = FileNames::printable(name);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const QChar c = shown.at(i);
            const bool pairs
                = (c.isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate())
                || (c.isLowSurrogate() && i > 0 && shown.at(i - 1).isHighSurrogate());
            if (c.isSurrogate() && !pairs)
                QFAIL(qPrintable("printed with a lone surrogate: " + bytes.toHex()));
        }
    }
}

void TestFileNames::batchUsesTheNamesGiven_data()
{
    QTest::addColumn<QByteArray>("photo"); ///< the photo's name in the folder "in"
    QTest::addColumn<QByteArray>("output"); ///< -o's name in the folder "out", or empty for --output-dir
    QTest::addColumn<QByteArray>("workingFolder"); ///< made in the sandbox; paths are given relative to it

    QTest::newRow("photo named in latin-1") << QByteArray("caf\xe9.png") << QByteArray() << QByteArray();
    QTest::newRow("-o named in latin-1")
        << QByteArray("photo.png") << QByteArray("x\xe9.png") << QByteArray();
    QTest::newRow("both, with a byte no encoding has")
        << QByteArray("\xff\xfe.png") << QByteArray("r\xe9sultat \xff.png") << QByteArray();
    // Relative paths, from a working folder whose own name is not UTF-8.
    QTest::newRow("relative, in a latin-1 folder")
        << QByteArray("photo.png") << QByteArray("photo.png") << QByteArray("\xc9t\xe9");
    QTest::newRow("relative output folder, in a latin-1 folder")
        << QByteArray("caf\xe9.png") << QByteArray() << QByteArray("\xc9t\xe9");
}

void TestFileNames::batchUsesTheNamesGiven()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, workingFolder);

    Sandbox box;
    const Emptied emptied(box);
    const QByteArray root
        = QFile::encodeName(box.path()) + (workingFolder.isEmpty() ? "" : "/" + workingFolder);
    QVERIFY(workingFolder.isEmpty() || ::mkdir(root.constData(), 0700) == 0);
    // How the tool is given a path in the sandbox, and how it names it back.
    const QByteArray given = workingFolder.isEmpty() ? root : QByteArray(".");
    const QImage backdrop = TestUtils::backdropPhoto(QSize(160, 120));
    const QImage background = TestUtils::quarters(QSize(90, 160));
    const QString bg = box.write(QStringLiteral("bg.png"), background);
    QVERIFY(!plant(box, root + "/in", photo, backdrop).isEmpty());
    // A broken photo beside it, so a failure's line shows how the name is printed.
    const QByteArray broken = "bad\xe9.png";
    const QString brokenStaging = box.writeBytes(QStringLiteral("staging-broken"), "not a photo");
    QCOMPARE(::rename(QFile::encodeName(brokenStaging).constData(), (root + "/in/" + broken).constData()), 0);
    const QByteArray expected = expectedOutput(box, backdrop, background);
    QVERIFY(!expected.isEmpty());
    QVERIFY(::mkdir((root + "/out").constData(), 0700) == 0);

    QList<QByteArray> args { "--background", QFile::encodeName(bg), "--key", "28b43c" };
    const QByteArray outputName = output.isEmpty() ? photo : output;
    if (output.isEmpty())
        args << "--output-dir" << given + "/out" << given + "/in/" + photo << given + "/in/" + broken;
    else
        args << "-o" << given + "/out/" + output << given + "/in/" + photo;
    RawProcess run(args, box.path(), workingFolder.isEmpty() ? QByteArray() : root);
    const int code = run.wait();

    QCOMPARE(rawNames(root + "/out"), QList<QByteArray> { outputName });
    QVERIFY(MetadataFixtures::picture(rawBytes(root + "/out/" + outputName))
        == MetadataFixtures::picture(expected));
    if (output.isEmpty()) {
        // The reason is the one the loader gives for the file itself, reached by its bytes.
        const QString reason = Photo::load(FileNames::decode(root + "/in/" + broken)).reason;
        QVERIFY(!reason.isEmpty());
        QCOMPARE(run.err(),
            "cannot read " + given + "/in/bad\\xe9.png: " + reason.toUtf8() + "\n1 written, 1 failed\n");
        QCOMPARE(code, 1);
    } else {
        QCOMPARE(run.err(), QByteArray("1 written, 0 failed\n"));
        QCOMPARE(code, 0);
    }
}

// A photo in the watched folder under a Latin-1 name, there at the start and dropped in later.
void TestFileNames::watchKeysWhatItLists()
{
    Sandbox box;
    const Emptied emptied(box);
    const QByteArray root = QFile::encodeName(box.path());
    const QImage background = TestUtils::quarters(QSize(90, 160));
    const QString bg = box.write(QStringLiteral("bg.png"), background);
    const QImage first = TestUtils::backdropPhoto(QSize(160, 120));
    const QImage second = TestUtils::backdropPhoto(QSize(120, 90));
    QVERIFY(!plant(box, root + "/in", "caf\xe9.png", first).isEmpty());
    // Made long enough ago to need no quiet period.
    const struct timespec past[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, (root + "/in/caf\xe9.png").constData(), past, 0), 0);

    RawProcess watch({ "--background", QFile::encodeName(bg), "--key", "28b43c", "--watch", root + "/in",
                         "--output-dir", root + "/out" },
        box.path());
    QVERIFY2(watch.waitForOutput("keyed caf\\xe9.png in "), watch.err().constData());
    QVERIFY(!plant(box, root + "/in", "\xe9t\xe9.png", second).isEmpty());
    QVERIFY2(watch.waitForOutput("keyed \\xe9t\\xe9.png in "), watch.err().constData());
    watch.interrupt();
    QCOMPARE(watch.wait(), 0);

    QCOMPARE(rawNames(root + "/out"), (QList<QByteArray> { "caf\xe9.png", "\xe9t\xe9.png" }));
    QVERIFY(MetadataFixtures::picture(rawBytes(root + "/out/caf\xe9.png"))
        == MetadataFixtures::picture(expectedOutput(box, first, background)));
    QVERIFY(MetadataFixtures::picture(rawBytes(root + "/out/\xe9t\xe9.png"))
        == MetadataFixtures::picture(expectedOutput(box, second, background)));
    QVERIFY2(watch.err().endsWith("2 keyed, 0 failed, 0 not keyed\n"), watch.err().constData());
}

// Caught half copied, the photo waits for the rest: the folder watcher cannot watch a file of
// such a name for its next write, so the watch looks at it on its own.
void TestFileNames::watchFollowsAPhotoCaughtHalfCopied()
{
    Sandbox box;
    const Emptied emptied(box);
    const QByteArray root = QFile::encodeName(box.path());
    const QImage background = TestUtils::quarters(QSize(90, 160));
    const QString bg = box.write(QStringLiteral("bg.png"), background);
    const QImage photo = TestUtils::backdropPhoto(QSize(160, 120));
    const QByteArray bytes = plant(box, root + "/in", "caf\xe9.png", photo);
    QVERIFY(!bytes.isEmpty());
    const QByteArray path = root + "/in/caf\xe9.png";
    QCOMPARE(::truncate(path.constData(), bytes.size() / 2), 0);
    // At rest since long before the start, so it is read at once and found cut short.
    const struct timespec past[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), past, 0), 0);

    RawProcess watch({ "--background", QFile::encodeName(bg), "--key", "28b43c", "--watch", root + "/in",
                         "--output-dir", root + "/out" },
        box.path());
    QVERIFY2(watch.waitForError("Ctrl-C ends the watch"), watch.err().constData());
    QThread::msleep(1500);
    QVERIFY2(!watch.out().contains("keyed"), watch.out().constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QByteArray rest = bytes.mid(bytes.size() / 2);
    QCOMPARE(::write(fd, rest.constData(), size_t(rest.size())), ssize_t(rest.size()));
    ::close(fd);
    QVERIFY2(watch.waitForOutput("keyed caf\\xe9.png in "), watch.err().constData());
    watch.interrupt();
    QCOMPARE(watch.wait(), 0);
    QVERIFY(MetadataFixtures::picture(rawBytes(root + "/out/caf\xe9.png"))
        == MetadataFixtures::picture(expectedOutput(box, photo, background)));
}

// The folder watcher cannot follow such a path: the watch says so, not that there is no folder.
void TestFileNames::watchedFolderNotUtf8IsRefused()
{
    Sandbox box;
    const Emptied emptied(box);
    const QByteArray root = QFile::encodeName(box.path());
    const QString bg = box.write(QStringLiteral("bg.png"), TestUtils::quarters(QSize(90, 160)));
    QCOMPARE(::mkdir((root + "/\xe9t\xe9").constData(), 0700), 0);

    RawProcess watch({ "--background", QFile::encodeName(bg), "--key", "28b43c", "--watch",
                         root + "/\xe9t\xe9", "--output-dir", root + "/out" },
        box.path());
    QCOMPARE(watch.wait(), 1);
    QCOMPARE(watch.err(),
        "cannot watch " + root
            + "/\\xe9t\\xe9: its path is not UTF-8, which the folder watcher cannot follow\n");
    QCOMPARE(rawNames(root), (QList<QByteArray> { "bg.png", "stderr", "stdout", "\xe9t\xe9" }));
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "test_filenames.moc"
