// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/model/keptpictures.h"

#include "core/base/fit.h"
#include "core/base/memorybudget.h"
#include "core/base/pixels.h"
#include "core/files/photofile.h"

#include <algorithm>

namespace {

// One budget shared by all callers on all threads; the static is built once, at the first call,
// even when several threads arrive together.
MemoryBudget &thumbnailMemory()
{
    // A quarter of the memory available at that first call, at most 1 GiB: 2 GiB available gives
    // 512 MiB, 16 GiB gives the cap.
    static MemoryBudget budget(std::min(MemoryBudget::available() / 4, qint64(1) << 30));
    return budget;
}

} // namespace

KeptPictures::KeptPictures(qint64 budget)
    : m_budget(budget)
{
}

Photo::Thumbnail KeptPictures::thumbnailOf(const QString &path, QSize size, QSize keepWithin)
{
    // The kept picture is no larger than the reduced decode the lease already covers.
    const MemoryBudget::Lease lease = thumbnailMemory().acquire(Photo::memoryNeeded(path, size));
    if (keepWithin.isEmpty())
        return { Photo::loadThumbnail(path, size), QImage(), QSize(), QString() };
    return Photo::loadThumbnailKeeping(path, size, keepWithin);
}

void KeptPictures::keep(const QString &path, const QString &identity, QSize fullSize, const QImage &picture)
{
    // The old entry goes before the new picture is judged, so a refused one still leaves nothing
    // stale for the path.
    if (const auto found = m_index.constFind(path); found != m_index.constEnd())
        erase(*found);
    if (picture.isNull() || identity.isEmpty() || fullSize.isEmpty() || picture.sizeInBytes() > m_budget)
        return;
    m_entries.push_front({ path, identity, fullSize, picture });
    m_index.insert(path, m_entries.begin());
    m_bytes += picture.sizeInBytes();
    // Stops at the new front entry at the latest, since the check above made sure it fits the
    // budget alone.
    while (m_bytes > m_budget)
        erase(std::prev(m_entries.end()));
}

QImage KeptPictures::picture(const QString &path, QSize box)
{
    const auto found = m_index.constFind(path);
    if (found == m_index.constEnd())
        return QImage();
    const Entries::iterator it = *found;
    // The file as it is now, not as it was listed: a rewrite, even one that puts the size and
    // modification time back, changes the change time.
    if (Photo::File::identity(path) != it->identity) {
        erase(it);
        return QImage();
    }
    // Splicing relinks the node without invalidating iterators, so the one in the index stays
    // good.
    m_entries.splice(m_entries.begin(), m_entries, it);
    const QSize size = Fit::previewSize(it->fullSize, box);
    if (it->picture.size() == size)
        return it->picture;
    return Pixels::scaled(it->picture, size);
}

void KeptPictures::keepOnly(const QSet<QString> &paths)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Taken before erase(), which invalidates `it`.
        const auto next = std::next(it);
        if (!paths.contains(it->path))
            erase(it);
        it = next;
    }
}

void KeptPictures::clear()
{
    m_entries.clear();
    m_index.clear();
    m_bytes = 0;
}

void KeptPictures::erase(Entries::iterator it)
{
    // The size and path are read from the entry, so its node must be freed last.
    m_bytes -= it->picture.sizeInBytes();
    m_index.remove(it->path);
    m_entries.erase(it);
}
