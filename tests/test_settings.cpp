// SPDX-License-Identifier: GPL-3.0-or-later
// The settings' one form: each setting's name and its words, the key=value form read back as the
// settings it came from, the window's settings file (as earlier versions wrote it too) and the
// command line's options.
#include "core/model/settings.h"
#include "testutils.h"

#include <QSettings>
#include <QTest>

using TestUtils::Sandbox;

// The slots share no state: each builds its own Settings, passes values through set and form,
// fromForm, or read and write, and compares whole Settings or exact text. A slot whose name ends
// in _data fills a table, and Qt Test runs the slot of the same name without that ending once for
// each row, where QFETCH takes the row's values.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void wordsRoundTrip();
    void formListsWhatDiffers_data();
    void formListsWhatDiffers();
    void valuesThatAreNoneAreRefused_data();
    void valuesThatAreNoneAreRefused();
    void keptFileAsEarlierVersionsWroteIt();
    void keptFileHoldsOnlyWhatTheWindowKeeps();
    void optionsNameTheirSettings();
};

void TestSettings::wordsRoundTrip()
{
    // set answers with an empty string when it takes a value, and otherwise with the words for
    // what it wanted.
    for (const Edges::Mode mode : { Edges::Mode::Hard, Edges::Mode::Clean }) {
        Settings read;
        QCOMPARE(read.set(QStringLiteral("edges"), mode == Edges::Mode::Clean ? "clean" : "hard"), QString());
        QCOMPARE(read.keyer.edges.mode, mode);
    }
    for (const Fit::Mode mode : { Fit::Mode::Stretch, Fit::Mode::Fill }) {
        Settings read;
        QCOMPARE(read.set(QStringLiteral("fit"), mode == Fit::Mode::Fill ? "fill" : "stretch"), QString());
        QCOMPARE(read.fit, mode);
    }
    Settings s;
    s.keyer.edges.mode = Edges::Mode::Clean;
    s.fit = Fit::Mode::Fill;
    // The settings still at their defaults are left out of the form.
    QCOMPARE(s.form(), QStringList({ "edges=clean", "fit=fill" }));
    // Case counts: "Clean" is refused where "clean" is taken. An empty value is refused too.
    QCOMPARE(s.set(QStringLiteral("edges"), QStringLiteral("Clean")), QStringLiteral("hard or clean"));
    QCOMPARE(s.set(QStringLiteral("fit"), QString()), QStringLiteral("stretch or fill"));
    QCOMPARE(s.keyer.edges.mode, Edges::Mode::Clean); // a refused value changes nothing
}

void TestSettings::formListsWhatDiffers_data()
{
    QTest::addColumn<QStringList>("form");

    // The slot compares these lists as they stand, so a row must name its settings in the order
    // form() writes them and must not name one at its default value.
    QTest::newRow("the defaults") << QStringList();
    QTest::newRow("the soft keyer") << QStringList { "keyer=soft", "tolerance=70", "despill=0" };
    QTest::newRow("clean edges, choked") << QStringList { "edges=clean", "choke=2", "spill-width=3" };
    QTest::newRow("a print size") << QStringList { "fit=fill", "quality=95", "canvas=6x4in@300" };
    QTest::newRow("in pixels, placed, framed")
        << QStringList { "canvas=640x480", "place=0.8,0.25,0.75", "overlay=/shoot/frame one.png" };
    QTest::newRow("in centimetres") << QStringList { "canvas=15x10cm@300" };
    QTest::newRow("kept from turning") << QStringList { "canvas=6x4in@300!" };
}

void TestSettings::formListsWhatDiffers()
{
    QFETCH(QStringList, form);

    QString error;
    // fromForm leaves error empty when each entry was taken, so the check below also catches a row
    // with a mistyped name.
    const Settings settings = Settings::fromForm(form, &error);
    QCOMPARE(error, QString());
    // A length in centimetres becomes pixels by way of inches: 15 / 2.54 × 300 = 1771.65, rounded
    // to 1772, and 10 / 2.54 × 300 = 1181.1, rounded to 1181.
    if (form.size() == 1 && form.first().endsWith(QLatin1String("cm@300"))) {
        // Written back in inches, which read back as the same pixels.
        QCOMPARE(settings.canvas.size, QSize(1772, 1181));
        // The canvas is compared and not the text, because the text comes back in another unit
        // than the row's.
        QCOMPARE(Settings::fromForm(settings.form()).canvas, settings.canvas);
        return;
    }
    QCOMPARE(settings.form(), form);
    QVERIFY(Settings::fromForm(settings.form()) == settings);
    // Settings equal the defaults exactly when their form is empty, which ties the comparison
    // operator to what form() lists.
    QCOMPARE(settings == Settings(), form.isEmpty());
}

