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
#include "metadatafixtures.h"
#include "testutils.h"

#include <QDirIterator>
#include <QImageReader>
#include <QImageWriter>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using TestUtils::Sandbox;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run vellumoKey(const QStringList &args, const QStringList &wrapper = {})
{
    QProcess p;
    if (wrapper.isEmpty())
        p.start(QStringLiteral(VELLUMO_KEY_BINARY), args);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList { QStringLiteral(VELLUMO_KEY_BINARY) } + args);
    Run r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// `program` run with the loader naming each library it starts: those libraries' file names, once
// each, in `started`.
Run runNamingLibraries(const QString &program, const QStringList &args, QStringList *started)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression loaderLine(QStringLiteral("^ *\\d+:\\t"));
    const QRegularExpression startedLine(QStringLiteral("^ *\\d+:\\tcalling init: (\\S+)"));
    QStringList programLines;
    for (const QString &line : QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = startedLine.match(line);
        if (match.hasMatch()) {
            const QString name = QFileInfo(match.captured(1)).fileName();
            if (!started->contains(name))
                *started << name;
        } else if (!loaderLine.match(line).hasMatch()) {
            programLines << line;
        }
    }
    r.err = programLines.join(QLatin1Char('\n'));
    return r;
}

// A green screen as a camera gives it: lit unevenly and noisy, so the key colour differs from
// photo to photo and point to point; the red disc in the middle is the subject.
QImage greenScreen(QSize size, quint32 seed)
{
    QImage image = TestUtils::backdropPhoto(size);
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            auto jitter = [&](int v) { return qBound(0, v + int(rng.bounded(41)) - 20, 255); };
            line[x] = qRgb(jitter(qRed(line[x])), jitter(qGreen(line[x])), jitter(qBlue(line[x])));
        }
    }
    return image;
}

QImage background()
{
    return TestUtils::quarters(QSize(90, 160));
}

// What the window publishes for a press whose key colour is the photo's pixel at `at`.
QImage windowResult(const QString &fgPath, const QString &bgPath, QPoint at)
{
    const QImage fg = Photo::load(fgPath).image;
    const QImage bg = Photo::load(bgPath).image;
    QImage out;
    if (!fg.rect().contains(at)
        || !Keying::keyImage(fg, Fit::backgroundFor(bg, fg.size(), fg.colorSpace()), fg.pixel(at), out))
        qWarning("no window result for %s", qPrintable(fgPath));
    return out;
}

QByteArray published(const QImage &image, const Sandbox &box, const QString &name)
{
    const QString path = box.path(QStringLiteral("expected-") + name);
    if (!Publish::save(image, path).isEmpty())
        return QByteArray();
    return TestUtils::fileBytes(path);
}

// Every file under `root` with its bytes, to show a failed run changed nothing.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(
        root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, it.fileInfo().isDir() ? QByteArray("<dir>") : TestUtils::fileBytes(path));
    }
    return files;
}

QStringList filled(QStringList args, const QMap<QString, QString> &names)
{
    for (QString &arg : args)
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            arg.replace(it.key(), it.value());
    return args;
}

QString hex(QRgb c)
{
    return QStringLiteral("%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0'));
}

} // namespace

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
    void fullDiskKeepsTheOlderFile_data();
    void fullDiskKeepsTheOlderFile();
    void fileSizeLimitFailsOnePhoto();
    void linksInTheOutputFolderLeadNowhere_data();
    void linksInTheOutputFolderLeadNowhere();
    void concurrentRunsNeverReplaceEachOther();
    void bigPhotosWaitForMemory();
    void tightAddressSpaceFailsWithAMessage();
    void unreadableBackgroundStopsTheRun();
    void atAutoFindsEachPhotosBackdrop();
    void canvasSizesAndResolution_data();
    void canvasSizesAndResolution();
    void placedSubjectLandsWhereTheNumbersSay();
    void canvasOfThePhotosSizeIsTheComposite_data();
    void canvasOfThePhotosSizeIsTheComposite();
    void overlayIsLaidOverEverything();
    void unreadableOverlayWritesNothing();
    void keyPointsAddUp_data();
    void keyPointsAddUp();
    void cleanPlate();
    void eachPhotoOnEachBackground();
    void rawJpegPairRefusedByName();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
};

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

    const QImage expected = windowResult(fg, bg, at);
    QVERIFY(!expected.isNull());
    QVERIFY2(expected != Photo::load(fg).image, "the fixture must have something to key");

    const Run r = vellumoKey({ "--background", bg, "--at", QStringLiteral("%1,%2").arg(at.x()).arg(at.y()),
        "--output-dir", box.path("out"), fg });
    QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n")); // no progress line off a terminal
    QCOMPARE(r.code, 0);

    const QString output = box.path("out/" + name);
    if (format == "png") {
        const QString diff = TestUtils::firstDifference(Photo::load(output).image, expected);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(output))
        == MetadataFixtures::picture(published(expected, box, name)));
}

// One JPEG photo streamed onto a JPEG background of its size, keyed band by band as the
// background decodes beside it: the bytes of the whole-picture way; a background cut short is
// named and nothing is written.
namespace {
enum class Damage { None, BackgroundCut, BackgroundMidway, PhotoMidway };
}
Q_DECLARE_METATYPE(Damage)

void TestCli::oneJpegOnAJpegBackgroundAsItDecodes_data()
{
    QTest::addColumn<QString>("edges");
    QTest::addColumn<Damage>("damage");
    QTest::newRow("hard") << "hard" << Damage::None;
    QTest::newRow("clean") << "clean" << Damage::None;
    QTest::newRow("background cut short") << "hard" << Damage::BackgroundCut;
    // Found only as the background's bands decode beside the photo.
    QTest::newRow("background damaged midway") << "hard" << Damage::BackgroundMidway;
    // The photo stops short: the background's bands are given up and it is read whole.
    QTest::newRow("photo damaged midway") << "clean" << Damage::PhotoMidway;
}

