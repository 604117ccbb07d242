// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// The window's command line: `vellumo [--background BG] [PHOTO...]`, as a file manager's
/// "Open with" or a terminal gives it.
namespace CommandLine {

struct Request {
    enum Action { Open, Help, Version, UsageError };
    Action action = Open;
    QStringList photos;
    QString background;
    QString error; ///< for UsageError: what was wrong, in one line
    /// For UsageError: the word at fault has one dash and may be one of Qt's own options
    /// (-style, -platform), which the application object takes out once it exists.
    bool mayBeQtOption = false;
};

/// Reads the arguments (without the program name). Never touches the file system.
Request parse(const QStringList &args);

/// Takes the first "--" that ends the options, and every word after it, out of `argv` (`argc`
/// shrinks to match) and returns them. Everything after "--" is a file, and the application
/// object must not read "-platform P.jpg" or "-reverse" there as options of its own; the words
/// taken go back after the ones it leaves. A "--" that is the value of --background ends
/// nothing, as parse() reads it.
QStringList takeFiles(int &argc, char **argv);

/// The synopsis printed after a usage error.
QString usage();

/// The full help for --help.
QString help();

} // namespace CommandLine
