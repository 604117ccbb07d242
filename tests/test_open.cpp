// SPDX-License-Identifier: GPL-3.0-or-later
// Photos handed to the window from outside: `vellumo [--background BG] [PHOTO...]`, which is
// also how a file manager's "Open with" starts it.

#include "commandline.h"
#include "windowfixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>

using CommandLine::Request;

namespace {

// What the window shows and holds, to compare one way of adding photos with another.
struct State {
    // The item texts are full paths, so two photos with the same file name in different folders
    // still count as different.
    QStringList foregrounds;
    QStringList backgrounds;
    // Qt's own value for a list without a current row.
    int currentForeground = -1;
    int currentBackground = -1;
    QString current;
    QString currentBackgroundPath;
    QImage shown;
    QImage background;
    QString message;

    // Compares each field, the images by their pixels. A field added to State has to be added here
    // as well, or a difference in it goes unnoticed.
    bool operator==(const State &o) const
    {
        return foregrounds == o.foregrounds && backgrounds == o.backgrounds
            && currentForeground == o.currentForeground && currentBackground == o.currentBackground
            && current == o.current && currentBackgroundPath == o.currentBackgroundPath && shown == o.shown
            && background == o.background && message == o.message;
    }
};

// Keeps the whole path of each item, in list order.
QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Gathers the state from the two lists, MyGlobal and the dialog. The result holds its own values,
// so it can still be compared after the fixture has opened another window.
State stateOf(const WindowFixture &fx)
{
    State s;
    s.foregrounds = texts(fx.foregrounds());
    s.backgrounds = texts(fx.backgrounds());
    s.currentForeground = fx.foregrounds()->currentRow();
    s.currentBackground = fx.backgrounds()->currentRow();
    s.current = MyGlobal::CurSelection;
    s.currentBackgroundPath = MyGlobal::CurSelectionBk;
    s.shown = fx.dialog->composite().toImage();
    s.background = fx.dialog->background();
    s.message = fx.dialog->message();
    return s;
}

// Text for a failed comparison. The images and the two current paths are left out, so states that
// differ only in those read the same here.
QString describe(const State &s)
{
    return QStringLiteral("fg %1 (row %2), bg %3 (row %4), message \"%5\"")
        .arg(s.foregrounds.join(','))
        .arg(s.currentForeground)
        .arg(s.backgrounds.join(','))
        .arg(s.currentBackground)
        .arg(s.message);
}

struct Run {
    // Stays -1 when the program does not end normally, which no expected exit code matches.
    int code = -1;
    QString out;
    QString err;
};

// The program with no display at all: what it answers then, it answers before needing one.
Run vellumo(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Without this, a platform such as offscreen chosen for the test run would be inherited, and
    // the program could start without a display after all.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELLUMO_BINARY), args);
    Run r;
    // A program that opens its window instead of answering runs into the 30 second limit. That
    // case and a crash both return the untouched Run, with code -1 and no output.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A fresh home for the window, as a first start has it.
QProcessEnvironment windowEnvironment(const TestUtils::Sandbox &box)
{
    // Starts from the inherited environment, so library paths and the like still work, and
    // replaces only what decides the platform and the user's folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Home, cache and configuration all lie in the sandbox, so the user's own settings do not
    // influence the window.
    env.insert(QStringLiteral("HOME"), box.mkdir(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), box.mkdir(QStringLiteral("home/.cache")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.mkdir(QStringLiteral("home/.config")));
    const QString runtime = box.mkdir(QStringLiteral("runtime"));
    // Qt warns on standard error when the runtime folder is open to others. Such a line would end
    // up among those the tests compare.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

struct Window {
    bool running = false; ///< still up once it had said its lines
    QString err;
};

// The window started for real in `dir`, left a moment once it has written `lines` lines to
// standard error (the missing files it names once it is up), then closed.
Window startWindow(const QStringList &args, const QProcessEnvironment &env, const QString &dir, int lines)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Relative file names on the command line are resolved against this folder, which is how the
    // callers can predict the paths in the messages.
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(VELLUMO_BINARY), args);
    Window w;
    // A program that cannot be started gives running as false and an empty err.
    if (!p.waitForStarted())
        return w;
    // One limit for the whole wait, however many lines are expected. The loop also ends early if
    // the program exits, since no more lines can come then.
    QDeadlineTimer deadline(30000);
    while (
        w.err.count(QLatin1Char('\n')) < lines && !deadline.hasExpired() && p.state() == QProcess::Running) {
        // Waits in short steps, so the line count, the deadline and the process state are looked
        // at again at least about every 100 ms.
        p.waitForReadyRead(100);
        w.err += QString::fromUtf8(p.readAllStandardError());
    }
    // The window is up; give it a moment to say anything more, then close it.
    QTest::qWait(300);
    w.err += QString::fromUtf8(p.readAllStandardError());
    // Has to be read before the kill below, after which the process would count as stopped in
    // every case.
    w.running = p.state() == QProcess::Running;
    p.kill();
    p.waitForFinished();
    w.err += QString::fromUtf8(p.readAllStandardError());
    return w;
}

// Drops empty lines and those of Qt's logging categories, which start with "qt.", as
// "qt.qpa.plugin: ..." does. A line starting with "vellumo:" stays.
QStringList ownLines(const QString &err)
{
    QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("qt.")); });
    return lines;
}

} // namespace

