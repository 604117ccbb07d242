// SPDX-License-Identifier: GPL-3.0-or-later
#include "report.h"

#include "core/files/filenames.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Cli {
namespace {

// Prints messages and keeps one progress line on standard error current. started() and finished()
// take the mutex, update the name or counts and call draw(), which overwrites the old line and
// records its width. clearLine() blanks that width before an error or the end. Neither draw() nor
// clearLine() locks, so callers must hold m_mutex.
int terminalWidth()
{
    winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

} // namespace

// Adds no line break, since the progress line must stay on its row; callers bring their own.
void printError(const QString &text)
{
    // Names that are not UTF-8 are shown escaped, as the terminal could not show their bytes.
    const QByteArray bytes = FileNames::printable(text).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void printLine(const QString &text)
{
    const QByteArray bytes = (FileNames::printable(text) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

Report::Report(int total, bool showProgress)
    : m_total(total)
    , m_show(showProgress)
{
}

void Report::started(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_current = FileNames::printable(name); // as wide as it is drawn
    draw(false);
}

void Report::finished(bool failed)
{
    std::lock_guard lock(m_mutex);
    ++m_done;
    m_failed += failed ? 1 : 0;
    // The last photo skips the 100 ms limit, so the final count is shown.
    draw(m_done == m_total);
}

void Report::error(const QString &line)
{
    std::lock_guard lock(m_mutex);
    clearLine();
    printError(line + QLatin1Char('\n'));
    draw(true);
}

void Report::end()
{
    std::lock_guard lock(m_mutex);
    clearLine();
}

void Report::clearLine()
{
    // Also the case when progress is off, so no blanks reach a redirected stream.
    if (m_drawnWidth == 0)
        return;
    printError(QLatin1Char('\r') + QString(m_drawnWidth, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_drawnWidth = 0;
}

void Report::draw(bool force)
{
    if (!m_show)
        return;
    // Thousands of small photos would otherwise spend their time redrawing the terminal.
    const auto now = std::chrono::steady_clock::now();
    // A width of 0 means the line was cleared, and it is then redrawn at once.
    if (!force && m_drawnWidth > 0 && now - m_lastDraw < std::chrono::milliseconds(100))
        return;
    m_lastDraw = now;

    QString count = QStringLiteral("%1/%2  ").arg(m_done).arg(m_total);
    if (m_failed > 0)
        count += QStringLiteral("%1 failed  ").arg(m_failed);
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    if (m_done > 0 && seconds > 0) {
        const double rate = m_done / seconds;
        // With 30 of 130 done in 20 s, the rate is 1.5 and 100 / 1.5 rounds to 67 s, shown as
        // 1:07.
        const qint64 left = qint64((m_total - m_done) / rate + 0.5);
        count += QStringLiteral("%1/s  %2:%3 left  ")
                     .arg(rate, 0, 'f', rate < 10 ? 1 : 0)
                     .arg(left / 60)
                     .arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    QString line = count + m_current;
    // A line longer than the terminal wraps, and \r then only returns to its last row.
    const int room = terminalWidth() - 1;
    // The name keeps its end: with room 79 and a count of 30, an ellipsis and 48 characters.
    if (line.size() > room && room > count.size() + 1)
        line = count + QStringLiteral("…") + m_current.right(room - count.size() - 1);
    const int width = int(line.size());
    QString text = QLatin1Char('\r') + line;
    // Spaces cover what a longer previous line would leave behind.
    if (width < m_drawnWidth)
        text += QString(m_drawnWidth - width, QLatin1Char(' '));
    printError(text);
    m_drawnWidth = qMax(width, m_drawnWidth);
}

QString folderReplaced(const QString &path)
{
    return QStringLiteral(
        "the output folder %1 was replaced by a new folder of that name; photos go into the new one")
        .arg(path);
}

} // namespace Cli
