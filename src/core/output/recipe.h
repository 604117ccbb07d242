// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

/// How an output was made, as it records it in its own metadata: so a run that finds it again
/// can tell whether making it anew would give the same file.
namespace Recipe {

/// The hash every record uses: BLAKE2b-256 of `bytes`, in lower-case hex (`b2sum -l 256` gives
/// the same).
QByteArray hashOf(const QByteArray &bytes);

struct Record {
    QByteArray photo; ///< hash of the photo's bytes
    QByteArray background; ///< of the background's bytes; empty for a cutout
    QByteArray overlay; ///< of the overlay's bytes; empty without one
    QByteArray settings; ///< of the settings form that shapes the picture
    QString version; ///< of the program that made it

    /// All of it in one hash: what a report names.
    QByteArray hash() const;
    bool operator==(const Record &o) const
    {
        return photo == o.photo && background == o.background && overlay == o.overlay
            && settings == o.settings && version == o.version;
    }
    bool operator!=(const Record &o) const { return !(*this == o); }
};

/// What sets `made` apart from `wanted`, for a message ("another background"); empty when they
/// are one recipe.
QString difference(const Record &made, const Record &wanted);

} // namespace Recipe
