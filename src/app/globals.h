// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

/// The program's version, shown in the window title after " v".
extern const QString VERSION;

/// Process-wide values the window's handlers share. GUI thread only.
namespace MyGlobal {
extern QString appDir; ///< folder holding the sample photographs and the Bkg folder
extern QString outputDir; ///< folder published pictures go to
extern QFile log; ///< this user's log, emptied at every start
extern QString CurSelection; ///< path of the current foreground photo
extern QString CurSelectionBk; ///< path of the current background photo
/// The last press in the preview that keyed the current foreground, in view coordinates;
/// empty when there is none to repeat (a press at the view's corner is a press like any other).
extern std::optional<QPoint> xyClicked;
extern const QSize PrevSize; ///< the box the preview picture is fitted into

/// Writes one line to the log (no-op when the log is not open).
void logLine(const QString &line);
} // namespace MyGlobal
