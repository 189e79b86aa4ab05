/*
 * Tests DispatchQueue as a labelled serial queue, as the global queue and as the main queue,
 * together with DispatchWorkItem, which can be cancelled. Blocks record what they saw in locals
 * captured by reference, so a test waits for the blocks that will run, by a closing sync, a Gate
 * or spinUntil, before it reads those locals or returns. Blocks queued on the main queue run only
 * while the main thread's loop spins; waits for them therefore spin, and code that blocks on the
 * main queue is sent to another thread through runOffMain.
 */
#include "platform/foundation/DispatchQueue.h"

#include "platform/foundation/DispatchWorkItem.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Counts how many callers are inside at once and keeps the highest figure.
struct ConcurrencyMeter {
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    void enter()
    {
        const int now = ++inside;
        int seen = peak.load();
        // A failed exchange reloads `seen`, so the loop ends once this caller's figure is stored
        // or another thread has stored one at least as high. With peak 1 and now 2, a rival that
        // stores 3 first makes `seen` 3 and the loop stops.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside; }
};

// Runs `work` on a plain thread while the main loop spins, so work that needs the main queue can finish.
void runOffMain(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    // Joining straight away would block the main loop that `work` may be waiting for, so the main
    // thread spins until the flag is up and joins afterwards.
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, 10s));
    thread.join();
}

// A flag that one thread raises and another waits for, with a limit so a fault fails instead of hanging.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitOpen(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(m_mutex);
        // The predicate copes with spurious wake-ups and with a gate opened before the wait began,
        // when this returns at once. On timeout the result is the state of `m_open`, so false
        // means nobody opened the gate within the limit.
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

}  // namespace

TEST(DispatchQueueTest, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder)
{
    DispatchQueue queue(QStringLiteral("test.serial.order"));
    ConcurrencyMeter meter;
    std::vector<int> order;  // touched only by the queue's blocks
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i) {
        queue.async([&, i] {
            meter.enter();
            order.push_back(i);
            if (i % 100 == 0)
                std::this_thread::sleep_for(1ms);  // give a faulty queue the chance to overlap
            meter.leave();
        });
    }
    std::vector<int> seen;
    // On a serial queue this block comes after all 2000, so it copies the finished list; it also
    // keeps the captured locals alive until the last block has used them.
    queue.sync([&] { seen = order; });
    ASSERT_EQ(seen.size(), std::size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(seen[i], i) << "block " << i << " ran out of order";
    EXPECT_EQ(meter.peak.load(), 1);
}

TEST(DispatchQueueTest, SyncFromSeveralThreadsInterleavesWithAsyncInOrderPerThread)
{
    DispatchQueue queue(QStringLiteral("test.serial.mixed"));
    ConcurrencyMeter meter;
    std::vector<std::pair<int, int>> log;  // (thread, sequence), touched only on the queue
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto block = [&, t, i] {
                    meter.enter();
                    log.emplace_back(t, i);
                    meter.leave();
                };
                // Every third block goes in by sync, 67 of the 200 per thread (0, 3, up to 198),
                // so one thread mixes waiting and non-waiting submissions.
                if (i % 3 == 0)
                    queue.sync(block);
                else
                    queue.async(block);
            }
        });
    }
    // After the joins all 1200 blocks have been submitted, so the sync below lands behind the last
    // async one.
    for (auto& thread : threads)
        thread.join();
    std::vector<std::pair<int, int>> seen;
    queue.sync([&] { seen = log; });
    ASSERT_EQ(seen.size(), std::size_t(6 * 200));
    // Order is checked only within a thread: `next[t]` holds the sequence number due from thread
    // t, whatever the others log in between.
    std::vector<int> next(6, 0);
    for (const auto& [t, i] : seen) {
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    EXPECT_EQ(meter.peak.load(), 1);
}

