// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key as a lab runs it: lists of photos, names, a rerun that skips finished work by the
// recipe each output records, the exit status a job runner acts on, the report it reads, and the
// photos' own metadata kept.

#include "core/codecs/photo.h"
#include "core/output/filemetadata.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using TestUtils::Sandbox;

namespace {

// The starting code of -1 stands for a run that gave no normal exit. No test expects -1, so a run
// that crashed or never ended fails each comparison with an expected status.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs the program to its end and hands back its status and both outputs, kept apart. Arguments go
// as a list with no shell between, so names with spaces or newlines arrive as they are.
Run vellumoKey(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(QStringLiteral(VELLUMO_KEY_BINARY), args);
    p.write(input);
    // A run that reads its list from standard input waits for the end of it; with the channel left
    // open it would wait until the time limit.
    p.closeWriteChannel();
    Run r;
    // Waiting comes first, because the exit status means something only once the process has
    // ended. A failed start, two minutes gone by or a crash all give the untouched Run, with code
    // -1 and no text.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString runText(const Run &r)
{
    // The status is filled in first and then both texts in one call, so a percent sign with a
    // digit in the program's own output is not taken for a place to fill.
    return QStringLiteral("exit %1\n%2%3").arg(r.code).arg(r.out, r.err);
}

// The seed picks which pixel of the top row is changed, wrapping at the width: at 64 wide, seeds 1
// and 65 both mark column 1 and give the same picture. Seeds within one test have to differ modulo
// the width.
QImage photo(int seed, QSize size = QSize(64, 48))
{
    QImage image = TestUtils::backdropPhoto(size);
    image.setPixel(seed % size.width(), 0, qRgb(200, 60, 50)); // each photo its own bytes
    return image;
}

// Reads a report of one JSON object a line. The piece after the last newline is empty and is
// skipped, while a line that does not parse stays in the list as an empty object, so it still
// counts in the size checks.
QList<QJsonObject> reportOf(const QString &path)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : TestUtils::fileBytes(path).split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Maps each file's path below root to its bytes, so two folders can be compared in one step. The
// map sorts its keys, so callers compare them with a sorted list whatever order the walk took.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Folders still to be read, as paths below root. The first entry is root itself, whose files
    // get no prefix; a file one level down becomes "class1/P0001.JPG".
    QStringList pending { QString() };
    while (!pending.isEmpty()) {
        const QString relative = pending.takeLast();
        const QDir dir(relative.isEmpty() ? root : root + "/" + relative);
        // Hidden files are asked for too, so a dot file left among the outputs shows up as an
        // extra entry and fails the comparison.
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
            files.insert(
                relative.isEmpty() ? name : relative + "/" + name, TestUtils::fileBytes(dir.filePath(name)));
        for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            pending << (relative.isEmpty() ? sub : relative + "/" + sub);
    }
    return files;
}

} // namespace

// Drives the built program as a separate process, so what is checked is what a caller sees: exit
// status, texts, report and files. Qt Test runs each private slot as a test, once for every row
// where a slot of the same name ending in _data supplies them. The tests make their own sandboxes,
// but the working folder belongs to the whole process and stays changed after a test that sets it.
class TestLabRuns : public QObject
{
    Q_OBJECT

private slots:
    // A rerun of a finished batch is done at once, without decoding a picture: each output's
    // recipe is read from its metadata alone, so one whose pixels are damaged past its header
    // still counts as done.
    void rerunSkipsFinishedWork()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        QStringList photos;
        // Odd numbers become JPEG and even ones PNG, giving p0.png, p1.jpg, p2.png and p3.jpg, so
        // recipes are read back from both formats.
        for (int i = 0; i < 4; ++i)
            photos << box.write(QStringLiteral("in/p%1.%2").arg(i).arg(i % 2 ? "jpg" : "png"), photo(i),
                i % 2 ? "JPEG" : "PNG");
        const QStringList args { "--background", bg, "--key", "28b43c", "--output-dir", box.path("out"),
            "--skip-existing", "--report", box.path("report.jsonl") };
        const Run first = vellumoKey(args + photos);
        QVERIFY2(first.code == 0, qPrintable(runText(first)));
        QCOMPARE(first.err, QStringLiteral("4 written, 0 failed\n"));
        const QMap<QString, QByteArray> made = filesUnder(box.path("out"));
        QCOMPARE(made.size(), 4);
        // Read before the rerun, which writes to the same path. The later count of 4 lines also
        // shows that a report starts afresh and does not grow to 8.
        const QList<QJsonObject> written = reportOf(box.path("report.jsonl"));

