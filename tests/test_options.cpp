// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key's command line (cli/options.cpp): every usage error names what was wrong and writes
// nothing; --help and --version answer whatever else is given.
#include "keyrun.h"
#include "testutils.h"

#include <QTest>

using TestUtils::Sandbox;
using namespace KeyRun;

// Runs vellumo-key with one set of arguments per data row and checks its exit code and both output
// streams. Rows hold the placeholders {bg}, {fg} and {out}, which usageErrors() has replaced by
// paths in a sandbox of its own. A usage error must exit with 2, explain itself on the error
// stream and leave the output folder uncreated. Help and version must exit with 0 and write to
// standard output only.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
};

// Each message is only the start of what is expected, so a row may stop before details that do not
// matter to it. Most rows take a command that would otherwise be complete and put one thing wrong,
// so that no other error can be reported first.
void TestOptions::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // With {fg} added, these three parts make a complete command: a background, a key point and a
    // place to write.
    const QStringList bg { "--background", "{bg}" };
    const QStringList at { "--at", "5,5" };
    const QStringList dir { "--output-dir", "{out}" };
    QTest::newRow("nothing") << QStringList() << "--background is required";
    QTest::newRow("unknown option") << bg + at + dir + QStringList { "--colour", "{fg}" }
                                    << "unknown option --colour";
    // --background stands last so that no argument is left for it to take as its value.
    QTest::newRow("value missing at the end")
        << at + dir + QStringList { "{fg}", "--background" } << "--background needs a value";
    QTest::newRow("empty value") << QStringList { "--background=" } + at + dir + QStringList { "{fg}" }
                                 << "--background needs a value";
    // --output-dir may be given once only, unlike --background, which the rows with two
    // backgrounds repeat.
    QTest::newRow("option given twice")
        << bg + at + dir + dir + QStringList { "{fg}" } << "--output-dir is given more than once";
    QTest::newRow("flag with a value")
        << bg + at + dir + QStringList { "--force=yes", "{fg}" } << "--force takes no value";
    QTest::newRow("--at not a point") << bg + dir + QStringList { "--at", "5", "{fg}" } << "--at wants X,Y";
    // -1,5 begins with a dash but is still taken as the value of --at, so the complaint is about
    // the point and not about an unknown option.
    QTest::newRow("--at negative") << bg + dir + QStringList { "--at", "-1,5", "{fg}" } << "--at wants X,Y";
    QTest::newRow("--at not numbers") << bg + dir + QStringList { "--at", "x,5", "{fg}" } << "--at wants X,Y";
    // The three-digit short form of a colour is not accepted.
    QTest::newRow("--key too short") << bg + dir + QStringList { "--key", "0f0", "{fg}" }
                                     << "--key wants a colour";
    QTest::newRow("--key not hex") << bg + dir + QStringList { "--key", "00gg00", "{fg}" }
                                   << "--key wants a colour";
    // Well formed, and the leading # is allowed, so it gets as far as the check on the colour
    // itself: red, green and blue are equal, and neither green nor blue stands out.
    QTest::newRow("--key neither green nor blue")
        << bg + dir + QStringList { "--key", "#808080", "{fg}" } << "--key #808080 is neither green nor blue";
    QTest::newRow("--at and --key") << bg + at + dir + QStringList { "--key", "00ff00", "{fg}" }
                                    << "give --at or --key, not both";
    QTest::newRow("-o with two backgrounds") << bg + bg + at + QStringList { "-o", "{out}/x.png", "{fg}" }
                                             << "-o names one output file but 2 backgrounds";
    // bg.png and bg.jpg share the stem bg. The second file is never created, so the clash has to
    // be found from the names, before anything is read.
    QTest::newRow("two backgrounds with one stem")
        << bg + QStringList { "--background", "{out}/../other/bg.jpg" } + at + dir + QStringList { "{fg}" }
        << "the backgrounds";
    QTest::newRow("--canvas not a size")
        << bg + at + dir + QStringList { "--canvas", "postcard", "{fg}" } << "--canvas wants WxH in pixels";
    // Inches give no pixel count without a resolution, which is written after an @ as in the
    // oversized row below.
    QTest::newRow("--canvas print size without dpi")
        << bg + at + dir + QStringList { "--canvas", "6x4in", "{fg}" } << "--canvas wants WxH in pixels";
    // A scale of 0.01 is under the smallest allowed. The 0.05 used below passes this check and is
    // refused for its position instead.
    QTest::newRow("--place too small")
        << bg + at + dir + QStringList { "--place", "0.01,0.5,0.5", "{fg}" } << "--place wants S,X,Y";
    QTest::newRow("--place two numbers")
        << bg + at + dir + QStringList { "--place", "1,0.5", "{fg}" } << "--place wants S,X,Y";
    // Below the canvas whatever the photo's width: the outputs would be the backgrounds alone.
    QTest::newRow("--place wholly below the canvas")
        << bg + at + dir + QStringList { "--place", "0.05,2,2", "{fg}" }
        << "--place wants a placement that leaves some of the photo on the canvas";
    // 4294968296 inches at 1 dpi wrapped round to a side of 1000.
    QTest::newRow("--canvas past every limit")
        << bg + at + dir + QStringList { "--canvas", "4294968296x1in@1", "{fg}" }
        << "--canvas wants a size of at least 1 × 1 and at most 120 megapixels";
    // A file system that ignores letter case cannot tell bg from BG, so the stems are compared
    // without regard to case.
    QTest::newRow("two backgrounds whose stems differ in letter case only")
        << bg + QStringList { "--background", "{out}/../other/BG.jpg" } + at + dir + QStringList { "{fg}" }
        << "the backgrounds";
    QTest::newRow("--at auto and --key")
        << bg + dir + QStringList { "--at", "auto", "--key", "00ff00", "{fg}" }
        << "give --at or --key, not both";
    // The word auto is matched exactly; a capital A makes it neither the word nor a point.
    QTest::newRow("--at neither a point nor auto")
        << bg + dir + QStringList { "--at", "Auto", "{fg}" }
        << "--at wants X,Y in whole pixels from the top-left, or auto";
    QTest::newRow("no key colour") << bg + dir + QStringList { "{fg}" } << "give the key colour";
    QTest::newRow("-o and --output-dir")
        << bg + at + dir + QStringList { "-o", "{out}/x.png", "{fg}" } << "give -o or --output-dir, not both";
    QTest::newRow("no output") << bg + at + QStringList { "{fg}" } << "give where to write";
    // The same photo given twice counts as two, as the number of arguments is what matters.
    QTest::newRow("-o with two photos") << bg + at + QStringList { "-o", "{out}/x.png", "{fg}", "{fg}" }
                                        << "-o names one output file but 2 foregrounds were given";
    QTest::newRow("--jobs 0") << bg + at + dir + QStringList { "--jobs", "0", "{fg}" }
                              << "--jobs wants a whole number";
    QTest::newRow("--jobs not a number")
        << bg + at + dir + QStringList { "--jobs", "all", "{fg}" } << "--jobs wants a whole number";
    QTest::newRow("no photos") << bg + at + dir << "no foreground photos given";
    QTest::newRow("--edges unknown") << bg + at + dir + QStringList { "--edges", "soft", "{fg}" }
                                     << "--edges wants hard or clean, not \"soft\"";
    // --edges clean is given so that the range is what fails. Without it the row would meet the
    // error of the next one.
    QTest::newRow("--choke too large")
        << bg + at + dir + QStringList { "--edges", "clean", "--choke", "3", "{fg}" }
        << "--choke wants a whole number of pixels from 0 to 2";
    // --edges is left out here and counts as hard, so --choke is refused just as it would be with
    // hard named.
    QTest::newRow("--choke with hard edges")
        << bg + at + dir + QStringList { "--choke", "1", "{fg}" } << "--choke works only with --edges clean";
    QTest::newRow("--spill-width too large")
        << bg + at + dir + QStringList { "--edges", "clean", "--spill-width", "9", "{fg}" }
        << "--spill-width wants a whole number of pixels from 0 to 8";
    // The same rule with hard given by name; the choke row above covers the default.
    QTest::newRow("--spill-width with hard edges")
        << bg + at + dir + QStringList { "--edges", "hard", "--spill-width", "2", "{fg}" }
        << "--spill-width works only with --edges clean";
    QTest::newRow("--fit unknown") << bg + at + dir + QStringList { "--fit", "crop", "{fg}" }
                                   << "--fit wants stretch or fill";
    // 0 and 101 are the nearest values outside the range of 1 to 100, one for each end.
    QTest::newRow("--quality 0") << bg + at + dir + QStringList { "--quality", "0", "{fg}" }
                                 << "--quality wants a whole number from 1 to 100";
    QTest::newRow("--quality 101") << bg + at + dir + QStringList { "--quality", "101", "{fg}" }
                                   << "--quality wants a whole number from 1 to 100";
    // The watched folder does not exist either, yet the extra photo is what gets reported.
    QTest::newRow("--watch with photos as well") << bg + at + dir + QStringList { "--watch", "{out}", "{fg}" }
                                                 << "--watch takes its photos from the folder";
    QTest::newRow("--watch with -o") << bg + at + QStringList { "--watch", "{out}", "-o", "{out}/x.png" }
                                     << "--watch writes under the photos' own names";
    QTest::newRow("--keyer unknown") << bg + at + dir + QStringList { "--keyer", "chroma", "{fg}" }
                                     << "--keyer wants rule or soft, not \"chroma\"";
    // No --keyer is given, which means the rule keyer, so an option of the soft keyer is refused
    // rather than ignored. The next row names the rule keyer and must end the same way.
    QTest::newRow("--tolerance with the rule") << bg + at + dir + QStringList { "--tolerance", "50", "{fg}" }
                                               << "--tolerance works only with --keyer soft";
    QTest::newRow("--despill with the rule named")
        << bg + at + dir + QStringList { "--keyer", "rule", "--despill", "20", "{fg}" }
        << "--despill works only with --keyer soft";
    // The first {fg} is the value of --plate and the second is the photo.
    QTest::newRow("--plate with the rule") << bg + at + dir + QStringList { "--plate", "{fg}", "{fg}" }
                                           << "--plate works only with --keyer soft";
    QTest::newRow("--softness too large")
        << bg + at + dir + QStringList { "--keyer", "soft", "--softness", "101", "{fg}" }
        << "--softness wants a whole number from 0 to 100";
    // The limit works in the other direction too: --edges belongs to the rule keyer.
    QTest::newRow("--edges with the soft keyer")
        << bg + at + dir + QStringList { "--keyer", "soft", "--edges", "clean", "{fg}" }
        << "--edges works only with --keyer rule";
    QTest::newRow("--cutout with --background")
        << bg + at + dir + QStringList { "--cutout", "{fg}" } << "--cutout writes the subject alone";
    // No background here, since that would be refused before the file type. JPEG cannot store
    // transparency, which a cutout needs.
    QTest::newRow("--cutout to a JPEG") << at + QStringList { "--cutout", "-o", "{out}/x.jpg", "{fg}" }
                                        << "--cutout writes .png, .tif, .tiff or .webp files";
    QTest::newRow("--cutout with a value")
        << at + dir + QStringList { "--cutout=yes", "{fg}" } << "--cutout takes no value";
    // With --watch the output names come from the photos, so a folder is needed and the message is
    // the same as for -o.
    QTest::newRow("--watch without an output folder")
        << bg + at + QStringList { "--watch", "{out}" } << "--watch writes under the photos' own names";
}

