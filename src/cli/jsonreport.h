// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace Cli {

/// One photo's line of --report.
struct ReportLine {
    QString photo;
    QStringList outputs;
    enum Status { Written, DoneBefore, Failed } status = Written;
    QString reason; ///< why it failed; empty otherwise
    bool mayPass = false; ///< the failure may pass on a retry
    QString key; ///< "#rrggbb" keyed on; empty when none was found
    std::optional<double> keyed; ///< the share of the frame keyed, 0 to 1
    qint64 ms = 0;
    QString recipe; ///< the hash of the recipe it was made by
    int line = 0; ///< its line in the list; 0 for none
    QStringList columns, values; ///< the list's extra columns and this photo's values
};

/// --report FILE: one JSON object a line for each photo, written whole and at once, from any
/// thread, so a job runner can read the file as the run goes.
class JsonReport
{
public:
    /// Opens (and empties) `path`; error() says why it could not be.
    explicit JsonReport(const QString &path);
    ~JsonReport();
    JsonReport(const JsonReport &) = delete;
    JsonReport &operator=(const JsonReport &) = delete;

    QString error() const { return m_error; }
    /// Writes `line`; false when the file took it no longer (the first failure is in error()).
    bool write(const ReportLine &line);

    /// The line for `line`, without its line break.
    static QByteArray json(const ReportLine &line);

private:
    std::mutex m_mutex;
    int m_fd = -1;
    QString m_error;
};

} // namespace Cli