// Lets the action be stored in a test data column and fetched from it. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Request::Action)

class TestOpen : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs it once for
    // each row that one adds.
    void parse_data();
    void parse();
    void sameAsAdd_data();
    void sameAsAdd();
    void missingFilesAreNamed();
    void relativePathsBecomeAbsolute();
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
    void missingFileSaidOnceOnStderr();
    void filesAfterDoubleDashKeptFromQt_data();
    void filesAfterDoubleDashKeptFromQt();
    void qtOptionNamesAfterDoubleDashAreFiles_data();
    void qtOptionNamesAfterDoubleDashAreFiles();
};

// Each row gives the words after the program name and the expected request. For actions other than
// Open, the photos and background columns are only placeholders, as parse() does not compare them.
void TestOpen::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Request::Action>("action");
    QTest::addColumn<QStringList>("photos");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << QStringList() << Request::Open << QStringList() << QString() << QString();
    QTest::newRow("photos in order") << QStringList { "b.jpg", "a.png" } << Request::Open
                                     << QStringList { "b.jpg", "a.png" } << QString() << QString();
    // The option takes the word after it wherever it stands, and the photos around it keep their
    // order.
    QTest::newRow("background anywhere")
        << QStringList { "a.jpg", "--background", "bg.jpg", "b.jpg" } << Request::Open
        << QStringList { "a.jpg", "b.jpg" } << "bg.jpg" << QString();
    QTest::newRow("background=") << QStringList { "--background=bg.jpg" } << Request::Open << QStringList()
                                 << "bg.jpg" << QString();
    // After "--" even the name of a known option is a file.
    QTest::newRow("-- ends the options")
        << QStringList { "--", "--background", "-x.jpg" } << Request::Open
        << QStringList { "--background", "-x.jpg" } << QString() << QString();
    // Help wins over the unknown option before it, and no error is reported.
    QTest::newRow("help among errors") << QStringList { "--bogus", "a.jpg", "--help" } << Request::Help
                                       << QStringList() << QString() << QString();
    QTest::newRow("-h") << QStringList { "-h" } << Request::Help << QStringList() << QString() << QString();
    QTest::newRow("version") << QStringList { "--version" } << Request::Version << QStringList() << QString()
                             << QString();
    // The message names the option without its value: "--bogus=1" gives "--bogus".
    QTest::newRow("unknown option") << QStringList { "--bogus=1", "a.jpg" } << Request::UsageError
                                    << QStringList() << QString() << "unknown option --bogus";
    QTest::newRow("no background value") << QStringList { "a.jpg", "--background" } << Request::UsageError
                                         << QStringList() << QString() << "--background needs a value";
    // A second background is an error; neither the first nor the last one silently wins.
    QTest::newRow("background twice")
        << QStringList { "--background", "a.jpg", "--background", "b.jpg" } << Request::UsageError
        << QStringList() << QString() << "--background is given more than once";
}

void TestOpen::parse()
{
    QFETCH(QStringList, args);
    QFETCH(Request::Action, action);
    QFETCH(QStringList, photos);
    QFETCH(QString, background);
    QFETCH(QString, error);

    const Request r = CommandLine::parse(args);
    QCOMPARE(r.action, action);
    QCOMPARE(r.error, error);
    // Photos and background are checked only when there is something to open.
    if (action == Request::Open) {
        QCOMPARE(r.photos, photos);
        QCOMPARE(r.background, background);
    }
}