TEST(DispatchQueueTest, SyncWaitsForBlocksSubmittedBeforeIt)
{
    DispatchQueue queue(QStringLiteral("test.serial.wait"));
    std::atomic<bool> slowDone{false};
    queue.async([&] {
        std::this_thread::sleep_for(50ms);
        slowDone = true;
    });
    bool seenDone = false;
    queue.sync([&] { seenDone = slowDone.load(); });
    EXPECT_TRUE(seenDone);
}

TEST(DispatchQueueTest, SyncOntoAQueueAlreadyRunningOnThisThreadRunsInline)
{
    DispatchQueue a(QStringLiteral("test.reentrant.a"));
    DispatchQueue b(QStringLiteral("test.reentrant.b"));
    QStringList steps;
    a.sync([&] {
        steps << "a";
        a.sync([&] { steps << "a-inner"; });  // direct re-entry
        b.sync([&] {
            steps << "b";
            // The outer block of `a` cannot end before this call returns, so queueing here and
            // waiting for a turn would never finish.
            a.sync([&] { steps << "a-through-b"; });  // re-entry further out on this thread's stack
        });
    });
    EXPECT_EQ(steps, (QStringList{"a", "a-inner", "b", "a-through-b"}));

    // The same from an asynchronous block on a worker thread.
    Gate done;
    bool inner = false;
    a.async([&] {
        a.sync([&] { inner = true; });
        done.open();
    });
    ASSERT_TRUE(done.waitOpen());
    EXPECT_TRUE(inner);
}

TEST(DispatchQueueTest, CurrentQueueIsKnownInsideItsBlocks)
{
    DispatchQueue queue(QStringLiteral("test.current"));
    DispatchQueue other(QStringLiteral("test.current.other"));
    // Each flag starts as the opposite of what is expected, so a block that never ran fails the
    // test.
    bool isCurrent = false, otherIsCurrent = true, mainIsCurrent = true, currentMatches = false;
    QString label;
    queue.sync([&] {
        isCurrent = queue.isCurrent();
        otherIsCurrent = other.isCurrent();
        const auto current = DispatchQueue::current();
        currentMatches = current && *current == queue;
        label = current ? current->label() : QString();
    });
    Gate asyncDone;
    queue.async([&] {
        mainIsCurrent = DispatchQueue::main().isCurrent();
        asyncDone.open();
    });
    ASSERT_TRUE(asyncDone.waitOpen());
    EXPECT_TRUE(isCurrent);
    EXPECT_FALSE(otherIsCurrent);
    EXPECT_TRUE(currentMatches);
    EXPECT_EQ(label, QStringLiteral("test.current"));
    EXPECT_FALSE(mainIsCurrent);
    EXPECT_FALSE(queue.isCurrent());

    // The main thread outside any block is on the main queue; a plain thread is on none.
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    ASSERT_TRUE(DispatchQueue::current().has_value());
    EXPECT_TRUE(DispatchQueue::current()->isMain());
    bool plainThreadHasQueue = true;
    std::thread([&] { plainThreadHasQueue = DispatchQueue::current().has_value(); }).join();
    EXPECT_FALSE(plainThreadHasQueue);
}

TEST(DispatchQueueTest, MainQueueAsyncFromAnyThreadRunsOnTheMainThreadInOrder)
{
    std::vector<int> order;
    std::atomic<int> offMain{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            DispatchQueue::main().async([&, i] {
                if (!onMainThread())
                    ++offMain;
                order.push_back(i);
            });
        }
    });
    // async does not wait for its block, so the worker can finish while the main loop stands still
    // and a plain join is enough. The hundred blocks run in the spin that follows.
    worker.join();
    ASSERT_TRUE(testsupport::spinUntil([&] { return order.size() == 100; }));
    EXPECT_EQ(offMain.load(), 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);

    // From the main thread itself, async does not run before the call returns.
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    // The main loop has had no turn between the two lines, so a raised flag would mean that async
    // ran the block inline.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(testsupport::spinUntil([&] { return ran; }));
}

