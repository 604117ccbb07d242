// SPDX-License-Identifier: GPL-3.0-or-later
// The seams as test programs have them: the hook and the faults tests set, read from any thread.
// Linked into test programs only (see seams.h).
#include "core/base/seams.h"
#include "core/codecs/photo.h"
#include "core/codecs/rawcodec.h"
#include "core/output/publish.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace {
using Hook = std::function<void(const QString &)>;
std::mutex g_hookMutex;
std::shared_ptr<const Hook> g_afterReading; ///< under g_hookMutex

std::atomic<qint64> g_failAfter { 0 };
std::atomic<int> g_writeError { 0 };
std::atomic<int> g_syncError { 0 };
std::atomic<qint64> g_helperBaseMs { Seams::HelperDeadline().baseMs };
std::atomic<qint64> g_helperPerMegapixelMs { Seams::HelperDeadline().perMegapixelMs };
} // namespace

namespace Seams {

void afterReading(const QString &path)
{
    std::shared_ptr<const Hook> hook;
    {
        const std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_afterReading;
    }
    // Called outside the lock, and kept alive by the copy should a test replace it meanwhile.
    if (hook)
        (*hook)(path);
}

WriteFault writeFault()
{
    WriteFault fault;
    fault.error = g_writeError.load();
    fault.after = g_failAfter.load();
    return fault;
}

int syncFault()
{
    return g_syncError.load();
}

HelperDeadline helperDeadline()
{
    return { g_helperBaseMs.load(), g_helperPerMegapixelMs.load() };
}

} // namespace Seams

namespace Photo::Testing {
void setAfterReading(std::function<void(const QString &path)> hook)
{
    std::shared_ptr<const Hook> set = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    g_afterReading = std::move(set);
}
} // namespace Photo::Testing

namespace Publish::Faults {
void failWritesAfter(qint64 bytes, int error)
{
    g_failAfter.store(bytes);
    g_writeError.store(error);
}

void failSync(int error)
{
    g_syncError.store(error);
}
} // namespace Publish::Faults

namespace RawCodec::Testing {
void setHelperDeadline(qint64 baseMs, qint64 perMegapixelMs)
{
    g_helperBaseMs.store(baseMs);
    g_helperPerMegapixelMs.store(perMegapixelMs);
}
} // namespace RawCodec::Testing
