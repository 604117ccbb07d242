// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key, run as the user runs it: its files must be what the window publishes, and no
// flag may make it write over a photo it was given.

#include "camerafixtures.h"
#include "core/base/fit.h"
#include "core/codecs/photo.h"
#include "core/key/autokey.h"
#include "core/key/cutout.h"
#include "core/key/edges.h"
#include "core/key/keying.h"
#include "core/key/softkey.h"
#include "core/output/publish.h"
#include "jpegfixtures.h"
#include "keyrun.h"
#include "metadatafixtures.h"
#include "testutils.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using TestUtils::Sandbox;
using namespace KeyRun;

namespace {

// `program` run with the loader naming each library it starts: those libraries' file names, once
// each, in `started`.
Run runNamingLibraries(const QString &program, const QStringList &args, QStringList *started)
{
    // Gets its result by sorting the child's standard error into two heaps. Loader lines that
    // report a library's initialisation feed `started`, other loader lines are dropped, and what
    // is left becomes `Run::err`, so callers can compare it with the program's messages as they do
    // after a plain `vellumoKey` run.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With this value glibc's loader writes what it does with each library to standard error,
    // every line led by the process id, a colon and a tab. The rest of the environment is the
    // test's own, since the program still needs its usual variables to run.
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // `waitForFinished` is also false when the program could not be started. A start failure, a
    // crash and a run over two minutes all return the `Run` as constructed and leave `started`
    // untouched; installedProgramLoadsEachDecoderWhenMet relies on that to tell that nothing could
    // be run.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression loaderLine(QStringLiteral("^ *\\d+:\\t"));
    // For example, "  4711:<tab>calling init: /usr/lib/libfoo.so" captures "/usr/lib/libfoo.so",
    // of which the file name "libfoo.so" is kept. The line is written when a library is
    // initialised, so a file that was merely looked for does not count as started.
    const QRegularExpression startedLine(QStringLiteral("^ *\\d+:\\tcalling init: (\\S+)"));
    QStringList programLines;
    for (const QString &line : QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = startedLine.match(line);
        if (match.hasMatch()) {
            const QString name = QFileInfo(match.captured(1)).fileName();
            // The check covers what the list held before the call too: names are added and never
            // removed, so a caller that reuses one list for several runs has to clear it before it
            // asks what the next run did not load.
            if (!started->contains(name))
                *started << name;
        } else if (!loaderLine.match(line).hasMatch()) {
            // The empty piece after the last newline lands here as well, so the join below gives
            // the final newline back: a loader line followed by "1 written, 0 failed\n" yields
            // exactly "1 written, 0 failed\n".
            programLines << line;
        }
    }
    r.err = programLines.join(QLatin1Char('\n'));
    return r;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with
// `_data` supplies rows. The class has no fields, and each test builds its files in a `Sandbox` of
// its own, so the tests can run alone or in any order. Most work out the expected picture in this
// process with the core's functions, run the real program, and compare the files, the messages and
// the exit code.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void publishesWhatTheWindowDoes_data();
    void publishesWhatTheWindowDoes();
    void sameFilesWhicheverWayAsked();
    void oneJpegOnAJpegBackgroundAsItDecodes_data();
    void oneJpegOnAJpegBackgroundAsItDecodes();
    void jpegRunLoadsNoOtherDecoder();
    void installedProgramLoadsEachDecoderWhenMet();
    void compositeOptions_data();
    void compositeOptions();
    void backgroundInAnotherColourSpace();
    void neverWritesOverAnInput_data();
    void neverWritesOverAnInput();
    void sameNameTwiceKeepsTheFirst();
    void softKeyerAndCutouts_data();
    void softKeyerAndCutouts();
    void cutoutsTakeNamesThatKeepAlpha();
    void existingOutputNeedsForce();
    void badPhotosFailAlone();
    void controlCharactersInNamesStayEscaped();
    void damagedDataIsNeverKeyed_data();
    void damagedDataIsNeverKeyed();
    void smallFaultsAreNamed_data();
    void smallFaultsAreNamed();
    void outputFolderMadeAgainIsNamed();
    void unreadableBackgroundStopsTheRun();
    void atAutoFindsEachPhotosBackdrop();
    void keyPointsAddUp_data();
    void keyPointsAddUp();
    void cleanPlate();
    void rawJpegPairRefusedByName();
};

// Each row gives the file name, the format it is encoded in, the orientation stored with it and
// the key point. The output takes the photo's name, so the name's ending also decides the format
// that is published.
void TestCli::publishesWhatTheWindowDoes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("transformation");
    QTest::addColumn<QPoint>("at");

    QTest::newRow("png") << "photo.png" << QByteArray("png") << int(QImageIOHandler::TransformationNone)
                         << QPoint(5, 5);
    QTest::newRow("jpeg, published as jpeg")
        << "photo.jpg" << QByteArray("jpeg") << int(QImageIOHandler::TransformationNone) << QPoint(190, 140);
    // Stored 200 × 150 but shown upright 150 × 200: the point is only inside the upright photo.
    QTest::newRow("jpeg turned by its orientation tag")
        << "turned.jpg" << QByteArray("jpeg") << int(QImageIOHandler::TransformationRotate90)
        << QPoint(140, 190);
}

// Checks that the program and the window's way of keying agree: `windowResult` keys the same two
// files in this process, `published` writes that under the same name, and the program's output
// must hold the same picture.
void TestCli::publishesWhatTheWindowDoes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(int, transformation);
    QFETCH(QPoint, at);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.path(name);
    QImageWriter writer(fg, format);
    writer.setTransformation(QImageIOHandler::Transformations(transformation));
    QVERIFY(writer.write(greenScreen(QSize(200, 150), 1)));

    // Worked out from the file on disk and not from the `greenScreen` image: JPEG changes pixels
    // when it is written, so the colour under the point, and with it the key, is that of the
    // decoded file.
    const QImage expected = windowResult(fg, bg, at);
    QVERIFY(!expected.isNull());
    // Were nothing keyed, a program that just copied the photo would pass the comparisons below.
    QVERIFY2(expected != Photo::load(fg).image, "the fixture must have something to key");

    const Run r = vellumoKey({ "--background", bg, "--at", QStringLiteral("%1,%2").arg(at.x()).arg(at.y()),
        "--output-dir", box.path("out"), fg });
    QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n")); // no progress line off a terminal
    QCOMPARE(r.code, 0);

    const QString output = box.path("out/" + name);
    // PNG is lossless, so the decoded output must equal the keyed picture pixel for pixel, and a
    // mismatch is reported by its first differing pixel. A JPEG loses detail when it is saved and
    // would not decode back to `expected`; for it the comparison of encoded pictures below has to
    // do.
    if (format == "png") {
        const QString diff = TestUtils::firstDifference(Photo::load(output).image, expected);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(output))
        == MetadataFixtures::picture(published(expected, box, name)));
}

// One JPEG photo streamed onto a JPEG background of its size into a JPEG or PNG, keyed band by
// band as the background decodes beside it: the bytes of the whole-picture way; a background cut
// short is named and nothing is written.
namespace {
// What is done to the encoded bytes before the run. Either kind of background damage must give an
// error that names the background, `PhotoMidway` one that names the photo, and `None` expects a
// written file.
enum class Damage { None, BackgroundCut, BackgroundMidway, PhotoMidway };
}
// Qt Test stores column values in a `QVariant`, which needs the enum known to the meta-type
// system. The macro specialises a Qt template, so it has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Damage)

void TestCli::oneJpegOnAJpegBackgroundAsItDecodes_data()
{
    QTest::addColumn<QString>("edges");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("output");
    QTest::newRow("hard") << "hard" << Damage::None << "out.jpg";
    QTest::newRow("clean") << "clean" << Damage::None << "out.jpg";
    QTest::newRow("clean, PNG") << "clean" << Damage::None << "out.png";
    QTest::newRow("background cut short") << "hard" << Damage::BackgroundCut << "out.jpg";
    // Found only as the background's bands decode beside the photo.
    QTest::newRow("background damaged midway") << "hard" << Damage::BackgroundMidway << "out.png";
    // The photo stops short: the background's bands are given up and it is read whole.
    QTest::newRow("photo damaged midway") << "clean" << Damage::PhotoMidway << "out.jpg";
}

// Damaged rows end at the error checks. Sound rows are compared with a picture keyed whole from
// the same two files, so a seam between bands or a row keyed against the wrong background row
// would change the encoded bytes and fail.
void TestCli::oneJpegOnAJpegBackgroundAsItDecodes()
{
    QFETCH(QString, edges);
    QFETCH(Damage, damage);
    QFETCH(QString, output);
    Sandbox box;
    const QSize size(640, 1300); // more than eight bands: the decodes go in parts
    // Both JPEGs are encoded to scratch files first and read back as bytes, so that the damage can
    // be done in memory. The run is then given bg.jpg and fg.jpg, written from the possibly
    // altered bytes.
    QByteArray background
        = TestUtils::fileBytes(box.write(QStringLiteral("full.jpg"), TestUtils::quarters(size), "JPEG"));
    QByteArray shot
        = TestUtils::fileBytes(box.write(QStringLiteral("whole.jpg"), greenScreen(size, 3), "JPEG"));
    // A marker where the entropy-coded data should go on: the structure is whole, the data is not.
    const auto markMidway = [](QByteArray &bytes) {
        // In JPEG data an FF byte followed by anything but 00 or a restart code reads as a marker,
        // so the decoder finds the scan ended early. In a file of 1000 bytes, bytes 750 and 751
        // are replaced; the length stays the same, unlike the row that cuts the file in half.
        bytes[bytes.size() * 3 / 4] = char(0xff);
        bytes[bytes.size() * 3 / 4 + 1] = char(0xc4);
    };
    if (damage == Damage::BackgroundCut)
        background = background.left(background.size() / 2);
    if (damage == Damage::BackgroundMidway)
        markMidway(background);
    if (damage == Damage::PhotoMidway)
        markMidway(shot);
    const QString bg = box.writeBytes(QStringLiteral("bg.jpg"), background);
    const QString fg = box.writeBytes(QStringLiteral("fg.jpg"), shot);
    // The key is given as a colour, so it does not depend on any pixel; 28b43c is the `qRgb(0x28,
    // 0xb4, 0x3c)` used for the expected picture below. Quality 90 is set on both sides too,
    // because another value would change the JPEG bytes.
    const Run r = vellumoKey({ "--background", bg, "--key", "28b43c", "--edges", edges, "--quality", "90",
        "-o", box.path(output), "--quiet", "--jobs", "16", fg });
    if (damage != Damage::None) {
        QCOMPARE(r.code, 1);
        // Compared as a prefix, since the decoder's own reason follows the colon. The file that is
        // damaged must be the one named, even though photo and background are decoded side by
        // side.
        const QString named = damage == Damage::PhotoMidway
            ? QStringLiteral("cannot read %1: ").arg(fg)
            : QStringLiteral("cannot read the background %1: ").arg(bg);
        QVERIFY2(r.err.startsWith(named), qPrintable(r.err));
        // By the time damage midway is met, earlier bands may have been keyed already; no part of
        // them may be left under the output's name.
        QVERIFY(!QFileInfo::exists(box.path(output)));
        return;
    }
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QImage photo = Photo::load(fg).image;
    Edges::Settings settings;
    // A row's word other than "clean" counts as hard here, so a row with a further edge mode would
    // need its own case.
    settings.mode = edges == QLatin1String("clean") ? Edges::Mode::Clean : Edges::Mode::Hard;
    QImage expected;
    QVERIFY(Edges::key(photo, Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()),
        qRgb(0x28, 0xb4, 0x3c), expected, settings));
    Publish::SaveOptions atQuality;
    atQuality.quality = 90;
    // The ending comes from the row's output, so the expected picture goes through the same
    // writer: out.png is compared with expected.png and out.jpg with expected.jpg.
    const QString expectedPath = box.path(QStringLiteral("expected.") + QFileInfo(output).suffix());
    QCOMPARE(Publish::save(expected, expectedPath, atQuality), QString());
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(output)))
        == MetadataFixtures::picture(TestUtils::fileBytes(expectedPath)));
}