        // The picture data of one output damaged, its header and metadata whole.
        QByteArray damaged = made["p0.png"];
        // A PNG ends in a 12-byte closing chunk, which stays whole. The 28 bytes before it are
        // changed: in a file of 1000 bytes, those from 960 to 987. XOR with a value other than
        // zero alters each of them.
        for (qsizetype at = damaged.size() - 40; at < damaged.size() - 12; ++at)
            damaged[at] = char(damaged[at] ^ 0x55);
        box.writeBytes("out/p0.png", damaged);

        const Run again = vellumoKey(args + photos);
        QVERIFY2(again.code == 0, qPrintable(runText(again)));
        QCOMPARE(again.err, QStringLiteral("0 written, 4 already done, 0 failed\n"));
        QMap<QString, QByteArray> now = filesUnder(box.path("out"));
        // The damaged bytes must still be there, which shows the output was neither mended nor
        // written again. It then leaves the map, since it no longer matches the first run's copy.
        QCOMPARE(now["p0.png"], damaged);
        now.remove("p0.png");
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QCOMPARE(it.value(), made[it.key()]);
        const QList<QJsonObject> done = reportOf(box.path("report.jsonl"));
        QCOMPARE(done.size(), 4);
        for (const QJsonObject &line : done) {
            QCOMPARE(line["status"].toString(), QStringLiteral("done-before"));
            // Lines are paired by photo, so the test does not depend on the order in which either
            // run reported them.
            const auto same = std::find_if(written.cbegin(), written.cend(),
                [&](const QJsonObject &w) { return w["photo"] == line["photo"]; });
            QVERIFY(same != written.cend());
            QCOMPARE(line["recipe"], (*same)["recipe"]);
        }
    }

    void outputsMadeAnotherWayAreRefused_data()
    {
        // The change column holds option and value pairs to put in place of the first run's. An
        // empty said marks the row in which the rerun finds its work done; the others give the
        // reason in brackets.
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<bool>("newPhotoBytes");
        QTest::addColumn<QString>("said");
        QTest::newRow("the same") << QStringList() << false << QString();
        QTest::newRow("another background") << QStringList { "--background",
            "bg2" } << false << "made another way (on another background; --force replaces it)";
        QTest::newRow("another setting") << QStringList { "--quality", "95" } << false
                                         << "made another way (with other settings; --force replaces it)";
        // One step in the last digit, 28b43c to 28b43d, is already another setting: keys are
        // compared exactly, not by how close the colours are.
        QTest::newRow("another key") << QStringList { "--key", "28b43d" } << false
                                     << "made another way (with other settings; --force replaces it)";
        QTest::newRow("other photo bytes")
            << QStringList() << true << "made another way (from other photo bytes; --force replaces it)";
    }

    // An output is done only when it records this very run's recipe; one made another way is
    // kept and named, and --force replaces it.
    void outputsMadeAnotherWayAreRefused()
    {
        QFETCH(QStringList, change);
        QFETCH(bool, newPhotoBytes);
        QFETCH(QString, said);
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        const QString bg2 = box.write("bg2.png", TestUtils::quarters(QSize(48, 64)));
        const QString fg = box.write("in/p.jpg", photo(1), "JPEG");
        QStringList base { "--background", bg, "--key", "28b43c", "--quality", "80" };
        const QStringList out { "--output-dir", box.path("out"), "--skip-existing", fg };
        QCOMPARE(vellumoKey(base + out).code, 0);
        const QByteArray made = TestUtils::fileBytes(box.path("out/p.jpg"));
        // Each option is found in base and the value after it replaced: "--quality" sits at 4, so
        // "95" goes in at 5. An option has to be in base already, for a miss gives -1 and would
        // overwrite the first entry. The word bg2 stands for a path that is known only once the
        // sandbox exists.
        for (qsizetype i = 0; i + 1 < change.size(); i += 2) {
            const qsizetype at = base.indexOf(change[i]);
            base[at + 1] = change[i + 1] == "bg2" ? bg2 : change[i + 1];
        }
        // Saved under the same name, so the output's name stays p.jpg and only the photo's content
        // differs from what the recipe recorded.
        if (newPhotoBytes)
            box.write("in/p.jpg", photo(2), "JPEG");

        const Run r = vellumoKey(base + out);
        if (said.isEmpty()) {
            QVERIFY2(r.code == 0 && r.err == "0 written, 1 already done, 0 failed\n", qPrintable(runText(r)));
            return;
        }
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err,
            QStringLiteral("will not write %1: it was %2\n0 written, 1 failed\n")
                .arg(box.path("out/p.jpg"), said));
        QCOMPARE(TestUtils::fileBytes(box.path("out/p.jpg")), made);
        // The arguments in out still hold --skip-existing, so this also shows that --force wins
        // when both are given.
        const Run forced = vellumoKey(base + QStringList { "--force" } + out);
        QVERIFY2(forced.code == 0, qPrintable(runText(forced)));
        QVERIFY(TestUtils::fileBytes(box.path("out/p.jpg")) != made);
        // The forced output has to carry the new recipe, or this third run would refuse it again
        // instead of finding it done.
        QCOMPARE(vellumoKey(base + out).err, QStringLiteral("0 written, 1 already done, 0 failed\n"));
    }

    // A clean plate counts by its bytes, as the backgrounds do: another plate saved under the
    // same name makes the outputs keyed against the first ones made another way.
    void aCleanPlateIsRecordedByItsBytes()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        const QString fg = box.write("in/p.png", photo(1));
        QImage empty = TestUtils::backdropPhoto(QSize(64, 48));
        const QString plate = box.write("plate.png", empty);
        const QStringList args { "--background", bg, "--keyer", "soft", "--plate", plate, "--at", "2,2",
            "--output-dir", box.path("out"), "--skip-existing", fg };
        const Run first = vellumoKey(args);
        QVERIFY2(first.code == 0, qPrintable(runText(first)));
        QCOMPARE(vellumoKey(args).err, QStringLiteral("0 written, 1 already done, 0 failed\n"));

        // One pixel changes while path and arguments stay the same, so nothing but the plate's
        // content can tell the two runs apart. The refusal counts a plate among the settings, not
        // as a background or a photo.
        empty.setPixel(5, 5, qRgb(30, 90, 40));
        box.write("plate.png", empty);
        const Run again = vellumoKey(args);
        QCOMPARE(again.code, 1);
        QCOMPARE(again.err,
            QStringLiteral("will not write %1: it was made another way (with other settings; --force "
                           "replaces it)\n0 written, 1 failed\n")
                .arg(box.path("out/p.png")));
    }

    // What the exit status tells a job runner, for each mix of outcomes.
    void exitStatusForEachMix_data()
    {
        // The photos column may also hold options, as the usage row does; the test passes those
        // through unchanged.
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<int>("code");
        QTest::newRow("all written") << QStringList { "a.png", "b.png" } << false << 0;
        QTest::newRow("not a photo") << QStringList { "a.png", "text.png" } << false << 1;
        QTest::newRow("no backdrop") << QStringList { "a.png", "sunset.png" } << false << 1;
        QTest::newRow("cut short") << QStringList { "a.png", "cut.jpg" } << false << 1;
        // 75 is expected when the full disk is the only trouble. The next row adds a file that is
        // no photo, and the plain failure status 1 takes over.
        QTest::newRow("full disk alone") << QStringList { "a.png", "b.png" } << true << 75;
        QTest::newRow("full disk and not a photo") << QStringList { "a.png", "text.png" } << true << 1;
        // Shards count from 0, so with three of them the last is 2/3 and 3/3 is a usage error,
        // found although the photo itself is good.
        QTest::newRow("usage") << QStringList { "--shard", "3/3", "a.png" } << false << 2;
    }

    void exitStatusForEachMix()
    {
        QFETCH(QStringList, photos);
        QFETCH(bool, fullDisk);
        QFETCH(int, code);
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        box.write("in/a.png", photo(1));
        box.write("in/b.png", photo(2));
        box.writeBytes("in/text.png", "not a picture at all");
        box.write(
            "in/sunset.png", Photo::load(QStringLiteral(VELLUMO_SOURCE_DIR "/data/Bkg/sunset.jpg")).image);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo(3, QSize(400, 300)).save(&buffer, "JPEG");
        // Half the bytes are kept: the file still begins as a JPEG does, but its picture data
        // stops short.
        box.writeBytes("in/cut.jpg", jpeg.left(jpeg.size() / 2));
        QString out = box.path("out");
        // Declared after box, so it is destroyed first, while the sandbox folder it is mounted in
        // still exists.
        std::unique_ptr<TestUtils::SmallDisk> disk;
        if (fullDisk) {
            disk = std::make_unique<TestUtils::SmallDisk>(box.mkdir("disk"), 1 << 20);
            if (!disk->isMounted())
                QSKIP(qPrintable(disk->problem()));
            out = disk->path("out");
            // The output folder is made while there is still room; once the disk is filled, making
            // it could fail and the run would stop for another reason than the one tested.
            QDir().mkpath(out);
            QVERIFY(disk->leaveFree(0));
        }
        QStringList args { "--background", bg, "--at", "auto", "--output-dir", out };
        // Bare picture names become paths in the sandbox, a.png turning into in/a.png there.
        // Anything that starts with two dashes or holds a slash, such as --shard and 3/3, goes
        // through as it is.
        for (const QString &p : photos)
            args << (p.startsWith("--") || p.contains('/')     ? p
                    : p.endsWith(".png") || p.endsWith(".jpg") ? box.path("in/" + p)
                                                               : p);
        const Run r = vellumoKey(args);
        QVERIFY2(r.code == code, qPrintable(runText(r)));
    }

    // --report agrees with the summary line: one line for each photo, with the list's own
    // columns, the colour keyed on and the share of the frame keyed.
    void reportAgreesWithTheSummary()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        box.write("list/p1.png", photo(1));
        box.write("list/p2.jpg", photo(2), "JPEG");
        box.writeBytes("list/bad.png", "not a picture");
        const QString csv = box.writeBytes(
            "list/jobs.csv", "photo,pupil,at\np1.png,A-17,\np2.jpg,\"Smith, Jo\",2,2\nbad.png,C-3,\n");
        // The second row's at is two fields: mended as a quoted one.
        box.writeBytes(
            "list/jobs.csv", "photo,pupil,at\np1.png,A-17,\np2.jpg,\"Smith, Jo\",\"2,2\"\nbad.png,C-3,\n");
        // The list gives bare names such as p1.png, which are looked up beside the list and not in
        // the working folder. With this name pattern, pupil A-17 and photo p1.png give
        // A-17-p1.png.
        const Run r = vellumoKey({ "--jobs-from", csv, "--background", bg, "--key", "28b43c", "--output-dir",
            box.path("out"), "--report", box.path("r.jsonl"), "--name", "{col:pupil}-{stem}" });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.endsWith("2 written, 1 failed\n"), qPrintable(r.err));
        const QList<QJsonObject> lines = reportOf(box.path("r.jsonl"));
        QCOMPARE(lines.size(), 3);
        QMap<QString, QJsonObject> byLine;
        for (const QJsonObject &line : lines)
            byLine.insert(QString::number(line["line"].toInt()), line);
        const QJsonObject p1 = byLine["2"], p2 = byLine["3"], bad = byLine["4"];
        QCOMPARE(p1["status"].toString(), QStringLiteral("written"));
        QCOMPARE(p1["outputs"].toArray().first().toString(), box.path("out/A-17-p1.png"));
        QCOMPARE(p1["columns"].toObject()["pupil"].toString(), QStringLiteral("A-17"));
        QCOMPARE(p1["key"].toString(), QStringLiteral("#28b43c"));
        // A wide band, enough to rule out a run that keyed next to nothing or the whole frame
        // without tying the test to an exact share.
        QVERIFY(p1["keyed"].toDouble() > 0.5 && p1["keyed"].toDouble() < 0.95);
        QCOMPARE(p1["version"].toString(), QStringLiteral(VELLUMO_VERSION));
        QCOMPARE(p1["recipe"].toString().size(), 64);
        // The comma inside the quoted field belongs to the name and has to reach the file name
        // whole.
        QVERIFY(QFileInfo::exists(box.path("out/Smith, Jo-p2.jpg")));
        // This row has its own at of 2,2, which wins over the --key of the command line; p1 has an
        // empty at and falls back to it. JPEG compression shifts colours, so the expected key is
        // read from the saved photo's pixel, with the alpha byte masked off.
        QCOMPARE(p2["key"].toString(),
            QStringLiteral("#")
                + QString::number(Photo::load(box.path("list/p2.jpg")).image.pixel(2, 2) & 0xffffff, 16));
        QCOMPARE(bad["status"].toString(), QStringLiteral("failed"));
        QVERIFY(bad["reason"].toString().contains("bad.png"));
        QCOMPARE(bad["may_pass"].toBool(), false);
    }

    // A fault in a list names its line and stops the run before anything is keyed.
    void listFaultsStopTheRun_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("said");
        QTest::newRow("no photo column")
            << QByteArray("file\np1.png\n") << "jobs.csv:1: there is no photo column";
        // The row before the bad one is sound, so this also shows that the whole list is checked
        // before any of it is keyed.
        QTest::newRow("a bad key") << QByteArray("photo,key\np1.png,28b43c\np1.png,grass\n")
                                   << "jobs.csv:3: key wants a colour as RRGGBB, not \"grass\"";
        QTest::newRow("a missing photo")
            << QByteArray("photo\np1.png\ngone.png\n") << "jobs.csv:3: cannot read %1/gone.png: no such file";
        QTest::newRow("no key at all") << QByteArray(
            "photo\np1.png\n") << "jobs.csv:2: no key colour: give at or key in the list, or --at or --key";
        QTest::newRow("an output outside")
            << QByteArray("photo,output,key\np1.png,../p1.png,28b43c\n")
            << "jobs.csv:2: the output ../p1.png goes up out of the output folder";
    }

    void listFaultsStopTheRun()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, said);
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        box.write("list/p1.png", photo(1));
        const QString list = box.writeBytes("list/jobs.csv", csv);
        // The program inherits this folder, so the list can be given as plain jobs.csv and the
        // messages can be expected to start with that same short name.
        QDir::setCurrent(box.path("list"));
        const Run r
            = vellumoKey({ "--jobs-from", "jobs.csv", "--background", bg, "--output-dir", box.path("out") });
        QCOMPARE(r.code, 2);
        // The folder is filled in only where the text has a place for it, since arg() on a text
        // without one prints a warning.
        QVERIFY2(r.err.contains(
                     "vellumo-key: " + (said.contains("%1") ? said.arg(box.path("list")) : said) + "\n"),
            qPrintable(r.err));
        QVERIFY(r.err.endsWith("nothing was keyed\n"));
        // The output folder may or may not have been made by the time the fault is found; what
        // counts is that it holds nothing.
        QVERIFY(!QFileInfo::exists(box.path("out")) || QDir(box.path("out")).isEmpty());
        QVERIFY(!list.isEmpty());
    }

    // Names from a list on standard input, NUL-separated, relative to the working folder.
    void filesFromStandardInput()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        box.write("in/a b.png", photo(1));
        box.write("in/c\nd.png", photo(2));
        QDir::setCurrent(box.path());
        // The length is given because a byte array made from a plain literal would stop at the
        // first NUL. Each name is 10 bytes and its NUL one more, so two names make 22.
        const Run r = vellumoKey({ "--files-from", "-", "-0", "--background", bg, "--key", "28b43c",
                                     "--output-dir", box.path("out") },
            QByteArray("in/a b.png\0in/c\nd.png\0", 22));
        QVERIFY2(r.code == 0, qPrintable(runText(r)));
        // The second name holds a newline and still comes out as one file; read line by line it
        // would have split into two names.
        QCOMPARE(filesUnder(box.path("out")).keys(), (QStringList { "a b.png", "c\nd.png" }));
    }

    // A folder keyed with --recursive comes out as it went in, subfolders and all; two P0001.JPG
    // of two classes no longer clash, and the output folder inside it is not keyed again.
    void foldersAreMirrored()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        box.write("shoot/class1/P0001.JPG", photo(1), "JPEG");
        box.write("shoot/class2/P0001.JPG", photo(2), "JPEG");
        box.write("shoot/class2/sub/P0002.png", photo(3));
        box.write("shoot/.hidden/P0003.png", photo(4));
        box.writeBytes("shoot/notes.txt", "not a photo");
        const QStringList args { "--recursive", "--background", bg, "--key", "28b43c", "--output-dir",
            box.path("shoot/keyed"), box.path("shoot") };
        const Run r = vellumoKey(args);
        QVERIFY2(r.code == 0, qPrintable(runText(r)));
        // The text file and the photo in the hidden folder are passed over without counting as
        // failures, since the run ended with 0. The ending .JPG keeps its capitals.
        QCOMPARE(filesUnder(box.path("shoot/keyed")).keys(),
            (QStringList { "class1/P0001.JPG", "class2/P0001.JPG", "class2/sub/P0002.png" }));
        // The output folder now holds three pictures inside the folder being walked. If they were
        // taken as input the count would be higher than 3.
        const Run again = vellumoKey(args + QStringList { "--skip-existing" });
        QCOMPARE(again.err, QStringLiteral("0 written, 3 already done, 0 failed\n"));

        // A link planted where a subfolder goes is never followed.
        Sandbox other;
        QVERIFY(QFile::link(other.path(), box.path("linked")));
        box.mkdir("out");
        QVERIFY(QFile::link(other.path(), box.path("out/class1")));
        // The name pattern sends the output through class1, which is now a link into the other
        // sandbox. That sandbox has to stay empty, which shows the refusal came before anything
        // was written through the link.
        const Run linked = vellumoKey({ "--recursive", "--background", bg, "--key", "28b43c", "--output-dir",
            box.path("out"), box.path("shoot/class1"), "--name", "class1/{stem}" });
        QCOMPARE(linked.code, 1);
        QVERIFY2(
            linked.err.contains("links in the output folder are never followed"), qPrintable(linked.err));
        QVERIFY(QDir(other.path()).isEmpty());
    }

    // --name and --format; names that leave the output folder, and two outputs of one name,
    // are refused by name before anything is keyed.
    void namesAndClashes()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        const QString a = box.write("a/P1.jpg", photo(1), "JPEG");
        const QString b = box.write("b/P1.jpg", photo(2), "JPEG");
        const QStringList base { "--background", bg, "--key", "28b43c", "--output-dir", box.path("out") };

        // Both photos have the stem P1, and the number, which counts from 1 in the order given,
        // keeps them apart as 1_P1.png and 2_P1.png.
        const Run numbered
            = vellumoKey(base + QStringList { "--name", "{n}_{stem}", "--format", "png", a, b });
        QVERIFY2(numbered.code == 0, qPrintable(runText(numbered)));
        QCOMPARE(filesUnder(box.path("out")).keys(), (QStringList { "1_P1.png", "2_P1.png" }));
        QCOMPARE(QImageReader(box.path("out/1_P1.png")).format(), QByteArray("png"));

        // Without the number both would be P1-x.jpg. The photo given first keeps the name and is
        // written; the second fails, and the message names both.
        const Run clash = vellumoKey(base + QStringList { "--name", "{stem}-x", a, b });
        QCOMPARE(clash.code, 1);
        QCOMPARE(clash.err,
            QStringLiteral(
                "will not write %1 for %2: it is the output of %3 in this run\n1 written, 1 failed\n")
                .arg(box.path("out/P1-x.jpg"), b, a));

        const Run outside = vellumoKey(base + QStringList { "--name", "../{stem}", a });
        QCOMPARE(outside.code, 2);
        QVERIFY2(outside.err.contains("../P1.jpg goes up out of the output folder"), qPrintable(outside.err));
        // This is where ../P1.jpg would land when taken from the output folder, one level up in
        // the sandbox.
        QVERIFY(!QFileInfo::exists(box.path("P1.jpg")));
        QCOMPARE(vellumoKey(base + QStringList { "--name", "{size}", a }).code, 2);
    }

    // N tasks given the same list and N make, between them, the very files one run makes.
    void shardsMakeWhatOneRunMakes()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        QByteArray list;
        for (int i = 0; i < 11; ++i) {
            box.write(QStringLiteral("in/p%1.png").arg(i), photo(i));
            // The names are relative and the working folder is not set here: names from a list
            // file are looked up beside that file, unlike those from standard input.
            list += QStringLiteral("in/p%1.png\n").arg(i).toUtf8();
        }
        const QString listFile = box.writeBytes("list.txt", list);
        const QStringList base { "--files-from", listFile, "--background", bg, "--key", "28b43c" };
        QCOMPARE(vellumoKey(base + QStringList { "--output-dir", box.path("one") }).code, 0);
        for (int k = 0; k < 3; ++k) {
            // All three tasks write into one folder, as they would on a cluster, and none may
            // disturb what another has left there.
            const Run part = vellumoKey(base
                + QStringList {
                    "--output-dir", box.path("parts"), "--shard", QStringLiteral("%1/3").arg(k) });
            QVERIFY2(part.code == 0, qPrintable(runText(part)));
            // 11 photos in 3 shards make 4, 4 and 3, which add up to 11 with none left out or done
            // twice.
            QCOMPARE(part.err, QStringLiteral("%1 written, 0 failed\n").arg(k < 2 ? 4 : 3));
        }
        // Names and bytes are both compared, so an output may not depend on the shard that made it
        // or on the folder it was written to.
        QCOMPARE(filesUnder(box.path("parts")), filesUnder(box.path("one")));
    }

    // A camera photo turned by its Exif orientation, with an Adobe RGB profile: every output and
    // cutout comes out upright, in its profile, with the photo's Exif (orientation 1, no
    // thumbnail), IPTC (where the format holds it) and XMP.
    void metadataIsKept_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("holdsIptc");
        QTest::newRow("jpeg") << QStringList() << "cam.jpg" << true;
        QTest::newRow("png") << QStringList { "--format", "png" } << "cam.png" << true;
        QTest::newRow("tiff") << QStringList { "--format", "tif" } << "cam.tif" << true;
        QTest::newRow("webp") << QStringList { "--format", "webp" } << "cam.webp" << false;
        QTest::newRow("soft") << QStringList { "--keyer", "soft" } << "cam.jpg" << true;
        // No format is asked for, yet the cutout of a JPEG is expected as a PNG.
        QTest::newRow("cutout") << QStringList { "--cutout" } << "cam.png" << true;
    }

    void metadataIsKept()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        QFETCH(bool, holdsIptc);
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(48, 64)));
        QImage shot = TestUtils::backdropPhoto(QSize(64, 48));
        // This only labels the pixels with the profile and converts nothing; the label is what
        // goes into the saved JPEG.
        shot.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        shot.save(&buffer, "JPEG", 92);
        // Orientation 6 means the stored picture needs a quarter turn, so 64 by 48 as stored is 48
        // by 64 upright, the size of the background above.
        const QString fg = box.writeBytes("cam.jpg", MetadataFixtures::withCameraMetadata(jpeg, 6));
        if (!args.contains("--cutout"))
            args << "--background" << bg;
        const Run r
            = vellumoKey(args + QStringList { "--key", "28b43c", "--output-dir", box.path("out"), fg });
        QVERIFY2(r.code == 0, qPrintable(runText(r)));

        const QString out = box.path("out/" + output);
        QImageReader reader(out);
        const QImage picture = reader.read();
        // The reader does not apply an Exif orientation unless told to, so this is the size as
        // stored: the pixels themselves have to be turned, not just tagged.
        QCOMPARE(picture.size(), QSize(48, 64));
        QCOMPARE(picture.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
        const MetadataFixtures::Said said = MetadataFixtures::said(TestUtils::fileBytes(out));
        QCOMPARE(said.artist, QStringLiteral("Ada Lovelace"));
        QCOMPARE(said.copyright, QStringLiteral("Studio North"));
        QCOMPARE(said.taken, QStringLiteral("2024:05:06 10:11:12"));
        // With the pixels already upright, an orientation of 6 carried over would make viewers
        // turn the picture a second time.
        QCOMPARE(said.orientation, 1);
        // A thumbnail carried over would still show the photo as it was before keying.
        QVERIFY(!said.thumbnail);
        QCOMPARE(said.title, QStringLiteral("Spring portraits"));
        if (holdsIptc)
            QCOMPARE(said.keywords, (QStringList { "pupil-0042", "spring" }));
        // The recipe is recorded next to the kept metadata in each format, even though this run
        // did not ask for --skip-existing.
        QVERIFY(FileMetadata::recipeOf(out).recipe);
    }

    // --verbose says what each photo was keyed on; --quiet says nothing but errors; a pipe
    // gets no progress line.
    void whatARunSays()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        const QString fg = box.write("P0001.png", photo(1));
        // The same output is written by two runs here, so --force lets the second replace the
        // first.
        const QStringList base { "--background", bg, "--key", "28b43c", "--output-dir", box.path("out"),
            "--force", fg };
        const Run verbose = vellumoKey(base + QStringList { "--verbose" });
        // The pattern is anchored at both ends, so standard output may hold this one line and
        // nothing else. The path is escaped because its dots would otherwise match any character.
        QVERIFY2(QRegularExpression("^keyed " + QRegularExpression::escape(fg) + " on #28b43c in \\d+ ms\n$")
                     .match(verbose.out)
                     .hasMatch(),
            qPrintable(verbose.out));
        QCOMPARE(verbose.err, QStringLiteral("1 written, 0 failed\n"));
        const Run quiet = vellumoKey(base + QStringList { "--quiet" });
        QCOMPARE(quiet.out + quiet.err, QString());
        QCOMPARE(vellumoKey(base + QStringList { "--quiet", "--verbose" }).code, 2);
    }

    // On a terminal one line is drawn over and over: done of all, failed, photos a second, time
    // left; errors go between, on lines of their own.
    void progressOnATerminal()
    {
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("no script(1) to give the run a terminal");
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(64, 48)));
        QStringList photos;
        for (int i = 0; i < 30; ++i)
            photos << box.write(QStringLiteral("in/p%1.jpg").arg(i), photo(i, QSize(1200, 900)), "JPEG");
        // The missing photo comes first, and --jobs 1 keeps the work in one line. script takes the
        // command as a single string for a shell, so the paths joined here must hold no spaces or
        // shell signs.
        QString command = QStringLiteral(VELLUMO_KEY_BINARY) + " --jobs 1 --key 28b43c --background " + bg
            + " --output-dir " + box.path("out") + " " + box.path("in/gone.jpg");
        for (const QString &p : std::as_const(photos))
            command += " " + p;
        QProcess p;
        // script runs the command on a terminal of its own: -q leaves out its own messages, -e
        // passes on the command's status, and the record it keeps goes to /dev/null.
        p.start("script", { "-qec", command, "/dev/null" });
        QVERIFY(p.waitForFinished(120000));
        const QString seen = QString::fromUtf8(p.readAll());
        // A terminal turns each newline into a carriage return and a newline, which is why the
        // texts expected here end in both, while the piped run below has plain newlines.
        QVERIFY2(
            seen.contains("cannot read " + box.path("in/gone.jpg") + ": no such file\r\n"), qPrintable(seen));
        // Each redraw starts with a carriage return to go back over the line. The failed photo
        // counts as done, so the last state is 31 of 31 and not 30.
        QVERIFY2(QRegularExpression("\r31/31  1 failed  [0-9.]+/s  0:00 left  ").match(seen).hasMatch(),
            qPrintable(seen));
        QVERIFY(seen.endsWith("30 written, 1 failed\r\n"));
        // A pipe gets the lines alone.
        const Run piped = vellumoKey(QStringList { "--jobs", "1", "--key", "28b43c", "--background", bg,
                                         "--output-dir", box.path("piped"), box.path("in/gone.jpg") }
            + photos);
        QCOMPARE(
            piped.err, "cannot read " + box.path("in/gone.jpg") + ": no such file\n30 written, 1 failed\n");
    }
};

// Starts the tests without a GUI application, so they run on machines with no display. The moc
// file is included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestLabRuns)
#include "test_labruns.moc"
