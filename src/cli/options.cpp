// SPDX-License-Identifier: GPL-3.0-or-later
#include "options.h"

#include "core/files/formats.h"
#include "core/files/outputnames.h"
#include "core/model/arguments.h"
#include "exitstatus.h"
#include "joblist.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace Cli {
namespace {

// Reads a whole decimal number of 1 or more. Text that is no number or does not fit an int clears
// `ok`; 0 and negative numbers parse but fail the second test. `value` is overwritten even when
// the answer is false, so a caller must drop it then, as parseArguments does by returning an
// error.
bool parseCount(const QString &text, int &value)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok && value >= 1;
}

// Makes the answer for a wrong command line. Its options stay at their defaults: whatever had been
// read up to the fault is dropped, and main prints the error with the usage and ends with 2.
Parsed fail(const QString &error)
{
    Parsed p;
    p.action = Parsed::UsageError;
    p.error = error;
    return p;
}

} // namespace

// Works in two passes. The loop reads the arguments from left to right into `o` and notes which
// options were given; the checks after it judge the combination, which can only be done once all
// are read because options may come in any order. The first fault found ends the parse, so the
// order of the checks decides which message a user with several faults sees.
Parsed parseArguments(const QStringList &args)
{
    // Asked before anything is parsed, so a request for help or the version is answered even when
    // the rest of the command line is wrong or incomplete.
    switch (Arguments::helpOrVersion(args)) {
    case Arguments::Asked::Help: {
        Parsed p;
        p.action = Parsed::Help;
        return p;
    }
    case Arguments::Asked::Version: {
        Parsed p;
        p.action = Parsed::Version;
        return p;
    }
    case Arguments::Asked::Nothing:
        break;
    }

    // Filled as the arguments are read and copied into the result only at the end, once every
    // check has passed.
    Options o;
    // These record that an option appeared, which its value in `o` cannot always tell: a value
    // given may equal the default. They serve the test for repeated options in the loop and the
    // tests of combinations after it.
    bool atGiven = false, keyGiven = false, outputGiven = false, dirGiven = false, jobsGiven = false,
         backgroundGiven = false, watchGiven = false, filesFromGiven = false, jobsFromGiven = false,
         nameGiven = false, formatGiven = false, reportGiven = false, shardGiven = false;
    QSet<QString> settingsGiven; ///< by their names in the settings' form
    // Takes a setting's name without its dashes, as in "spill-width". A name that is spelled
    // differently from what Settings::nameOfOption returns gives false, with no other sign, and
    // the check that relies on it would then do nothing.
    const auto isGiven
        = [&settingsGiven](const char *setting) { return settingsGiven.contains(QLatin1String(setting)); };
    // Set by "--": from there on each argument is a photo, even one that begins with a dash, such
    // as -1.jpg.
    bool onlyFiles = false;

    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // A lone "-" counts as a photo name here. The "-" of "--files-from -" does not come this
        // way, because an option's value is taken together with its option further down. This test
        // stands before the one for "--", so a second "--" is a name too.
        if (onlyFiles || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            o.foregrounds << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }

        QString name = arg;
        // Unset when the argument has no "=", and set but empty for "--key=". The difference
        // matters below: the first takes its value from the next argument, the second is refused
        // as having none.
        std::optional<QString> inlineValue;
        if (arg.startsWith(QLatin1String("--"))) {
            // Only the first "=" divides name from value, so "--name=a=b" gives "--name" and
            // "a=b". This is for long options alone: "-o=x" stays whole and does not match -o.
            // When there is no "=", indexOf gives -1 and the name is the whole argument.
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
            }
        }

        // The switches, which take no value. They are finished here and never reach the test for
        // repeated options, so giving one twice is the same as giving it once. A new switch needs
        // its name in this condition and its member in the chain below, whose last case,
        // skipExisting, takes whatever the others do not match.
        if (name == QLatin1String("--force") || name == QLatin1String("--quiet")
            || name == QLatin1String("--cutout") || name == QLatin1String("--verbose")
            || name == QLatin1String("--recursive") || name == QLatin1String("--skip-existing")
            || name == QLatin1String("-0")) {
            // Tests that there was an "=", not what followed it, so "--force=" is refused as well
            // as "--force=no".
            if (inlineValue)
                return fail(QStringLiteral("%1 takes no value").arg(name));
            (name == QLatin1String("--force")              ? o.force
                    : name == QLatin1String("--quiet")     ? o.quiet
                    : name == QLatin1String("--verbose")   ? o.verbose
                    : name == QLatin1String("--recursive") ? o.recursive
                    : name == QLatin1String("-0")          ? o.nulSeparated
                    : name == QLatin1String("--cutout")    ? o.cutout
                                                           : o.skipExisting)
                = true;
            continue;
        }

        // Each setting is known by its option; a run's other options are listed here.
        const QString setting = Settings::nameOfOption(name);
        // For a setting this is a copy of what settingsGiven says; for a run's other options
        // `given` is pointed at their own flag instead. The test for repeats below can then treat
        // both kinds alike through one pointer.
        bool settingSeen = false;
        bool *given = &settingSeen;
        if (!setting.isEmpty())
            settingSeen = settingsGiven.contains(setting);
        else if (name == QLatin1String("--background"))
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
        else if (name == QLatin1String("--watch"))
            given = &watchGiven;
        else if (name == QLatin1String("--files-from"))
            given = &filesFromGiven;
        else if (name == QLatin1String("--jobs-from"))
            given = &jobsFromGiven;
        else if (name == QLatin1String("--name"))
            given = &nameGiven;
        else if (name == QLatin1String("--format"))
            given = &formatGiven;
        else if (name == QLatin1String("--report"))
            given = &reportGiven;
        else if (name == QLatin1String("--shard"))
            given = &shardGiven;
        else
            return fail(QStringLiteral("unknown option %1").arg(name));

        // Several backgrounds give several outputs of each photo; several key points, one key of
        // all their colours.
        if (*given && given != &backgroundGiven && given != &atGiven)
            return fail(QStringLiteral("%1 is given more than once").arg(name));
        *given = true;
        // Setting *given marked only the local copy for a setting, so its name has to be recorded
        // here. Without this a repeated setting would pass, and isGiven would be false for every
        // setting in the checks after the loop.
        if (!setting.isEmpty())
            settingsGiven.insert(setting);

        QString value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            // Guards the read of the next argument: an option that stands last has no value to
            // take.
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            // Takes the next argument whatever it begins with and moves `i` past it, so the loop
            // does not read it again as a photo. In "--at --force" the value of --at is "--force",
            // which is then refused as a point, and no switch is set.
            value = args[++i];
        }
        // Catches both "--key=" and an empty argument after the option, so the branches below can
        // count on some text.
        if (value.isEmpty())
            return fail(QStringLiteral("%1 needs a value").arg(name));

        if (!setting.isEmpty()) {
            // set() answers with a description of what the setting wants, empty when it took the
            // value. The description goes straight into the message, so its wording has to fit
            // between "wants" and "not".
            const QString wants = o.settings.set(setting, value);
            if (!wants.isEmpty())
                return fail(QStringLiteral("%1 wants %2, not \"%3\"").arg(name, wants, value));
        } else if (name == QLatin1String("--background")) {
            // Appended, not replaced: --background may be repeated, and the order given is kept
            // for the outputs and for the messages about them.
            o.backgrounds << value;
        } else if (name == QLatin1String("-o")) {
            o.output = value;
        } else if (name == QLatin1String("--output-dir")) {
            o.outputDir = value;
        } else if (name == QLatin1String("--watch")) {
            o.watchDir = value;
        } else if (name == QLatin1String("--files-from")) {
            // Only the name of the list is kept here. The list is not opened while the arguments
            // are parsed, so its faults are no usage errors of this function.
            o.filesFrom = value;
        } else if (name == QLatin1String("--jobs-from")) {
            o.jobsFrom = value;
        } else if (name == QLatin1String("--name")) {
            o.nameTemplate = value;
        } else if (name == QLatin1String("--report")) {
            o.report = value;
        } else if (name == QLatin1String("--format")) {
            // One spelling is kept for each format: "JPEG" becomes "jpg" and "Tiff" becomes "tif".
            // The comparison with "jpg" in the --cutout check further down relies on this. The
            // error message shows the value as the user typed it.
            const QString lower = value.toLower();
            o.format = lower == QLatin1String("jpeg") ? QStringLiteral("jpg")
                : lower == QLatin1String("tiff")      ? QStringLiteral("tif")
                                                      : lower;
            if (o.format != QLatin1String("jpg") && o.format != QLatin1String("png")
                && o.format != QLatin1String("tif") && o.format != QLatin1String("webp"))
                return fail(QStringLiteral("--format wants jpg, png, tif or webp, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--shard")) {
            // parseShard gives nothing unless 0 <= K < N, so "4/4" is refused while "3/4" is the
            // last part of four. With ten photos "2/4" stands for positions 2 and 6, counted from
            // 0. A shard left unset means that the option was not given.
            o.shard = parseShard(value);
            if (!o.shard)
                return fail(QStringLiteral("--shard wants K/N, part K (from 0) of N, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--jobs")) {
            // A refused value has been written into o.jobs already, which does no harm because `o`
            // is dropped with the error. When --jobs is not given, the default of Options stands.
            if (!parseCount(value, o.jobs))
                return fail(
                    QStringLiteral("--jobs wants a whole number of 1 or more, not \"%1\"").arg(value));
        } else if (name == QLatin1String("--at")) {
            // "auto" and points add up and do not replace each other: "--at auto --at 10,20" sets
            // `found` and also stores the point. A repeated "auto" changes nothing, while a
            // repeated point is stored again. The word is compared in lower case only, so "Auto"
            // is tried as a point and refused.
            if (value == QLatin1String("auto"))
                o.key.found = true;
            else if (const std::optional<QPoint> p = parsePoint(value))
                o.key.at.push_back(*p);
            else
                return fail(
                    QStringLiteral("--at wants X,Y in whole pixels from the top-left, or auto, not \"%1\"")
                        .arg(value));
        } else {
            // Only --key is left for this last branch. An option that is added to the chain of
            // flags above but gets no branch of its own here would have its value read as a
            // colour.
            const std::optional<QRgb> colour = parseColour(value);
            if (!colour)
                return fail(QStringLiteral("--key wants a colour as RRGGBB, not \"%1\"").arg(value));
            const QRgb c = *colour;
            // Such a key matches no pixel at all; a run with it would only copy the photos.
            if (!PhotoKeyer::isKeyColour(c))
                return fail(QStringLiteral("--key %1 is neither green nor blue, so nothing would be keyed")
                                .arg(value));
            // Stored only after both tests, so a key colour in the options that are returned is
            // one the keyer takes for green or blue.
            o.key.colour = c;
        }
    }

    // From here on the checks look at the command line as a whole. Each later one may rely on
    // those before it, so moving a check can change which message is given, or take away what
    // another one counts on.
    if (o.cutout && backgroundGiven)
        return fail(QStringLiteral("--cutout writes the subject alone: give no --background"));
    // A list's rows may name their own backgrounds and keys; a row that has none is named then.
    if (!o.cutout && !backgroundGiven && !jobsFromGiven)
        return fail(QStringLiteral("--background is required"));
    // Both are switches and have no flag of their own; their members in `o` tell whether they were
    // given.
    if (o.quiet && o.verbose)
        return fail(QStringLiteral("give --quiet or --verbose, not both"));
    // The switch says how one list is divided and would have no effect on photos named as
    // arguments or in a CSV.
    if (o.nulSeparated && !filesFromGiven)
        return fail(QStringLiteral("-0 says how --files-from's names end; give --files-from too"));
    // Refuses -o with whatever can bring in many photos or names the outputs itself. The message
    // names the first one given, in the order of the chain: with both --recursive and --name it
    // speaks of --recursive. --shard is what remains at the end, so an option added to the
    // condition needs a case in the chain too, or the message would blame --shard.
    if (outputGiven && (filesFromGiven || jobsFromGiven || o.recursive || nameGiven || shardGiven))
        return fail(QStringLiteral("-o names one output file; give --output-dir DIR with %1")
                        .arg(filesFromGiven     ? QStringLiteral("--files-from")
                                : jobsFromGiven ? QStringLiteral("--jobs-from")
                                : o.recursive   ? QStringLiteral("--recursive")
                                : nameGiven     ? QStringLiteral("--name")
                                                : QStringLiteral("--shard")));
    // Built like the check above, with --report as the case that remains. It also settles that a
    // watch has no list beside it, so the later tests that excuse a missing background or key
    // because of --jobs-from do not apply to a watch.
    if (watchGiven && (filesFromGiven || jobsFromGiven || o.recursive || shardGiven || reportGiven))
        return fail(QStringLiteral("--watch takes the photos of its folder as they come; %1 is for a batch")
                        .arg(filesFromGiven     ? QStringLiteral("--files-from")
                                : jobsFromGiven ? QStringLiteral("--jobs-from")
                                : o.recursive   ? QStringLiteral("--recursive")
                                : shardGiven    ? QStringLiteral("--shard")
                                                : QStringLiteral("--report")));
    // These placeholders need a list, its columns or a photo's subfolder, and a watch takes single
    // files from one folder. "{col:" is searched for without its closing brace because the
    // column's name comes in between, as in {col:class}.
    if (watchGiven && nameGiven
        && (o.nameTemplate.contains(QLatin1String("{n}")) || o.nameTemplate.contains(QLatin1String("{dir}"))
            || o.nameTemplate.contains(QLatin1String("{col:"))))
        return fail(QStringLiteral("--watch names its outputs by {stem}, {ext} and {bg} alone"));
    // The value was brought to one spelling in the loop, so this catches "jpeg" and "JPG" as well.
    // The other formats that --format accepts can hold transparency and pass. Without --format
    // nothing is decided here, and the name given with -o is tested further down.
    if (o.cutout && formatGiven && o.format == QLatin1String("jpg"))
        return fail(QStringLiteral("--cutout writes %1 files, which keep transparency; jpg is none of those")
                        .arg(Formats::alphaEndings()));
    if (outputGiven && formatGiven)
        return fail(
            QStringLiteral("-o names the output's format by its suffix; --format is for --output-dir"));

    // Read after the loop, so it has its final value: "--tolerance 30 --keyer soft" is as good as
    // the other order.
    const Keyer &keyer = o.settings.keyer;
    // Asks whether the options were given, not what they hold: their values exist with the rule
    // keyer too, and "--tolerance 50" has to be refused even though 50 is the default. When
    // several were given, the message names the first in the order of the chain.
    if (!keyer.isSoft()
        && (isGiven("tolerance") || isGiven("softness") || isGiven("despill") || isGiven("plate")))
        return fail(QStringLiteral("%1 works only with --keyer soft")
                        .arg(isGiven("tolerance")     ? QStringLiteral("--tolerance")
                                : isGiven("softness") ? QStringLiteral("--softness")
                                : isGiven("despill")  ? QStringLiteral("--despill")
                                                      : QStringLiteral("--plate")));
    // The opposite case: --edges belongs to the rule keyer. It is refused whatever its value, so
    // "--edges hard" with the soft keyer is an error too, although hard is the default.
    if (keyer.isSoft() && isGiven("edges"))
        return fail(
            QStringLiteral("--edges works only with --keyer rule; the soft keyer makes its own edges"));
    // Silently ignoring them would leave the user thinking the hard edge had been softened.
    if (keyer.edges.mode != Edges::Mode::Clean && (isGiven("choke") || isGiven("spill-width")))
        return fail(QStringLiteral("%1 works only with --edges clean")
                        .arg(isGiven("choke") ? QStringLiteral("--choke") : QStringLiteral("--spill-width")));
    // Points and auto may be mixed, since both come from --at, but a fixed colour stands alone.
    // After this check at most one of the two ways to name a key is in use.
    if (atGiven && keyGiven)
        return fail(QStringLiteral("give --at or --key, not both"));
    // With --jobs-from the key may come from each row, so its absence is no fault yet. For every
    // other run the key has to be settled on the command line.
    if (!atGiven && !keyGiven && !jobsFromGiven)
        return fail(QStringLiteral("give the key colour with --at X,Y or --key RRGGBB"));
    // Stands before the general test of -o and --output-dir, so someone starting a watch without a
    // folder is told what a watch needs and is not offered -o, which it cannot use.
    if (watchGiven) {
        if (outputGiven || !dirGiven)
            return fail(QStringLiteral("--watch writes under the photos' own names: give --output-dir DIR"));
        if (!o.foregrounds.isEmpty())
            return fail(QStringLiteral("--watch takes its photos from the folder; give no photos as well"));
    }
    // Equal flags mean either both or neither, and the message is chosen by which it was. Past
    // this point exactly one of -o and --output-dir was given, and the checks below that ask for
    // outputGiven alone rely on it.
    if (outputGiven == dirGiven)
        return fail(outputGiven ? QStringLiteral("give -o or --output-dir, not both")
                                : QStringLiteral("give where to write with -o OUT or --output-dir DIR"));
    // A list counts as a source of photos by being named; whether it holds any is not looked at
    // here. A watch has its folder instead and was refused above if it had photos as well.
    if (o.foregrounds.isEmpty() && !watchGiven && !filesFromGiven && !jobsFromGiven)
        return fail(QStringLiteral("no foreground photos given"));
    // Goes by the name given with -o, the only output name known at this point. A run with
    // --output-dir passes, as its names are made from the photos later.
    if (o.cutout && outputGiven && !Formats::keepsAlpha(o.output))
        return fail(QStringLiteral("--cutout writes %1 files, which keep transparency; %2 is none of those")
                        .arg(Formats::alphaEndings(), o.output));
    // One photo gives one output on each background, so two backgrounds cannot share a single
    // file. After this a run with -o has one background, or none with --cutout.
    if (outputGiven && o.backgrounds.size() > 1)
        return fail(QStringLiteral("-o names one output file but %1 backgrounds were given; use --output-dir")
                        .arg(o.backgrounds.size()));
    // Every photo's outputs on these two would take one name, in any letter case, which a
    // camera's card does not tell apart either.
    QHash<QString, QString> stems;
    // The map goes from a stem in lower case to the background that first had it. With a/beach.jpg
    // and b/Beach.png the second looks up "beach", finds the first and is refused, and the message
    // shows both paths as given. The same background given twice is refused in the same way.
    // as_const keeps the loop from detaching the shared list.
    for (const QString &background : std::as_const(o.backgrounds)) {
        const QString stem = OutputNames::backgroundPart(background);
        const auto first = stems.constFind(stem.toLower());
        if (first != stems.constEnd())
            return fail(QStringLiteral("the backgrounds %1 and %2 would give their outputs one name (-%3)")
                            .arg(*first, background, stem));
        // Inserted only after the lookup, or each background would be found to clash with itself.
        stems.insert(stem.toLower(), background);
    }
    // These settings shape the picture around and over the subject, which a cutout does not have.
    // Like the keyer's checks it goes by what was given, so even a value equal to the default is
    // refused.
    if (o.cutout && (isGiven("canvas") || isGiven("place") || isGiven("overlay")))
        return fail(QStringLiteral("--cutout writes the subject alone; %1 finishes a composite")
                        .arg(isGiven("canvas")     ? QStringLiteral("--canvas")
                                : isGiven("place") ? QStringLiteral("--place")
                                                   : QStringLiteral("--overlay")));
    // Counts the arguments, not what they may hold. As the checks above refuse -o with a list, a
    // watch or no photo at all, a run with -o has exactly one foreground once this has passed.
    if (outputGiven && o.foregrounds.size() > 1)
        return fail(QStringLiteral("-o names one output file but %1 foregrounds were given; use --output-dir")
                        .arg(o.foregrounds.size()));

    // Reached only when no check objected. Whoever runs these options can count on one kind of
    // output, on a source of photos, and on a background or --cutout and a key, except that with
    // --jobs-from the background and the key may still be missing and have to come from the rows.
    Parsed p;
    p.action = Parsed::Run;
    p.options = o;
    return p;
}