void TestCli::oneJpegOnAJpegBackgroundAsItDecodes()
{
    QFETCH(QString, edges);
    QFETCH(Damage, damage);
    Sandbox box;
    const QSize size(640, 1300); // more than eight bands: the decodes go in parts
    QByteArray background
        = TestUtils::fileBytes(box.write(QStringLiteral("full.jpg"), TestUtils::quarters(size), "JPEG"));
    QByteArray shot
        = TestUtils::fileBytes(box.write(QStringLiteral("whole.jpg"), greenScreen(size, 3), "JPEG"));
    // A marker where the entropy-coded data should go on: the structure is whole, the data is not.
    const auto markMidway = [](QByteArray &bytes) {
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
    const Run r = vellumoKey({ "--background", bg, "--key", "28b43c", "--edges", edges, "--quality", "90",
        "-o", box.path("out.jpg"), "--quiet", "--jobs", "16", fg });
    if (damage != Damage::None) {
        QCOMPARE(r.code, 1);
        const QString named = damage == Damage::PhotoMidway
            ? QStringLiteral("cannot read %1: ").arg(fg)
            : QStringLiteral("cannot read the background %1: ").arg(bg);
        QVERIFY2(r.err.startsWith(named), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(box.path("out.jpg")));
        return;
    }
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QImage photo = Photo::load(fg).image;
    Edges::Settings settings;
    settings.mode = edges == QLatin1String("clean") ? Edges::Mode::Clean : Edges::Mode::Hard;
    QImage expected;
    QVERIFY(Edges::key(photo, Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()),
        qRgb(0x28, 0xb4, 0x3c), expected, settings));
    Publish::SaveOptions atQuality;
    atQuality.quality = 90;
    QCOMPARE(Publish::save(expected, box.path("expected.jpg"), atQuality), QString());
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path("out.jpg")))
        == MetadataFixtures::picture(TestUtils::fileBytes(box.path("expected.jpg"))));
}

// Each image plugin Qt loads brings its libraries (WebP, TIFF, MNG...), and the HEIF and RAW
// decoders theirs (libheif with its HEVC and AV1 decoders, LibRaw): milliseconds at each start.
// A JPEG keyed onto a JPEG into a JPEG needs Qt's JPEG plugin alone.
void TestCli::jpegRunLoadsNoOtherDecoder()
{
    Sandbox box;
    const QSize size(320, 240);
    const QString bg = box.write(QStringLiteral("bg.jpg"), TestUtils::quarters(size), "JPEG");
    const QString fg = box.write(QStringLiteral("fg.jpg"), greenScreen(size, 5), "JPEG");
    QStringList started;
    const Run r = runNamingLibraries(QStringLiteral(VELLUMO_KEY_BINARY),
        { "--background", bg, "--key", "28b43c", "-o", box.path("out.jpg"), "--quiet", fg }, &started);
    QCOMPARE(r.code, 0);
    QVERIFY(QFileInfo::exists(box.path("out.jpg")));
    QVERIFY2(started.contains(QStringLiteral("libqjpeg.so")), qPrintable(started.join(' ')));
    const QRegularExpression decoder(QStringLiteral(
        "^(libq(?!jpeg\\.so$).*|vellumo-.*|libheif.*|libraw.*|libde265.*|libx265.*|libdav1d.*|libaom.*)$"));
    QCOMPARE(started.filter(decoder), QStringList());
}

// The decoder modules are found from where the program lies, once installed (lib/vellumo beside
// bin) and wherever the install was moved; each is loaded at the first photo that needs it, and
// one missing is named for the photos it would have read, which fail alone.
void TestCli::installedProgramLoadsEachDecoderWhenMet()
{
    Sandbox box;
    const QString program = box.path(QStringLiteral("usr/bin/vellumo-key"));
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
    if (r.code == -1 && started.isEmpty())
        QSKIP("programs do not run from the temporary folder (mounted noexec?)");
    QCOMPARE(r.err, QStringLiteral("2 written, 0 failed\n"));
    QVERIFY2(started.contains(QStringLiteral("vellumo-heif.so")), qPrintable(started.join(' ')));
    QVERIFY2(!started.contains(QStringLiteral("vellumo-raw.so")), qPrintable(started.join(' ')));
    started.clear();
    r = runNamingLibraries(program, keyed + QStringList { "--output-dir", box.path("b"), camera }, &started);
    QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n"));
    QVERIFY2(started.contains(QStringLiteral("vellumo-raw.so")), qPrintable(started.join(' ')));
    QVERIFY2(!started.contains(QStringLiteral("vellumo-heif.so")), qPrintable(started.join(' ')));
    QVERIFY(Photo::load(box.path("b/camera.jpg")).ok());

    // The RAW module without the program LibRaw runs in cannot read a RAW: it is named missing.
    QVERIFY(QFile::remove(modules + QStringLiteral("/vellumo-raw-helper")));
    r = runNamingLibraries(
        program, keyed + QStringList { "--output-dir", box.path("d"), camera, jpeg }, &started);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(
                 QStringLiteral("cannot read %1: it is a camera RAW photo, and the program's reader for "
                                "those could not be loaded (%2/vellumo-raw-helper: No such file")
                     .arg(camera, modules)),
        qPrintable(r.err));
    QCOMPARE(QDir(box.path("d")).entryList(QDir::Files), QStringList { "plain.jpg" });

    QVERIFY(QDir(modules).removeRecursively());
    started.clear();
    r = runNamingLibraries(
        program, keyed + QStringList { "--output-dir", box.path("c"), phone, camera, jpeg }, &started);
    QCOMPARE(r.code, 1);
    const QString missing = QStringLiteral(
        "cannot read %1: it is a %2 photo, and the program's reader for those could not be loaded (%3/%4: ");
    QVERIFY2(r.err.contains(missing.arg(phone, "HEIC/HEIF or AVIF", modules, "vellumo-heif.so")),
        qPrintable(r.err));
    QVERIFY2(r.err.contains(missing.arg(camera, "camera RAW", modules, "vellumo-raw.so")), qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("1 written, 2 failed\n")), qPrintable(r.err));
    QCOMPARE(QDir(box.path("c")).entryList(QDir::Files), QStringList { "plain.jpg" });
}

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
    QTest::newRow("clean, choked, narrow spill")
        << QStringList { "--edges=clean", "--choke", "2", "--spill-width=1" } << "a.png" << clean << 2 << 1
        << stretch << -1;
    QTest::newRow("fill") << QStringList { "--fit", "fill" } << "a.png" << hard << 0 << 5 << fill << -1;
    QTest::newRow("clean and fill, jpeg at 95")
        << QStringList { "--fit", "fill", "--edges", "clean", "--quality", "95" } << "a.jpg" << clean << 0
        << 5 << fill << 95;
    QTest::newRow("quality leaves png alone")
        << QStringList { "--quality", "10" } << "a.png" << hard << 0 << 5 << stretch << -1;
}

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
    const QString fg = box.write(QStringLiteral("fg/") + name.section(QLatin1Char('.'), 0, 0) + ".png",
        greenScreen(QSize(200, 150), 5));
    const QImage photo = Photo::load(fg).image;
    Edges::Settings settings;
    settings.mode = Edges::Mode(edges);
    settings.choke = choke;
    settings.spillWidth = spill;
    QImage expected;
    QVERIFY(Edges::key(photo, Fit::fitBackground(Photo::load(bg).image, photo.size(), Fit::Mode(fit)),
        photo.pixel(3, 3), expected, settings));
    const QString expectedPath = box.path(QStringLiteral("expected-") + name);
    Publish::SaveOptions atQuality;
    atQuality.quality = quality;
    QCOMPARE(Publish::save(expected, expectedPath, atQuality), QString());
    // Each choice shows in the picture, so the comparison below can tell them apart.
    const QImage plainResult = windowResult(fg, bg, QPoint(3, 3));
    QCOMPARE(expected == plainResult,
        Edges::Mode(edges) == Edges::Mode::Hard && Fit::Mode(fit) == Fit::Mode::Stretch);

    const Run r
        = vellumoKey(QStringList { "--background", bg, "--at", "3,3", "-o", box.path(name), "--quiet" }
            + options + QStringList { fg });
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(name)))
        == MetadataFixtures::picture(TestUtils::fileBytes(expectedPath)));
    if (Edges::Mode(edges) == Edges::Mode::Hard && Fit::Mode(fit) == Fit::Mode::Stretch)
        QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(name)))
            == MetadataFixtures::picture(published(plainResult, box, name)));
    if (quality > 0) {
        // Not the writer's default: a run without --quality writes other bytes.
        const Run plain = vellumoKey(QStringList { "--background", bg, "--at", "3,3", "-o",
            box.path("plain.jpg"), "--quiet", "--fit", "fill", "--edges", "clean", fg });
        QCOMPARE(plain.code, 0);
        QVERIFY(
            TestUtils::fileBytes(box.path("plain.jpg")).size() < TestUtils::fileBytes(box.path(name)).size());
    }
}

