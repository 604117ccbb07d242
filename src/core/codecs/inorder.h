// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/files/messages.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

/// One file's pieces encoded on several threads at once and written in order, as the JPEG and
/// PNG writers cut a picture. The thread that adds the pieces is the only one that writes, so a
/// device is only ever used from there; it encodes them itself on one thread, or when the
/// system starts no other (it never waits on its own encoding to hand out more work). Threads
/// the system will not start are done without.
///
/// `Coder` is what one thread keeps from piece to piece (a library's compressor), made on the
/// thread's first piece; a constructor that throws std::bad_alloc fails the file as "not enough
/// memory". A `Piece` is released as soon as it is encoded (whatever it holds on to with it).
/// `Bytes` is what an encoded piece gives to write.
template <typename Piece, typename Coder, typename Bytes = QByteArray> class InOrder
{
public:
    /// Turns `piece` into its bytes; the reason on failure, else empty.
    using Encode = std::function<QString(Coder &, Piece &, Bytes &)>;
    /// Puts the bytes of the next piece in the file; the reason on failure, else empty.
    using Write = std::function<QString(Bytes &)>;

    /// On `threads` threads besides the caller's when more than one, else on the caller's; at
    /// most `ahead` pieces added and not yet written at once.
    InOrder(int threads, int ahead, Encode encode, Write write)
        : m_threads(std::max(1, threads))
        , m_ahead(std::max(1, ahead))
        , m_encode(std::move(encode))
        , m_write(std::move(write))
    {
    }
    ~InOrder() { stop(); }
    InOrder(const InOrder &) = delete;
    InOrder &operator=(const InOrder &) = delete;

    /// Adds the next piece, then encodes and writes until there is room for another; false once
    /// any piece or write has failed (see error()).
    bool add(Piece piece)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_error.isEmpty())
                return false;
            m_slots.emplace_back();
            try {
                m_queue.emplace_back(m_added, std::move(piece));
            } catch (...) {
                m_slots.pop_back();
                throw;
            }
            ++m_added;
        }
        m_changed.notify_one();
        if (m_workers.empty() && m_threads > 1)
            startWorkers();
        return drain(m_ahead - 1);
    }

    /// Encodes and writes every piece added; false when any failed.
    bool finish()
    {
        const bool ok = drain(0);
        stop();
        return ok;
    }

    /// Why it failed: the first reason a piece or a write gave.
    QString error() const
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    struct Slot {
        bool done = false;
        Bytes bytes;
    };

    // Encodes one piece on `coder`, made here when this thread has none yet; the reason on failure.
    QString run(std::unique_ptr<Coder> &coder, Piece &piece, Bytes &out)
    {
        try {
            if (!coder)
                coder = std::make_unique<Coder>();
            return m_encode(*coder, piece, out);
        } catch (const std::bad_alloc &) {
            return Messages::notEnoughMemory();
        }
    }

    // Keeps the result of piece `index`; called with the lock held.
    void settle(qint64 index, QString reason, Bytes bytes)
    {
        if (!m_error.isEmpty())
            return;
        if (!reason.isEmpty()) {
            fail(std::move(reason));
            return;
        }
        Slot &slot = m_slots[size_t(index - m_written)];
        slot.bytes = std::move(bytes);
        slot.done = true;
    }

    // Called with the lock held: pieces not yet started are dropped, with what they hold.
    void fail(QString reason)
    {
        m_error = std::move(reason);
        m_queue.clear();
    }

    // Writes the pieces done, in order, and encodes those no thread has taken, until no more
    // than `unwritten` are left; false on a failure.
    bool drain(qint64 unwritten)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_error.isEmpty())
                return false;
            if (!m_slots.empty() && m_slots.front().done) {
                Bytes bytes = std::move(m_slots.front().bytes);
                m_slots.pop_front();
                ++m_written;
                lock.unlock();
                QString reason;
                try {
                    reason = m_write(bytes);
                } catch (const std::bad_alloc &) {
                    reason = Messages::notEnoughMemory();
                }
                bytes = Bytes();
                lock.lock();
                if (!reason.isEmpty())
                    fail(std::move(reason));
                continue;
            }
            if (qint64(m_slots.size()) <= unwritten)
                return true;
            if (m_workers.empty() && !m_queue.empty()) {
                encodeNext(lock, m_own);
                continue;
            }
            m_changed.wait(lock);
        }
    }

    // Takes the next piece off the queue (not empty), encodes it on `coder` with the lock let go
    // meanwhile, and keeps the result.
    void encodeNext(std::unique_lock<std::mutex> &lock, std::unique_ptr<Coder> &coder)
    {
        std::pair<qint64, Piece> next = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        Bytes out;
        QString reason = run(coder, next.second, out);
        next.second = Piece();
        lock.lock();
        settle(next.first, std::move(reason), std::move(out));
    }

    void work()
    {
        std::unique_ptr<Coder> coder;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            encodeNext(lock, coder);
            m_changed.notify_all();
        }
    }

    void startWorkers()
    {
        try {
            m_workers.reserve(size_t(m_threads));
            while (int(m_workers.size()) < m_threads)
                m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
        } catch (const std::bad_alloc &) {
        }
        if (m_workers.empty())
            m_threads = 1; // none to be had: the caller encodes alone
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_changed.notify_all();
        for (std::thread &t : m_workers)
            t.join();
        m_workers.clear();
    }

    int m_threads;
    const int m_ahead;
    const Encode m_encode;
    const Write m_write;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<qint64, Piece>> m_queue; ///< added, not yet taken by a thread
    std::deque<Slot> m_slots; ///< from the first piece not yet written on
    qint64 m_added = 0;
    qint64 m_written = 0;
    QString m_error;
    bool m_stopping = false;
    std::unique_ptr<Coder> m_own; ///< the calling thread's
    std::vector<std::thread> m_workers;
};
