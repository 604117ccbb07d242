// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include "core/model/arguments.h"

namespace CommandLine {
namespace {
// Each usage error in parse() is returned through here in a fresh Request, so photos and a
// background gathered before the bad word are not handed on with it.
Request fail(const QString &error, bool mayBeQtOption = false)
{
    Request r;
    r.action = Request::UsageError;
    r.error = error;
    r.mayBeQtOption = mayBeQtOption;
    return r;
}
} // namespace

// Reads the words once, left to right, and stops at the first error.
Request parse(const QStringList &args)
{
    // Help and version win wherever they stand, as in vellumo-key.
    switch (Arguments::helpOrVersion(args)) {
    case Arguments::Asked::Help: {
        Request r;
        r.action = Request::Help;
        return r;
    }
    case Arguments::Asked::Version: {
        Request r;
        r.action = Request::Version;
        return r;
    }
    case Arguments::Asked::Nothing:
        break;
    }

    Request r;
    bool onlyFiles = false;
    bool backgroundGiven = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // A lone "-" and an empty word count as photos too.
        if (onlyFiles || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            r.photos << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        // The "=" is part of the test so that "--backgrounds" is reported as unknown instead of
        // being taken for this option.
        if (arg == QLatin1String("--background") || arg.startsWith(QLatin1String("--background="))) {
            if (backgroundGiven)
                return fail(QStringLiteral("--background is given more than once"));
            backgroundGiven = true;
            QString value;
            // Only the first "=" splits, so "--background=a=b.png" gives "a=b.png". The bare form
            // takes the next word even if it starts with a dash; takeFiles() must skip the same
            // word.
            if (arg.contains(QLatin1Char('=')))
                value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            // Reached with nothing after the "=", with no word left, or with an empty next word.
            if (value.isEmpty())
                return fail(QStringLiteral("--background needs a value"));
            r.background = value;
            continue;
        }
        // The message names the option without its value: "--size=3" is reported as "--size".
        const QString name
            = arg.left(arg.indexOf(QLatin1Char('=')) < 0 ? arg.size() : arg.indexOf(QLatin1Char('=')));
        return fail(QStringLiteral("unknown option %1").arg(name), !arg.startsWith(QLatin1String("--")));
    }
    return r;
}

// With "vellumo a.jpg -- -b.jpg", argc goes from 4 to 2 and the result is "--", "-b.jpg". Without
// such a "--", argc and argv stay as they are and the list is empty.
QStringList takeFiles(int &argc, char **argv)
{
    QStringList taken;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--background") == 0) {
            ++i; // its value, whatever it is
            continue;
        }
        if (qstrcmp(argv[i], "--") != 0)
            continue;
        // Starts at the "--" itself, so that parse() still meets it once the words are put back.
        for (int j = i; j < argc; ++j)
            taken << QString::fromLocal8Bit(argv[j]);
        argc = i;
        // Keeps argv null-terminated at its new length. This overwrites the pointer to "--", so
        // the copying must come first.
        argv[argc] = nullptr;
        break;
    }
    return taken;
}

QString usage()
{
    return QStringLiteral("Usage: vellumo [--background BG] [PHOTO...]\n"
                          "Try 'vellumo --help' for more.\n");
}

// An option added to parse() needs its line here, and the synopsis is repeated in usage().
QString help()
{
    return QStringLiteral(
        "Usage: vellumo [--background BG] [PHOTO...]\n"
        "\n"
        "Opens the Vellumo window, a compositor for photos taken before a green or blue screen.\n"
        "Each PHOTO is added to the foreground list, as the Add button adds it; the last one\n"
        "becomes the current foreground and is shown.\n"
        "\n"
        "  --background BG    add BG to the background list and make it the current background\n"
        "  --                 every word after it is a photo, even one that starts with a dash\n"
        "  -h, --help         show this help\n"
        "  --version          show the version\n"
        "\n"
        "Photos may be JPEG, PNG, TIFF, BMP, XPM, WebP, HEIC/HEIF, AVIF or camera RAW (DNG, CR2,\n"
        "CR3, NEF, ARW, RAF, ORF, RW2). A RAW photo is developed with the camera's white balance;\n"
        "HEIC, AVIF and RAW photos are saved as JPEG under their own name.\n"
        "\n"
        "A photo that cannot be read is listed with the reason in the preview; a file that does\n"
        "not exist is named on standard error and in the preview. To key many photos without the\n"
        "window, or a folder as a shoot fills it, see vellumo-key --help.\n"
        "\n"
        "Exit status: 0 when the window was closed, 2 for a usage error.\n");
}

} // namespace CommandLine