void TestCli::backgroundInAnotherColourSpace()
{
    Sandbox box;
    // A Display P3 red that is (218, 0, 6) in the foreground's sRGB.
    const QString bg
        = box.write(QStringLiteral("p3.png"), TestUtils::taggedFill(QSize(60, 40), qRgb(200, 30, 30)));
    QCOMPARE(Photo::load(bg).image.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    QImage photo = greenScreen(QSize(200, 150), 7);
    photo.setColorSpace(QColorSpace::SRgb);
    const QString fg = box.write(QStringLiteral("photo.png"), photo);

    const Run r = vellumoKey({ "--background", bg, "--at", "5,5", "--output-dir", box.path("out"), fg });
    QCOMPARE(r.code, 0);
    const QImage out = Photo::load(box.path("out/photo.png")).image;
    QVERIFY2(TestUtils::nearColour(out.pixel(5, 5), 218, 0, 6), qPrintable(hex(out.pixel(5, 5))));
    // The subject is the photo's own, and the key rule judged the photo's own values.
    QCOMPARE(out.pixel(100, 75), photo.pixel(100, 75));
    const QString diff = TestUtils::firstDifference(out, windowResult(fg, bg, QPoint(5, 5)));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestCli::sameFilesWhicheverWayAsked()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    QStringList fgs;
    for (int i = 0; i < 7; ++i) {
        const bool jpeg = i % 3 == 2;
        const QSize size = i % 2 ? QSize(200, 150) : QSize(160, 120);
        fgs << box.write(QStringLiteral("in/fg%1.%2").arg(i).arg(jpeg ? "jpg" : "png"),
            greenScreen(size, quint32(10 + i)), jpeg ? "JPEG" : "PNG");
    }
    const QStringList common { "--background", bg, "--at", "5,5" };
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
    for (const QString &spelling : { key, "#" + key.toUpper() }) {
        const QString out = box.path("fixed-" + QFileInfo(fgs[0]).fileName());
        QCOMPARE(vellumoKey({ "--background", bg, "--key", spelling, "-o", out, "--force", fgs[0] }).code, 0);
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
    QTest::newRow("-o is a hard link to the foreground")
        << QStringList { "-o", "{in}/hardlink.png", "--force", "{in}/photo.png" } << "{in}/hardlink.png";
    QTest::newRow("output would land on the background")
        << QStringList { "--output-dir", "{root}", "--force", "{in}/bg.png" } << "{root}/bg.png";
}

void TestCli::neverWritesOverAnInput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refused);

    Sandbox box;
    box.write(QStringLiteral("bg.png"), background());
    box.write(QStringLiteral("in/photo.png"), greenScreen(QSize(200, 150), 2));
    box.write(QStringLiteral("in/bg.png"), greenScreen(QSize(200, 150), 3));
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
    QVERIFY(snapshot(box.path()) == before);
}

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
    const QString diff = TestUtils::firstDifference(
        Photo::load(box.path("out/photo.png")).image, windowResult(first, bg, QPoint(5, 5)));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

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
    photo.setColorSpace(QColorSpace::DisplayP3);
    const QString fg = box.write(QStringLiteral("photo.png"), photo);
    const QImage loaded = Photo::load(fg).image;
    // The key point's colour, and for the soft keyer its pixel, known to be backdrop.
    Keying::Backdrop key(loaded.pixel(3, 3));
    key.seeds = { QPoint(3, 3) };

    const bool soft = options.contains("soft"), cutout = options.contains("--cutout");
    Soft::Settings settings;
    Edges::Settings edges;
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

    const QStringList where = cutout ? QStringList() : QStringList { "--background", bg };
    const Run r = vellumoKey(where + QStringList { "--at", "3,3", "-o", box.path(output), "--quiet" }
        + options + QStringList { fg });
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path(output)))
        == MetadataFixtures::picture(TestUtils::fileBytes(expectedPath)));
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
    QCOMPARE(out.entryList(QDir::Files, QDir::Name), QStringList({ "IMG_1.png", "other.png", "scan.tif" }));
    for (const QString &name : out.entryList(QDir::Files))
        QVERIFY2(Photo::load(out.filePath(name)).image.hasAlphaChannel(), qPrintable(name));
}

