// SPDX-License-Identifier: GPL-3.0-or-later
#include "globals.h"

#include <QDateTime>

// Keeps the state the program shares, and appends time-stamped lines to a log that main() tries to
// open first.
const QString VERSION = QStringLiteral("1.3");

namespace MyGlobal {
QString appDir;
QString outputDir;
QFile log;
QString CurSelection;
QString CurSelectionBk;
std::optional<QPoint> xyClicked;
const QSize PrevSize(415, 345);

void logLine(const QString &line)
{
    // If openLog() failed, lines are dropped silently.
    if (!log.isOpen())
        return;
    log.write((QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line
               + QLatin1Char('\n'))
                  .toUtf8());
    log.flush();
}
} // namespace MyGlobal
