// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/decodeahead.h"

#include "core/base/fit.h"
#include "core/base/pixels.h"
#include "core/codecs/jpegcodec.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <utility>

DecodeAhead::~DecodeAhead()
{
    dropClicked();
    clear();
    for (const Running *running : { &m_dropped, &m_droppedClicks })
        for (const std::shared_future<void> &done : *running)
            done.wait();
}

void DecodeAhead::reap(Running &running)
{
    running.erase(std::remove_if(running.begin(), running.end(),
                      [](const std::shared_future<void> &done) {
                          return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                      }),
        running.end());
}

// ---- the neighbours ------------------------------------------------------------------------

void DecodeAhead::expect(const QStringList &paths, int busy)
{
    busy += droppedClicks();
    const QStringList wanted = paths.mid(0, MaxPhotos);
    std::vector<Ahead> kept;
    for (Ahead &ahead : m_ahead) {
        if (wanted.contains(ahead.path))
            kept.push_back(std::move(ahead));
        else
            m_dropped.push_back(ahead.done); // a decode cannot be stopped half way; it runs out
    }
    m_ahead = std::move(kept);
    reap(m_dropped);
    for (const QString &path : wanted) {
        if (path.isEmpty() || busy + int(m_ahead.size() + m_dropped.size()) >= MaxPhotos)
            break;
        const bool held = std::any_of(
            m_ahead.begin(), m_ahead.end(), [&path](const Ahead &ahead) { return ahead.path == path; });
        if (held)
            continue;
        auto cache = std::make_shared<Photo::Cache>();
        // The thread owns a share of the cache, so a dropped decode never writes into freed memory.
        std::shared_future<void> done
            = std::async(std::launch::async, [cache, path] { cache->load(path); }).share();
        m_ahead.push_back({ path, std::move(cache), std::move(done) });
    }
}

bool DecodeAhead::take(const QString &path, Photo::Cache &cache)
{
    const auto it = std::find_if(
        m_ahead.begin(), m_ahead.end(), [&path](const Ahead &ahead) { return ahead.path == path; });
    if (it == m_ahead.end())
        return false;
    it->done.wait();
    cache = std::move(*it->cache);
    m_ahead.erase(it);
    return true;
}

void DecodeAhead::clear()
{
    for (Ahead &ahead : m_ahead)
        m_dropped.push_back(ahead.done);
    m_ahead.clear();
    reap(m_dropped);
}

QStringList DecodeAhead::paths() const
{
    QStringList paths;
    for (const Ahead &ahead : m_ahead)
        paths.append(ahead.path);
    return paths;
}

// ---- the clicked photo ---------------------------------------------------------------------

QImage DecodeAhead::quickPreview(const QString &path, QSize box)
{
    if (!Photo::fileProblem(path).isEmpty())
        return QImage();
    QFile file(path);
    // Beyond a photo's size the whole decode, with its checks, says what is wrong.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (qint64(512) << 20))
        return QImage();
    const QByteArray bytes = file.readAll();
    QSize full;
    const QImage reduced = JpegCodec::decodeReduced(bytes, box, Photo::MaxPixels, &full);
    if (reduced.isNull())
        return QImage();
    return Pixels::scaled(reduced, Fit::previewSize(full, box));
}

void DecodeAhead::startClicked(const QString &path, QObject *context, std::function<void()> landed)
{
    dropClicked();
    auto cache = std::make_shared<Photo::Cache>();
    const std::lock_guard lock(m_clickedMutex);
    const quint64 id = ++m_clicks;
    // The thread owns a share of the cache, so a dropped decode never writes into freed memory.
    // The destructor waits for every decode, so `this` outlives the thread; the queued call is
    // only announced if no newer click has superseded it by then.
    m_clicked.done
        = std::async(std::launch::async, [cache, path, id, context, landed = std::move(landed), this] {
              cache->load(path);
              QMetaObject::invokeMethod(
                  context,
                  [this, id, landed] {
                      bool current = false;
                      {
                          const std::lock_guard lock(m_clickedMutex);
                          current = m_clicked.cache && id == m_clicks;
                      }
                      if (current && landed)
                          landed();
                  },
                  Qt::QueuedConnection);
          }).share();
    m_clicked.path = path;
    m_clicked.cache = std::move(cache);
}

bool DecodeAhead::clickedPending() const
{
    const std::lock_guard lock(m_clickedMutex);
    return m_clicked.cache != nullptr;
}

bool DecodeAhead::takeClicked(Photo::Cache &cache)
{
    std::shared_future<void> done;
    quint64 id = 0;
    {
        const std::lock_guard lock(m_clickedMutex);
        if (!m_clicked.cache)
            return false;
        done = m_clicked.done;
        id = m_clicks;
    }
    done.wait();
    const std::lock_guard lock(m_clickedMutex);
    if (!m_clicked.cache || id != m_clicks)
        return false; // dropped meanwhile
    cache = std::move(*m_clicked.cache);
    m_clicked = Ahead();
    return true;
}

void DecodeAhead::dropClicked()
{
    const std::lock_guard lock(m_clickedMutex);
    if (m_clicked.cache)
        m_droppedClicks.push_back(m_clicked.done); // a decode cannot be stopped half way; it runs out
    m_clicked = Ahead();
    reap(m_droppedClicks);
}

int DecodeAhead::droppedClicks()
{
    const std::lock_guard lock(m_clickedMutex);
    reap(m_droppedClicks);
    return int(m_droppedClicks.size());
}