void TestCli::existingOutputNeedsForce()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("photo.png"), greenScreen(QSize(200, 150), 6));
    const QString out = box.writeBytes(QStringLiteral("out/result.png"), "an earlier result");
    const QStringList args { "--background", bg, "--key", "28b43c", "-o", out, fg };

    const Run kept = vellumoKey(args);
    QCOMPARE(kept.code, 1);
    QVERIFY2(kept.err.contains(out + ": it already exists (--force replaces it)"), qPrintable(kept.err));
    QCOMPARE(TestUtils::fileBytes(out), QByteArray("an earlier result"));

    QCOMPARE(vellumoKey(args + QStringList { "--force" }).code, 0);
    QImage expected;
    const QImage photo = Photo::load(fg).image;
    QVERIFY(Keying::keyImage(photo, Fit::stretchBackground(Photo::load(bg).image, photo.size()),
        qRgb(0x28, 0xb4, 0x3c), expected));
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(out))
        == MetadataFixtures::picture(published(expected, box, "result.png")));
}

void TestCli::badPhotosFailAlone()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString good = box.write(QStringLiteral("in/good.png"), greenScreen(QSize(200, 150), 7));
    const QString goodJpeg
        = box.write(QStringLiteral("in/good.jpg"), greenScreen(QSize(200, 150), 8), "JPEG");
    const QByteArray png = TestUtils::fileBytes(good);
    const QString truncated = box.writeBytes(QStringLiteral("in/truncated.png"), png.left(png.size() / 2));
    const QString garbage = box.writeBytes(QStringLiteral("in/garbage.png"), QByteArray(3000, '\x5a'));
    const QString missing = box.path(QStringLiteral("in/missing.png"));
    const QString folder = box.mkdir(QStringLiteral("in/folder.png"));
    const QString small = box.write(QStringLiteral("in/small.png"), greenScreen(QSize(100, 80), 9));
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
    const Run r
        = vellumoKey(QStringList { "--background", bg, "--at", "150,120", "--output-dir", out } + inputs);
    QCOMPARE(r.code, 1);

    // The reasons are the ones the window gives; the line must name the photo as it was given.
    auto cannotRead = [](const QString &path) {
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

void TestCli::fullDiskKeepsTheOlderFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("png") << "png";
    QTest::newRow("jpeg") << "jpg";
}

// From no room at all to just more than the picture needs: each save is whole and says so, or
// fails naming the photo and the true reason while the older picture stays as it was.
void TestCli::fullDiskKeepsTheOlderFile()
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
void TestCli::fileSizeLimitFailsOnePhoto()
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

void TestCli::linksInTheOutputFolderLeadNowhere_data()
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

void TestCli::linksInTheOutputFolderLeadNowhere()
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
void TestCli::concurrentRunsNeverReplaceEachOther()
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
void TestCli::tightAddressSpaceFailsWithAMessage()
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

// Under an address-space limit: photos that fit one at a time but not four at once are all
// written on four jobs, and one that cannot fit at all is said to need more memory.
void TestCli::bigPhotosWaitForMemory()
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

void TestCli::unreadableBackgroundStopsTheRun()
{
    Sandbox box;
    const QString fg = box.write(QStringLiteral("photo.png"), greenScreen(QSize(200, 150), 11));
    // Photos are decoded while the background is, but a bad one is not reported for a run that
    // never starts.
    const QString broken = box.writeBytes(QStringLiteral("broken.jpg"), "not a photo either");
    const QString bg = box.writeBytes(QStringLiteral("bg.jpg"), "not really a photo");
    const Run r
        = vellumoKey({ "--background", bg, "--at", "5,5", "--output-dir", box.path("out"), fg, broken });
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("cannot read the background %1: %2\n").arg(bg, Photo::load(bg).reason));
    QVERIFY(!QFileInfo::exists(box.path("out")));

    // Nor when the output folder cannot be made.
    const QString goodBg = box.write(QStringLiteral("good-bg.png"), background());
    const QString notFolder = box.writeBytes(QStringLiteral("out-file"), "a file");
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
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString green = box.write(QStringLiteral("fg/green.png"), greenScreen(QSize(200, 150), 3));
    QImage blueShot = greenScreen(QSize(150, 200), 4);
    for (int y = 0; y < blueShot.height(); ++y)
        for (int x = 0; x < blueShot.width(); ++x) {
            const QRgb p = blueShot.pixel(x, y);
            blueShot.setPixel(x, y, qRgb(qRed(p), qBlue(p), qGreen(p)));
        }
    const QString blue = box.write(QStringLiteral("fg/blue.png"), blueShot);
    QImage greyShot(120, 90, QImage::Format_RGB32);
    greyShot.fill(qRgb(120, 118, 121));
    const QString grey = box.write(QStringLiteral("fg/grey.png"), greyShot);

    const Run r = vellumoKey(QStringList {
        "--background", bg, "--at", "auto", "--output-dir", box.path("out"), green, grey, blue });
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err.count(QLatin1Char('\n')), 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("cannot key %1: it has no green or blue backdrop\n").arg(grey)),
        qPrintable(r.err));
    QVERIFY(r.err.endsWith(QStringLiteral("2 written, 1 failed\n")));
    QVERIFY(!QFileInfo::exists(box.path("out/grey.png")));
    for (const QString &fg : { green, blue }) {
        const QImage photo = Photo::load(fg).image;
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

// The canvas's size in pixels, and a print size's resolution in the file, as viewers and print
// services read it back.
void TestCli::canvasSizesAndResolution_data()
{
    QTest::addColumn<QString>("canvas");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("dpi");
    QTest::newRow("pixels, png") << "320x180"
                                 << "a.png" << QSize(320, 180) << 0;
    QTest::newRow("print, jpeg") << "2x1in@150"
                                 << "a.jpg" << QSize(300, 150) << 150;
    QTest::newRow("print upright, png") << "1x2in@100"
                                        << "a.png" << QSize(100, 200) << 100;
    QTest::newRow("centimetres, tiff") << "5x5cm@254"
                                       << "a.tif" << QSize(500, 500) << 254;
}

void TestCli::canvasSizesAndResolution()
{
    QFETCH(QString, canvas);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, dpi);
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    const Run r
        = vellumoKey({ "--background", bg, "--key", "28b43c", "--canvas", canvas, "-o", box.path(name), fg });
    QCOMPARE(r.err, QStringLiteral("1 written, 0 failed\n"));
    QCOMPARE(r.code, 0);
    const QImage out(box.path(name));
    QCOMPARE(out.size(), size);
    if (dpi > 0) {
        QVERIFY2(std::abs(out.dotsPerMeterX() * 0.0254 - dpi) < 0.5,
            qPrintable(QString::number(out.dotsPerMeterX())));
        QVERIFY(std::abs(out.dotsPerMeterY() * 0.0254 - dpi) < 0.5);
    }
}