// Each image plugin Qt loads brings its libraries (WebP, TIFF, MNG...), and the HEIF and RAW
// decoders theirs (libheif with its HEVC and AV1 decoders, LibRaw): milliseconds at each start.
// A JPEG keyed onto a JPEG into a JPEG needs Qt's JPEG plugin alone.
void TestCli::jpegRunLoadsNoOtherDecoder()
{
    Sandbox box;
    // Photo and background have one size and all three files are JPEG, which is the case that must
    // get by with a single image plugin.
    const QSize size(320, 240);
    const QString bg = box.write(QStringLiteral("bg.jpg"), TestUtils::quarters(size), "JPEG");
    const QString fg = box.write(QStringLiteral("fg.jpg"), greenScreen(size, 5), "JPEG");
    QStringList started;
    const Run r = runNamingLibraries(QStringLiteral(VELLUMO_KEY_BINARY),
        { "--background", bg, "--key", "28b43c", "-o", box.path("out.jpg"), "--quiet", fg }, &started);
    QCOMPARE(r.code, 0);
    QVERIFY(QFileInfo::exists(box.path("out.jpg")));
    // Must come before the check for unwanted decoders: if the loader had listed nothing, that
    // check would find an empty list and pass without having tested anything.
    QVERIFY2(started.contains(QStringLiteral("libqjpeg.so")), qPrintable(started.join(' ')));
    // The lookahead exempts exactly "libqjpeg.so" from the names that start with "libq":
    // "libqwebp.so" matches and is reported, "libqjpeg.so" does not. The other alternatives name
    // the program's own modules and the libraries behind them. A decoder library added to the
    // program later is caught only once its name is listed here.
    const QRegularExpression decoder(QStringLiteral(
        "^(libq(?!jpeg\\.so$).*|vellumo-.*|libheif.*|libraw.*|libde265.*|libx265.*|libdav1d.*|libaom.*)$"));
    // `filter` keeps the names that match, so the list must come out empty.
    QCOMPARE(started.filter(decoder), QStringList());
}

// The decoder modules are found from where the program lies, once installed (lib/vellumo beside
// bin) and wherever the install was moved; each is loaded at the first photo that needs it, and
// one missing is named for the photos it would have read, which fail alone.
void TestCli::installedProgramLoadsEachDecoderWhenMet()
{
    // Builds a small install tree in the sandbox and takes it apart step by step: first all
    // modules are there, then the RAW helper is removed, then the whole module folder. The order
    // matters, as each later stage relies on what the one before has taken away.
    Sandbox box;
    const QString program = box.path(QStringLiteral("usr/bin/vellumo-key"));
    // The macro is a path relative to the program's folder. Cleaning turns a form such as
    // usr/bin/../lib/vellumo into usr/lib/vellumo, which is the form the messages compared below
    // have to contain; left as it was, the strings would differ though the folder is the same.
    const QString modules
        = QDir::cleanPath(box.path(QStringLiteral("usr/bin/" VELLUMO_MODULE_DIR_FROM_PROGRAM)));
    QVERIFY(QDir().mkpath(box.path(QStringLiteral("usr/bin"))) && QDir().mkpath(modules));
    QVERIFY(QFile::copy(QStringLiteral(VELLUMO_KEY_BINARY), program));
    QVERIFY(QFile::copy(QStringLiteral(VELLUMO_HEIF_MODULE), modules + QStringLiteral("/vellumo-heif.so")));
    QVERIFY(QFile::copy(QStringLiteral(VELLUMO_RAW_MODULE), modules + QStringLiteral("/vellumo-raw.so")));
    QVERIFY(QFile::copy(QStringLiteral(VELLUMO_RAW_HELPER), modules + QStringLiteral("/vellumo-raw-helper")));

    const QString bg = box.write(QStringLiteral("bg.png"), background());
    CameraFixtures::Heif heic;
    heic.image = greenScreen(QSize(200, 150), 11);
    const QByteArray heicBytes = CameraFixtures::heif(heic);
    // A HEIC that could not be made fails this test, whereas damagedDataIsNeverKeyed_data just
    // leaves its HEIC rows out.
    QVERIFY(!heicBytes.isEmpty());
    const QString phone = box.writeBytes(QStringLiteral("in/phone.heic"), heicBytes);
    CameraFixtures::Dng dng;
    dng.scene = greenScreen(QSize(200, 150), 12);
    const QString camera = box.writeBytes(QStringLiteral("in/camera.dng"), CameraFixtures::dng(dng));
    const QString jpeg = box.write(QStringLiteral("in/plain.jpg"), greenScreen(QSize(200, 150), 13), "JPEG");
    const QStringList keyed { "--background", bg, "--at", "5,5", "--force" };

    QStringList started;
    Run r = runNamingLibraries(
        program, keyed + QStringList { "--output-dir", box.path("a"), phone, jpeg }, &started);
    // Skips only when no run came about and the loader reported no library. A program that starts
    // and then crashes has already listed some, so it goes on to fail the checks instead of being
    // skipped.
    if (r.code == -1 && started.isEmpty())
        QSKIP("programs do not run from the temporary folder (mounted noexec?)");
    QCOMPARE(r.err, QStringLiteral("2 written, 0 failed\n"));
    // The HEIC photo must have brought in its module and the JPEG beside it nothing more; the RAW
    // module stays unloaded because this run meets no RAW photo.
    QVERIFY2(started.contains(QStringLiteral("vellumo-heif.so")), qPrintable(started.join(' ')));
    QVERIFY2(!started.contains(QStringLiteral("vellumo-raw.so")), qPrintable(started.join(' ')));
    // Names pile up across runs. Without this, vellumo-heif.so from the first run would still be
    // listed and fail the check that the RAW run did not load it.
    started.clear();
    r = runNamingLibraries(program, keyed + QStringList { "--output-dir", box.path("b"), camera }, &started);
    QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n"));
    QVERIFY2(started.contains(QStringLiteral("vellumo-raw.so")), qPrintable(started.join(' ')));
    QVERIFY2(!started.contains(QStringLiteral("vellumo-heif.so")), qPrintable(started.join(' ')));
    // A RAW photo is published as a JPEG under its own stem, camera.dng as camera.jpg, and that
    // file must decode again.
    QVERIFY(Photo::load(box.path("b/camera.jpg")).ok());

    // The RAW module without the program LibRaw runs in cannot read a RAW: it is named missing.
    QVERIFY(QFile::remove(modules + QStringLiteral("/vellumo-raw-helper")));
    // `started` is not cleared for this run because it is not looked at; the checks here are on
    // the message and on the files written.
    r = runNamingLibraries(
        program, keyed + QStringList { "--output-dir", box.path("d"), camera, jpeg }, &started);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(
                 QStringLiteral("cannot read %1: it is a camera RAW photo, and the program's reader for "
                                "those could not be loaded (%2/vellumo-raw-helper: No such file")
                     .arg(camera, modules)),
        qPrintable(r.err));
    // The JPEG in the same run is still written: the missing helper costs the RAW photo alone,
    // while the exit code of 1 tells that something failed.
    QCOMPARE(QDir(box.path("d")).entryList(QDir::Files), QStringList { "plain.jpg" });

    QVERIFY(QDir(modules).removeRecursively());
    started.clear();
    r = runNamingLibraries(
        program, keyed + QStringList { "--output-dir", box.path("c"), phone, camera, jpeg }, &started);
    QCOMPARE(r.code, 1);
    // Stops after the module's path and colon because the loader's own words follow. The
    // four-argument `arg` below fills all places in one pass, so a percent sign in a sandbox path
    // is not taken for another place.
    const QString missing = QStringLiteral(
        "cannot read %1: it is a %2 photo, and the program's reader for those could not be loaded (%3/%4: ");
    QVERIFY2(r.err.contains(missing.arg(phone, "HEIC/HEIF or AVIF", modules, "vellumo-heif.so")),
        qPrintable(r.err));
    QVERIFY2(r.err.contains(missing.arg(camera, "camera RAW", modules, "vellumo-raw.so")), qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("1 written, 2 failed\n")), qPrintable(r.err));
    QCOMPARE(QDir(box.path("c")).entryList(QDir::Files), QStringList { "plain.jpg" });
}