// Paths are relative to the sandbox, and an empty background means that none is given. The
// unreadable file comes last in its row so that it becomes current and its message is part of the
// comparison.
void TestOpen::sameAsAdd_data()
{
    QTest::addColumn<QStringList>("photos");
    QTest::addColumn<QString>("background");

    QTest::newRow("two photos") << QStringList { "p/first.png", "p/second.png" } << QString();
    QTest::newRow("photos and a background")
        << QStringList { "p/first.png", "p/second.png" } << "p/scene.png";
    QTest::newRow("a background alone") << QStringList() << "p/scene.png";
    QTest::newRow("an unreadable photo last")
        << QStringList { "p/first.png", "p/broken.jpg" } << "p/scene.png";
    QTest::newRow("an unreadable background") << QStringList { "p/second.png" } << "p/broken.jpg";
}

// Adds the files with the buttons, records the state, then hands the same files to openPhotos() in
// a newly opened window and expects an equal state.
void TestOpen::sameAsAdd()
{
    QFETCH(QStringList, photos);
    QFETCH(QString, background);

    WindowFixture fx;
    // The readable files differ in size and content, so showing the wrong one changes the recorded
    // images.
    fx.box.write(QStringLiteral("p/first.png"), TestUtils::backdropPhoto(QSize(200, 100)));
    fx.box.write(
        QStringLiteral("p/second.png"), TestUtils::backdropPhoto(QSize(90, 120), QColor(30, 60, 200)));
    fx.box.write(QStringLiteral("p/scene.png"), TestUtils::quarters(QSize(50, 70)));
    fx.box.writeBytes(QStringLiteral("p/broken.jpg"), "not a photo at all");
    QStringList paths;
    for (const QString &photo : photos)
        paths << fx.box.path(photo);
    const QString bg = background.isEmpty() ? QString() : fx.box.path(background);

    fx.open();
    // Without photos the button is not clicked at all: an empty pick would act as a cancelled
    // dialog, which reads the current photo again.
    if (!paths.isEmpty()) {
        fx.nextPick = paths;
        fx.button("AddForegGround")->click();
    }
    if (!bg.isEmpty()) {
        fx.nextPick = { bg };
        fx.button("AddBackground")->click();
    }
    const State byAdd = stateOf(fx);

    // Opening again brings back the starting lists. Otherwise the files added above would appear a
    // second time and the states could not match.
    Dialog &d = fx.open();
    // Only files that do not exist are returned. The unreadable broken.jpg exists, so the result
    // is empty for that row too.
    QCOMPARE(d.openPhotos(paths, bg), QStringList());
    const State opened = stateOf(fx);
    QVERIFY2(opened == byAdd, qPrintable(describe(opened) + "\nvs Add: " + describe(byAdd)));
    // Equal states alone would also result if neither way added anything, so the outcome is
    // checked directly as well: the last photo is current, in the last row.
    if (!paths.isEmpty()) {
        QCOMPARE(opened.current, paths.last());
        QCOMPARE(opened.currentForeground, opened.foregrounds.size() - 1);
    }
    if (!bg.isEmpty())
        QCOMPARE(opened.currentBackgroundPath, bg);
}

// Missing files do not stop the others from opening. They are returned with full paths, photos
// first and then the background.
void TestOpen::missingFilesAreNamed()
{
    WindowFixture fx;
    const QImage photo = TestUtils::backdropPhoto(QSize(200, 100));
    const QString present = fx.box.write(QStringLiteral("p/present.png"), photo);
    const QString gone = fx.box.path(QStringLiteral("p/gone.jpg"));
    const QString goneBg = fx.box.path(QStringLiteral("p/gone-bg.jpg"));
    Dialog &d = fx.open();

    QCOMPARE(d.openPhotos({ gone, present }, goneBg), (QStringList { gone, goneBg }));
    // No item for a file that is not there; the photo that is there is shown.
    QCOMPARE(texts(fx.foregrounds()).mid(2), QStringList { present });
    QCOMPARE(fx.backgrounds()->count(), 2);
    QCOMPARE(MyGlobal::CurSelection, present);
    QCOMPARE(d.foreground(), photo);
    // The message has one line for each missing file and uses the bare file name, unlike the
    // returned list.
    QCOMPARE(d.message(),
        QStringLiteral("Cannot read gone.jpg: no such file\nCannot read gone-bg.jpg: no such file"));
}

