// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "photo.h"

#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <vector>

/// Decodes the photos a user is likely to click next (the neighbours in the list) on threads of
/// their own, so the click finds its photo decoded. Each is held in a Photo::Cache, which is
/// handed over on the click and checks the file again there: a photo changed or deleted since
/// it was decoded ahead shows its new state, exactly as a fresh decode would.
class DecodeAhead
{
public:
    /// At most this many photos are held or decoding ahead at any time, which with the
    /// loader's size cap (120 MP, 480 MB decoded) keeps them under 1 GB.
    static constexpr int MaxPhotos = 2;

    DecodeAhead() = default;
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;
    ~DecodeAhead();

    /// Keeps or starts decoding the first MaxPhotos of `paths`; drops every other photo.
    /// `busy` decodes running elsewhere count against the limit too.
    void expect(const QStringList &paths, int busy = 0);

    /// When `path` was decoded ahead, waits for that decode if it is still running and moves
    /// its cache into `cache` (whose load() then checks the file); returns whether it was.
    bool take(const QString &path, Photo::Cache &cache);

    /// Drops everything decoded ahead (the list changed).
    void clear();

    /// The paths held or decoding ahead, for tests.
    QStringList paths() const;

private:
    struct Ahead {
        QString path;
        std::shared_ptr<Photo::Cache> cache;
        std::shared_future<void> done;
    };

    /// Forgets dropped decodes that have finished; those still running count against the limit.
    void reap();

    std::vector<Ahead> m_ahead;
    std::vector<std::shared_future<void>> m_dropped;
};
