// SPDX-License-Identifier: GPL-3.0-or-later
#include "decodeahead.h"

#include <algorithm>
#include <chrono>

DecodeAhead::~DecodeAhead()
{
    // clear() only sets the running decodes aside; the loop then waits for them, so none outlives
    // this object.
    clear();
    for (const std::shared_future<void> &done : m_dropped)
        done.wait();
}

void DecodeAhead::reap()
{
    // Polls without waiting. Only finished decodes may go, because destroying the last future of a
    // std::async task blocks until it ends.
    m_dropped.erase(std::remove_if(m_dropped.begin(), m_dropped.end(),
                                   [](const std::shared_future<void> &done) {
                                       return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                   }),
                    m_dropped.end());
}

void DecodeAhead::expect(const QStringList &paths, int busy)
{
    const QStringList wanted = paths.mid(0, MaxPhotos);
    std::vector<Ahead> kept;
    for (Ahead &ahead : m_ahead) {
        if (wanted.contains(ahead.path))
            kept.push_back(std::move(ahead));
        else
            m_dropped.push_back(ahead.done); // a decode cannot be stopped half way; it runs out
    }
    m_ahead = std::move(kept);
    reap();
    for (const QString &path : wanted) {
        // Dropped decodes count until they finish, as they still take up a thread and memory.
        // Earlier paths are served first, and an empty path ends the list.
        if (path.isEmpty() || busy + int(m_ahead.size() + m_dropped.size()) >= MaxPhotos)
            break;
        const bool held = std::any_of(m_ahead.begin(), m_ahead.end(),
                                      [&path](const Ahead &ahead) { return ahead.path == path; });
        if (held)
            continue;
        auto cache = std::make_shared<Photo::Cache>();
        // The thread owns a share of the cache, so a dropped decode never writes into freed memory.
        std::shared_future<void> done
            = std::async(std::launch::async, [cache, path] { cache->load(path); }).share();
        m_ahead.push_back({path, std::move(cache), std::move(done)});
    }
}

bool DecodeAhead::take(const QString &path, Photo::Cache &cache)
{
    const auto it = std::find_if(m_ahead.begin(), m_ahead.end(),
                                 [&path](const Ahead &ahead) { return ahead.path == path; });
    if (it == m_ahead.end())
        return false;
    // The decoding thread writes to this cache without a lock, so it must be done before the move.
    // This can block for the rest of a decode; when false is returned, `cache` is untouched.
    it->done.wait();
    cache = std::move(*it->cache);
    m_ahead.erase(it);
    return true;
}

void DecodeAhead::clear()
{
    // The copied future keeps m_ahead.clear() from holding the last one and blocking on it.
    for (Ahead &ahead : m_ahead)
        m_dropped.push_back(ahead.done);
    m_ahead.clear();
    reap();
}

QStringList DecodeAhead::paths() const
{
    QStringList paths;
    for (const Ahead &ahead : m_ahead)
        paths.append(ahead.path);
    return paths;
}