void TestOpen::relativePathsBecomeAbsolute()
{
    WindowFixture fx;
    const QString photo
        = fx.box.write(QStringLiteral("p/photo.png"), TestUtils::backdropPhoto(QSize(64, 48)));
    // The working folder belongs to the whole process. It is put back before the comparisons,
    // because a failing one leaves the function at once.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fx.box.path(QStringLiteral("p"))));
    Dialog &d = fx.open();
    const QStringList missing = d.openPhotos({ QStringLiteral("photo.png"), QStringLiteral("nope.png") });
    QDir::setCurrent(before);
    // A missing relative name is also reported as an absolute path, resolved against the folder
    // that was current during the call.
    QCOMPARE(missing, QStringList { fx.box.path(QStringLiteral("p/nope.png")) });
    QCOMPARE(MyGlobal::CurSelection, photo);
    QCOMPARE(fx.foregrounds()->currentItem()->text(), photo);
}

// The out and err columns hold the start of the expected text, and an empty one means that nothing
// may be printed there. Answers go to standard output with code 0, usage errors to standard error
// with code 2.
void TestOpen::answersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help") << QStringList { "--help" } << 0
                            << "Usage: vellumo [--background BG] [PHOTO...]\n"
                            << QString();
    // The version is printed even though a photo is named before the option.
    QTest::newRow("--version") << QStringList { "a.jpg", "--version" } << 0 << "vellumo 1.3\n" << QString();
    QTest::newRow("unknown option") << QStringList { "--bogus" } << 2 << QString()
                                    << "vellumo: unknown option --bogus\nUsage: vellumo";
}

void TestOpen::answersWithoutADisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run r = vellumo(args);
    QCOMPARE(r.code, code);
    // Every text starts with the empty string, so an empty expectation needs its own check that
    // nothing was printed.
    QVERIFY2(out.isEmpty() ? r.out.isEmpty() : r.out.startsWith(out), qPrintable(r.out));
    QVERIFY2(err.isEmpty() ? r.err.isEmpty() : r.err.startsWith(err), qPrintable(r.err));
}

// Waits for one line; the short pause in startWindow() afterwards gives a repeated line time to
// show up. The window has to stay open although its only photo is missing.
void TestOpen::missingFileSaidOnceOnStderr()
{
    TestUtils::Sandbox box;
    const QString gone = box.path(QStringLiteral("gone.jpg"));
    const Window w = startWindow({ gone }, windowEnvironment(box), box.path(), 1);
    QVERIFY(w.running);
    QCOMPARE(ownLines(w.err), QStringList { QStringLiteral("vellumo: %1: no such file").arg(gone) });
}

// argv as main() has it, before the application object reads its own options from it.
void TestOpen::filesAfterDoubleDashKeptFromQt_data()
{
    // Here argv includes the program name. The leftForQt column is what remains of it after
    // takeFiles(), and photos is what the complete line means.
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QStringList>("leftForQt");
    QTest::addColumn<QStringList>("photos");

    // Without "--" nothing is taken out, and the photos are found by the later parse.
    QTest::newRow("no --") << QStringList { "vellumo", "a.jpg", "b.jpg" }
                           << QStringList { "vellumo", "a.jpg", "b.jpg" } << QStringList { "a.jpg", "b.jpg" };
    QTest::newRow("-display P.jpg") << QStringList { "vellumo", "--", "-display", "P.jpg" }
                                    << QStringList { "vellumo" } << QStringList { "-display", "P.jpg" };
    QTest::newRow("-platform P.jpg after a photo")
        << QStringList { "vellumo", "a.jpg", "--", "-platform", "P.jpg" }
        << QStringList { "vellumo", "a.jpg" } << QStringList { "a.jpg", "-platform", "P.jpg" };
    // Only the first "--" ends the options; the second is a file name.
    QTest::newRow("-reverse, a second --") << QStringList { "vellumo", "--", "-reverse", "--" }
                                           << QStringList { "vellumo" } << QStringList { "-reverse", "--" };
    // The first "--" is the value of --background, so the second one ends the options and only
    // "-style" after it is a file.
    QTest::newRow("-- as the background")
        << QStringList { "vellumo", "--background", "--", "--", "-style" }
        << QStringList { "vellumo", "--background", "--" } << QStringList { "-style" };
}

