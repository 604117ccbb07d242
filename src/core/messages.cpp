// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

#include <mutex>

namespace {
thread_local QStringList *t_lines = nullptr;
QtMessageHandler g_previous = nullptr;

void keepOrPass(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A fatal message goes on to the previous handler even while lines are kept, because Qt aborts
    // once the handler returns and a kept line would be lost.
    if (t_lines && type != QtFatalMsg) {
        t_lines->append(message);
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

LibraryMessages::LibraryMessages()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_previous = qInstallMessageHandler(keepOrPass); });
    // Saving the outer pointer lets these objects nest: the innermost gets the thread's messages.
    m_outer = t_lines;
    t_lines = &m_lines;
}

LibraryMessages::~LibraryMessages()
{
    t_lines = m_outer;
}

bool LibraryMessages::mentionMemory() const
{
    for (const QString &line : m_lines)
        if (line.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return true;
    return false;
}
