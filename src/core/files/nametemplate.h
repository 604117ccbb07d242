// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// What a name template is filled in from, for one output.
struct NameFields {
    QString stem; ///< the photo's file name without its suffix
    QString ext; ///< the output's suffix, without the dot
    QString bg; ///< the background's stem; empty for a cutout
    QString dir; ///< the photo's subfolder below its root; empty at the root
    int n = 0; ///< the photo's number in the list, from 1
    QStringList values; ///< the list's extra columns, in the order the template was read with
};

/// --name: an output's path inside the output folder, with {stem}, {ext}, {bg}, {dir}, {n} and
/// {col:NAME} filled in; {{ and }} stand for braces. Without {ext} the name ends in ".{ext}".
class NameTemplate
{
public:
    /// The template `text`, whose {col:NAME} fields name some of `columns`; empty with `why`
    /// set when it is not one.
    static std::optional<NameTemplate> parse(const QString &text, const QStringList &columns, QString *why);

    /// The output's path inside the output folder; empty with `why` set when it would leave the
    /// folder or name none.
    QString expand(const NameFields &fields, QString *why) const;

    bool usesBackground() const { return m_usesBackground; }

private:
    struct Part {
        enum Kind { Text, Stem, Ext, Bg, Dir, Number, Column } kind = Text;
        QString text;
        int column = -1;
    };
    std::vector<Part> m_parts;
    bool m_hasExt = false;
    bool m_usesBackground = false;
};

/// `path` as a path inside the folder it is taken from ("./a//b" is "a/b"); empty with `why`
/// set when it is absolute, goes up with "..", or names no file.
QString insideFolder(const QString &path, QString *why);
