// SPDX-License-Identifier: GPL-3.0-or-later
#include "options.h"

#include "keying.h"

namespace Cli {
namespace {

bool parseCount(const QString &text, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok && value >= 1;
}

bool parseInRange(const QString &text, int lo, int hi, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok && value >= lo && value <= hi;
}

bool parsePoint(const QString &text, QPoint &point)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    bool okX = false, okY = false;
    const int x = parts[0].trimmed().toInt(&okX, 10);
    const int y = parts[1].trimmed().toInt(&okY, 10);
    if (!okX || !okY || x < 0 || y < 0)
        return false;
    point = QPoint(x, y);
    return true;
}

bool parseColour(QString text, QRgb &colour)
{
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    if (text.size() != 6)
        return false;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // toUInt accepts a sign or a "0x"; six plain hex digits only.
    for (const QChar c : text)
        ok = ok && QStringLiteral("0123456789abcdefABCDEF").contains(c);
    if (!ok)
        return false;
    colour = qRgb(int(value >> 16) & 0xff, int(value >> 8) & 0xff, int(value) & 0xff);
    return true;
}

Parsed fail(const QString &error)
{
    Parsed p;
    p.action = Parsed::UsageError;
    p.error = error;
    return p;
}

} // namespace

Parsed parseArguments(const QStringList &args)
{
    // Help and version win wherever they stand, so "cmd --bad --help" still helps.
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            Parsed p;
            p.action = Parsed::Help;
            return p;
        }
        if (arg == QLatin1String("--version")) {
            Parsed p;
            p.action = Parsed::Version;
            return p;
        }
    }

    Options o;
    bool atGiven = false, keyGiven = false, outputGiven = false, dirGiven = false, jobsGiven = false,
         backgroundGiven = false, edgesGiven = false, chokeGiven = false, spillGiven = false,
         fitGiven = false, qualityGiven = false, watchGiven = false;
    bool onlyFiles = false;

    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (onlyFiles || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            o.foregrounds << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }

        QString name = arg;
        std::optional<QString> inlineValue;
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
            }
        }

        if (name == QLatin1String("--force") || name == QLatin1String("--quiet")) {
            if (inlineValue)
                return fail(QStringLiteral("%1 takes no value").arg(name));
            (name == QLatin1String("--force") ? o.force : o.quiet) = true;
            continue;
        }

        bool *given = nullptr;
        if (name == QLatin1String("--background"))
            given = &backgroundGiven;
        else if (name == QLatin1String("--at"))
            given = &atGiven;
        else if (name == QLatin1String("--key"))
            given = &keyGiven;
        else if (name == QLatin1String("-o"))
            given = &outputGiven;
        else if (name == QLatin1String("--output-dir"))
            given = &dirGiven;
        else if (name == QLatin1String("--jobs"))
            given = &jobsGiven;
        else if (name == QLatin1String("--edges"))
            given = &edgesGiven;
        else if (name == QLatin1String("--choke"))
            given = &chokeGiven;
        else if (name == QLatin1String("--spill-width"))
            given = &spillGiven;
        else if (name == QLatin1String("--fit"))
            given = &fitGiven;
        else if (name == QLatin1String("--quality"))
            given = &qualityGiven;
        else if (name == QLatin1String("--watch"))
            given = &watchGiven;
        else
            return fail(QStringLiteral("unknown option %1").arg(name));

        if (*given)
            return fail(QStringLiteral("%1 is given more than once").arg(name));
        *given = true;

        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            value = args[++i];
        }
        if (value.isEmpty())
            return fail(QStringLiteral("%1 needs a value").arg(name));

        if (name == QLatin1String("--background")) {
            o.background = value;
        } else if (name == QLatin1String("-o")) {
            o.output = value;
        } else if (name == QLatin1String("--output-dir")) {
            o.outputDir = value;
        } else if (name == QLatin1String("--watch")) {
            o.watchDir = value;
        } else if (name == QLatin1String("--jobs")) {
            if (!parseCount(value, o.jobs))
                return fail(
                    QStringLiteral("--jobs wants a whole number of 1 or more, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--edges")) {
            if (value == QLatin1String("hard"))
                o.edges.mode = Edges::Mode::Hard;
            else if (value == QLatin1String("clean"))
                o.edges.mode = Edges::Mode::Clean;
            else
                return fail(QStringLiteral("--edges wants hard or clean, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--choke")) {
            if (!parseInRange(value, 0, Edges::MaxChoke, o.edges.choke))
                return fail(QStringLiteral("--choke wants a whole number of pixels from 0 to %1, not \"%2\"")
                                .arg(Edges::MaxChoke)
                                .arg(value));
        } else if (name == QLatin1String("--spill-width")) {
            if (!parseInRange(value, 0, Edges::MaxSpillWidth, o.edges.spillWidth))
                return fail(
                    QStringLiteral("--spill-width wants a whole number of pixels from 0 to %1, not \"%2\"")
                        .arg(Edges::MaxSpillWidth)
                        .arg(value));
        } else if (name == QLatin1String("--fit")) {
            if (value == QLatin1String("stretch"))
                o.fit = Fit::Mode::Stretch;
            else if (value == QLatin1String("fill"))
                o.fit = Fit::Mode::Fill;
            else
                return fail(QStringLiteral("--fit wants stretch or fill, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--quality")) {
            if (!parseInRange(value, 1, 100, o.quality))
                return fail(
                    QStringLiteral("--quality wants a whole number from 1 to 100, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--at")) {
            QPoint p;
            if (!parsePoint(value, p))
                return fail(QStringLiteral("--at wants X,Y in whole pixels from the top-left, not \"%1\"")
                                .arg(value));
            o.at = p;
        } else {
            QRgb c = 0;
            if (!parseColour(value, c))
                return fail(QStringLiteral("--key wants a colour as RRGGBB, not \"%1\"").arg(value));
            // Such a key matches no pixel at all; a run with it would only copy the photos.
            if (Keying::classify(c) == Keying::KeyClass::Neither)
                return fail(QStringLiteral("--key %1 is neither green nor blue, so nothing would be keyed")
                                .arg(value));
            o.key = c;
        }
    }

    if (!backgroundGiven)
        return fail(QStringLiteral("--background is required"));
    // Silently ignoring them would leave the user thinking the hard edge had been softened.
    if (o.edges.mode != Edges::Mode::Clean && (chokeGiven || spillGiven))
        return fail(QStringLiteral("%1 works only with --edges clean")
                        .arg(chokeGiven ? QStringLiteral("--choke") : QStringLiteral("--spill-width")));
    if (atGiven == keyGiven)
        return fail(atGiven ? QStringLiteral("give --at or --key, not both")
                            : QStringLiteral("give the key colour with --at X,Y or --key RRGGBB"));
    if (watchGiven) {
        if (outputGiven || !dirGiven)
            return fail(QStringLiteral("--watch writes under the photos' own names: give --output-dir DIR"));
        if (!o.foregrounds.isEmpty())
            return fail(QStringLiteral("--watch takes its photos from the folder; give no photos as well"));
    }
    if (outputGiven == dirGiven)
        return fail(outputGiven ? QStringLiteral("give -o or --output-dir, not both")
                                : QStringLiteral("give where to write with -o OUT or --output-dir DIR"));
    if (o.foregrounds.isEmpty() && !watchGiven)
        return fail(QStringLiteral("no foreground photos given"));
    if (outputGiven && o.foregrounds.size() > 1)
        return fail(QStringLiteral("-o names one output file but %1 foregrounds were given; use --output-dir")
                        .arg(o.foregrounds.size()));

    Parsed p;
    p.action = Parsed::Run;
    p.options = o;
    return p;
}

QString usage()
{
    return QStringLiteral(
        "Usage: vellumo-key --background BG (--at X,Y | --key RRGGBB) (-o OUT | --output-dir DIR)\n"
        "                   [--edges hard|clean [--choke N] [--spill-width N]] [--fit stretch|fill]\n"
        "                   [--quality Q] [--jobs N] [--force] [--quiet] FOREGROUND...\n"
        "       vellumo-key --watch DIR --background BG (--at X,Y | --key RRGGBB) --output-dir OUT\n"
        "                   [--edges ...] [--fit ...] [--quality Q] [--jobs N] [--force] [--quiet]\n"
        "Try 'vellumo-key --help' for more.\n");
}

QString help()
{
    return QStringLiteral(
        "Usage: vellumo-key --background BG (--at X,Y | --key RRGGBB) (-o OUT | --output-dir DIR)\n"
        "                   [--edges hard|clean [--choke N] [--spill-width N]] [--fit stretch|fill]\n"
        "                   [--quality Q] [--jobs N] [--force] [--quiet] FOREGROUND...\n"
        "       vellumo-key --watch DIR --background BG (--at X,Y | --key RRGGBB) --output-dir OUT\n"
        "                   [--edges ...] [--fit ...] [--quality Q] [--jobs N] [--force] [--quiet]\n"
        "\n"
        "Replaces the green or blue backdrop of each foreground photo with the background photo,\n"
        "stretched to the foreground's size, exactly as the Vellumo window does with its default\n"
        "Options; the options below give the window's other choices.\n"
        "\n"
        "  --background BG    the background photo\n"
        "  --at X,Y           key on each photo's own colour at pixel X,Y (from the top-left of\n"
        "                     the photo as shown upright)\n"
        "  --key RRGGBB       key on this colour (a leading # is allowed)\n"
        "  -o OUT             the output file, when there is one foreground\n"
        "  --output-dir DIR   write each result into DIR under its photo's file name (DIR is\n"
        "                     created if missing)\n"
        "  --edges hard       replace each backdrop pixel whole (default)\n"
        "  --edges clean      no backdrop colour around the subject: the colour cast within\n"
        "                     --spill-width pixels of the backdrop is taken out and the outline\n"
        "                     is blended over one pixel\n"
        "  --choke N          with --edges clean: also take N more pixels (0 to 2, default 0) off\n"
        "                     the subject's outline; thins fine hair\n"
        "  --spill-width N    with --edges clean: how far into the subject the colour cast is\n"
        "                     taken out, 0 to 8 pixels (default 5)\n"
        "  --fit stretch      stretch the background to the photo's size (default)\n"
        "  --fit fill         keep the background's proportions: scale it to cover the photo,\n"
        "                     centred, and crop what overhangs\n"
        "  --quality Q        JPEG and WebP quality, 1 to 100 (default: the writer's own, 75 for\n"
        "                     JPEG)\n"
        "  --jobs N           photos keyed at once (default: the number of cores; fewer\n"
        "                     while large photos would not fit in memory together)\n"
        "  --force            replace outputs that already exist\n"
        "  --watch DIR        key the photos in DIR that have no output in the output folder yet,\n"
        "                     then each new photo that lands in DIR, once it is completely\n"
        "                     written; runs until Ctrl-C, which lets the photos being keyed finish\n"
        "  --quiet            print only errors\n"
        "  -h, --help         show this help\n"
        "  --version          show the version\n"
        "\n"
        "The output format follows the output's suffix (.png, .jpg, .bmp, ...). HEIC, HEIF, AVIF\n"
        "and camera RAW photos, which cannot be written, are published as JPEG under their stem\n"
        "(IMG_0042.HEIC gives IMG_0042.jpg). Two photos of one output name (a RAW+JPEG pair such\n"
        "as IMG_0042.CR2 and IMG_0042.JPG; letter case counts as the same name) are both refused\n"
        "by a batch; a watch keys the first and reports the second. Input photos are\n"
        "never written over, and a link in the output folder is never followed. Each output is\n"
        "written whole and synced to disk before it takes its name; a photo that cannot be (a full\n"
        "disk, say) fails with the reason and leaves any older file of that name as it was.\n"
        "\n"
        "A watch keys JPEG, PNG, TIFF, BMP, XPM, WebP, HEIC/HEIF, AVIF and camera RAW files (DNG,\n"
        "CR2, CR3, NEF, ARW, RAF, ORF, RW2; by their endings) directly in DIR, not in\n"
        "its subfolders, and leaves hidden files alone, so a tool that writes \".name\" or\n"
        "\"name.tmp\" and then renames it is keyed once, after the rename. The output folder may not\n"
        "be DIR or inside it. Each keyed photo is reported on standard output; --force replaces the\n"
        "output of a photo that arrives under a name already used.\n"
        "\n"
        "Exit status: 0 when every photo was written, 1 when any failed (for a watch: was not\n"
        "written by its end), 2 for a usage error.\n");
}

} // namespace Cli