// Runs one faulty command line and checks that it fails cleanly: the reason comes first, the usage
// follows, and standard output stays empty.
void TestOptions::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    Sandbox box;
    // The background and the photo are real images, so an error cannot come from missing input.
    // The output folder is only named and not created, which is what gives the last check its
    // meaning.
    const QMap<QString, QString> names { { "{bg}", box.write(QStringLiteral("bg.png"), background()) },
        { "{fg}", box.write(QStringLiteral("fg.png"), greenScreen(QSize(60, 40), 12)) },
        { "{out}", box.path("out") } };
    const Run r = vellumoKey(filled(args, names));
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith("vellumo-key: " + message), qPrintable(r.err));
    QVERIFY2(r.err.contains("Usage: vellumo-key"), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    // The folder is still missing, so the run stopped before it prepared any output.
    QVERIFY(!QFileInfo::exists(box.path("out")));
}

void TestOptions::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");

    QTest::newRow("-h") << QStringList { "-h" } << "Usage: vellumo-key --background BG";
    // --jobs 0 alone is a usage error with exit code 2. --help wins although it comes after the
    // mistake.
    QTest::newRow("--help among other errors")
        << QStringList { "--jobs", "0", "--help" } << "Usage: vellumo-key --background BG";
    // The line break is part of the expected text, so a longer version number such as 1.3.1 would
    // not match.
    QTest::newRow("--version") << QStringList { "--version" } << "vellumo-key 1.3\n";
}

// These rows have no placeholders and need no files, so the arguments are passed as they stand.
void TestOptions::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);

    const Run r = vellumoKey(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(output), qPrintable(r.out));
    QCOMPARE(r.err, QString());
}

// No window is involved, so the guiless main with its QCoreApplication is enough and the test
// needs no display.
QTEST_GUILESS_MAIN(TestOptions)
#include "test_options.moc"
