// SPDX-License-Identifier: GPL-3.0-or-later
#include "globals.h"

#include <QDateTime>

// From the project version in CMakeLists.txt, as the batch tool's --version is.
const QString VERSION = QStringLiteral(VELLUMO_VERSION);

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
    if (!log.isOpen())
        return;
    log.write(
        (QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + line + QLatin1Char('\n'))
            .toUtf8());
    log.flush();
}
} // namespace MyGlobal