// A row holds the options as a user types them and, beside them, the settings the core should be
// given for the same picture. Choke 0, spill width 5 and quality -1 stand where the row's options
// set none, so a changed default in the program shows up as a failure here.
void TestCli::compositeOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("edges");
    QTest::addColumn<int>("choke");
    QTest::addColumn<int>("spill");
    QTest::addColumn<int>("fit");
    QTest::addColumn<int>("quality");

    const int hard = int(Edges::Mode::Hard), clean = int(Edges::Mode::Clean);
    const int stretch = int(Fit::Mode::Stretch), fill = int(Fit::Mode::Fill);
    // The default composite, asked for by name: the very bytes of a run without options.
    QTest::newRow("hard, stretch") << QStringList { "--edges", "hard", "--fit", "stretch" } << "a.png" << hard
                                   << 0 << 5 << stretch << -1;
    QTest::newRow("clean") << QStringList { "--edges", "clean" } << "a.png" << clean << 0 << 5 << stretch
                           << -1;
    // Mixes "--option=value" with "--option value" in one command line, so both spellings are
    // read.
    QTest::newRow("clean, choked, narrow spill")
        << QStringList { "--edges=clean", "--choke", "2", "--spill-width=1" } << "a.png" << clean << 2 << 1
        << stretch << -1;
    QTest::newRow("fill") << QStringList { "--fit", "fill" } << "a.png" << hard << 0 << 5 << fill << -1;
    QTest::newRow("clean and fill, jpeg at 95")
        << QStringList { "--fit", "fill", "--edges", "clean", "--quality", "95" } << "a.jpg" << clean << 0
        << 5 << fill << 95;
    // The run is given quality 10 while the expected file is saved with -1. That the two agree
    // shows that the option does not alter a PNG.
    QTest::newRow("quality leaves png alone")
        << QStringList { "--quality", "10" } << "a.png" << hard << 0 << 5 << stretch << -1;
}

// Gets the expected file from `Edges::key` with the row's settings, checks that those settings
// make a visible difference, and only then runs the program and compares.
void TestCli::compositeOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, name);
    QFETCH(int, edges);
    QFETCH(int, choke);
    QFETCH(int, spill);
    QFETCH(int, fit);
    QFETCH(int, quality);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    // The photo is stored as PNG whatever the output is: "a.jpg" gives the stem "a" and so
    // fg/a.png. The format of the result thus comes from the name after -o and not from the photo.
    const QString fg = box.write(QStringLiteral("fg/") + name.section(QLatin1Char('.'), 0, 0) + ".png",
        greenScreen(QSize(200, 150), 5));
    const QImage photo = Photo::load(fg).image;
    Edges::Settings settings;
    settings.mode = Edges::Mode(edges);
    settings.choke = choke;
    settings.spillWidth = spill;
    QImage expected;
    // The pixel at (3, 3) supplies the key here and --at 3,3 supplies it to the program; the two
    // have to be changed together.
    QVERIFY(Edges::key(photo, Fit::fitBackground(Photo::load(bg).image, photo.size(), Fit::Mode(fit)),
        photo.pixel(3, 3), expected, settings));
    const QString expectedPath = box.path(QStringLiteral("expected-") + name);
    Publish::SaveOptions atQuality;
    atQuality.quality = quality;
    QCOMPARE(Publish::save(expected, expectedPath, atQuality), QString());
    // Each choice shows in the picture, so the comparison below can tell them apart.
    const QImage plainResult = windowResult(fg, bg, QPoint(3, 3));
    // Compares two truths: the picture equals the default composite exactly when the row asks for
    // hard edges and a stretched background. For the "fill" row both sides must be false. If an
    // option made no difference to this fixture, the program could ignore it unnoticed.
    QCOMPARE(expected == plainResult,
        Edges::Mode(edges) == Edges::Mode::Hard && Fit::Mode(fit) == Fit::Mode::Stretch);

    const Run r
        = vellumoKey(QStringList { "--background", bg, "--at", "3,3", "-o", box.path(name), "--quiet" }
            + options + QStringList { fg });
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(name)))
        == MetadataFixtures::picture(TestUtils::fileBytes(expectedPath)));
    // The default spelled out must also match the file made from `windowResult`, which was worked
    // out without any `Edges::Settings`.
    if (Edges::Mode(edges) == Edges::Mode::Hard && Fit::Mode(fit) == Fit::Mode::Stretch)
        QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(name)))
            == MetadataFixtures::picture(published(plainResult, box, name)));
    // Holds for the one JPEG row alone. The plain run repeats that row's fill and clean options by
    // hand so that quality is the sole difference, and the file at 95 must be the larger one.
    // Another row with a quality set would need its own options here.
    if (quality > 0) {
        // Not the writer's default: a run without --quality writes other bytes.
        const Run plain = vellumoKey(QStringList { "--background", bg, "--at", "3,3", "-o",
            box.path("plain.jpg"), "--quiet", "--fit", "fill", "--edges", "clean", fg });
        QCOMPARE(plain.code, 0);
        QVERIFY(
            TestUtils::fileBytes(box.path("plain.jpg")).size() < TestUtils::fileBytes(box.path(name)).size());
    }
}

// Works with two pixels of the output: one in the backdrop, which must show the background
// converted to the photo's colour space, and one in the subject, which must come through
// unchanged.
void TestCli::backgroundInAnotherColourSpace()
{
    Sandbox box;
    // A Display P3 red that is (218, 0, 6) in the foreground's sRGB.
    const QString bg
        = box.write(QStringLiteral("p3.png"), TestUtils::taggedFill(QSize(60, 40), qRgb(200, 30, 30)));
    // Makes sure that the tag survived the PNG. With an untagged file there would be nothing to
    // convert, and the rest would not test what it is meant to.
    QCOMPARE(Photo::load(bg).image.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    QImage photo = greenScreen(QSize(200, 150), 7);
    photo.setColorSpace(QColorSpace::SRgb);
    const QString fg = box.write(QStringLiteral("photo.png"), photo);

    const Run r = vellumoKey({ "--background", bg, "--at", "5,5", "--output-dir", box.path("out"), fg });
    QCOMPARE(r.code, 0);
    const QImage out = Photo::load(box.path("out/photo.png")).image;
    // Unconverted, the pixel would be the stored (200, 30, 30). `near` rather than equality leaves
    // room for rounding in the conversion.
    QVERIFY2(TestUtils::near(out.pixel(5, 5), QColor(218, 0, 6)), qPrintable(hex(out.pixel(5, 5))));
    // The subject is the photo's own, and the key rule judged the photo's own values.
    QCOMPARE(out.pixel(100, 75), photo.pixel(100, 75));
    const QString diff = TestUtils::firstDifference(out, windowResult(fg, bg, QPoint(5, 5)));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// One run with a single job sets the reference; runs with four jobs and with the default number
// must give the same bytes for each file, so neither the order in which photos finish nor state
// carried from one photo to the next may show in the output.
void TestCli::sameFilesWhicheverWayAsked()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    QStringList fgs;
    // Numbers 2 and 5 are JPEGs and the others PNGs; odd numbers are 200 × 150 and even ones 160 ×
    // 120. Sizes and formats therefore alternate within a run, and the background has to be fitted
    // to each of the two sizes.
    for (int i = 0; i < 7; ++i) {
        const bool jpeg = i % 3 == 2;
        const QSize size = i % 2 ? QSize(200, 150) : QSize(160, 120);
        fgs << box.write(QStringLiteral("in/fg%1.%2").arg(i).arg(jpeg ? "jpg" : "png"),
            greenScreen(size, quint32(10 + i)), jpeg ? "JPEG" : "PNG");
    }
    const QStringList common { "--background", bg, "--at", "5,5" };
    // Collects the outputs by file name, so that a comparison of two maps covers names and
    // contents together.
    auto outputs = [&](const QString &dir) {
        QMap<QString, QByteArray> files;
        for (const QString &fg : fgs) {
            const QString name = QFileInfo(fg).fileName();
            files.insert(name, TestUtils::fileBytes(box.path(dir + "/" + name)));
        }
        return files;
    };

    QCOMPARE(
        vellumoKey(common + QStringList { "--jobs", "1", "--output-dir", box.path("one") } + fgs).code, 0);
    const QMap<QString, QByteArray> reference = outputs("one");
    // Two runs that both left empty files would compare equal, so the reference has to hold
    // something first.
    for (const QByteArray &bytes : reference)
        QVERIFY(!bytes.isEmpty());

    const Run four = vellumoKey(
        common + QStringList { "--jobs", "4", "--quiet", "--output-dir", box.path("four") } + fgs);
    QCOMPARE(four.code, 0);
    QCOMPARE(four.err, QString());
    QVERIFY(outputs("four") == reference);
    QCOMPARE(vellumoKey(common + QStringList { "--output-dir", box.path("default") } + fgs).code, 0);
    QVERIFY(outputs("default") == reference);

    // A fixed key equal to the colour under the point keys the same pixels.
    const QString key = hex(Photo::load(fgs[0]).image.pixel(5, 5));
    // The key is read from fgs[0], a PNG, whose decoded colour is what --at 5,5 met in the earlier
    // runs. It is tried as `hex` gives it and again in capitals behind a "#"; both must be
    // understood as the same colour.
    for (const QString &spelling : { key, "#" + key.toUpper() }) {
        const QString out = box.path("fixed-" + QFileInfo(fgs[0]).fileName());
        // Both spellings write to one name, so the second pass needs --force to get past the file
        // left by the first.
        QCOMPARE(vellumoKey({ "--background", bg, "--key", spelling, "-o", out, "--force", fgs[0] }).code, 0);
        // `QMap` keeps its keys sorted, so `first()` is the output of fg0.png, the photo keyed
        // here.
        QVERIFY2(MetadataFixtures::picture(TestUtils::fileBytes(out))
                == MetadataFixtures::picture(reference.first()),
            qPrintable(spelling));
    }
}

void TestCli::neverWritesOverAnInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refused");

    // {in}: the folder of the photos; {root}: the sandbox, which holds the background.
    QTest::newRow("output folder is the photo's own")
        << QStringList { "--output-dir", "{in}", "{in}/photo.png" } << "{in}/photo.png";
    QTest::newRow("same, with --force")
        << QStringList { "--output-dir", "{in}", "--force", "{in}/photo.png" } << "{in}/photo.png";
    QTest::newRow("-o names the foreground")
        << QStringList { "-o", "{in}/photo.png", "--force", "{in}/photo.png" } << "{in}/photo.png";
    QTest::newRow("-o names the background")
        << QStringList { "-o", "{root}/bg.png", "--force", "{in}/photo.png" } << "{root}/bg.png";
    // The link is a different path to the same file, so comparing path names would not reveal that
    // writing there touches the photo.
    QTest::newRow("-o is a hard link to the foreground")
        << QStringList { "-o", "{in}/hardlink.png", "--force", "{in}/photo.png" } << "{in}/hardlink.png";
    // The photo in/bg.png gives an output called bg.png, which in the sandbox's root is the
    // background. Nothing on the command line names that clash; it appears only once the output's
    // name has been put together.
    QTest::newRow("output would land on the background")
        << QStringList { "--output-dir", "{root}", "--force", "{in}/bg.png" } << "{root}/bg.png";
}

