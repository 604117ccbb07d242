// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "photo.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <future>
#include <memory>
#include <vector>

/// Lets a click on a large foreground show at once: a reduced picture of it straight away, and
/// the whole photo decoded on a thread of its own, announced by landed() on the window's thread.
/// The whole photo comes in a Photo::Cache, which checks the file again when the window takes
/// it, as it would for any decode.
class ForegroundLoader : public QObject
{
    Q_OBJECT

public:
    explicit ForegroundLoader(QObject *parent = nullptr);
    ~ForegroundLoader() override;

    /// A picture of the JPEG at `path` sized exactly as the window's preview of the whole photo
    /// (the photo's upright size fitted into `box`), decoded at a fraction of the cost; null when
    /// the file is no JPEG or cannot be read that way, and then the caller decodes it whole.
    static QImage quickPreview(const QString &path, QSize box);

    /// Starts decoding `path` in full; drops any decode still pending.
    void start(const QString &path);

    /// Whether a decode was started and not yet taken or dropped.
    bool pending() const { return m_pending.cache != nullptr; }

    /// Waits for the pending decode and moves its cache into `cache`; false when none is pending.
    bool take(Photo::Cache &cache);

    /// Forgets the pending decode (a newer click superseded it).
    void drop();

    /// Superseded decodes still running: each holds a photo's memory until it is done.
    int droppedRunning();

signals:
    void landed();

private:
    struct Decode {
        std::shared_ptr<Photo::Cache> cache;
        std::shared_future<void> done;
    };
    Decode m_pending;
    quint64 m_started = 0; ///< decodes started, so a superseded one's announcement is ignored
    std::vector<std::shared_future<void>> m_dropped;
};
