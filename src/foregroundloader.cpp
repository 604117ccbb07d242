// SPDX-License-Identifier: GPL-3.0-or-later
#include "foregroundloader.h"

#include "fit.h"
#include "jpegcodec.h"

#include <QFile>

#include <algorithm>
#include <chrono>

ForegroundLoader::ForegroundLoader(QObject *parent)
    : QObject(parent)
{
}

ForegroundLoader::~ForegroundLoader()
{
    drop();
    for (const std::shared_future<void> &done : m_dropped)
        done.wait();
}

QImage ForegroundLoader::quickPreview(const QString &path, QSize box)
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
    return reduced.scaled(Fit::previewSize(full, box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ForegroundLoader::start(const QString &path)
{
    drop();
    auto cache = std::make_shared<Photo::Cache>();
    const quint64 id = ++m_started;
    // The thread owns a share of the cache, so a dropped decode never writes into freed memory.
    // The destructor waits for every decode, so `this` outlives the thread; the queued call is
    // only announced if no newer click has superseded it by then.
    m_pending.done = std::async(std::launch::async, [cache, path, id, this] {
                         cache->load(path);
                         QMetaObject::invokeMethod(
                             this,
                             [this, id] {
                                 if (pending() && id == m_started)
                                     emit landed();
                             },
                             Qt::QueuedConnection);
                     }).share();
    m_pending.cache = std::move(cache);
}

bool ForegroundLoader::take(Photo::Cache &cache)
{
    if (!m_pending.cache)
        return false;
    m_pending.done.wait();
    cache = std::move(*m_pending.cache);
    m_pending = Decode();
    return true;
}

void ForegroundLoader::drop()
{
    if (m_pending.cache)
        m_dropped.push_back(m_pending.done); // a decode cannot be stopped half way; it runs out
    m_pending = Decode();
    droppedRunning();
}

int ForegroundLoader::droppedRunning()
{
    m_dropped.erase(std::remove_if(m_dropped.begin(), m_dropped.end(),
                                   [](const std::shared_future<void> &done) {
                                       return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                   }),
                    m_dropped.end());
    return int(m_dropped.size());
}