// Each row must be refused with the exact path that would have been written over, and the whole
// sandbox must be as it was before the run.
void TestCli::neverWritesOverAnInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refused);

    Sandbox box;
    box.write(QStringLiteral("bg.png"), background());
    box.write(QStringLiteral("in/photo.png"), greenScreen(QSize(200, 150), 2));
    box.write(QStringLiteral("in/bg.png"), greenScreen(QSize(200, 150), 3));
    // Made for every row, though one row uses it, so it has to exist before the snapshot is taken.
    // `encodeName` turns the path into the bytes the file system uses, which is what the system
    // call wants.
    QCOMPARE(::link(QFile::encodeName(box.path("in/photo.png")).constData(),
                 QFile::encodeName(box.path("in/hardlink.png")).constData()),
        0);
    const QMap<QString, QString> names { { "{in}", box.path("in") }, { "{root}", box.path() } };
    const QMap<QString, QByteArray> before = snapshot(box.path());

    const Run r
        = vellumoKey(QStringList { "--background", box.path("bg.png"), "--at", "5,5" } + filled(args, names));
    QCOMPARE(r.code, 1);
    const QString message = filled({ refused }, names).first() + ": it is one of the input photos";
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Compares everything in the sandbox and not just the inputs, so an output or a leftover file
    // written anywhere inside it is noticed too.
    QVERIFY(snapshot(box.path()) == before);
}

// Two photos from different folders would both become out/photo.png. The first on the command line
// has to win even with two jobs, where the smaller second photo might be finished sooner, and
// --force does not let the second replace it.
void TestCli::sameNameTwiceKeepsTheFirst()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString first = box.write(QStringLiteral("a/photo.png"), greenScreen(QSize(200, 150), 4));
    const QString second = box.write(QStringLiteral("b/photo.png"), greenScreen(QSize(160, 120), 5));

    const Run r = vellumoKey({ "--background", bg, "--at", "5,5", "--jobs", "2", "--force", "--output-dir",
        box.path("out"), first, second });
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("will not write %1 for %2: it is the output of %3 in this run")
                                .arg(box.path("out/photo.png"), second, first)),
        qPrintable(r.err));
    QVERIFY(r.err.endsWith("1 written, 1 failed\n"));
    // The message alone would not show whose pixels are in the file; comparing with the first
    // photo's result does.
    const QString diff = TestUtils::firstDifference(
        Photo::load(box.path("out/photo.png")).image, windowResult(first, bg, QPoint(5, 5)));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// The outputs cover several writers: PNG and JPEG for composites, and PNG, TIFF and WebP for
// cutouts, whose formats can all hold alpha.
void TestCli::softKeyerAndCutouts_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("output");

    QTest::newRow("soft composite") << QStringList { "--keyer", "soft" } << "out.png";
    QTest::newRow("soft composite, settings") << QStringList { "--keyer", "soft", "--tolerance", "80",
        "--softness", "10", "--despill", "0" } << "out.jpg";
    QTest::newRow("soft cutout") << QStringList { "--keyer", "soft", "--cutout" } << "out.png";
    QTest::newRow("soft cutout, settings, tiff")
        << QStringList { "--keyer", "soft", "--cutout", "--softness", "90" } << "out.tif";
    QTest::newRow("rule cutout, hard") << QStringList { "--cutout" } << "out.png";
    QTest::newRow("rule cutout, clean")
        << QStringList { "--cutout", "--edges", "clean", "--choke", "1", "--spill-width", "3" } << "out.webp";
}

// Each keyer and cutout writes what the core makes of the photo with the same settings.
void TestCli::softKeyerAndCutouts()
{
    QFETCH(QStringList, options);
    QFETCH(QString, output);

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    QImage photo = greenScreen(QSize(200, 150), 8);
    // A colour space other than sRGB, so that a cutout that lost or replaced the tag is caught by
    // the colour space checks below.
    photo.setColorSpace(QColorSpace::DisplayP3);
    const QString fg = box.write(QStringLiteral("photo.png"), photo);
    const QImage loaded = Photo::load(fg).image;
    // The key point's colour, and for the soft keyer its pixel, known to be backdrop.
    Keying::Backdrop key(loaded.pixel(3, 3));
    key.seeds = { QPoint(3, 3) };

    // `cutout` decides whether a background takes part at all, and `soft` which keyer's functions
    // give the expected picture.
    const bool soft = options.contains("soft"), cutout = options.contains("--cutout");
    Soft::Settings settings;
    Edges::Settings edges;
    // Looks at each neighbouring pair, so a value is also tried as if it were an option and
    // matches none. In "--keyer soft --cutout --softness 90" only the pair at index 3 counts and
    // sets the softness to 90. "clean" converts to 0, which is not used, as --edges simply means
    // clean in these rows.
    for (int i = 0; i + 1 < options.size(); ++i) {
        const int value = options[i + 1].toInt();
        if (options[i] == "--tolerance")
            settings.tolerance = value;
        else if (options[i] == "--softness")
            settings.softness = value;
        else if (options[i] == "--despill")
            settings.despill = value;
        else if (options[i] == "--edges")
            edges.mode = Edges::Mode::Clean;
        else if (options[i] == "--choke")
            edges.choke = value;
        else if (options[i] == "--spill-width")
            edges.spillWidth = value;
    }
    QImage expected;
    if (cutout) {
        // The rule's cutout takes one key colour, hence the front of the list, while the soft
        // keyer takes the whole `Backdrop` with its seed pixel.
        expected = soft ? Soft::cutout(loaded, key, settings) : Cutout::rule(loaded, key.keys.front(), edges);
        QCOMPARE(expected.format(), QImage::Format_ARGB32);
        QCOMPARE(expected.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    } else {
        QVERIFY(
            Soft::key(loaded, Fit::backgroundFor(Photo::load(bg).image, loaded.size(), loaded.colorSpace()),
                key, expected, settings));
    }
    const QString expectedPath = box.path(QStringLiteral("expected-") + output);
    QCOMPARE(Publish::save(expected, expectedPath), QString());

    // A cutout has nothing behind it and is run without --background, which also shows that the
    // option is not demanded there.
    const QStringList where = cutout ? QStringList() : QStringList { "--background", bg };
    const Run r = vellumoKey(where + QStringList { "--at", "3,3", "-o", box.path(output), "--quiet" }
        + options + QStringList { fg });
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(output)))
        == MetadataFixtures::picture(TestUtils::fileBytes(expectedPath)));
    // Reads the written file back: the comparison of encoded pictures does not by itself say that
    // the format kept the alpha channel and the colour space.
    if (cutout) {
        const QImage written = Photo::load(box.path(output)).image;
        QVERIFY(written.hasAlphaChannel());
        QCOMPARE(written.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    }
}

// In an output folder a cutout is STEM.png unless the photo's own ending keeps alpha, and two
// photos that would give one name are refused by name.
void TestCli::cutoutsTakeNamesThatKeepAlpha()
{
    // Follows four names into one folder. IMG_1.JPG cannot keep alpha and becomes IMG_1.png;
    // IMG_1.PNG would keep its own name, which differs from that in letter case alone, and is
    // refused; scan.tif stays as it is; other.jpeg becomes other.png. That makes three files and
    // one failure.
    Sandbox box;
    const QString jpeg = box.write(QStringLiteral("in/IMG_1.JPG"), greenScreen(QSize(120, 90), 2), "JPEG");
    const QString png = box.write(QStringLiteral("in/IMG_1.PNG"), greenScreen(QSize(120, 90), 3));
    const QString tiff = box.write(QStringLiteral("in/scan.tif"), greenScreen(QSize(120, 90), 4), "TIFF");
    const QString other = box.write(QStringLiteral("in/other.jpeg"), greenScreen(QSize(120, 90), 5), "JPEG");

    const Run r = vellumoKey({ "--cutout", "--keyer", "soft", "--at", "3,3", "--output-dir", box.path("out"),
        jpeg, png, tiff, other });
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("will not write %1 for %2: it is the output of %3 in this run")
                                .arg(box.path("out/IMG_1.PNG"), png, jpeg)),
        qPrintable(r.err));
    QDir out(box.path("out"));
    // The sort by name makes the list's order fixed, so it can be compared as a whole.
    QCOMPARE(out.entryList(QDir::Files, QDir::Name), QStringList({ "IMG_1.png", "other.png", "scan.tif" }));
    for (const QString &name : out.entryList(QDir::Files))
        QVERIFY2(Photo::load(out.filePath(name)).image.hasAlphaChannel(), qPrintable(name));
}

void TestCli::existingOutputNeedsForce()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("photo.png"), greenScreen(QSize(200, 150), 6));
    // The content is plain text and no picture, so that any write by the first run would be plain
    // to see.
    const QString out = box.writeBytes(QStringLiteral("out/result.png"), "an earlier result");
    const QStringList args { "--background", bg, "--key", "28b43c", "-o", out, fg };

    const Run kept = vellumoKey(args);
    QCOMPARE(kept.code, 1);
    QVERIFY2(kept.err.contains(out + ": it already exists (--force replaces it)"), qPrintable(kept.err));
    QCOMPARE(TestUtils::fileBytes(out), QByteArray("an earlier result"));

    // The same command with --force added at the end, behind the photo: the option must be
    // recognised there too.
    QCOMPARE(vellumoKey(args + QStringList { "--force" }).code, 0);
    QImage expected;
    const QImage photo = Photo::load(fg).image;
    // Without edge options the program must give what `Keying::keyImage` makes with a stretched
    // background, the plain hard composite.
    QVERIFY(Keying::keyImage(photo, Fit::stretchBackground(Photo::load(bg).image, photo.size()),
        qRgb(0x28, 0xb4, 0x3c), expected));
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out))
        == MetadataFixtures::picture(published(expected, box, "result.png")));
}