TEST(DispatchQueueTest, MainQueueSyncFromAWorkerBlocksUntilTheMainLoopRanIt)
{
    bool ranOnMain = false;
    bool sideEffectVisibleAfterReturn = false;
    int value = 0;
    runOffMain([&] {
        DispatchQueue::main().sync([&] {
            ranOnMain = onMainThread();
            // The pause means that a sync which returned too early would be caught with `value`
            // still 0.
            std::this_thread::sleep_for(20ms);
            value = 42;
        });
        sideEffectVisibleAfterReturn = (value == 42);
    });
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(sideEffectVisibleAfterReturn);

    // A serial queue's block waiting for the main queue: the chain worker -> main completes.
    DispatchQueue queue(QStringLiteral("test.serial.to.main"));
    bool reached = false;
    runOffMain([&] { queue.sync([&] { DispatchQueue::main().sync([&] { reached = onMainThread(); }); }); });
    EXPECT_TRUE(reached);
}

TEST(DispatchQueueTest, MainQueueSyncOnTheMainThreadRunsAtOnce)
{
    bool ran = false;
    DispatchQueue::main().sync([&] { ran = true; });  // would deadlock if it queued and waited
    EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, SyncPassesTheBlocksExceptionToTheCaller)
{
    DispatchQueue queue(QStringLiteral("test.sync.throw"));
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("serial"); }), std::runtime_error);
    // The queue is still usable afterwards.
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);

    EXPECT_THROW(DispatchQueue::global().sync([] { throw std::runtime_error("global"); }), std::runtime_error);

    bool caughtOffMain = false;
    runOffMain([&] {
        // The catch sits inside the work because an exception that left the std::thread function
        // would end the program.
        try {
            DispatchQueue::main().sync([] { throw std::runtime_error("main"); });
        } catch (const std::runtime_error& e) {
            caughtOffMain = std::string(e.what()) == "main";
        }
    });
    EXPECT_TRUE(caughtOffMain);
}

TEST(DispatchQueueTest, AnAsyncBlockThatThrowsDoesNotStopTheQueue)
{
    DispatchQueue queue(QStringLiteral("test.async.throw"));
    queue.async([] { throw std::runtime_error("dropped"); });
    bool ran = false;
    // This block is queued behind the throwing one, so its run shows that the exception neither
    // ended the queue nor left it stuck.
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, GlobalQueueRunsBlocksConcurrently)
{
    // Two blocks that each wait for the other can only both finish when they run at the same time.
    Gate first, second;
    std::atomic<int> finished{0};
    DispatchQueue::global().async([&] {
        // Each block opens its own gate before it waits for the other's; the other way round, both
        // would wait out the limit even when running side by side.
        first.open();
        if (second.waitOpen())
            ++finished;
    });
    DispatchQueue::global().async([&] {
        second.open();
        if (first.waitOpen())
            ++finished;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished.load() == 2; }, 10s));
}

TEST(DispatchQueueTest, AsyncAfterRunsNoEarlierThanTheDelay)
{
    DispatchQueue queue(QStringLiteral("test.after"));
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> ran{false};
    std::chrono::steady_clock::duration elapsed{};
    queue.asyncAfter(150ms, [&] {
        // `elapsed` is a plain variable written before the atomic `ran`; the main thread reads it
        // only after seeing `ran`, so the two accesses do not race.
        elapsed = std::chrono::steady_clock::now() - start;
        ran = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return ran.load(); }));
    EXPECT_GE(elapsed, 150ms);
    EXPECT_LT(elapsed, 5s);

    // On the main queue too, delivered on the main thread.
    bool mainRan = false, mainOnMain = false;
    const auto mainStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration mainElapsed{};
    DispatchQueue::main().asyncAfter(100ms, [&] {
        mainElapsed = std::chrono::steady_clock::now() - mainStart;
        mainOnMain = onMainThread();
        mainRan = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return mainRan; }));
    EXPECT_TRUE(mainOnMain);
    EXPECT_GE(mainElapsed, 100ms);

    // Later deadlines submitted first still run after earlier ones.
    std::vector<int> order;
    std::mutex orderMutex;
    for (int delayMs : {120, 40, 80}) {
        queue.asyncAfter(std::chrono::milliseconds(delayMs), [&, delayMs] {
            std::lock_guard lock(orderMutex);
            order.push_back(delayMs);
        });
    }
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(orderMutex);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{40, 80, 120}));
}

