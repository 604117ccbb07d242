// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/codecs/photo.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

/// Decodes photos on threads of their own before they are needed, so a click finds its photo
/// decoded or nearly so: the photos a user is likely to click next (the neighbours in the list),
/// and the clicked photo itself while a reduced picture of it is on show. Each is held in a
/// Photo::Cache, which is handed over when the photo is used and checks the file again there: a
/// photo changed or deleted since it was decoded shows its new state, exactly as a fresh decode
/// would. The clicked photo may be taken on another thread than the one that started it (a
/// window reads a camera RAW off its event loop's thread).
class DecodeAhead
{
public:
    /// At most this many photos are held or decoding ahead at any time, which with the
    /// loader's size cap (120 MP, 480 MB decoded) keeps them under 1 GB. Superseded clicks
    /// still decoding count against it too.
    static constexpr int MaxPhotos = 2;

    DecodeAhead() = default;
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;
    ~DecodeAhead();

    // ---- the neighbours ----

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

    // ---- the clicked photo ----

    /// A picture of the JPEG at `path` sized exactly as the window's preview of the whole photo
    /// (the photo's upright size fitted into `box`), decoded at a fraction of the cost; null when
    /// the file is no JPEG or cannot be read that way, and then the caller decodes it whole.
    static QImage quickPreview(const QString &path, QSize box);

    /// Starts decoding the clicked photo `path` in full; drops any such decode still pending.
    /// When it is done, `landed` runs on `context`'s thread, unless a newer click or a take
    /// came first.
    void startClicked(const QString &path, QObject *context, std::function<void()> landed);

    /// Whether a clicked photo's decode was started and not yet taken or dropped.
    bool clickedPending() const;

    /// Waits for the clicked photo's decode and moves its cache into `cache`; false when none
    /// is pending.
    bool takeClicked(Photo::Cache &cache);

    /// Forgets the clicked photo's decode (a newer click superseded it).
    void dropClicked();

    /// Superseded clicks still decoding: each holds a photo's memory until it is done.
    int droppedClicks();

private:
    struct Ahead {
        QString path;
        std::shared_ptr<Photo::Cache> cache;
        std::shared_future<void> done;
    };
    using Running = std::vector<std::shared_future<void>>;

    /// Forgets dropped decodes that have finished; those still running count against the limit.
    static void reap(Running &running);

    std::vector<Ahead> m_ahead;
    Running m_dropped; ///< neighbours no longer wanted, still decoding
    mutable std::mutex m_clickedMutex; ///< over the three below
    Ahead m_clicked;
    quint64 m_clicks = 0; ///< clicked decodes started, so a superseded one's announcement is ignored
    Running m_droppedClicks;
};