// Ten photos go into one run, eight of which fail, each in its own way. The two good ones stand
// first and last, so a run that stopped at a failure would miss the last one.
void TestCli::badPhotosFailAlone()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString good = box.write(QStringLiteral("in/good.png"), greenScreen(QSize(200, 150), 7));
    const QString goodJpeg
        = box.write(QStringLiteral("in/good.jpg"), greenScreen(QSize(200, 150), 8), "JPEG");
    const QByteArray png = TestUtils::fileBytes(good);
    // Half a valid PNG: its header is sound, so the fault shows when the pixels are decoded,
    // unlike the garbage file, which has no valid header.
    const QString truncated = box.writeBytes(QStringLiteral("in/truncated.png"), png.left(png.size() / 2));
    const QString garbage = box.writeBytes(QStringLiteral("in/garbage.png"), QByteArray(3000, '\x5a'));
    const QString missing = box.path(QStringLiteral("in/missing.png"));
    const QString folder = box.mkdir(QStringLiteral("in/folder.png"));
    const QString small = box.write(QStringLiteral("in/small.png"), greenScreen(QSize(100, 80), 9));
    // Filled with one red, (200, 60, 50), which is the #c83c32 in the expected message. The photo
    // is readable and large enough for the point, and fails on the colour found there.
    QImage subjectThere = TestUtils::backdropPhoto(QSize(200, 150));
    subjectThere.fill(QColor(200, 60, 50));
    const QString red = box.write(QStringLiteral("in/red.png"), subjectThere);
    const QString noWriter = box.write(QStringLiteral("in/photo.xyz"), greenScreen(QSize(200, 150), 10));
    // A camera file LibRaw aborts on (a model name too long for it): that photo alone fails.
    CameraFixtures::Dng crashing;
    crashing.scene = greenScreen(QSize(200, 150), 11);
    crashing.make = "Hasselblad";
    crashing.model = QByteArray(80, 'X');
    const QString camera = box.writeBytes(QStringLiteral("in/camera.dng"), CameraFixtures::dng(crashing));
    const QString out = box.path("out");

    const QStringList inputs { good, truncated, garbage, missing, folder, small, red, noWriter, camera,
        goodJpeg };
    // The point (150, 120) lies in the backdrop of the 200 × 150 photos but outside the one of 100
    // × 80, which is how the small photo comes to fail.
    const Run r
        = vellumoKey(QStringList { "--background", bg, "--at", "150,120", "--output-dir", out } + inputs);
    QCOMPARE(r.code, 1);

    // The reasons are the ones the window gives; the line must name the photo as it was given.
    auto cannotRead = [](const QString &path) {
        // The reason is fetched from `Photo::load` in this process, so the texts are not copied
        // here and a reworded reason needs no change in this test.
        return QStringLiteral("cannot read %1: %2").arg(path, Photo::load(path).reason);
    };
    const QStringList expectedLines {
        cannotRead(truncated),
        cannotRead(garbage),
        cannotRead(missing),
        cannotRead(folder),
        cannotRead(camera),
        QStringLiteral("--at 150,120 is outside %1 (100 × 80)").arg(small),
        QStringLiteral("%1 has #c83c32 at 150,120, neither green nor blue, so nothing would be keyed")
            .arg(red),
        QStringLiteral("cannot write %1/photo.xyz: there is no image writer for .xyz files").arg(out),
    };
    QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeLast(), QStringLiteral("2 written, 8 failed"));
    // The right number of lines, with each expected line found exactly once below, means that
    // there is no other line. Their order is left open, since photos may finish in any order.
    QVERIFY2(lines.size() == expectedLines.size(), qPrintable(r.err));
    for (const QString &expected : expectedLines)
        QVERIFY2(lines.count(expected) == 1, qPrintable(expected + "\nin:\n" + r.err));

    // The good photos are written in full, and nothing else is left in the folder.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({ "good.jpg", "good.png" }));
    for (const QString &fg : { good, goodJpeg }) {
        const QString name = QFileInfo(fg).fileName();
        QVERIFY2(MetadataFixtures::picture(TestUtils::fileBytes(out + "/" + name))
                == MetadataFixtures::picture(published(windowResult(fg, bg, QPoint(150, 120)), box, name)),
            qPrintable(name));
    }
}

// A newline, a tab or an escape sequence in a photo's name would break the line that names it, on
// the terminal and in the report: each is shown as \xNN there, in every kind of line.
void TestCli::controlCharactersInNamesStayEscaped()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QByteArray png
        = TestUtils::fileBytes(box.write(QStringLiteral("whole.png"), greenScreen(QSize(200, 150), 12)));
    // The three photos bring the three characters into three kinds of message: the newline into a
    // failed read, the tab into a point outside the photo, and the escape into a refusal to
    // overwrite.
    const QString cut = box.writeBytes(QStringLiteral("in/cut\nshort.png"), png.left(png.size() / 2));
    const QString small = box.write(QStringLiteral("in/small\tone.png"), greenScreen(QSize(100, 80), 13));
    const QString old = box.write(QStringLiteral("in/old\x1b[31m.png"), greenScreen(QSize(200, 150), 14));
    const QString out = box.mkdir(QStringLiteral("out"));
    // Put in place before the run so that the third photo is refused; --force is not given.
    box.writeBytes(QStringLiteral("out/old\x1b[31m.png"), "an earlier result");
    const QString report = box.path(QStringLiteral("report.jsonl"));

    const Run r = vellumoKey(
        { "--background", bg, "--at", "150,120", "--output-dir", out, "--report", report, cut, small, old });
    QCOMPARE(r.code, 1);
    const QString in = box.path(QStringLiteral("in"));
    // The doubled backslash makes the expected text hold a literal \x0a: the four visible
    // characters, not the newline they stand for.
    const QStringList expectedLines {
        QStringLiteral("cannot read %1/cut\\x0ashort.png: %2").arg(in, Photo::load(cut).reason),
        QStringLiteral("--at 150,120 is outside %1/small\\x09one.png (100 × 80)").arg(in),
        QStringLiteral("will not write %1/old\\x1b[31m.png: it already exists (--force replaces it)")
            .arg(out),
    };
    QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeLast(), QStringLiteral("0 written, 3 failed"));
    // Compared as sets because the order of the photos' lines is not fixed. A raw newline in the
    // first name would split its line in two, and neither half would be among the expected ones.
    QCOMPARE(QSet<QString>(lines.cbegin(), lines.cend()),
        QSet<QString>(expectedLines.cbegin(), expectedLines.cend()));
    QVERIFY2(!r.err.contains(QLatin1Char('\t')) && !r.err.contains(QLatin1Char('\x1b')), qPrintable(r.err));

    // The report gives each photo's reason as the terminal did.
    QStringList reasons;
    // The report holds one JSON object per line; the piece after the last newline is empty and
    // skipped. Parsing turns JSON's own escapes back into characters, so the reason must contain
    // the visible \x0a even after that.
    for (const QByteArray &line : TestUtils::fileBytes(report).split('\n'))
        if (!line.isEmpty())
            reasons << QJsonDocument::fromJson(line).object().value(QStringLiteral("reason")).toString();
    QCOMPARE(QSet<QString>(reasons.cbegin(), reasons.cend()),
        QSet<QString>(expectedLines.cbegin(), expectedLines.cend()));
    // The path in the file system has the real escape character: escaping is for display, and the
    // file itself is found and left alone under its true name.
    QCOMPARE(TestUtils::fileBytes(out + QStringLiteral("/old\x1b[31m.png")), QByteArray("an earlier result"));
}

namespace {
// The photos and backgrounds of the damaged-data cases, encoded once.
struct Damaged {
    // `heic` may be empty, in which case damagedDataIsNeverKeyed_data adds no HEIC rows.
    // `otherSize` is a JPEG that does not have the photo's size.
    QByteArray jpeg, progressive, heic, heicGrid, otherSize;
};
const Damaged &damagedFixtures()
{
    // A local static is built at the first call and kept until the program ends, so each row
    // shares one encoding. The reference returned stays valid; the helpers that do damage give
    // back altered copies and leave these bytes whole.
    static const Damaged fixtures = [] {
        Damaged d;
        const QImage shot = greenScreen(QSize(600, 1100), 21); // more than eight bands: in parts
        QBuffer buffer(&d.jpeg);
        buffer.open(QIODevice::WriteOnly);
        shot.save(&buffer, "JPEG", 92);
        QBuffer progressive(&d.progressive);
        progressive.open(QIODevice::WriteOnly);
        QImageWriter writer(&progressive, "jpeg");
        // Has to be set before `write`; it makes the JPEG carry its picture in several passes over
        // the whole image instead of one from top to bottom.
        writer.setProgressiveScanWrite(true);
        writer.write(shot);
        CameraFixtures::Heif heif;
        heif.image = shot.copy(0, 0, 600, 400);
        d.heic = CameraFixtures::heif(heif);
        d.heicGrid = CameraFixtures::heifGrid(shot.copy(0, 0, 600, 400), 256);
        QBuffer other(&d.otherSize);
        other.open(QIODevice::WriteOnly);
        // At 300 × 200 against a photo of 600 × 1100, this background has to be scaled, so it
        // cannot be decoded in bands in step with the photo and is read whole.
        TestUtils::quarters(QSize(300, 200)).save(&other, "JPEG");
        return d;
    }();
    return fixtures;
}
} // namespace

