// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/memorybudget.h"

#include <sys/mman.h>

#include <QFile>

#include <algorithm>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A number in a /proc or /sys file, at `key` (the first field when key is empty); -1 when
// absent or "max".
qint64 numberIn(const QString &path, const QByteArray &key = QByteArray())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!key.isEmpty() && !line.startsWith(key))
            continue;
        // With the key cut off, "MemAvailable:  8000000 kB" leaves the fields "8000000" and "kB",
        // so 8192000000 is returned. An empty key takes the first line whole.
        const QList<QByteArray> fields = line.mid(key.size()).simplified().split(' ');
        bool ok = false;
        const qint64 value = fields.value(0).toLongLong(&ok);
        if (!ok)
            return -1;
        return fields.value(1) == "kB" ? value * 1024 : value;
    }
    return -1;
}

} // namespace

// A budget of zero or less counts as one byte, so photos that need more than that go one at a
// time.
MemoryBudget::MemoryBudget(qint64 bytes)
    : m_total(std::max<qint64>(bytes, 1))
{
}

qint64 MemoryBudget::available()
{
    qint64 room = numberIn(QStringLiteral("/proc/meminfo"), "MemAvailable:");
    if (room < 0)
        room = qint64(::sysconf(_SC_AVPHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    // A negative value means unknown: as `other` it changes nothing, as `room` it is replaced by
    // the first limit that is known.
    const auto lower = [&room](qint64 other) {
        if (other >= 0)
            room = room < 0 ? other : std::min(room, other);
    };
    struct rlimit limit {
    };
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The first field of statm counts mapped pages; when it cannot be read the product is
        // negative and counts as nothing mapped.
        const qint64 mapped = numberIn(QStringLiteral("/proc/self/statm")) * ::sysconf(_SC_PAGESIZE);
        lower(std::max<qint64>(0, qint64(limit.rlim_cur) - std::max<qint64>(mapped, 0)));
    }
    // cgroup v2, as seen from inside the group.
    const qint64 max = numberIn(QStringLiteral("/sys/fs/cgroup/memory.max"));
    const qint64 current = numberIn(QStringLiteral("/sys/fs/cgroup/memory.current"));
    if (max > 0 && current >= 0)
        lower(std::max<qint64>(0, max - current));
    return std::max<qint64>(room, 0);
}

MemoryBudget::Lease MemoryBudget::acquire(qint64 bytes)
{
    bytes = std::max<qint64>(bytes, 0);
    std::unique_lock lock(m_mutex);
    // With a total of 100 and 70 held, a request for 40 waits, as 110 is over; one for 150 waits
    // until no lease is left.
    m_freed.wait(lock, [&] { return fits(bytes); });
    m_used += bytes;
    ++m_holders;
    // The lease keeps a bare pointer to this budget, so the budget must outlive it.
    return Lease(this, bytes);
}

void MemoryBudget::release(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
        --m_holders;
    }
    // Waiters ask for different amounts, so all are woken: a single one woken might still not fit
    // while another would.
    m_freed.notify_all();
}

MemoryBudget::Lease::Lease(Lease &&other) noexcept
    : m_budget(other.m_budget)
    , m_bytes(other.m_bytes)
{
    // Without a budget the emptied lease gives nothing back, so the bytes are returned once.
    other.m_budget = nullptr;
}

MemoryBudget::Lease &MemoryBudget::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        // The share held so far goes back before the other is taken over, or it would stay counted
        // for good.
        if (m_budget)
            m_budget->release(m_bytes);
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_budget = nullptr;
    }
    return *this;
}

MemoryBudget::Lease::~Lease()
{
    if (m_budget)
        m_budget->release(m_bytes);
}

bool MemoryBudget::couldTake(qint64 bytes)
{
    // mmap refuses a length of zero, which would read as memory having run out.
    if (bytes <= 0)
        return true;
    void *room = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED)
        return false;
    ::munmap(room, size_t(bytes));
    return true;
}
