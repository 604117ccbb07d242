// SPDX-License-Identifier: GPL-3.0-or-later
// The memory photos in flight may take: a lease that does not fit waits until one is let go.
#include "core/base/memorybudget.h"
#include "testutils.h"

#include <QTest>

#include <atomic>
#include <thread>

using TestUtils::Sandbox;

class TestMemoryBudget : public QObject
{
    Q_OBJECT

private slots:
    void memoryBudgetHoldsBackWhatDoesNotFit();
};

void TestMemoryBudget::memoryBudgetHoldsBackWhatDoesNotFit()
{
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Lease> first(budget.acquire(60));
    std::atomic<bool> secondIn { false };
    std::thread second([&] {
        const MemoryBudget::Lease lease = budget.acquire(60);
        secondIn = true;
    });
    QTest::qSleep(50);
    QVERIFY(!secondIn); // 60 + 60 do not fit in 100
    {
        const MemoryBudget::Lease small = budget.acquire(40);
    } // but 60 + 40 do
    first.reset();
    second.join();
    QVERIFY(secondIn);
    // Alone, a photo larger than the whole budget still gets its turn.
    {
        const MemoryBudget::Lease huge = budget.acquire(500);
    }
    QVERIFY(MemoryBudget::available() > 0);
}

QTEST_GUILESS_MAIN(TestMemoryBudget)
#include "test_memorybudget.moc"