// Damaged entropy-coded data, which libjpeg and libde265 decode past with garbage in its place,
// fails the photo as damaged in every way a photo or background is read, however far in the
// damage lies; a legal progressive JPEG with fewer scans than usual is still keyed.
void TestCli::damagedDataIsNeverKeyed_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QByteArray>("backdrop"); // empty: a background of the photo's size
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("damaged"); // "photo", "background", or "" when it is keyed

    const Damaged &d = damagedFixtures();
    const QByteArray none;
    // Damage early, in the middle and near the end of the coded data. The last is the hardest to
    // report properly, as nearly all of the picture has been decoded by then.
    for (const double at : { 0.1, 0.55, 0.95 }) {
        const QString where = QStringLiteral("%1 %").arg(int(at * 100));
        // The output decides how the photo is read: in these rows .jpg goes with the streamed way
        // and .png with reading it whole, so each kind of damage is tried against both.
        QTest::addRow("JPEG, a bad code at %s, streamed", qPrintable(where))
            << TestUtils::damagedScan(d.jpeg, at) << none << "out.jpg"
            << "photo";
        QTest::addRow("JPEG, a bad code at %s, whole", qPrintable(where))
            << TestUtils::damagedScan(d.jpeg, at) << none << "out.png"
            << "photo";
        QTest::addRow("JPEG, a stray marker at %s, streamed", qPrintable(where))
            << TestUtils::damagedScan(d.jpeg, at, "marker") << none << "out.jpg"
            << "photo";
        QTest::addRow("JPEG, a stray marker at %s, whole", qPrintable(where))
            << TestUtils::damagedScan(d.jpeg, at, "marker") << none << "out.png"
            << "photo";
    }
    QTest::newRow("progressive JPEG, a bad code in its last scan, streamed")
        << TestUtils::damagedScan(d.progressive, 0.55) << none << "out.jpg"
        << "photo";
    QTest::newRow("progressive JPEG, a bad code in its last scan, whole")
        << TestUtils::damagedScan(d.progressive, 0.55) << none << "out.png"
        << "photo";
    QTest::newRow("background, a bad code, decoded in bands beside the photo")
        << d.jpeg << TestUtils::damagedScan(d.jpeg, 0.55) << "out.jpg"
        << "background";
    QTest::newRow("background, a bad code, read whole")
        << d.jpeg << TestUtils::damagedScan(d.otherSize, 0.55) << "out.png"
        << "background";
    if (!d.heic.isEmpty()) {
        // Four bytes past the start of "mdat" is where that box's contents begin. Flipping from
        // there on damages coded picture data and leaves the boxes that describe the picture
        // intact, so the file still opens as a HEIC.
        const qsizetype coded = d.heic.indexOf("mdat") + 4;
        const qsizetype tiles = d.heicGrid.indexOf("mdat") + 4;
        for (const double at : { 0.1, 0.55, 0.95 }) {
            QTest::addRow("HEIC, 40 bytes flipped at %d %%", int(at * 100))
                << TestUtils::flippedFrom(d.heic, coded, at) << none << "out.png"
                << "photo";
            QTest::addRow("HEIC grid, 40 bytes flipped at %d %%", int(at * 100))
                << TestUtils::flippedFrom(d.heicGrid, tiles, at) << none << "out.png"
                << "photo";
        }
        QTest::newRow("HEIC background, 40 bytes flipped")
            << d.jpeg << TestUtils::flippedFrom(d.heic, coded, 0.55) << "out.png"
            << "background";
    }
    // A DC scan alone: the coarsest picture a progressive JPEG can be, and a whole one.
    const QByteArray dcOnly = JpegFixtures::manyScans(QSize(600, 1100), 1);
    // The empty last column means that the photo must be keyed. It guards against the opposite
    // mistake, a damage check so strict that it refuses a valid file with few scans.
    QTest::newRow("progressive JPEG of one scan, streamed") << dcOnly << none << "out.jpg"
                                                            << "";
    QTest::newRow("progressive JPEG of one scan, whole") << dcOnly << none << "out.png"
                                                         << "";
    QTest::newRow("progressive JPEG of one scan as the background") << d.jpeg << dcOnly << "out.jpg"
                                                                    << "";
}

// Writes the row's bytes under endings that fit their content, runs the program once, and expects
// either one written photo or a line that names the damaged file.
void TestCli::damagedDataIsNeverKeyed()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, backdrop);
    QFETCH(QString, output);
    QFETCH(QString, damaged);
    QVERIFY(!photo.isEmpty());
    Sandbox box;
    // FF D8 opens every JPEG, so the bytes themselves tell which ending the file gets. The photo
    // has to be written before the background, whose size is read from it below.
    const QString fg
        = box.writeBytes(QStringLiteral("photo.") + (photo.startsWith("\xFF\xD8") ? "jpg" : "heic"), photo);
    // An empty column stands for a sound JPEG background made here in the photo's upright size,
    // which lets it be decoded in bands beside the photo. The damage lies in the coded data, so
    // the size can still be read even from a damaged photo.
    const QString bg = box.writeBytes(QStringLiteral("backdrop.")
            + (backdrop.isEmpty() || backdrop.startsWith("\xFF\xD8") ? "jpg" : "heic"),
        backdrop.isEmpty() ? TestUtils::fileBytes(
            box.write(QStringLiteral("b.jpg"), TestUtils::quarters(Photo::uprightSize(fg)), "JPEG"))
                           : backdrop);
    const QString out = box.path(output);
    const Run r = vellumoKey({ "--background", bg, "--key", "28b43c", "--jobs", "16", "-o", out, fg });
    if (damaged.isEmpty()) {
        QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n"));
        QCOMPARE(r.code, 0);
        return;
    }
    const QString line = damaged == QLatin1String("photo")
        ? QStringLiteral("cannot read %1: the image data is damaged").arg(fg)
        : QStringLiteral("cannot read the background %1: the image data is damaged").arg(bg);
    // Damaged, not cut short: a watch would wait for the rest of a file cut short.
    const QString said = r.err.section(QLatin1Char('\n'), 0, 0);
    // Looks at the first line only, since the summary may follow. Checking the start leaves room
    // for further detail after "damaged", and the second condition rules out the wording used for
    // a file cut short.
    QVERIFY2(said.startsWith(line) && !said.contains(QLatin1String("truncated")), qPrintable(r.err));
    QCOMPARE(r.code, 1);
    QVERIFY(!QFileInfo::exists(out));
}

namespace {
// A 16-bit CMYK TIFF with alpha, as prepress tools write overlays: uncompressed, 8 × 6.
QByteArray cmykTiff16()
{
    // Comes to 8 × 6 pixels of five 16-bit samples each, 480 bytes, laid out behind a single
    // directory.
    const int w = 8, h = 6;
    QByteArray data;
    for (int i = 0; i < w * h; ++i)
        for (const int v : { 0, 65535, 65535, 0, 32768 }) // red, half covering
            CameraFixtures::TiffDirectory::put16(data, v);
    // A little-endian TIFF header whose last four bytes say that the directory starts at byte 8.
    // The length is given because the text contains NUL bytes, at the first of which a plain
    // string would end.
    QByteArray out("II*\0\x08\0\0\0", 8);
    // The tags stand in rising order, as TIFF requires. Five samples of 16 bits (258, 277) in the
    // separated colour model (262) with CMYK inks (332) make four inks and one extra sample,
    // marked as alpha that is not multiplied into the colours (338). One strip holds all rows; 273
    // and 279 give its place and length.
    const auto directory = [&](qint64 dataAt) {
        CameraFixtures::TiffDirectory d;
        d.add(256, CameraFixtures::TiffDirectory::Short, { w });
        d.add(257, CameraFixtures::TiffDirectory::Short, { h });
        d.add(258, CameraFixtures::TiffDirectory::Short, { 16, 16, 16, 16, 16 });
        d.add(259, CameraFixtures::TiffDirectory::Short, { 1 });
        d.add(262, CameraFixtures::TiffDirectory::Short, { 5 });
        d.add(273, CameraFixtures::TiffDirectory::Long, { dataAt });
        d.add(277, CameraFixtures::TiffDirectory::Short, { 5 });
        d.add(278, CameraFixtures::TiffDirectory::Short, { h });
        d.add(279, CameraFixtures::TiffDirectory::Long, { data.size() });
        d.add(284, CameraFixtures::TiffDirectory::Short, { 1 });
        d.add(332, CameraFixtures::TiffDirectory::Short, { 1 });
        d.add(338, CameraFixtures::TiffDirectory::Short, { 2 });
        return d;
    };
    // The directory must state where the pixels start, which depends on its own length. It is
    // written once with 0 to measure it, then again with the real offset; the number takes the
    // same room either way. If the probe ends at 171, the pixels go to 172 and one zero byte fills
    // the gap.
    QByteArray probe = out;
    directory(0).writeTo(probe);
    directory(probe.size() + probe.size() % 2).writeTo(out);
    if (out.size() % 2)
        out += '\0';
    return out + data;
}
} // namespace

// Each a wrong word or a false success before: a photo placed wholly beside its canvas, a canvas
// its format cannot hold (refused before any keying), a WebP cut short, a 16-bit CMYK overlay,
// and --at auto on a frame of backdrop alone. One line each, and nothing written.
void TestCli::smallFaultsAreNamed_data()
{
    // Names in braces stand for files that the test makes; the same names in the expected line are
    // replaced by the same paths. The lines are compared in full, so a change of wording in the
    // program has to be followed here.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    const QStringList bg { "--background", "{bg}", "--key", "28b43c" };
    QTest::newRow("placed wholly beside the canvas")
        << bg + QStringList { "--canvas", "1000x1000", "--place", "0.1,2,0.5", "-o", "{out}/o.jpg", "{fg}" }
        << "cannot key {fg}: the placement puts all of it beside the canvas, which would show the background "
           "alone";
    QTest::newRow("a canvas too tall for JPEG")
        << bg + QStringList { "--canvas", "1x999999", "-o", "{out}/o.jpg", "{fg}" }
        << "cannot write {out}/o.jpg: JPEG pictures are at most 65500 pixels a side, and this one would be "
           "1 × 999999";
    QTest::newRow("a canvas too wide for JPEG")
        << bg + QStringList { "--canvas", "100000x1200", "-o", "{out}/o.jpg", "{fg}" }
        << "cannot write {out}/o.jpg: JPEG pictures are at most 65500 pixels a side, and this one would be "
           "100000 × 1200";
    QTest::newRow("a canvas too large for WebP")
        << bg + QStringList { "--canvas", "20000x1000", "-o", "{out}/o.webp", "{fg}" }
        << "cannot write {out}/o.webp: WebP pictures are at most 16383 pixels a side, and this one would be "
           "20000 × 1000";
    // Unlike damaged data in the middle of a file, a file cut short must be reported with the
    // words "the file is truncated".
    QTest::newRow("a WebP cut short")
        << bg + QStringList { "-o", "{out}/o.png", "{cut.webp}" }
        << "cannot read {cut.webp}: the image data is damaged (the file is truncated)";
    QTest::newRow("a 16-bit CMYK overlay")
        << bg + QStringList { "--overlay", "{cmyk.tif}", "-o", "{out}/o.png", "{fg}" }
        << "cannot read the overlay {cmyk.tif}: it is a TIFF of 16-bit CMYK, which the program cannot read "
           "(8-bit CMYK and RGB TIFFs it can)";
    QTest::newRow("--at auto on backdrop alone")
        << QStringList { "--background", "{bg}", "--at", "auto", "-o", "{out}/o.png", "{backdrop}" }
        << "cannot key {backdrop}: it has no subject: all of it is backdrop";
}