// The keyed photo scaled and moved on the canvas: its subject lands where --place says, the
// backdrop shows the canvas's background, and so does the canvas beyond the photo.
void TestCli::placedSubjectLandsWhereTheNumbersSay()
{
    Sandbox box;
    QImage plain(400, 200, QImage::Format_RGB32);
    plain.fill(qRgb(250, 250, 20));
    const QString bg = box.write(QStringLiteral("bg.png"), plain);
    // A green backdrop of 200 x 150 with a red disc of radius 37 in its middle.
    const QString fg = box.write(QStringLiteral("fg.png"), TestUtils::backdropPhoto(QSize(200, 150)));
    // Half the canvas's height (100 px, so 133 px wide), centred at (100, 100).
    const Run r = vellumoKey({ "--background", bg, "--key", "28b43c", "--canvas", "400x200", "--place",
        "0.5,0.25,0.5", "-o", box.path("out.png"), "--quiet", fg });
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QImage out(box.path("out.png"));
    QCOMPARE(out.size(), QSize(400, 200));
    const QRgb red = qRgb(200, 60, 50), yellow = qRgb(250, 250, 20);
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
            && std::abs(qBlue(a) - qBlue(b)) <= 2;
    };
    QVERIFY(near(out.pixel(100, 100), red)); // the disc's middle
    QVERIFY(near(out.pixel(100 + 20, 100), red)); // within its radius of 37 * 100 / 150 = 24.7
    QVERIFY(near(out.pixel(100 + 30, 100), yellow)); // beyond it: the keyed backdrop
    QVERIFY(near(out.pixel(40, 60), yellow)); // the photo's corner area, keyed
    for (const QPoint p : { QPoint(300, 100), QPoint(399, 0), QPoint(180, 199) })
        QCOMPARE(out.pixel(p), yellow); // beyond the photo
    // Centred on the left edge: half of the disc is cut off.
    const Run cut = vellumoKey({ "--background", bg, "--key", "28b43c", "--canvas", "400x200", "--place",
        "0.5,0,0.5", "-o", box.path("cut.png"), "--quiet", fg });
    QCOMPARE(cut.code, 0);
    const QImage edge(box.path("cut.png"));
    QVERIFY(near(edge.pixel(0, 100), red));
    QVERIFY(near(edge.pixel(20, 100), red));
    QVERIFY(near(edge.pixel(30, 100), yellow));
}

// The subject drawn with its alpha on a canvas of the photo's own size is the composite keyed
// against the background directly, to a level of rounding, with either edge.
void TestCli::canvasOfThePhotosSizeIsTheComposite_data()
{
    QTest::addColumn<QString>("edges");
    QTest::newRow("hard") << "hard";
    QTest::newRow("clean") << "clean";
}

void TestCli::canvasOfThePhotosSizeIsTheComposite()
{
    QFETCH(QString, edges);
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    const QStringList common { "--background", bg, "--key", "28b43c", "--edges", edges, "--quiet", fg };
    QCOMPARE(vellumoKey(common + QStringList { "-o", box.path("plain.png") }).code, 0);
    QCOMPARE(
        vellumoKey(common + QStringList { "--canvas", "200x150", "-o", box.path("canvas.png") }).code, 0);
    const QImage plain(box.path("plain.png")), canvas(box.path("canvas.png"));
    QCOMPARE(canvas.size(), plain.size());
    int worst = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb a = plain.pixel(x, y), b = canvas.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                std::abs(qBlue(a) - qBlue(b)) });
        }
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// A clear overlay changes no byte of the picture, an opaque one covers it, and one of another
// size is stretched over the whole output.
void TestCli::overlayIsLaidOverEverything()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    QImage clearOverlay(40, 30, QImage::Format_ARGB32);
    clearOverlay.fill(Qt::transparent);
    QImage frame(40, 30, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    for (int x = 0; x < 40; ++x)
        frame.setPixel(x, 0, qRgba(255, 255, 255, 255)); // a white top band, 5 px once stretched
    const QString clear = box.write(QStringLiteral("clear.png"), clearOverlay);
    const QString framed = box.write(QStringLiteral("frame.png"), frame);
    const QStringList common { "--background", bg, "--key", "28b43c", "--quiet" };
    QCOMPARE(vellumoKey(common + QStringList { "-o", box.path("plain.png"), fg }).code, 0);
    QCOMPARE(
        vellumoKey(common + QStringList { "--overlay", clear, "-o", box.path("clear.png.out.png"), fg }).code,
        0);
    QCOMPARE(
        vellumoKey(common + QStringList { "--overlay", framed, "-o", box.path("framed.png"), fg }).code, 0);
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path("clear.png.out.png")))
        == MetadataFixtures::picture(TestUtils::fileBytes(box.path("plain.png"))));
    const QImage plain(box.path("plain.png")), out(box.path("framed.png"));
    QCOMPARE(out.size(), QSize(200, 150));
    for (int x = 0; x < 200; x += 7) {
        QCOMPARE(out.pixel(x, 1), qRgb(255, 255, 255));
        QCOMPARE(out.pixel(x, 10), plain.pixel(x, 10));
    }
    // A JPEG photo into a JPEG, the way that is otherwise streamed band by band, gets it too.
    const QString jpegPhoto = box.write(QStringLiteral("fg.jpg"), greenScreen(QSize(200, 150), 5), "JPEG");
    QCOMPARE(vellumoKey(common + QStringList { "--overlay", framed, "-o", box.path("framed.jpg"), jpegPhoto })
                 .code,
        0);
    const QImage framedJpeg(box.path("framed.jpg"));
    for (int x = 0; x < 200; x += 7)
        QVERIFY2(qGray(framedJpeg.pixel(x, 1)) > 240, qPrintable(QString::number(x)));
}