namespace {

// The forms of the command, as both the usage and the help begin.
QString synopsis()
{
    // Written by hand and not derived from the parser: an option added to parseArguments has to be
    // added here and in help() as well. Since usage() and help() both begin with this text, a
    // change shows in both. It ends with a line break, which lets them append to it directly.
    return QStringLiteral(
        "Usage: vellumo-key --background BG (--at X,Y|auto | --key RRGGBB) (-o OUT | --output-dir DIR)\n"
        "                   [--keyer rule|soft] [--edges hard|clean [--choke N] [--spill-width N]]\n"
        "                   [--tolerance N] [--softness N] [--despill N] [--plate FILE]\n"
        "                   [--fit stretch|fill] [--quality Q] [--canvas SIZE] [--place S,X,Y]\n"
        "                   [--overlay FILE] [--jobs N] [--force] [--skip-existing] [--quiet | --verbose]\n"
        "                   [--name TEMPLATE] [--format jpg|png|tif|webp] [--report FILE]\n"
        "                   [--shard K/N] [--recursive] [--files-from FILE [-0]] [--jobs-from FILE.csv]\n"
        "                   [FOREGROUND | FOLDER]...\n"
        "       vellumo-key --cutout (--at X,Y|auto | --key RRGGBB) (-o OUT.png | --output-dir DIR)\n"
        "                   [--keyer ...] [--edges ...] [--tolerance N] ... FOREGROUND...\n"
        "       vellumo-key --watch DIR (--background BG | --cutout) (--at X,Y|auto | --key RRGGBB)\n"
        "                   --output-dir OUT [--keyer ...] [--edges ...] [--fit ...] [--quality Q]\n"
        "                   [--canvas ...] [--place ...] [--overlay ...] [--jobs N] [--force] [--quiet]\n");
}

} // namespace

