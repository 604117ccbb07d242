// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

/// Keeps the photos in flight within a number of bytes: each worker asks for what its photo
/// will need (known from the header before decoding) and waits while others hold the rest. A
/// photo that alone needs more than the whole budget is let through when nothing else is held,
/// so it still gets its chance without company.
class MemoryBudget
{
public:
    explicit MemoryBudget(qint64 bytes);

    /// What this process may still take, in bytes: the memory the system has available, and
    /// no more than its address-space limit and its control group leave.
    static qint64 available();

    /// Whether `bytes` more could be had at this moment (mapped, untouched, and let go at once):
    /// a library that fails without saying why has run out of memory when they could not.
    static bool couldTake(qint64 bytes);

    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget *budget, qint64 bytes)
            : m_budget(budget)
            , m_bytes(bytes)
        {
        }
        MemoryBudget *m_budget = nullptr;
        qint64 m_bytes = 0;
    };

    /// Blocks until `bytes` fit; the lease gives them back.
    Lease acquire(qint64 bytes);

    qint64 total() const { return m_total; }

private:
    void release(qint64 bytes);
    bool fits(qint64 bytes) const { return m_holders == 0 || m_used + bytes <= m_total; }

    const qint64 m_total;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_used = 0;
    int m_holders = 0;
};
