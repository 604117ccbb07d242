// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <chrono>
#include <mutex>

namespace Cli {

/// Everything the batch says on standard error, from any worker thread: error lines, and on a
/// terminal one progress line redrawn in place (done of all, failed, photos a second, time
/// left), kept clear of the errors printed between.
class Report
{
public:
    Report(int total, bool showProgress);

    void started(const QString &name);
    /// One more photo done, `failed` or not.
    void finished(bool failed = false);
    void error(const QString &line);
    /// Removes the progress line so the summary starts on a clean line.
    void end();

private:
    void clearLine();
    void draw(bool force);

    std::mutex m_mutex;
    const int m_total;
    const bool m_show;
    int m_done = 0;
    int m_failed = 0;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    QString m_current;
    int m_drawnWidth = 0;
    std::chrono::steady_clock::time_point m_lastDraw {};
};

/// Writes text to standard error as the locale encodes it, bytes of names that are not UTF-8
/// as \xNN.
void printError(const QString &text);

/// One line to standard output, as printError() writes it: what was keyed.
void printLine(const QString &text);

/// The line that says the output folder at `path` was deleted or moved away and made again,
/// and that photos now go into the new one.
QString folderReplaced(const QString &path);

} // namespace Cli
