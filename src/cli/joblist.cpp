// SPDX-License-Identifier: GPL-3.0-or-later
#include "joblist.h"

#include "core/files/filenames.h"

#include <QDir>
#include <QHash>

namespace Cli {
namespace {

// Turns lists of photos into JobList entries and parses the short texts for a point, a colour and
// a shard. addFiles takes one name per piece; addCsv has csvRows split the bytes into rows,
// matches the header to known or extra columns, then builds a photo from each sound row. Both
// append to photos and share columns, so when a later list brings new columns the earlier photos'
// values are lengthened to match. CSV faults are gathered in errors with the list's name and line.
QString located(const QString &folder, const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QDir(folder).filePath(path);
}

QString at(const QString &listName, int line)
{
    return QStringLiteral("%1:%2: ").arg(listName).arg(line);
}

// Fields stay raw bytes because file names go through FileNames::decode while other columns are
// read as UTF-8, and only the header tells which is which.
struct Row {
    int line = 0;
    QList<QByteArray> fields;
};

// RFC 4180: fields separated by commas, quoted ones may hold commas, line breaks and "" for a
// quote. Each row knows the line it starts on.
QList<Row> csvRows(const QByteArray &bytes, const QString &listName, QStringList &errors)
{
    QList<Row> rows;
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0; // a spreadsheet's byte-order mark
    int line = 1;
    while (i < bytes.size()) {
        Row row;
        row.line = line;
        QByteArray field;
        bool quoted = false, wasQuoted = false, ended = false;
        while (!ended) {
            // A last row without a line break ends here. Inside quotes the end of the bytes means
            // a lost closing quote: that row is dropped, but the rows before it are still
            // returned.
            if (i >= bytes.size()) {
                if (quoted) {
                    errors << at(listName, row.line) + QStringLiteral("a quoted field is never closed");
                    return rows;
                }
                ended = true;
                break;
            }
            const char c = bytes[i++];
            if (quoted) {
                if (c == '"') {
                    // Inside quotes, the next byte decides what a quote means: a doubled one is
                    // kept as a single quote, a lone one closes the field.
                    if (i < bytes.size() && bytes[i] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (c == '\n')
                        ++line;
                    field += c;
                }
            } else if (c == '"' && field.isEmpty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (c == ',') {
                row.fields << field;
                field.clear();
                wasQuoted = false;
            } else if (c == '\n' || (c == '\r' && i < bytes.size() && bytes[i] == '\n')) {
                if (c == '\r')
                    ++i;
                ++line;
                ended = true;
            } else {
                field += c;
            }
        }
        row.fields << field;
        // Blank lines are no rows.
        if (!(row.fields.size() == 1 && row.fields.first().isEmpty()))
            rows << row;
    }
    return rows;
}

} // namespace

// Reads "X,Y" as two whole decimal numbers of zero or more, with spaces around them allowed: "120,
// 45" gives (120, 45). Three parts, a negative number or one too large for an int give nullopt.
std::optional<QPoint> parsePoint(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    bool okX = false, okY = false;
    const int x = parts[0].trimmed().toInt(&okX, 10);
    const int y = parts[1].trimmed().toInt(&okY, 10);
    if (!okX || !okY || x < 0 || y < 0)
        return std::nullopt;
    return QPoint(x, y);
}

// Reads RRGGBB, with or without one leading #, into an opaque colour; anything else gives nullopt.
std::optional<QRgb> parseColour(const QString &given)
{
    QString text = given;
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    if (text.size() != 6)
        return std::nullopt;
    // toUInt accepts a sign or a "0x"; six plain hex digits only.
    for (const QChar c : text)
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return std::nullopt;
    const uint value = text.toUInt(nullptr, 16);
    // Each byte is shifted down and masked: FF8000 gives 0xFF, then 0xFF80 masked to 0x80, then
    // 0x00, that is 255, 128, 0.
    return qRgb(int(value >> 16) & 0xff, int(value >> 8) & 0xff, int(value) & 0xff);
}

// Splitting at NUL bytes keeps names that hold line breaks whole. Empty pieces, such as the one
// after a final separator, are skipped. The values start as empty strings, one for each column
// known so far.
void JobList::addFiles(
    const QByteArray &bytes, bool nulSeparated, const QString &listName, const QString &folder)
{
    const QList<QByteArray> lines = bytes.split(nulSeparated ? '\0' : '\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name = lines[i];
        // A list saved on Windows ends its lines with CR LF.
        if (!nulSeparated && name.endsWith('\r'))
            name.chop(1);
        if (name.isEmpty())
            continue;
        ListedPhoto photo;
        photo.photo = located(folder, FileNames::decode(name));
        photo.root = folder;
        photo.list = listName;
        photo.line = int(i) + 1;
        photo.values = QStringList(columns.size(), QString());
        photos.push_back(std::move(photo));
    }
}

// A fault in the header ends the call before any photo is added; a fault in a row drops that row
// alone, so one pass can report faults in several rows.
void JobList::addCsv(const QByteArray &bytes, const QString &listName, const QString &folder)
{
    QList<Row> rows = csvRows(bytes, listName, errors);
    if (rows.isEmpty()) {
        errors << at(listName, 1) + QStringLiteral("there is no header row (photo,background,...)");
        return;
    }
    const Row header = rows.takeFirst();
    enum Known { Photo, Background, Output, At, Key, Extra };
    std::vector<Known> kinds;
    std::vector<int> extraIndex;
    QHash<QString, int> seen;
    for (const QByteArray &field : header.fields) {
        const QString name = QString::fromUtf8(field).trimmed();
        const QString lower = name.toLower();
        if (name.isEmpty()) {
            errors << at(listName, header.line) + QStringLiteral("a column has no name");
            return;
        }
        if (seen.contains(lower)) {
            errors << at(listName, header.line) + QStringLiteral("the column %1 is there twice").arg(name);
            return;
        }
        seen.insert(lower, 0);
        const Known kind = lower == QLatin1String("photo") ? Photo
            : lower == QLatin1String("background")         ? Background
            : lower == QLatin1String("output")             ? Output
            : lower == QLatin1String("at")                 ? At
            : lower == QLatin1String("key")                ? Key
                                                           : Extra;
        kinds.push_back(kind);
        // columns may already hold names from earlier lists: with two there, this list's first
        // extra column gets index 2, taken before its name is appended.
        extraIndex.push_back(kind == Extra ? int(columns.size()) : -1);
        if (kind == Extra)
            columns << name;
    }
    if (!seen.contains(QStringLiteral("photo"))) {
        errors << at(listName, header.line) + QStringLiteral("there is no photo column");
        return;
    }
    // Photos listed before this list have no value in its columns.
    for (ListedPhoto &photo : photos)
        photo.values.resize(columns.size());

    for (const Row &row : std::as_const(rows)) {
        const QString here = at(listName, row.line);
        if (row.fields.size() != qsizetype(kinds.size())) {
            errors << here
                    + QStringLiteral("%1 fields where the header has %2")
                          .arg(row.fields.size())
                          .arg(kinds.size());
            continue;
        }
        ListedPhoto photo;
        photo.root = folder;
        photo.list = listName;
        photo.line = row.line;
        photo.values = QStringList(columns.size(), QString());
        bool bad = false;
        for (size_t c = 0; c < kinds.size(); ++c) {
            const QByteArray &raw = row.fields[qsizetype(c)];
            // The trimmed text serves at and key; file names and extra columns use raw, so spaces
            // around them survive.
            const QString text = QString::fromUtf8(raw).trimmed();
            switch (kinds[c]) {
            case Photo:
                if (raw.isEmpty()) {
                    errors << here + QStringLiteral("the photo is empty");
                    bad = true;
                } else {
                    photo.photo = located(folder, FileNames::decode(raw));
                }
                break;
            case Background:
                if (!raw.isEmpty())
                    photo.background = located(folder, FileNames::decode(raw));
                break;
            case Output:
                photo.output = FileNames::decode(raw);
                break;
            case At:
                if (text.isEmpty())
                    break;
                if (text == QLatin1String("auto")) {
                    photo.autoKey = true;
                } else if (const std::optional<QPoint> p = parsePoint(text)) {
                    photo.at = p;
                } else {
                    errors << here + QStringLiteral("at wants X,Y or auto, not \"%1\"").arg(text);
                    bad = true;
                }
                break;
            case Key:
                if (text.isEmpty())
                    break;
                if (const std::optional<QRgb> colour = parseColour(text)) {
                    photo.key = colour;
                } else {
                    errors << here + QStringLiteral("key wants a colour as RRGGBB, not \"%1\"").arg(text);
                    bad = true;
                }
                break;
            case Extra:
                photo.values[extraIndex[c]] = QString::fromUtf8(raw);
                break;
            }
        }
        // auto counts as at here, so a row with auto and a colour is refused as well. The check
        // waits until after the loop because the columns may stand in any order.
        if ((photo.at || photo.autoKey) && photo.key) {
            errors << here + QStringLiteral("give at or key, not both");
            bad = true;
        }
        if (!bad)
            photos.push_back(std::move(photo));
    }
}

// Deals positions out in turn: 10 photos as part 1 of 3 give 1, 4 and 7, and parts 0 to 2 together
// cover each position once. A part outside 0 to parts - 1 gets an empty list.
std::vector<size_t> shardOf(size_t count, int part, int parts)
{
    std::vector<size_t> positions;
    if (parts < 1 || part < 0 || part >= parts)
        return positions;
    positions.reserve(count / size_t(parts) + 1);
    for (size_t i = size_t(part); i < count; i += size_t(parts))
        positions.push_back(i);
    return positions;
}

// Reads K/N with K counted from 0: "0/4" to "3/4" pass, "4/4" does not. What passes also meets the
// range check in shardOf.
std::optional<std::pair<int, int>> parseShard(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    bool okK = false, okN = false;
    const int k = parts[0].toInt(&okK, 10), n = parts[1].toInt(&okN, 10);
    if (!okK || !okN || n < 1 || k < 0 || k >= n)
        return std::nullopt;
    return std::make_pair(k, n);
}

} // namespace Cli