// Makes every file that the rows can name, puts their paths into the arguments and the expected
// line, and runs the program once for the row.
void TestCli::smallFaultsAreNamed()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    Sandbox box;
    QByteArray webp;
    QBuffer buffer(&webp);
    buffer.open(QIODevice::WriteOnly);
    greenScreen(QSize(200, 150), 61).save(&buffer, "WEBP", 90);
    QImage backdrop(200, 150, QImage::Format_RGB32);
    // One flat colour, the same 28b43c green that other rows give as --key. Every pixel is
    // backdrop, so --at auto does find a colour but no subject in front of it.
    backdrop.fill(qRgb(40, 180, 60));
    const QMap<QString, QString> names { { "{bg}", box.write(QStringLiteral("bg.png"), background()) },
        { "{fg}", box.write(QStringLiteral("fg.jpg"), greenScreen(QSize(200, 150), 62), "JPEG") },
        { "{out}", box.mkdir("out") },
        { "{cut.webp}", box.writeBytes("cut.webp", webp.left(webp.size() / 2)) },
        { "{cmyk.tif}", box.writeBytes("cmyk.tif", cmykTiff16()) },
        { "{backdrop}", box.write(QStringLiteral("backdrop.jpg"), backdrop, "JPEG") } };
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        line.replace(it.key(), it.value());
    const Run r = vellumoKey(filled(args, names));
    // The line alone, and the summary where a photo was tried (an overlay that cannot be read
    // stops the run before).
    QVERIFY2(r.err == line + QStringLiteral("\n0 written, 1 failed\n") || r.err == line + QLatin1Char('\n'),
        qPrintable(r.err));
    QCOMPARE(r.code, 1);
    // `box.mkdir` made the folder beforehand, so the empty list means that nothing was written to
    // it, not even a hidden temporary file.
    QCOMPARE(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The output folder moved away and made again in the middle of a run: the photos after go into the
// new one, and the run says so, as the watch does.
void TestCli::outputFolderMadeAgainIsNamed()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    QStringList photos;
    // Twelve large photos and a single job make the run last long enough for the folder to be
    // changed while it is under way. The number is padded to two digits, giving p00.png to
    // p11.png.
    for (int i = 0; i < 12; ++i)
        photos << box.write(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0')),
            greenScreen(QSize(1200, 900), quint32(70 + i)));
    const QString out = box.mkdir(QStringLiteral("out"));
    // Started directly and not through `vellumoKey`, because the test has to act while the program
    // is still running.
    QProcess run;
    run.start(QStringLiteral(VELLUMO_KEY_BINARY),
        QStringList { "--jobs", "1", "--background", bg, "--key", "28b43c", "--output-dir", out } + photos);
    QVERIFY(run.waitForStarted());
    // The first file in the folder shows that the run has begun to publish. Moving the folder any
    // earlier could come before the program had used it at all.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(out).entryList(QDir::Files).isEmpty(), 20000);
    QVERIFY(QDir().rename(out, box.path(QStringLiteral("moved"))));
    QVERIFY(QDir().mkdir(out));
    QVERIFY(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    const int before = int(QDir(box.path(QStringLiteral("moved"))).entryList(QDir::Files).size());
    const int after = int(QDir(out).entryList(QDir::Files).size());
    // Whether the move falls within the run is a matter of timing. With nothing in the new folder,
    // the case has not arisen, so the test is skipped instead of failed.
    if (after == 0)
        QSKIP("the run ended before the folder could be moved");
    // The two folders together must hold all twelve photos, so none was lost while the folder was
    // being swapped.
    QCOMPARE(before + after, 12);
    // The notice must come once, however many photos follow into the new folder, and the run still
    // counts as a full success with exit code 0.
    QCOMPARE(err,
        QStringLiteral(
            "the output folder %1 was replaced by a new folder of that name; photos go into the new "
            "one\n12 written, 0 failed\n")
            .arg(out));
    QCOMPARE(run.exitCode(), 0);
}

void TestCli::unreadableBackgroundStopsTheRun()
{
    Sandbox box;
    const QString fg = box.write(QStringLiteral("photo.png"), greenScreen(QSize(200, 150), 11));
    // Photos are decoded while the background is, but a bad one is not reported for a run that
    // never starts.
    const QString broken = box.writeBytes(QStringLiteral("broken.jpg"), "not a photo either");
    const QString bg = box.writeBytes(QStringLiteral("bg.jpg"), "not really a photo");
    // Both the background and one of the photos are unreadable. The comparison below is exact, so
    // neither the photo's fault nor a summary may appear beside the background's line.
    const Run r
        = vellumoKey({ "--background", bg, "--at", "5,5", "--output-dir", box.path("out"), fg, broken });
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("cannot read the background %1: %2\n").arg(bg, Photo::load(bg).reason));
    // The run ends before the output folder is made, so a failed start leaves no empty folder
    // behind.
    QVERIFY(!QFileInfo::exists(box.path("out")));

    // Nor when the output folder cannot be made.
    const QString goodBg = box.write(QStringLiteral("good-bg.png"), background());
    const QString notFolder = box.writeBytes(QStringLiteral("out-file"), "a file");
    // Here the background is sound and an ordinary file stands where the folder should be. It must
    // be reported as such, in one line, and keep its content.
    const Run blocked
        = vellumoKey({ "--background", goodBg, "--at", "5,5", "--output-dir", notFolder, fg, broken });
    QCOMPARE(blocked.code, 1);
    QCOMPARE(blocked.err,
        QStringLiteral("cannot use the output folder %1: it is a file, not a folder\n").arg(notFolder));
    QCOMPARE(TestUtils::fileBytes(notFolder), QByteArray("a file"));
}

// Each photo keyed on the colour found in it, the window's way; one without a backdrop fails
// alone with the reason, and the others are written.
void TestCli::atAutoFindsEachPhotosBackdrop()
{
    // Keys a green, a grey and a blue photo in one run, so the colour found in one photo must not
    // be carried over to the next. The grey one stands between the two that succeed.
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString green = box.write(QStringLiteral("fg/green.png"), greenScreen(QSize(200, 150), 3));
    QImage blueShot = greenScreen(QSize(150, 200), 4);
    for (int y = 0; y < blueShot.height(); ++y)
        for (int x = 0; x < blueShot.width(); ++x) {
            const QRgb p = blueShot.pixel(x, y);
            // Swapping the green and blue channels turns the green backdrop into a blue one: (40,
            // 180, 60) becomes (40, 60, 180). The pixel was read as a whole beforehand, so the
            // swap does not mix old and new values.
            blueShot.setPixel(x, y, qRgb(qRed(p), qBlue(p), qGreen(p)));
        }
    const QString blue = box.write(QStringLiteral("fg/blue.png"), blueShot);
    QImage greyShot(120, 90, QImage::Format_RGB32);
    // The three channels lie within three levels of each other, so neither green nor blue stands
    // out as a backdrop.
    greyShot.fill(qRgb(120, 118, 121));
    const QString grey = box.write(QStringLiteral("fg/grey.png"), greyShot);

    const Run r = vellumoKey(QStringList {
        "--background", bg, "--at", "auto", "--output-dir", box.path("out"), green, grey, blue });
    QCOMPARE(r.code, 1);
    // Two newlines mean two lines: the grey photo's reason and the summary.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("cannot key %1: it has no green or blue backdrop\n").arg(grey)),
        qPrintable(r.err));
    QVERIFY(r.err.endsWith(QStringLiteral("2 written, 1 failed\n")));
    QVERIFY(!QFileInfo::exists(box.path("out/grey.png")));
    for (const QString &fg : { green, blue }) {
        const QImage photo = Photo::load(fg).image;
        // `AutoKey::find` runs on the photo as decoded and supplies the key for the expected
        // picture, so this compares the program with the core and does not fix which colour must
        // be found.
        const AutoKey::Found found = AutoKey::find(photo);
        QVERIFY(found.ok());
        QImage expected;
        QVERIFY(Keying::keyImage(photo,
            Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()), found.key,
            expected));
        const QString name = QFileInfo(fg).fileName();
        QVERIFY2(MetadataFixtures::picture(TestUtils::fileBytes(box.path("out/" + name)))
                == MetadataFixtures::picture(published(expected, box, name)),
            qPrintable(name));
    }
}

void TestCli::keyPointsAddUp_data()
{
    QTest::addColumn<QStringList>("keyer");
    QTest::newRow("rule") << QStringList();
    QTest::newRow("soft") << QStringList { "--keyer", "soft" };
}