QString usage()
{
    // The short form, which main prints under the message of a usage error; it points to the long
    // one, so the fault itself is not lost above pages of text.
    return synopsis() + QStringLiteral("Try 'vellumo-key --help' for more.\n");
}

QString help()
{
    // The defaults and ranges in this text are typed in, not read from the settings, so a default
    // changed elsewhere has to be changed here too. The text stops at the line that announces the
    // exit statuses because ExitStatus::table() has to follow it directly. Nothing is filled in
    // with arg(), so braces such as {stem} reach the user as they stand.
    return synopsis()
        + QStringLiteral(
            "\n"
            "Replaces the green or blue backdrop of each foreground photo with the background photo,\n"
            "stretched to the foreground's size, exactly as the Vellumo window does with its default\n"
            "Options; the options below give the window's other choices.\n"
            "\n"
            "  --background BG    the background photo; given more than once, each photo is\n"
            "                     composited on each background and written as STEM-BGSTEM.EXT into\n"
            "                     --output-dir (beach.jpg behind IMG_1.JPG gives IMG_1-beach.JPG)\n"
            "  --at X,Y           key on each photo's own colour at pixel X,Y (from the top-left of\n"
            "                     the photo as shown upright). Given more than once, each is a key\n"
            "                     point: a pixel goes when it passes for any point's colour, and with\n"
            "                     --keyer soft each point's part of the backdrop is keyed however\n"
            "                     small it is; with --at auto, the colour found is one more\n"
            "  --at auto          find the key colour in each photo: the backdrop's typical colour,\n"
            "                     green or blue as the photo has it; for shoots where the subject may\n"
            "                     stand anywhere. Each keyed photo's line names the colour used, and a\n"
            "                     photo with no green or blue backdrop fails with that reason\n"
            "  --key RRGGBB       key on this colour (a leading # is allowed)\n"
            "  -o OUT             the output file, when there is one foreground\n"
            "  --output-dir DIR   write each result into DIR under its photo's file name (DIR is\n"
            "                     created if missing)\n"
            "  --keyer rule       key exactly as shot: each pixel close enough to the key colour is\n"
            "                     replaced whole, the rest is kept whole (default)\n"
            "  --keyer soft       follow the backdrop across the frame, however unevenly it is lit\n"
            "                     (fall-off, folds, the subject's shadow), and let the background show\n"
            "                     through as much as the backdrop does: through single hairs, a veil,\n"
            "                     glass and motion blur; the backdrop's colour cast is taken off the\n"
            "                     subject\n"
            "  --tolerance N      with --keyer soft, 0 to 100 (default 50): how much darker or duller\n"
            "                     than the backdrop around it a part of the backdrop may be and still\n"
            "                     go; raise it when creases or shadow stay, lower it when the subject\n"
            "                     turns see-through\n"
            "  --softness N       with --keyer soft, 0 to 100 (default 50): how gently the subject\n"
            "                     fades into the background at its outline; lower it for a crisper\n"
            "                     outline and more solid dark clothes, raise it for wispy hair\n"
            "  --despill N        with --keyer soft, 0 to 100 (default 100): how much of the\n"
            "                     backdrop's green or blue glow is taken off the subject's skin, hair\n"
            "                     and edges; 0 leaves the subject as shot\n"
            "  --plate FILE       with --keyer soft: a frame of the empty backdrop, shot from where the\n"
            "                     photos were, the size of each photo as shown upright; the backdrop is\n"
            "                     keyed against it as it is instead of as estimated (for glass, smoke\n"
            "                     and thin veils). A photo of another size is refused\n"
            "  --cutout           write the subject alone on transparency instead of over a\n"
            "                     background (for print and school-photo services); replaces\n"
            "                     --background. The output must be .png, .tif, .tiff or .webp; in an\n"
            "                     output folder each cutout is named after its photo with .png, unless\n"
            "                     the photo is already one of those, and two photos that would give\n"
            "                     one name (IMG_1.JPG and IMG_1.PNG) are refused by name\n"
            "  --edges hard       with the rule: replace each backdrop pixel whole (default)\n"
            "  --edges clean      with the rule: no backdrop colour around the subject: the cast within\n"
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
            "  --canvas SIZE      the output's size instead of the photo's: WxH in pixels, or a print\n"
            "                     size WxHin@DPI or WxHcm@DPI (6x4in@300 is 1800 x 1200, with 300 dpi\n"
            "                     written into the file); the background is fitted to it (--fit) and\n"
            "                     the keyed photo covers it, proportions kept, unless --place says.\n"
            "                     It stands or lies as each photo does, as the window's print sizes\n"
            "                     do (6x4in@300 is 1200 x 1800 for a portrait photo); end SIZE with !\n"
            "                     to keep it as given for every photo (6x4in@300! always lies)\n"
            "  --place S,X,Y      scale the keyed photo to S times the canvas's height (0.05 to 4) and\n"
            "                     put its centre at X times the canvas's width and Y times its height\n"
            "                     (0.5,0.5 is the middle; a little outside 0..1 cuts the subject at\n"
            "                     the edge); where the photo does not reach, the background shows\n"
            "  --overlay FILE     lay this picture (a frame or a logo, with transparency) over each\n"
            "                     result, stretched to the output's size\n"
            "  --jobs N           photos keyed at once (default: the number of cores; fewer\n"
            "                     while large photos would not fit in memory together)\n"
            "  --force            replace outputs that already exist\n"
            "  --skip-existing    skip a photo whose outputs exist and record this run's recipe (the\n"
            "                     hashes of the photo's bytes, the background's, the overlay's and the\n"
            "                     settings that shape the picture, and the version, kept in each\n"
            "                     output's XMP): \"N already done\"; an output made another way is\n"
            "                     still refused without --force, which replaces it\n"
            "  --files-from FILE  key the photos FILE names, one a line (- reads standard input);\n"
            "                     relative names start from FILE's folder\n"
            "  -0                 with --files-from: the names end in NUL (find -print0)\n"
            "  --jobs-from CSV    key the photos of a CSV with a header row: photo (required),\n"
            "                     background, output (a name inside --output-dir), at or key for\n"
            "                     that photo, and any other columns, carried into --report and\n"
            "                     {col:NAME}. A fault in a list names its line, and nothing is keyed\n"
            "  --recursive        a FOLDER given keys every photo under it, its subfolders mirrored\n"
            "                     inside --output-dir\n"
            "  --name TEMPLATE    name each output inside --output-dir: {stem} the photo's name\n"
            "                     without suffix, {ext} the output's suffix, {bg} the background's\n"
            "                     stem, {dir} the photo's subfolder, {n} its number in the list,\n"
            "                     {col:NAME} a column of --jobs-from; \".{ext}\" is added unless it\n"
            "                     is there; / makes folders. Names that leave the output folder, and\n"
            "                     two outputs of one name, are refused before anything is keyed\n"
            "  --format F         write every output as jpg, png, tif or webp\n"
            "  --report FILE      one JSON object a line for each photo, written as it is done:\n"
            "                     photo, outputs, status (written, done-before, failed), reason,\n"
            "                     may_pass, key, keyed (share of the frame), ms, recipe, version,\n"
            "                     line and the list's other columns\n"
            "  --shard K/N        key part K (0 to N-1) of N of the photos: every N-th from the K-th,\n"
            "                     so N tasks given the same list key each photo once\n"
            "  --verbose          a line for each photo: keyed P0001.JPG on #3cb043 in 41 ms\n"
            "  --watch DIR        key the photos in DIR that have no output in the output folder yet,\n"
            "                     then each new photo that lands in DIR, once it is completely\n"
            "                     written; runs until Ctrl-C, which lets the photos being keyed finish,\n"
            "                     or until DIR is moved away or deleted\n"
            "  --quiet            print only errors (on a terminal a batch otherwise shows its\n"
            "                     progress on one line: done of all, failed, photos a second, time\n"
            "                     left)\n"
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
            "\"name.tmp\" and then renames it is keyed once, after the rename. A JPEG, PNG, BMP or GIF\n"
            "is keyed as soon as its writer closes it (or it is renamed in) and it is whole; a TIFF or\n"
            "XPM, or a photo on a network disk, once it has not changed for a second. The output folder\n"
            "may not be DIR or inside it. Each keyed photo is reported on standard output. A photo that\n"
            "changes "
            "after it was keyed, or while it was keyed (another renamed over it, or its file written\n"
            "anew), is keyed again with --force, which replaces its output; without --force an output\n"
            "still there is kept and the photo is named at the end as already keyed, not replaced.\n"
            "FIFOs, sockets, devices and links to them are never opened; they are named at the end as\n"
            "not regular files. An output folder deleted, or moved away, and made again at its path is\n"
            "written into anew, and the watch says so. If DIR itself is moved away or deleted, the\n"
            "watch says so and ends with the photos it had not keyed named and exit status 1; it does\n"
            "not follow a new folder made at that path: start it again to watch that one.\n"
            "\n"
            "Each output keeps its photo's Exif (orientation set to 1, the thumbnail dropped), IPTC\n"
            "and XMP where its format holds them (JPEG, PNG, TIFF; WebP takes no IPTC), and records\n"
            "its recipe in its XMP. A watch keys again a photo whose output records another recipe\n"
            "with --force; without, it keeps the output and says why.\n"
            "\n"
            "Exit status of a batch (a watch ends with 0 when every photo it saw was written, 1\n"
            "otherwise):\n")
        + ExitStatus::table();
}

} // namespace Cli