void TestCli::unreadableOverlayWritesNothing()
{
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QString fg = box.write(QStringLiteral("fg.png"), greenScreen(QSize(200, 150), 5));
    const QString overlay = box.writeBytes(QStringLiteral("frame.png"), "not a picture");
    const Run r = vellumoKey(
        { "--background", bg, "--key", "28b43c", "--overlay", overlay, "--output-dir", box.path("out"), fg });
    QCOMPARE(r.code, 1);
    QVERIFY2(
        r.err.startsWith(QStringLiteral("cannot read the overlay %1: ").arg(overlay)), qPrintable(r.err));
    QVERIFY(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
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
    QFETCH(QStringList, keyer);
    const bool soft = !keyer.isEmpty();
    // A bright backdrop, a dark strip of it to the right no bright key reaches, a skin-toned
    // subject on the bright part and a dark one on the strip.
    QImage photo(240, 160, QImage::Format_RGB32);
    QRandomGenerator rng(11);
    const QRect subject(60, 40, 60, 80), onStrip(196, 60, 20, 40);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb base = subject.contains(x, y) ? qRgb(205, 150, 120)
                : onStrip.contains(x, y)             ? qRgb(90, 60, 70)
                : x < 180                            ? qRgb(60, 200, 70)
                                                     : qRgb(20, 74, 30);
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
        if (r.code != 0 || !r.err.isEmpty())
            qWarning("%s", qPrintable(r.err));
        return Photo::load(box.path(name)).image;
    };
    const QImage one = keyed({ "--at", "5,5" }, "one.png");
    const QImage two = keyed({ "--at", "5,5", "--at", "230,150" }, "two.png");
    const QImage autoAndOne = keyed({ "--at", "auto", "--at", "230,150" }, "auto.png");
    QVERIFY(!one.isNull() && !two.isNull() && !autoAndOne.isNull());

    Keying::Backdrop points;
    points.keys = { photo.pixel(5, 5), photo.pixel(230, 150) };
    points.seeds = { QPoint(5, 5), QPoint(230, 150) };
    QImage expected;
    if (soft) {
        QVERIFY(Soft::key(photo, fitted, points, expected, Soft::Settings()));
    } else {
        QVERIFY(Keying::keyImage(photo, fitted, points.keys, expected));
    }
    QCOMPARE(two.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));

    // Covered: the pixels that show the background (changed by more than the despill's few
    // levels); on the strip the one point leaves most, the two take nearly all.
    auto changed = [&](const QImage &out, const QRect &area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb a = out.pixel(x, y), b = photo.pixel(x, y);
                n += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                        + std::abs(qBlue(a) - qBlue(b))
                    > 60;
            }
        return n;
    };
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
    Sandbox box;
    const QString bg = box.write(QStringLiteral("bg.png"), background());
    const QImage photo = greenScreen(QSize(200, 150), 8);
    const QString fg = box.write(QStringLiteral("photo.png"), photo);
    const QString other = box.write(QStringLiteral("other.png"), greenScreen(QSize(150, 200), 9));
    // The backdrop as the photo has it, with no subject: TestUtils draws the subject over it.
    QImage plateImage = greenScreen(QSize(200, 150), 8);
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
    backdrop.cleanPlate = plateImage.convertToFormat(QImage::Format_RGB32);
    QImage expected;
    QVERIFY(Soft::key(photo, Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()),
        backdrop, expected, Soft::Settings()));
    QVERIFY(MetadataFixtures::picture(TestUtils::fileBytes(box.path("out/photo.png")))
        == MetadataFixtures::picture(published(expected, box, QStringLiteral("photo.png"))));
    // Not the same as without the plate, or the plate was not used.
    QImage estimated;
    QVERIFY(Soft::key(photo, Fit::backgroundFor(Photo::load(bg).image, photo.size(), photo.colorSpace()),
        photo.pixel(3, 3), estimated, Soft::Settings()));
    QVERIFY(estimated != expected);

    const QString unreadable = box.writeBytes(QStringLiteral("plate.jpg"), "not a picture");
    const Run bad = vellumoKey({ "--background", bg, "--at", "3,3", "--keyer", "soft", "--plate", unreadable,
        "--output-dir", box.path("out2"), fg });
    QCOMPARE(bad.code, 1);
    QVERIFY2(bad.err.startsWith(QStringLiteral("cannot read the clean plate %1: ").arg(unreadable)),
        qPrintable(bad.err));
    QVERIFY(!QFileInfo::exists(box.path("out2/photo.png")));
}

