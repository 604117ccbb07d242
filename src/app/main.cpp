// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"
#include "core/model/saving.h"
#include "dialog.h"
#include "globals.h"
#include "startup.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

namespace {
QStringList rawArguments(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

int usageError(const CommandLine::Request &request)
{
    std::fputs(
        qPrintable(QStringLiteral("vellumo: %1\n%2").arg(request.error, CommandLine::usage())), stderr);
    return 2;
}
} // namespace

int main(int argc, char *argv[])
{
    // Under a file-size limit (ulimit -f) a save past it would end the window; ignored, the
    // save fails with EFBIG and says so.
    std::signal(SIGXFSZ, SIG_IGN);
    // Help, version and a mistyped option are answered before the application object exists,
    // which needs a display.
    const CommandLine::Request early = CommandLine::parse(rawArguments(argc, argv));
    switch (early.action) {
    case CommandLine::Request::Help:
        std::fputs(qPrintable(CommandLine::help()), stdout);
        return 0;
    case CommandLine::Request::Version:
        std::fputs(qPrintable(QStringLiteral("vellumo %1\n").arg(VERSION)), stdout);
        return 0;
    case CommandLine::Request::UsageError:
        if (!early.mayBeQtOption)
            return usageError(early);
        break;
    case CommandLine::Request::Open:
        break;
    }

    const QStringList files = CommandLine::takeFiles(argc, argv);
    QApplication app(argc, argv);
    // Qt has taken its own options out by now; the files after "--" were kept from it.
    const CommandLine::Request request = CommandLine::parse(app.arguments().mid(1) + files);
    if (request.action == CommandLine::Request::UsageError)
        return usageError(request);

    Startup::openLog(MyGlobal::log, Startup::logPath());
    MyGlobal::appDir = Startup::findAppDir(QCoreApplication::applicationDirPath());
    // Made, or found unusable and said so, once the window is up.
    MyGlobal::outputDir = Startup::outputDirIn(Startup::documentsDir());
    Saving::removeStaleTemps(MyGlobal::outputDir); // left by saves that were killed midway

    Dialog w;
    const QStringList missing = w.openPhotos(request.photos, request.background);
    for (const QString &path : missing)
        std::fputs(qPrintable(QStringLiteral("vellumo: %1: no such file\n").arg(path)), stderr);
    w.show();
    return w.exec();
}