// A second --at keys the part of the backdrop the first point's colour leaves (the rule) or
// does not reach (the soft keyer's plate), and takes nothing of the subject; --at auto counts as
// one more point. Each output is what the core makes of all the points.
void TestCli::keyPointsAddUp()
{
    // Builds a photo with a bright and a dark stretch of backdrop and keys it with one point, with
    // two, and with auto and one. The two-point picture is compared exactly with the core's; all
    // three are then judged by how many pixels changed in the strip and in the subjects.
    QFETCH(QStringList, keyer);
    const bool soft = !keyer.isEmpty();
    // A bright backdrop, a dark strip of it to the right no bright key reaches, a skin-toned
    // subject on the bright part and a dark one on the strip.
    QImage photo(240, 160, QImage::Format_RGB32);
    // The fixed seed gives the same noise in each run, so the counts checked below do not vary.
    QRandomGenerator rng(11);
    const QRect subject(60, 40, 60, 80), onStrip(196, 60, 20, 40);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            // The subjects are tested first and so lie over the backdrop. What remains is split at
            // x = 180 into the bright green and the dark green strip.
            const QRgb base = subject.contains(x, y) ? qRgb(205, 150, 120)
                : onStrip.contains(x, y)             ? qRgb(90, 60, 70)
                : x < 180                            ? qRgb(60, 200, 70)
                                                     : qRgb(20, 74, 30);
            // `bounded(9)` gives 0 to 8, so each channel moves by -4 to 4 and is held within 0 to
            // 255. The noise keeps the backdrop from being one exact colour.
            auto jitter = [&](int v) { return qBound(0, v + int(rng.bounded(9)) - 4, 255); };
            photo.setPixel(x, y, qRgb(jitter(qRed(base)), jitter(qGreen(base)), jitter(qBlue(base))));
        }
    // The strip's subject reaches the strip's edge, so the soft keyer needs the second point to
    // take the strip for backdrop at all.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 180; x < 184; ++x)
            photo.setPixel(x, y, qRgb(90, 60, 70));

    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("photo.png"), photo);
    const QImage fitted = Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace());
    auto keyed = [&](const QStringList &points, const QString &name) {
        const Run r = vellumoKey(QStringList { "--background", bg, "-o", box.path(name), "--quiet" } + points
            + keyer + QStringList { fg });
        // Warns and goes on because `QVERIFY` contains a plain `return`, which does not compile in
        // a lambda that returns an image. A run that wrote nothing gives a null image and fails
        // the check after the three calls.
        if (r.code != 0 || !r.err.isEmpty())
            qWarning("%s", qPrintable(r.err));
        return Photo::load(box.path(name)).image;
    };
    const QImage one = keyed({ "--at", "5,5" }, "one.png");
    const QImage two = keyed({ "--at", "5,5", "--at", "230,150" }, "two.png");
    const QImage autoAndOne = keyed({ "--at", "auto", "--at", "230,150" }, "auto.png");
    QVERIFY(!one.isNull() && !two.isNull() && !autoAndOne.isNull());

    Keying::Backdrop points;
    // Keys and seeds are listed in the order of the --at options, and each key is the colour under
    // the seed at the same place. The photo in memory can supply them because the PNG the program
    // reads is lossless.
    points.keys = { photo.pixel(5, 5), photo.pixel(230, 150) };
    points.seeds = { QPoint(5, 5), QPoint(230, 150) };
    QImage expected;
    if (soft) {
        QVERIFY(Soft::key(photo, fitted, points, expected, Soft::Settings()));
    } else {
        QVERIFY(Keying::keyImage(photo, fitted, points.keys, expected));
    }
    // Both are brought to one pixel format, so that only the colours are compared and not how a
    // loaded or a freshly keyed image stores them.
    QCOMPARE(two.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));

    // Covered: the pixels that show the background (changed by more than the despill's few
    // levels); on the strip the one point leaves most, the two take nearly all.
    auto changed = [&](const QImage &out, const QRect &area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb a = out.pixel(x, y), b = photo.pixel(x, y);
                // The sum over the three channels is compared with 60, and the result adds 1 or 0.
                // Going from (60, 200, 70) to (200, 30, 30) sums to 350 and counts; green lowered
                // by 10 alone sums to 10 and does not.
                n += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                        + std::abs(qBlue(a) - qBlue(b))
                    > 60;
            }
        return n;
    };
    // Starts at x = 186, two columns clear of the painted edge at 180 to 183. The strip covers 54
    // × 160 = 8640 pixels, less 800 for the subject on it, which leaves 7840: one point must
    // change fewer than 1960 of them and two points more than 7056.
    const QRect strip(186, 0, 54, 160);
    const int stripArea = strip.width() * strip.height() - onStrip.width() * onStrip.height();
    QVERIFY2(changed(one, strip) < stripArea / 4, qPrintable(QString::number(changed(one, strip))));
    QVERIFY2(changed(two, strip) > stripArea * 9 / 10, qPrintable(QString::number(changed(two, strip))));
    QVERIFY2(changed(autoAndOne, strip) > stripArea * 9 / 10,
        qPrintable(QString::number(changed(autoAndOne, strip))));
    // Nothing of either subject went, their outlines aside.
    for (const QRect &inside : { subject.adjusted(3, 3, -3, -3), onStrip.adjusted(3, 3, -3, -3) })
        for (const QImage &out : { one, two, autoAndOne })
            QCOMPARE(changed(out, inside), 0);
}

// --plate: the soft keyer keys every photo against the clean plate; a plate of another size than
// a photo refuses that photo with the reason and writes nothing of it; an unreadable plate stops
// the run before anything is keyed.
void TestCli::cleanPlate()
{
    // The first run covers a photo that fits the plate and one that does not; the second, after
    // the pixel checks, covers a plate that cannot be read.
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QImage photo = greenScreen(QSize(200, 150), 8);
    const QString fg = box.write(QStringLiteral("photo.png"), photo);
    const QString other = box.write(QStringLiteral("other.png"), greenScreen(QSize(150, 200), 9));
    // The backdrop as the photo has it, with no subject: TestUtils draws the subject over it.
    QImage plateImage = greenScreen(QSize(200, 150), 8);
    // `greenScreen` is called here for an image of the right size and format; `fill` then replaces
    // all of its content with the photo's backdrop colour.
    plateImage.fill(photo.pixel(3, 3));
    const QString plate = box.write(QStringLiteral("plate.png"), plateImage);

    const Run r = vellumoKey({ "--background", bg, "--at", "3,3", "--keyer", "soft", "--plate", plate,
        "--output-dir", box.path("out"), fg, other });
    QCOMPARE(r.code, 1);
    QVERIFY2(
        r.err.startsWith(
            QStringLiteral("cannot key %1: the clean plate is 200 × 150 and the photo 150 × 200").arg(other)),
        qPrintable(r.err));
    QVERIFY(r.err.endsWith(QStringLiteral("1 written, 1 failed\n")));
    QVERIFY(!QFileInfo::exists(box.path("out/other.png")));
    Keying::Backdrop backdrop(photo.pixel(3, 3));
    backdrop.seeds = { QPoint(3, 3) };
    // The expected picture is keyed with the same point, seed and plate as the program was given.
    // The plate is set as an RGB32 image.
    backdrop.cleanPlate = plateImage.convertToFormat(QImage::Format_RGB32);
    QImage expected;
    QVERIFY(Soft::key(photo, Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()),
        backdrop, expected, Soft::Settings()));
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path("out/photo.png")))
        == MetadataFixtures::picture(published(expected, box, QStringLiteral("photo.png"))));
    // Not the same as without the plate, or the plate was not used.
    QImage estimated;
    // Here the colour alone is passed, so the keyer gets neither plate nor seed and has to
    // estimate the backdrop.
    QVERIFY(Soft::key(photo, Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()),
        photo.pixel(3, 3), estimated, Soft::Settings()));
    QVERIFY(estimated != expected);

    const QString unreadable = box.writeBytes(QStringLiteral("plate.jpg"), "not a picture");
    // Another output folder than in the first run, so that a photo.png left over from there cannot
    // be mistaken for an output of this one.
    const Run bad = vellumoKey({ "--background", bg, "--at", "3,3", "--keyer", "soft", "--plate", unreadable,
        "--output-dir", box.path("out2"), fg });
    QCOMPARE(bad.code, 1);
    QVERIFY2(bad.err.startsWith(QStringLiteral("cannot read the clean plate %1: ").arg(unreadable)),
        qPrintable(bad.err));
    QVERIFY(!QFileInfo::exists(box.path("out2/photo.png")));
}

// The DNG would be published as IMG_0042.jpg and the JPEG as IMG_0042.JPG, names that differ only
// in letter case. Both photos are refused, unlike in sameNameTwiceKeepsTheFirst, where the first
// is written.
void TestCli::rawJpegPairRefusedByName()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    CameraFixtures::Dng raw;
    raw.scene = greenScreen(QSize(200, 150), 7);
    const QString cr2 = box.writeBytes(QStringLiteral("card/IMG_0042.DNG"), CameraFixtures::dng(raw));
    const QString jpg
        = box.write(QStringLiteral("card/IMG_0042.JPG"), greenScreen(QSize(200, 150), 7), "JPEG");
    // Letter case makes no other name on a camera's card either.
    const QString upper = box.write(QStringLiteral("a/shot.png"), greenScreen(QSize(200, 150), 8));
    const QString lower = box.write(QStringLiteral("b/SHOT.PNG"), greenScreen(QSize(200, 150), 9));
    CameraFixtures::Heif heic;
    heic.image = greenScreen(QSize(200, 150), 10);
    const QString phone = box.writeBytes(QStringLiteral("phone/IMG_0050.HEIC"), CameraFixtures::heif(heic));

    const Run r = vellumoKey({ "--background", bg, "--at", "5,5", "--output-dir", box.path("out"), cr2, jpg,
        upper, lower, phone });
    QCOMPARE(r.code, 1);
    // The first place takes the name the photo would have had, the second the photo itself and the
    // third its rival. Each pair is therefore expected twice, once from either side, and each line
    // keeps the letter case of its own output.
    const QString pair
        = QStringLiteral("will not write %1 for %2: %3 in this run is published under the same name");
    for (const QString &line :
        { pair.arg(box.path("out/IMG_0042.jpg"), cr2, jpg), pair.arg(box.path("out/IMG_0042.JPG"), jpg, cr2),
            pair.arg(box.path("out/shot.png"), upper, lower),
            pair.arg(box.path("out/SHOT.PNG"), lower, upper) })
        QVERIFY2(r.err.contains(line), qPrintable(r.err));
    // Five photos in two clashing pairs and one without a rival make four failures and one file.
    QVERIFY2(r.err.endsWith("1 written, 4 failed\n"), qPrintable(r.err));
    // The phone's photo is published as JPEG under its own stem; nothing else is written.
    QCOMPARE(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden), QStringList { "IMG_0050.jpg" });
    // Asks for the file's format and not only its name, so a HEIC copied under a .jpg name would
    // not pass.
    QCOMPARE(QImageReader(box.path("out/IMG_0050.jpg")).format(), QByteArray("jpeg"));
}

// Runs the tests under a `QCoreApplication`, which needs no display. The .moc file is included
// after it because the class with `Q_OBJECT` is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