// Each photo on each background, named after both; each output the very bytes of a run with
// that background alone. Two outputs that would take one name are refused by name up front.
void TestCli::eachPhotoOnEachBackground()
{
    Sandbox box;
    const QString beach = box.write(QStringLiteral("beach.png"), background());
    const QString city = box.write(QStringLiteral("city.jpg"), TestUtils::quarters(QSize(300, 100)), "JPEG");
    const QString one = box.write(QStringLiteral("IMG_1.png"), greenScreen(QSize(200, 150), 5));
    const QString two = box.write(QStringLiteral("IMG_2.png"), greenScreen(QSize(150, 200), 6));
    const Run r = vellumoKey({ "--background", beach, "--background", city, "--key", "28b43c", "--edges",
        "clean", "--output-dir", box.path("out"), one, two });
    QCOMPARE(r.err, QStringLiteral("2 written, 0 failed\n"));
    QCOMPARE(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden),
        QStringList({ "IMG_1-beach.png", "IMG_1-city.png", "IMG_2-beach.png", "IMG_2-city.png" }));
    for (const QString &bg : { beach, city })
        for (const QString &fg : { one, two }) {
            const QString single = box.path("single-" + QFileInfo(bg).baseName() + QFileInfo(fg).fileName());
            QCOMPARE(vellumoKey({ "--background", bg, "--key", "28b43c", "--edges", "clean", "-o", single,
                                    "--quiet", fg })
                         .code,
                0);
            const QString name = QFileInfo(fg).baseName() + "-" + QFileInfo(bg).baseName() + ".png";
            QVERIFY2(MetadataFixtures::picture(TestUtils::fileBytes(box.path("out/" + name)))
                    == MetadataFixtures::picture(TestUtils::fileBytes(single)),
                qPrintable(name));
        }

    // "a-b" on "c" and "a" on "b-c" both make "a-b-c".
    const QString c = box.write(QStringLiteral("c.png"), background());
    const QString bc = box.write(QStringLiteral("b-c.png"), background());
    const QString ab = box.write(QStringLiteral("a-b.png"), greenScreen(QSize(60, 40), 1));
    const QString a = box.write(QStringLiteral("a.png"), greenScreen(QSize(60, 40), 2));
    const Run clash = vellumoKey({ "--background", c, "--background", bc, "--key", "28b43c", "--output-dir",
        box.path("clash"), ab, a });
    QCOMPARE(clash.code, 1);
    QVERIFY2(
        clash.err.startsWith(QStringLiteral("will not write %1 for %2: it is the output of %3 in this run\n")
                                 .arg(box.path("clash/a-b-c.png"), a, ab)),
        qPrintable(clash.err));
    QVERIFY(!QFileInfo::exists(box.path("clash/a-b.png")));
}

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
    const QString pair
        = QStringLiteral("will not write %1 for %2: %3 in this run is published under the same name");
    for (const QString &line :
        { pair.arg(box.path("out/IMG_0042.jpg"), cr2, jpg), pair.arg(box.path("out/IMG_0042.JPG"), jpg, cr2),
            pair.arg(box.path("out/shot.png"), upper, lower),
            pair.arg(box.path("out/SHOT.PNG"), lower, upper) })
        QVERIFY2(r.err.contains(line), qPrintable(r.err));
    QVERIFY2(r.err.endsWith("1 written, 4 failed\n"), qPrintable(r.err));
    // The phone's photo is published as JPEG under its own stem; nothing else is written.
    QCOMPARE(QDir(box.path("out")).entryList(QDir::Files | QDir::Hidden), QStringList { "IMG_0050.jpg" });
    QCOMPARE(QImageReader(box.path("out/IMG_0050.jpg")).format(), QByteArray("jpeg"));
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QStringList bg { "--background", "{bg}" };
    const QStringList at { "--at", "5,5" };
    const QStringList dir { "--output-dir", "{out}" };
    QTest::newRow("nothing") << QStringList() << "--background is required";
    QTest::newRow("unknown option") << bg + at + dir + QStringList { "--colour", "{fg}" }
                                    << "unknown option --colour";
    QTest::newRow("value missing at the end")
        << at + dir + QStringList { "{fg}", "--background" } << "--background needs a value";
    QTest::newRow("empty value") << QStringList { "--background=" } + at + dir + QStringList { "{fg}" }
                                 << "--background needs a value";
    QTest::newRow("option given twice")
        << bg + at + dir + dir + QStringList { "{fg}" } << "--output-dir is given more than once";
    QTest::newRow("flag with a value")
        << bg + at + dir + QStringList { "--force=yes", "{fg}" } << "--force takes no value";
    QTest::newRow("--at not a point") << bg + dir + QStringList { "--at", "5", "{fg}" } << "--at wants X,Y";
    QTest::newRow("--at negative") << bg + dir + QStringList { "--at", "-1,5", "{fg}" } << "--at wants X,Y";
    QTest::newRow("--at not numbers") << bg + dir + QStringList { "--at", "x,5", "{fg}" } << "--at wants X,Y";
    QTest::newRow("--key too short") << bg + dir + QStringList { "--key", "0f0", "{fg}" }
                                     << "--key wants a colour";
    QTest::newRow("--key not hex") << bg + dir + QStringList { "--key", "00gg00", "{fg}" }
                                   << "--key wants a colour";
    QTest::newRow("--key neither green nor blue")
        << bg + dir + QStringList { "--key", "#808080", "{fg}" } << "--key #808080 is neither green nor blue";
    QTest::newRow("--at and --key") << bg + at + dir + QStringList { "--key", "00ff00", "{fg}" }
                                    << "give --at or --key, not both";
    QTest::newRow("-o with two backgrounds") << bg + bg + at + QStringList { "-o", "{out}/x.png", "{fg}" }
                                             << "-o names one output file but 2 backgrounds";
    QTest::newRow("two backgrounds with one stem")
        << bg + QStringList { "--background", "{out}/../other/bg.jpg" } + at + dir + QStringList { "{fg}" }
        << "the backgrounds";
    QTest::newRow("--canvas not a size")
        << bg + at + dir + QStringList { "--canvas", "postcard", "{fg}" } << "--canvas wants WxH in pixels";
    QTest::newRow("--canvas print size without dpi")
        << bg + at + dir + QStringList { "--canvas", "6x4in", "{fg}" } << "--canvas wants WxH in pixels";
    QTest::newRow("--place too small")
        << bg + at + dir + QStringList { "--place", "0.01,0.5,0.5", "{fg}" } << "--place wants S,X,Y";
    QTest::newRow("--place two numbers")
        << bg + at + dir + QStringList { "--place", "1,0.5", "{fg}" } << "--place wants S,X,Y";
    QTest::newRow("--at auto and --key")
        << bg + dir + QStringList { "--at", "auto", "--key", "00ff00", "{fg}" }
        << "give --at or --key, not both";
    QTest::newRow("--at neither a point nor auto")
        << bg + dir + QStringList { "--at", "Auto", "{fg}" }
        << "--at wants X,Y in whole pixels from the top-left, or auto";
    QTest::newRow("no key colour") << bg + dir + QStringList { "{fg}" } << "give the key colour";
    QTest::newRow("-o and --output-dir")
        << bg + at + dir + QStringList { "-o", "{out}/x.png", "{fg}" } << "give -o or --output-dir, not both";
    QTest::newRow("no output") << bg + at + QStringList { "{fg}" } << "give where to write";
    QTest::newRow("-o with two photos") << bg + at + QStringList { "-o", "{out}/x.png", "{fg}", "{fg}" }
                                        << "-o names one output file but 2 foregrounds were given";
    QTest::newRow("--jobs 0") << bg + at + dir + QStringList { "--jobs", "0", "{fg}" }
                              << "--jobs wants a whole number";
    QTest::newRow("--jobs not a number")
        << bg + at + dir + QStringList { "--jobs", "all", "{fg}" } << "--jobs wants a whole number";
    QTest::newRow("no photos") << bg + at + dir << "no foreground photos given";
    QTest::newRow("--edges unknown") << bg + at + dir + QStringList { "--edges", "soft", "{fg}" }
                                     << "--edges wants hard or clean, not \"soft\"";
    QTest::newRow("--choke too large")
        << bg + at + dir + QStringList { "--edges", "clean", "--choke", "3", "{fg}" }
        << "--choke wants a whole number of pixels from 0 to 2";
    QTest::newRow("--choke with hard edges")
        << bg + at + dir + QStringList { "--choke", "1", "{fg}" } << "--choke works only with --edges clean";
    QTest::newRow("--spill-width too large")
        << bg + at + dir + QStringList { "--edges", "clean", "--spill-width", "9", "{fg}" }
        << "--spill-width wants a whole number of pixels from 0 to 8";
    QTest::newRow("--spill-width with hard edges")
        << bg + at + dir + QStringList { "--edges", "hard", "--spill-width", "2", "{fg}" }
        << "--spill-width works only with --edges clean";
    QTest::newRow("--fit unknown") << bg + at + dir + QStringList { "--fit", "crop", "{fg}" }
                                   << "--fit wants stretch or fill";
    QTest::newRow("--quality 0") << bg + at + dir + QStringList { "--quality", "0", "{fg}" }
                                 << "--quality wants a whole number from 1 to 100";
    QTest::newRow("--quality 101") << bg + at + dir + QStringList { "--quality", "101", "{fg}" }
                                   << "--quality wants a whole number from 1 to 100";
    QTest::newRow("--watch with photos as well") << bg + at + dir + QStringList { "--watch", "{out}", "{fg}" }
                                                 << "--watch takes its photos from the folder";
    QTest::newRow("--watch with -o") << bg + at + QStringList { "--watch", "{out}", "-o", "{out}/x.png" }
                                     << "--watch writes under the photos' own names";
    QTest::newRow("--keyer unknown") << bg + at + dir + QStringList { "--keyer", "chroma", "{fg}" }
                                     << "--keyer wants rule or soft, not \"chroma\"";
    QTest::newRow("--tolerance with the rule") << bg + at + dir + QStringList { "--tolerance", "50", "{fg}" }
                                               << "--tolerance works only with --keyer soft";
    QTest::newRow("--despill with the rule named")
        << bg + at + dir + QStringList { "--keyer", "rule", "--despill", "20", "{fg}" }
        << "--despill works only with --keyer soft";
    QTest::newRow("--plate with the rule") << bg + at + dir + QStringList { "--plate", "{fg}", "{fg}" }
                                           << "--plate works only with --keyer soft";
    QTest::newRow("--softness too large")
        << bg + at + dir + QStringList { "--keyer", "soft", "--softness", "101", "{fg}" }
        << "--softness wants a whole number from 0 to 100";
    QTest::newRow("--edges with the soft keyer")
        << bg + at + dir + QStringList { "--keyer", "soft", "--edges", "clean", "{fg}" }
        << "--edges works only with --keyer rule";
    QTest::newRow("--cutout with --background")
        << bg + at + dir + QStringList { "--cutout", "{fg}" } << "--cutout writes the subject alone";
    QTest::newRow("--cutout to a JPEG") << at + QStringList { "--cutout", "-o", "{out}/x.jpg", "{fg}" }
                                        << "--cutout writes .png, .tif, .tiff or .webp files";
    QTest::newRow("--cutout with a value")
        << at + dir + QStringList { "--cutout=yes", "{fg}" } << "--cutout takes no value";
    QTest::newRow("--watch without an output folder")
        << bg + at + QStringList { "--watch", "{out}" } << "--watch writes under the photos' own names";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    Sandbox box;
    const QMap<QString, QString> names { { "{bg}", box.write(QStringLiteral("bg.png"), background()) },
        { "{fg}", box.write(QStringLiteral("fg.png"), greenScreen(QSize(60, 40), 12)) },
        { "{out}", box.path("out") } };
    const Run r = vellumoKey(filled(args, names));
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith("vellumo-key: " + message), qPrintable(r.err));
    QVERIFY2(r.err.contains("Usage: vellumo-key"), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QVERIFY(!QFileInfo::exists(box.path("out")));
}

void TestCli::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output");

    QTest::newRow("-h") << QStringList { "-h" } << "Usage: vellumo-key --background BG";
    QTest::newRow("--help among other errors")
        << QStringList { "--jobs", "0", "--help" } << "Usage: vellumo-key --background BG";
    QTest::newRow("--version") << QStringList { "--version" } << "vellumo-key 1.3\n";
}

void TestCli::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);

    const Run r = vellumoKey(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(output), qPrintable(r.out));
    QCOMPARE(r.err, QString());
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
