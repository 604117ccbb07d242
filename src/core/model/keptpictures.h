// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/photo.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>

#include <list>

/// Small pictures of listed photos, kept from their thumbnails' decodes so that a click can show
/// one at once while the whole photo decodes. Each is tied to the identity of the file it was
/// decoded from: once the file is changed or deleted it gives nothing and is forgotten. Beyond
/// the budget the least recently used go first.
class KeptPictures
{
public:
    /// 96 MB: at least 170 photos at the preview's largest size (415 × 345), about 210 of a
    /// 3:2 camera's.
    static constexpr qint64 DefaultBudget = qint64(96) << 20;

    explicit KeptPictures(qint64 budget = DefaultBudget);

    /// A listed photo's thumbnail of `size`, with the picture to keep of it when `keepWithin` is
    /// given (Photo::loadThumbnailKeeping). A thumbnail of a photo without shrink-on-decode
    /// (TIFF, PNG) is a full decode: many large ones decoding at once take turns within a bounded
    /// share of memory, however much the machine has; the icons are not worth gigabytes. Safe to
    /// call from many threads.
    static Photo::Thumbnail thumbnailOf(const QString &path, QSize size, QSize keepWithin = QSize());

    /// Keeps `picture` of the photo at `path`, whose whole upright size is `fullSize`, as decoded
    /// from the file with `identity`; replaces what was kept for `path`.
    void keep(const QString &path, const QString &identity, QSize fullSize, const QImage &picture);

    /// The kept picture of `path` smooth-scaled to the size the whole photo's preview has in
    /// `box`; null when none is kept or the file is no longer the one it was decoded from.
    QImage picture(const QString &path, QSize box);

    /// Forgets every picture but those of `paths` (the photos still listed).
    void keepOnly(const QSet<QString> &paths);
    void clear();

    int count() const { return int(m_entries.size()); }
    qint64 bytes() const { return m_bytes; }
    qint64 budget() const { return m_budget; }
    bool holds(const QString &path) const { return m_index.contains(path); }

private:
    struct Entry {
        QString path;
        QString identity;
        QSize fullSize;
        QImage picture;
    };
    using Entries = std::list<Entry>; ///< most recently used first

    void erase(Entries::iterator it);

    qint64 m_budget;
    qint64 m_bytes = 0;
    Entries m_entries;
    QHash<QString, Entries::iterator> m_index;
};
