// SPDX-License-Identifier: GPL-3.0-or-later
// vellumo-key: the window's keying, run over many photos from the command line.

#include "batch.h"
#include "core/files/filenames.h"
#include "options.h"
#include "report.h"
#include "watch.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// Image decoders report damage through Qt's warnings as well as through their error codes; the
// batch already names each bad photo once, so their lines would only bury it.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        Cli::printError(message + QLatin1Char('\n'));
}

} // namespace

int main(int argc, char *argv[])
{
    // Under a file-size limit (ulimit -f) a write past it would end the process; ignored, the
    // write fails with EFBIG and the photo fails alone with that reason.
    std::signal(SIGXFSZ, SIG_IGN);
    qInstallMessageHandler(quietMessages);
    // Image format plugins are found through the application object.
    QCoreApplication app(argc, argv);

    // The arguments' own bytes: arguments() decodes them with the locale's codec, which loses
    // every byte of a file name that is not UTF-8.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << FileNames::decode(QByteArray(argv[i]));
    const Cli::Parsed parsed = Cli::parseArguments(args);
    switch (parsed.action) {
    case Cli::Parsed::Help:
        std::fputs(Cli::help().toLocal8Bit().constData(), stdout);
        return 0;
    case Cli::Parsed::Version:
        std::fputs("vellumo-key " VELLUMO_VERSION "\n", stdout);
        return 0;
    case Cli::Parsed::UsageError:
        Cli::printError(QStringLiteral("vellumo-key: %1\n%2").arg(parsed.error, Cli::usage()));
        return 2;
    case Cli::Parsed::Run:
        break;
    }
    if (!parsed.options.watchDir.isEmpty())
        return Cli::runWatch(parsed.options);
    return Cli::runBatch(parsed.options);
}