TEST(DispatchQueueTest, CancelledWorkItemsThatHaveNotStartedNeverRun)
{
    DispatchQueue queue(QStringLiteral("test.cancel"));

    // Waiting for its delay.
    std::atomic<bool> delayedRan{false};
    auto delayed = std::make_shared<DispatchWorkItem>([&] { delayedRan = true; });
    queue.asyncAfter(50ms, delayed);
    delayed->cancel();

    // Queued behind a block that holds the queue.
    Gate release;
    // This block keeps the serial queue busy until `release` opens, so `queued` has not started
    // when it is cancelled.
    queue.async([&] { release.waitOpen(); });
    std::atomic<bool> queuedRan{false};
    auto queued = std::make_shared<DispatchWorkItem>([&] { queuedRan = true; });
    queue.async(queued);
    queued->cancel();
    release.open();

    // On the main queue.
    bool mainRan = false;
    auto onMain = std::make_shared<DispatchWorkItem>([&] { mainRan = true; });
    DispatchQueue::main().async(onMain);
    onMain->cancel();

    // 150 ms outlasts the 50 ms delay and lets the main loop reach the cancelled item; the empty
    // sync then waits until the serial queue is past `queued`.
    testsupport::spinFor(150ms);
    queue.sync([] {});
    EXPECT_FALSE(delayedRan.load());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_FALSE(mainRan);
    EXPECT_TRUE(delayed->isCancelled());
    EXPECT_FALSE(queued->isFinished());

    // A cancelled item lets go of what its block captured right away.
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> weakCaptured = captured;
    auto holder = std::make_shared<DispatchWorkItem>([captured] { (void)captured; });
    // The block's copy is now the only strong reference, so the weak pointer expires exactly when
    // the item drops its block. The 10 s delay is still pending and `holder` itself is alive, so
    // cancel() must be what frees it.
    captured.reset();
    queue.asyncAfter(10s, holder);
    holder->cancel();
    EXPECT_TRUE(weakCaptured.expired());
}

TEST(DispatchQueueTest, AWorkItemRunsOnceAndCancelWhileRunningOnlySetsTheFlag)
{
    DispatchQueue queue(QStringLiteral("test.item.once"));
    std::atomic<int> runs{0};
    Gate started, release;
    bool sawCancel = false;
    // Declared before it is made because its own block reads it. The block captures the variable
    // by reference, so the item does not own itself.
    std::shared_ptr<DispatchWorkItem> item;
    item = std::make_shared<DispatchWorkItem>([&] {
        ++runs;
        started.open();
        release.waitOpen();
        sawCancel = item->isCancelled();
    });
    queue.async(item);
    queue.async(item);  // a second submission of the same item does not run it again
    // Cancelling before the block has started would keep it from running at all, so the test waits
    // until it is inside.
    ASSERT_TRUE(started.waitOpen());
    item->cancel();
    release.open();
    // Waits for the first run to end and for the second submission to be passed over, so `runs` is
    // final when read.
    queue.sync([] {});
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(item->isFinished());
}

TEST(DispatchQueueTest, ASerialQueueWithoutHandlesStillRunsItsQueuedBlocks)
{
    // Lives outside the scope below, since the blocks go on counting after the handle `queue` is
    // gone.
    std::atomic<int> ran{0};
    {
        DispatchQueue queue(QStringLiteral("test.dropped"));
        for (int i = 0; i < 10; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_TRUE(testsupport::spinUntil([&] { return ran.load() == 10; }));
}
