// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog.h"
#include "globals.h"
#include "startup.h"

#include <QApplication>

// Sets the log and both folders before the dialog is built, then runs it modally; its result
// becomes the exit code.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Startup::openLog(MyGlobal::log, Startup::logPath());
    MyGlobal::appDir = Startup::findAppDir(QCoreApplication::applicationDirPath());
    MyGlobal::outputDir = Startup::makeOutputDir(Startup::documentsDir());

    Dialog w;
    w.show();
    return w.exec();
}