void TestSettings::valuesThatAreNoneAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("wants");

    QTest::newRow("keyer") << "keyer"
                           << "chroma"
                           << "rule or soft";
    // The numbers in these rows lie one step outside their ranges: 3 above 2, -1 below 0, 101
    // above 100.
    QTest::newRow("choke") << "choke"
                           << "3"
                           << "a whole number of pixels from 0 to 2";
    QTest::newRow("spill width") << "spill-width"
                                 << "-1"
                                 << "a whole number of pixels from 0 to 8";
    QTest::newRow("tolerance") << "tolerance"
                               << "101"
                               << "a whole number from 0 to 100";
    // The word "high" is refused here, though the settings file takes it for jpegQuality and reads
    // it as 95.
    QTest::newRow("quality") << "quality"
                             << "high"
                             << "a whole number from 1 to 100";
    QTest::newRow("canvas")
        << "canvas"
        << "photo"
        << "WxH in pixels, or a print size such as 6x4in@300 or 15x10cm@300, with ! after "
           "it to keep it from turning with the photo";
    QTest::newRow("no such setting") << "colour"
                                     << "green"
                                     << "one of the settings";
}

void TestSettings::valuesThatAreNoneAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, wants);

    Settings settings;
    QCOMPARE(settings.set(name, value), wants);
    QVERIFY(settings == Settings());
    QString error;
    Settings::fromForm({ name + QLatin1Char('=') + value }, &error);
    // The error need only contain the wanted words, so fromForm may put others round them.
    QVERIFY2(error.contains(wants), qPrintable(error));
}

// The window's file as earlier versions wrote it, and values edited by hand: a word that is no
// value leaves its setting at the default, a number out of range is brought in.
void TestSettings::keptFileAsEarlierVersionsWroteIt()
{
    Sandbox box;
    // Some keys of the file differ from the setting names: background is fit, jpegQuality is
    // quality, softTolerance is tolerance and softDespill is despill.
    const QString path = box.writeBytes(QStringLiteral("vellumo.conf"),
        "[General]\nedges=clean\nbackground=fill\njpegQuality=high\nkeyer=soft\nsoftTolerance=150\n"
        "softDespill=-3\ncanvas=7x5in@300\nchoke=2\n");
    const Settings read = Settings::read(QSettings(path, QSettings::IniFormat));
    // Tolerance 150 is brought down to 100 and despill -3 up to 0. The file's choke=2 is missing
    // from the form, as choke is not read from the file.
    QCOMPARE(read.form(),
        QStringList({ "keyer=soft", "edges=clean", "tolerance=100", "despill=0", "fit=fill", "quality=95",
            "canvas=7x5in@300" }));

    const QString words = box.writeBytes(QStringLiteral("words.conf"),
        "[General]\nedges=soft\nbackground=tile\njpegQuality=standard\nkeyer=chroma\ncanvas=photo\n");
    QVERIFY(Settings::read(QSettings(words, QSettings::IniFormat)) == Settings());
}

void TestSettings::keptFileHoldsOnlyWhatTheWindowKeeps()
{
    Sandbox box;
    const QString path = box.path(QStringLiteral("vellumo.conf"));
    {
        // The block ends the life of the QSettings, which writes its changes out at the latest
        // when destroyed, so the bytes can be compared after it.
        QSettings saved(path, QSettings::IniFormat);
        Settings settings;
        settings.keyer.edges.spillWidth = 2; // no choice of the window's
        settings.placement = Compose::Placement { 0.5, 0.5, 0.5 };
        settings.overlay = QStringLiteral("frame.png");
        settings.write(saved);
    }
    // The edges and the fit, as the window has always written them; nothing the window never kept.
    QCOMPARE(TestUtils::fileBytes(path), QByteArray("[General]\nbackground=stretch\nedges=hard\n"));

    Settings chosen;
    chosen.keyer.kind = Keyer::Kind::Soft;
    chosen.keyer.soft.despill = 80;
    chosen.quality = 95;
    chosen.canvas = *Compose::parseCanvas(QStringLiteral("10x8in@300"));
    {
        // This write goes over the file left by the one before. Quality is stored as the number
        // 95, so the file may hold either a number or a word.
        QSettings saved(path, QSettings::IniFormat);
        chosen.write(saved);
    }
    QCOMPARE(TestUtils::fileBytes(path),
        QByteArray(
            "[General]\nbackground=stretch\ncanvas=10x8in@300\nedges=hard\njpegQuality=95\nkeyer=soft\n"
            "softDespill=80\n"));
    // The settings come back equal because the ones changed above are all among those the file
    // keeps.
    QVERIFY(Settings::read(QSettings(path, QSettings::IniFormat)) == chosen);

    // Back at the defaults, the later choices leave the file.
    {
        QSettings saved(path, QSettings::IniFormat);
        // Writing defaults has to remove the keys stored before, not just pass over them, or the
        // old canvas and keyer would be read again. The keys background and edges are written even
        // at their defaults.
        Settings().write(saved);
    }
    QCOMPARE(TestUtils::fileBytes(path), QByteArray("[General]\nbackground=stretch\nedges=hard\n"));
}

void TestSettings::optionsNameTheirSettings()
{
    // An empty answer means that the option names no setting. Below, "fit" lacks the dashes and
    // "--" has no name after them.
    QCOMPARE(Settings::nameOfOption(QStringLiteral("--spill-width")), QStringLiteral("spill-width"));
    QCOMPARE(Settings::nameOfOption(QStringLiteral("--keyer")), QStringLiteral("keyer"));
    // The background's fit is --fit; --background is a photo, -o and --jobs are the run's own.
    for (const char *option : { "--background", "-o", "--jobs", "fit", "--" })
        QCOMPARE(Settings::nameOfOption(QLatin1String(option)), QString());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
