// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/output/recipe.h"

#include <QCryptographicHash>
#include <QStringList>

namespace Recipe {

// Reduces what went into an output to comparable hex digests and, where two records differ, words
// the differences. Record::hash() puts the field values through hashOf() once more, while
// difference() compares the fields directly.
QByteArray hashOf(const QByteArray &bytes)
{
    // About five times as fast as Qt's SHA-256, and as easily checked with coreutils.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex();
}

QByteArray Record::hash() const
{
    // The labels and line breaks mark where each field starts: without them photo "ab" with
    // background "c" would hash like "a" with "bc". Changing a label or the order changes the
    // hash.
    return hashOf("photo=" + photo + "\nbackground=" + background + "\noverlay=" + overlay
        + "\nsettings=" + settings + "\nversion=" + version.toUtf8() + '\n');
}

QString difference(const Record &made, const Record &wanted)
{
    QStringList parts;
    if (made.photo != wanted.photo)
        parts << QStringLiteral("from other photo bytes");
    if (made.background != wanted.background)
        parts << QStringLiteral("on another background");
    if (made.overlay != wanted.overlay)
        parts << QStringLiteral("under another overlay");
    if (made.settings != wanted.settings)
        parts << QStringLiteral("with other settings");
    if (made.version != wanted.version)
        parts << QStringLiteral("by version %1")
                     .arg(made.version.isEmpty() ? QStringLiteral("?") : made.version);
    return parts.join(QStringLiteral(", "));
}

} // namespace Recipe