void TestOpen::filesAfterDoubleDashKeptFromQt()
{
    QFETCH(QStringList, argv);
    QFETCH(QStringList, leftForQt);
    QFETCH(QStringList, photos);

    // Owns the bytes that the pointers below refer to, so it must not be changed or destroyed
    // while they are in use.
    QList<QByteArray> words;
    for (const QString &arg : argv)
        words << arg.toLocal8Bit();
    QList<char *> pointers;
    for (QByteArray &word : words)
        pointers << word.data();
    // As in main(), a null pointer follows the last argument.
    pointers << nullptr;
    // takeFiles() lowers this count. For "vellumo -- -display P.jpg" it goes from 4 to 1.
    int argc = int(argv.size());
    const QStringList taken = CommandLine::takeFiles(argc, pointers.data());

    QStringList left;
    for (int i = 0; i < argc; ++i)
        left << QString::fromLocal8Bit(pointers[i]);
    QCOMPARE(left, leftForQt);
    // The shortened argv must end in a null pointer too, at its new end.
    QCOMPARE(pointers[argc], nullptr);
    // What the application object leaves, with the files after it, reads as the whole line did.
    QCOMPARE(CommandLine::parse(left.mid(1) + taken).photos, photos);
    QCOMPARE(CommandLine::parse(argv.mid(1)).photos, photos);
}

// Names of Qt's own options after "--" are files like any other: the window opens and says
// that no such files exist (none of these does), instead of aborting or mirroring its layout.
void TestOpen::qtOptionNamesAfterDoubleDashAreFiles_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("needsX");

    QTest::newRow("-platform P.jpg") << QStringList { "-platform", "P.jpg" } << false;
    QTest::newRow("-reverse") << QStringList { "-reverse" } << false;
    QTest::newRow("-style, -stylesheet")
        << QStringList { "-style", "s.jpg", "-stylesheet", "t.jpg" } << false;
    // The X11 plugin reads -display; the offscreen one does not.
    QTest::newRow("-display P.jpg") << QStringList { "-display", "P.jpg" } << true;
}

// Starts the real program with "--" and the names after it, on a private X server where the row
// asks for one, and expects one missing-file line for each name.
void TestOpen::qtOptionNamesAfterDoubleDashAreFiles()
{
    QFETCH(QStringList, files);
    QFETCH(bool, needsX);

    TestUtils::Sandbox box;
    QProcessEnvironment env = windowEnvironment(box);
    QProcess xserver;
    if (needsX) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed (apt-get install xvfb)");
        // Xvfb picks a free display and names it on the descriptor given.
        xserver.start(xvfb,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1024x768x24") });
        QVERIFY(xserver.waitForStarted());
        QByteArray display;
        QDeadlineTimer deadline(10000);
        // The newline shows that the number is complete; a first read might bring only part of it.
        while (!display.contains('\n') && !deadline.hasExpired() && xserver.state() == QProcess::Running) {
            xserver.waitForReadyRead(100);
            display += xserver.readAllStandardOutput();
        }
        if (!display.contains('\n'))
            QSKIP("Xvfb did not start");
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A reported "99" and newline become ":99". This and the line before replace the offscreen
        // platform set by windowEnvironment().
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    }
    // Runs on every way out from here on, including a failed check. In rows without an X server
    // nothing was started, and both calls have no effect.
    const auto stopX = qScopeGuard([&xserver] {
        xserver.terminate();
        xserver.waitForFinished();
    });

    QStringList expected;
    // The names are relative and the program runs in the sandbox folder, so it should report them
    // with that folder in front.
    for (const QString &file : files)
        expected << QStringLiteral("vellumo: %1: no such file").arg(box.path(file));
    // Waits for as many lines as there are files: "-platform" and "P.jpg" make two.
    const Window w
        = startWindow(QStringList { QStringLiteral("--") } + files, env, box.path(), int(files.size()));
    QVERIFY2(w.running, qPrintable(w.err));
    QCOMPARE(ownLines(w.err), expected);
}

// Creates the QApplication that the widgets of the in-process tests need; the programs started by
// the other tests have their own.
QTEST_MAIN(TestOpen)
#include "test_open.moc"
