// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/nametemplate.h"

// Turns a naming template into output paths in two stages. parse() splits the text once into
// literal and field parts and binds each {col:NAME} to its column's index; expand() then joins the
// parts with one photo's fields and passes the result through insideFolder(), which refuses paths
// that leave the output folder or name no file. Because only the index is used later, the values
// given to expand() must follow the column order given to parse(). Each failure writes its reason
// through `why`, which must not be null, and returns an empty result.
std::optional<NameTemplate> NameTemplate::parse(const QString &text, const QStringList &columns, QString *why)
{
    NameTemplate t;
    QString literal;
    const auto flush = [&] {
        // Empty runs are not stored, so "{stem}{n}" gives two parts and an empty template gives
        // none, which the check at the end relies on.
        if (!literal.isEmpty())
            t.m_parts.push_back({ Part::Text, literal, -1 });
        literal.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('}')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('}')) {
                literal += c;
                ++i;
                continue;
            }
            *why = QStringLiteral("a } with no { before it (write }} for a brace)");
            return std::nullopt;
        }
        if (c != QLatin1Char('{')) {
            literal += c;
            continue;
        }
        // A doubled brace is consumed here as a pair, before a field is looked for: "{{{stem}}}"
        // yields a literal {, the field stem and a literal }, so the stem "a" expands to "{a}".
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('{')) {
            literal += c;
            ++i;
            continue;
        }
        const qsizetype end = text.indexOf(QLatin1Char('}'), i);
        if (end < 0) {
            *why = QStringLiteral("a { that is never closed (write {{ for a brace)");
            return std::nullopt;
        }
        const QString field = text.mid(i + 1, end - i - 1);
        // Leaves i on the closing brace, which the loop's own step then passes. The literal text
        // gathered so far is stored before the field to keep the parts in template order.
        i = end;
        flush();
        Part part;
        if (field == QLatin1String("stem")) {
            part.kind = Part::Stem;
        } else if (field == QLatin1String("ext")) {
            part.kind = Part::Ext;
            t.m_hasExt = true;
        } else if (field == QLatin1String("bg")) {
            part.kind = Part::Bg;
            t.m_usesBackground = true;
        } else if (field == QLatin1String("dir")) {
            part.kind = Part::Dir;
        } else if (field == QLatin1String("n")) {
            part.kind = Part::Number;
        } else if (field.startsWith(QLatin1String("col:"))) {
            part.kind = Part::Column;
            part.text = field.mid(4);
            // Names match in any letter case, and the search runs to the end, so the last of
            // several matching columns is the one used.
            for (qsizetype c = 0; c < columns.size(); ++c)
                if (columns[c].compare(part.text, Qt::CaseInsensitive) == 0)
                    part.column = int(c);
            if (part.column < 0) {
                *why = columns.isEmpty()
                    ? QStringLiteral("{%1} needs a list with that column (--jobs-from)").arg(field)
                    : QStringLiteral("{%1}: the list has no column %2 (it has %3)")
                          .arg(field, part.text, columns.join(QStringLiteral(", ")));
                return std::nullopt;
            }
        } else {
            *why = QStringLiteral("{%1} is not a field: use {stem}, {ext}, {bg}, {dir}, {n} or {col:NAME}")
                       .arg(field);
            return std::nullopt;
        }
        t.m_parts.push_back(part);
    }
    flush();
    if (t.m_parts.empty()) {
        *why = QStringLiteral("the template is empty");
        return std::nullopt;
    }
    return t;
}

QString NameTemplate::expand(const NameFields &f, QString *why) const
{
    QString name;
    for (const Part &part : m_parts) {
        switch (part.kind) {
        case Part::Text:
            name += part.text;
            break;
        case Part::Stem:
            name += f.stem;
            break;
        case Part::Ext:
            name += f.ext;
            break;
        case Part::Bg:
            name += f.bg;
            break;
        case Part::Dir:
            name += f.dir;
            break;
        case Part::Number:
            name += QString::number(f.n);
            break;
        case Part::Column:
            name += f.values.value(part.column);
            break;
        }
    }
    // Only an {ext} field counts as a suffix, not one written out: "{stem}-{n}" with stem "a", n 3
    // and ext "jpg" gives "a-3.jpg", while "{stem}.png" gives "a.png.jpg".
    if (!m_hasExt)
        name += QLatin1Char('.') + f.ext;
    // The check has to come after the fields are filled in, since their values can bring slashes
    // or ".." that the template itself does not show.
    return insideFolder(name, why);
}

QString insideFolder(const QString &path, QString *why)
{
    if (path.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("%1 is an absolute path, outside the output folder").arg(path);
        return QString();
    }
    QStringList kept;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        // Repeated slashes and "." steps are dropped, so "a//./b.jpg" becomes "a/b.jpg".
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // Refused wherever it stands, even where the path would end up inside again, as in
        // "a/../b.jpg".
        if (part == QLatin1String("..")) {
            *why = QStringLiteral("%1 goes up out of the output folder").arg(path);
            return QString();
        }
        kept << part;
    }
    // The trailing slash is looked for in the original path, because the loop has dropped the
    // empty part after it: "a/" would otherwise pass as a file named "a".
    if (kept.isEmpty() || path.endsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("\"%1\" names no file").arg(path);
        return QString();
    }
    // A name that is only its suffix would be a hidden file nobody asked for.
    if (kept.last().startsWith(QLatin1Char('.'))) {
        *why = QStringLiteral("%1 has no name before its suffix").arg(path);
        return QString();
    }
    return kept.join(QLatin1Char('/'));
}
