/*
 * Checks a debouncer that holds a block back for a delay, lets a newer block replace the pending
 * one, and runs the survivor on the main thread. A test first spins until the expected block has
 * run, then spins for a further stretch to show that nothing else follows. Times are taken from
 * the steady clock, which changes of the system time don't affect.
 */
#include "platform/foundation/QZDebouncer.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The application object lives in the main thread, so its thread is the reference. A
// QCoreApplication must exist before this is called.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

TEST(QZDebouncerTest, OfABurstOnlyTheLastBlockRunsOnTheMainQueueAfterTheDelay)
{
    QZDebouncer debouncer(0.5);
    EXPECT_DOUBLE_EQ(debouncer.delay(), 0.5);
    std::vector<int> ran;
    bool onMain = false;
    Clock::time_point lastCall, ranAt;
    for (int i = 1; i <= 3; ++i) {
        // The pauses of 100 ms are shorter than the delay of 500 ms, so blocks 1 and 2 are still
        // pending when the next call replaces them.
        if (i > 1)
            testsupport::spinFor(100ms);
        // Read just before the call, so the measured span covers the whole delay and the lower
        // bound of 500 ms can't be missed through measuring alone.
        lastCall = Clock::now();
        debouncer.debounce([&, i] {
            ranAt = Clock::now();
            onMain = onMainThread();
            ran.push_back(i);
        });
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ran.empty(); }, 5s));
    testsupport::spinFor(200ms);  // nothing else follows
    EXPECT_EQ(ran, (std::vector<int>{3}));
    EXPECT_TRUE(onMain);
    EXPECT_GE(ranAt - lastCall, 500ms);
    EXPECT_LT(ranAt - lastCall, 4s);
}

TEST(QZDebouncerTest, ReleasingTheDebouncerCancelsItsPendingBlock)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        // The scope ends long before the 0.1 s are over, so the debouncer is destroyed with its
        // block still pending. The spin of 300 ms then lasts three times the delay.
        QZDebouncer debouncer(0.1);
        debouncer.debounce([ran] { *ran = true; });
    }
    testsupport::spinFor(300ms);
    EXPECT_FALSE(ran->load());
}

TEST(QZDebouncerTest, CancelDropsThePendingBlockAndTheDebouncerStaysUsable)
{
    QZDebouncer debouncer(0.05);
    bool first = false, second = false;
    // The return value tells whether a block was pending: false before the first call, true while
    // one waits, false again after it has run.
    EXPECT_FALSE(debouncer.cancel());
    debouncer.debounce([&] { first = true; });
    EXPECT_TRUE(debouncer.cancel());
    debouncer.debounce([&] { second = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return second; }));
    EXPECT_FALSE(first);
    EXPECT_FALSE(debouncer.cancel());  // it has run: nothing pending
}

TEST(QZDebouncerTest, DebounceFromManyThreadsRunsExactlyOneBlock)
{
    // 8 threads with 50 calls each make 400 blocks, of which 399 must be replaced.
    QZDebouncer debouncer(0.2);
    std::atomic<int> runs{0};
    std::atomic<bool> offMain{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                debouncer.debounce([&] {
                    if (!onMainThread())
                        offMain = true;
                    ++runs;
                });
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(testsupport::spinUntil([&] { return runs.load() > 0; }, 5s));
    // Twice the delay, enough for a wrongly kept second block to show up in the count.
    testsupport::spinFor(400ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(offMain.load());
}
