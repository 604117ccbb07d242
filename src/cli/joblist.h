// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Cli {

/// One photo of a job list, with what its line says beyond the command line.
struct ListedPhoto {
    QString photo; ///< as it is opened: relative paths made relative to the list's folder
    QString root; ///< the folder {dir} is taken from: the list's, or a folder given with --recursive
    QString list; ///< the list it came from, as errors name it; empty for the command line
    int line = 0; ///< its line in that list; 0 for a photo on the command line
    QString background; ///< the row's own background; empty: the command line's
    QString output; ///< the row's own output name inside the output folder; empty: --name's
    std::optional<QPoint> at; ///< the row's own key point...
    std::optional<QRgb> key; ///< ...or colour...
    bool autoKey = false; ///< ...or auto; none of them: the command line's
    QStringList values; ///< the extra columns' values, in the order of JobList::columns
};

/// A list of photos to key, from the command line, a list file and a CSV of jobs.
struct JobList {
    QStringList columns; ///< the CSV's extra columns, by name, in their order
    std::vector<ListedPhoto> photos;
    QStringList errors; ///< "LIST:LINE: what is wrong", one per line at fault

    /// The lines of `bytes` (NUL-separated with `nulSeparated`), each a photo; empty lines are
    /// skipped. `listName` is how errors name the list, `folder` what relative paths start from.
    void addFiles(const QByteArray &bytes, bool nulSeparated, const QString &listName, const QString &folder);

    /// A CSV with a header row: `photo` (required), `background`, `output`, `at` or `key`, and
    /// any other columns, carried into the report and names. `listName` is how errors name the
    /// list; relative paths start from `folder`.
    void addCsv(const QByteArray &bytes, const QString &listName, const QString &folder);
};

/// The positions in a list of `count` photos that part `part` of `parts` keys: every
/// parts-th from the part-th on, so the parts are disjoint, cover the list, are as even as can
/// be and depend on nothing but the list's order.
std::vector<size_t> shardOf(size_t count, int part, int parts);

/// Reads "K/N" as given to --shard: 0 <= K < N. Empty when it is not that.
std::optional<std::pair<int, int>> parseShard(const QString &text);

/// "X,Y" in whole pixels from the top-left, as --at takes it.
std::optional<QPoint> parsePoint(const QString &text);
/// "RRGGBB" with an optional leading "#", as --key takes it.
std::optional<QRgb> parseColour(const QString &text);

} // namespace Cli
