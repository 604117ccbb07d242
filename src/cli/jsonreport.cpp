// SPDX-License-Identifier: GPL-3.0-or-later
#include "jsonreport.h"

#include "core/files/filenames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Cli {
namespace {

// A JSON string: names whose bytes are not UTF-8 as their \xNN form, as messages show them.
QByteArray quoted(const QString &text)
{
    // The backslash of a \xNN form is escaped again below, so byte E9 in a name stands as \\xE9 in
    // the file and a JSON parser gives back \xE9.
    const QByteArray utf8 = FileNames::printable(text).toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uchar(c) < 0x20)
                out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

const char *statusName(ReportLine::Status status)
{
    switch (status) {
    case ReportLine::Written:
        return "written";
    case ReportLine::DoneBefore:
        return "done-before";
    case ReportLine::Failed:
        // Leaves the switch for the return below it, which also answers for a value outside the
        // enum.
        break;
    }
    return "failed";
}

} // namespace

JsonReport::JsonReport(const QString &path)
{
    m_fd = ::open(
        FileNames::encode(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (m_fd < 0)
        m_error = qt_error_string(errno);
}

JsonReport::~JsonReport()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray JsonReport::json(const ReportLine &l)
{
    QByteArray out = "{\"photo\":" + quoted(l.photo) + ",\"outputs\":[";
    for (qsizetype i = 0; i < l.outputs.size(); ++i)
        out += (i ? "," : "") + quoted(l.outputs[i]);
    out += "],\"status\":\"";
    out += statusName(l.status);
    out += "\",\"reason\":" + (l.reason.isEmpty() ? QByteArray("null") : quoted(l.reason));
    out += ",\"may_pass\":";
    out += l.mayPass ? "true" : "false";
    out += ",\"key\":" + (l.key.isEmpty() ? QByteArray("null") : quoted(l.key));
    // An unset share is null, which a reader can tell from a measured 0.0000. Four decimals are
    // kept: 0.41237 is written as 0.4124.
    out += ",\"keyed\":" + (l.keyed ? QByteArray::number(*l.keyed, 'f', 4) : QByteArray("null"));
    out += ",\"ms\":" + QByteArray::number(l.ms);
    out += ",\"recipe\":" + (l.recipe.isEmpty() ? QByteArray("null") : quoted(l.recipe));
    out += ",\"version\":\"" VELLUMO_VERSION "\"";
    if (l.line > 0)
        out += ",\"line\":" + QByteArray::number(l.line);
    if (!l.columns.isEmpty()) {
        out += ",\"columns\":{";
        // value(i) gives an empty string past the end, so a photo with fewer values than columns
        // still has each column in its object.
        for (qsizetype i = 0; i < l.columns.size(); ++i)
            out += (i ? "," : "") + quoted(l.columns[i]) + ':' + quoted(l.values.value(i));
        out += '}';
    }
    out += '}';
    return out;
}

bool JsonReport::write(const ReportLine &line)
{
    // Built before the lock is taken, as json() touches no member; threads wait for each other
    // only while writing.
    const QByteArray bytes = json(line) + '\n';
    std::lock_guard lock(m_mutex);
    // After the first failure the report stays closed to later lines, and m_error keeps that first
    // reason.
    if (m_fd < 0 || !m_error.isEmpty())
        return false;
    // One write a line: a reader never sees half of one, whichever thread wrote it.
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? qt_error_string(errno) : QStringLiteral("the file took nothing more");
            return false;
        }
        // A short write goes on from where it stopped, still under the lock, so another thread's
        // line cannot land in the middle.
        at += n;
        left -= n;
    }
    return true;
}

} // namespace Cli
