/*
 * Exercises operation queues with real threads: order, concurrency limits, dependencies,
 * cancelling, suspension, count observers, the main queue and destruction. Blocks report back
 * through atomics, a locked Log or a ConcurrencyMeter, and Gates hold an operation at a known
 * point while the test changes the queue around it. Checks that something happens wait for a
 * condition or for the queue to finish; checks that nothing happens let a short time pass first.
 * Blocks capture locals by reference, so a test has to see its operations finished before those
 * locals go.
 */
#include "platform/foundation/OperationQueue.h"

#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Operation.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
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

// Compares with the thread the application object lives in, so a QCoreApplication must exist
// before this is called.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Counts how many operations are between enter() and leave() at once and keeps the highest count
// seen. A block must call both, or later readings are too high.
struct ConcurrencyMeter {
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    void enter()
    {
        const int now = ++inside;
        int seen = peak.load();
        // Raises peak to now unless another thread has already stored more. A failed exchange
        // reloads seen: with now at 3 and seen at 2, a rival storing 4 makes seen 4 and the loop
        // ends without lowering the peak.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside; }
};

// A door that opens once and stays open, so it does not matter whether open() or waitOpen() comes
// first.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that a waiter cannot check the flag, miss the notification and
        // then fall asleep.
        m_open = true;
        m_changed.notify_all();
    }
    // Returns false when the limit runs out, so a gate nobody opens fails or delays a test instead
    // of hanging it. An operation that ignores the result simply goes on after five seconds.
    bool waitOpen(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A log several threads append to.
class Log {
public:
    void add(const QString& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries << entry;
    }
    QStringList entries() const
    {
        // The list is copied while the lock is held, so the caller can compare it while other
        // threads still append.
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

// An operation that stays executing until finishNow() is called.
class ManualAsyncOperation : public Operation {
public:
    // Being asynchronous means that the return of main() does not finish the operation; only
    // finish() does.
    bool isAsynchronous() const override { return true; }
    void finishNow() { finish(); }
    // Written on the queue's thread and polled by the test, hence atomic.
    std::atomic<bool> mainReturned{false};

protected:
    void main() override { mainReturned = true; }
};

std::shared_ptr<BlockOperation> makeOperation(std::function<void()> block)
{
    return std::make_shared<BlockOperation>(std::move(block));
}

}  // namespace

TEST(OperationQueueTest, ASerialQueueRunsOperationsOneAtATimeInTheOrderAdded)
{
    OperationQueue queue(QStringLiteral("test.serial"));
    queue.setMaxConcurrentOperationCount(1);
    ConcurrencyMeter meter;
    Log log;
    for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop has moved on by the time the block runs;
        // meter and log are shared by reference.
        queue.addOperation([&, i] {
            meter.enter();
            // Every tenth operation is slow, so on a queue that overlapped them its successors
            // would overtake it and spoil the order in the log.
            if (i % 10 == 0)
                std::this_thread::sleep_for(2ms);
            log.add(QString::number(i));
            meter.leave();
        });
    }
    // meter and log are declared after the queue and are therefore destroyed before it; the wait
    // makes sure that no block still uses them.
    queue.waitUntilAllOperationsAreFinished();
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QString::number(i);
    EXPECT_EQ(log.entries(), expected);
    EXPECT_EQ(meter.peak.load(), 1);
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueueTest, MaximumConcurrencyIsNeverExceeded)
{
    struct Case {
        int limit;
        int operations;
    };
    for (const Case& c : {Case{3, 24}, Case{8, 40}}) {
        OperationQueue queue(QStringLiteral("test.width"));
        queue.setMaxConcurrentOperationCount(c.limit);
        ConcurrencyMeter meter;
        std::atomic<int> ran{0};
        for (int i = 0; i < c.operations; ++i) {
            queue.addOperation([&] {
                meter.enter();
                // The pause keeps an operation inside the meter long enough for others to join it.
                // Without it, the blocks could finish one by one and the lower bound below would
                // fail.
                std::this_thread::sleep_for(15ms);
                meter.leave();
                ++ran;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(ran.load(), c.operations);
        EXPECT_LE(meter.peak.load(), c.limit) << "limit " << c.limit;
        // The upper bound is strict, but the lower one asks only for some overlap, because how
        // many threads really run together depends on the machine.
        EXPECT_GE(meter.peak.load(), 2) << "limit " << c.limit << ": operations never overlapped";
    }
}

TEST(OperationQueueTest, RaisingTheLimitLetsWaitingOperationsStart)
{
    OperationQueue queue(QStringLiteral("test.raise"));
    queue.setMaxConcurrentOperationCount(1);
    Gate release;
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i) {
        // The first block to start stays in the gate and holds the only slot, so the counter shows
        // how many slots the queue has handed out.
        queue.addOperation([&] {
            ++started;
            release.waitOpen();
        });
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return started.load() == 1; }));
    // Time in which a second operation could start wrongly; checking at once would prove little.
    testsupport::spinFor(30ms);
    EXPECT_EQ(started.load(), 1);
    // No operation is added or finished here, so the change of the limit must itself start the
    // three that wait.
    queue.setMaxConcurrentOperationCount(8);
    EXPECT_TRUE(testsupport::spinUntil([&] { return started.load() == 4; }));
    // Opened before the wait, since the blocks would otherwise sit in the gate until its time
    // limit.
    release.open();
    queue.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueueTest, DependenciesAreRespectedAcrossQueues)
{
    OperationQueue first(QStringLiteral("test.deps.first"));
    OperationQueue second(QStringLiteral("test.deps.second"));
    Log log;
    // The pause gives b, c and done ample time to overtake a if the dependencies were ignored.
    auto a = makeOperation([&] {
        std::this_thread::sleep_for(30ms);
        log.add("a");
    });
    auto b = makeOperation([&] { log.add("b"); });
    auto c = makeOperation([&] { log.add("c"); });
    auto done = makeOperation([&] { log.add("done"); });
    // The links form the chain a, b, c with done after all three. They are set before anything is
    // added, because an operation without open dependencies may start as soon as a queue has it.
    b->addDependency(a);
    c->addDependency(b);
    done->addDependency(a);
    done->addDependency(b);
    done->addDependency(c);
    // Readiness follows from the dependencies alone; neither operation is in a queue yet.
    EXPECT_FALSE(b->isReady());
    // Added in reverse, on a queue that could run them all at once.
    second.addOperation(done);
    second.addOperation(c);
    second.addOperation(b);
    first.addOperation(a);
    // Waiting for done is enough, as it cannot start before the other three have finished.
    done->waitUntilFinished();
    EXPECT_EQ(log.entries(), (QStringList{"a", "b", "c", "done"}));
    // Finished dependencies stay in the list.
    EXPECT_EQ(done->dependencies().size(), std::size_t(3));

    // Removing the only unfinished dependency lets an operation start.
    auto never = makeOperation([] {});
    bool ran = false;
    auto waiting = makeOperation([&] { ran = true; });
    waiting->addDependency(never);
    second.addOperation(waiting);
    testsupport::spinFor(30ms);
    EXPECT_FALSE(ran);
    // The operation already sits in the queue, so removing the dependency must by itself make the
    // queue look at it again.
    waiting->removeDependency(never);
    waiting->waitUntilFinished();
    EXPECT_TRUE(ran);
}

TEST(OperationQueueTest, ACancelledOperationNeverRunsButItsDependentsDo)
{
    OperationQueue queue(QStringLiteral("test.cancel"));
    // Suspended, so the operation is certain to be cancelled before it could start.
    queue.setSuspended(true);
    std::atomic<bool> cancelledRan{false}, dependentRan{false}, completionRan{false};
    auto cancelled = makeOperation([&] { cancelledRan = true; });
    cancelled->setCompletionBlock([&] { completionRan = true; });
    auto dependent = makeOperation([&] { dependentRan = true; });
    dependent->addDependency(cancelled);
    queue.addOperation(cancelled);
    queue.addOperation(dependent);
    cancelled->cancel();
    EXPECT_TRUE(dependent->isReady());  // a cancelled dependency that never started counts as finished
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(cancelledRan.load());
    // The completion block runs for a cancelled operation too, although its own block did not.
    // Code that waits for completion is therefore not left hanging.
    EXPECT_TRUE(completionRan.load());
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(dependentRan.load());

    // A dependency cancelled while it runs is waited for: its dependent starts after it ends.
    Gate started, release;
    Log log;
    // This form of the block receives its own operation and can ask whether it was cancelled.
    auto running = std::make_shared<BlockOperation>([&](BlockOperation& self) {
        started.open();
        release.waitOpen();
        log.add(self.isCancelled() ? "running saw cancel" : "running");
    });
    auto after = makeOperation([&] { log.add("after"); });
    after->addDependency(running);
    queue.addOperation(running);
    queue.addOperation(after);
    // The block must be running before cancel() is called. Cancelled earlier, it would not run at
    // all and would log nothing.
    ASSERT_TRUE(started.waitOpen());
    // Cancelling a running operation only sets a flag; the block goes on until it returns by
    // itself.
    running->cancel();
    testsupport::spinFor(30ms);
    EXPECT_FALSE(after->isFinished());
    release.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.entries(), (QStringList{"running saw cancel", "after"}));
}

// A queue at its limit starts nothing more, yet a waiting operation that is cancelled (or comes
// cancelled) leaves it at once, wherever it waits.
TEST(OperationQueueTest, ACancelledWaitingOperationLeavesAQueueAtItsLimit)
{
    OperationQueue queue(QStringLiteral("test.cancel.full"));
    queue.setMaxConcurrentOperationCount(1);
    Gate started, release;
    // Takes the only slot and keeps it until the gate opens, so whatever is added next has to
    // wait.
    queue.addOperation(makeOperation([&] {
        started.open();
        release.waitOpen();
    }));
    ASSERT_TRUE(started.waitOpen());
    std::vector<std::shared_ptr<BlockOperation>> waiting;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(makeOperation([&] { ++ran; }));
        queue.addOperation(waiting.back());
    }
    // Taken from the middle of those waiting, not from the front, where the queue would look
    // first.
    waiting[3]->cancel();
    EXPECT_TRUE(testsupport::spinUntil([&] { return waiting[3]->isFinished(); }));
    auto comesCancelled = makeOperation([&] { ++ran; });
    comesCancelled->cancel();
    queue.addOperation(comesCancelled);
    EXPECT_TRUE(testsupport::spinUntil([&] { return comesCancelled->isFinished(); }));
    EXPECT_FALSE(waiting[0]->isFinished());
    // One running and four waiting: six were added besides the running one, and the two cancelled
    // ones have left.
    EXPECT_EQ(queue.operationCount(), 5);
    release.open();
    queue.waitUntilAllOperationsAreFinished();
    // Five were waiting and one of them was cancelled. The operation that came cancelled adds
    // nothing, and the one holding the slot does not count itself.
    EXPECT_EQ(ran.load(), 4);
}

TEST(OperationQueueTest, CancelAllOnASuspendedQueueEmptiesItWithoutRunningAnything)
{
    OperationQueue queue(QStringLiteral("test.cancel.all"));
    queue.setSuspended(true);
    std::atomic<int> ran{0}, completions{0};
    for (int i = 0; i < 10; ++i) {
        auto op = makeOperation([&] { ++ran; });
        // Counts completions apart from runs: cancelling must give ten completions and no run.
        op->setCompletionBlock([&] { ++completions; });
        queue.addOperation(op);
    }
    EXPECT_EQ(queue.operationCount(), 10);
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();  // must not hang although the queue stays suspended
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(completions.load(), 10);
    EXPECT_EQ(queue.operationCount(), 0);
    // Cancelling empties the queue but does not resume it.
    EXPECT_TRUE(queue.isSuspended());
}

TEST(OperationQueueTest, SuspensionHoldsStartsAndLetsRunningOperationsGoOn)
{
    OperationQueue queue(QStringLiteral("test.suspend"));
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::atomic<int> started{0};
    Gate firstStarted, releaseFirst;
    queue.addOperation([&] {
        ++started;
        firstStarted.open();
        releaseFirst.waitOpen();
    });
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&] { ++started; });
    testsupport::spinFor(50ms);
    EXPECT_EQ(started.load(), 0);
    // The count includes operations that wait, not just running ones.
    EXPECT_EQ(queue.operationCount(), 4);

    queue.setSuspended(false);
    ASSERT_TRUE(firstStarted.waitOpen());
    // Suspended before the gate opens; the other way round, the second operation could start as
    // soon as the first one ended.
    queue.setSuspended(true);  // the running one goes on; the others wait
    releaseFirst.open();
    // The drop from 4 to 3 shows that the first operation has left the queue, so its slot is free
    // and only the suspension holds the rest back.
    ASSERT_TRUE(testsupport::spinUntil([&] { return queue.operationCount() == 3; }));
    testsupport::spinFor(50ms);
    EXPECT_EQ(started.load(), 1);

    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(started.load(), 4);
}

TEST(OperationQueueTest, OperationCountChangesAreDeliveredOnTheMainQueueInOrder)
{
    OperationQueue queue(QStringLiteral("test.count"));
    queue.setMaxConcurrentOperationCount(1);
    // Suspended while adding, so the count climbs to 3 before anything can finish. With one slot
    // it then falls one by one, which makes the sequence 1, 2, 3, 2, 1, 0 the only right one.
    queue.setSuspended(true);
    std::vector<int> counts;
    bool allOnMain = true;
    const int token = queue.addOperationCountObserver([&](int count) {
        // Once false it stays false, so a single delivery on another thread is remembered.
        allOnMain = allOnMain && onMainThread();
        counts.push_back(count);
    });
    for (int i = 0; i < 3; ++i)
        queue.addOperation([] { std::this_thread::sleep_for(5ms); });
    queue.setSuspended(false);
    // The observer runs on the main thread, so the last count is awaited by spinning here. An
    // empty queue does not mean that its changes have been delivered.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !counts.empty() && counts.back() == 0; }));
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 2, 1, 0}));
    EXPECT_TRUE(allOnMain);

    // Removed observers are not called, not even for changes already on their way.
    queue.addOperation([] {});
    queue.waitUntilAllOperationsAreFinished();
    queue.removeOperationCountObserver(token);
    // Taken after the removal, so any later growth would come from a removed observer.
    const std::size_t before = counts.size();
    testsupport::spinFor(30ms);
    EXPECT_EQ(counts.size(), before);
}

TEST(OperationQueueTest, AnAsynchronousOperationStaysExecutingUntilItFinishes)
{
    OperationQueue queue(QStringLiteral("test.async"));
    queue.setMaxConcurrentOperationCount(1);
    auto op = std::make_shared<ManualAsyncOperation>();
    std::atomic<bool> nextRan{false};
    queue.addOperation(op);
    queue.addOperation([&] { nextRan = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return op->mainReturned.load(); }));
    testsupport::spinFor(30ms);
    EXPECT_TRUE(op->isExecuting());
    EXPECT_FALSE(op->isFinished());
    EXPECT_FALSE(nextRan.load());  // the only slot is still taken
    // Finishes from a foreign thread, as a network reply or timer might. The join makes sure that
    // finishNow() has returned before the test goes on.
    std::thread([&] { op->finishNow(); }).join();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(nextRan.load());
    op->finishNow();  // a second finish is ignored
}

TEST(OperationQueueTest, CompletionBlocksRunBeforeTheWaitEnds)
{
    OperationQueue queue(QStringLiteral("test.completion"));
    std::atomic<int> completions{0};
    std::vector<std::shared_ptr<Operation>> batch;
    for (int i = 0; i < 5; ++i) {
        auto op = makeOperation([] { std::this_thread::sleep_for(2ms); });
        // The raw pointer avoids a cycle: the operation owns its completion block, and a shared
        // pointer in it would keep the operation alive. The batch holds the operations for as long
        // as the blocks can run.
        op->setCompletionBlock([&, raw = op.get()] {
            if (raw->isFinished())
                ++completions;
        });
        batch.push_back(op);
    }
    // With true the call returns only when the batch is done, so the completions can be counted
    // right after it.
    queue.addOperations(batch, true);
    EXPECT_EQ(completions.load(), 5);
    for (const auto& op : batch)
        EXPECT_TRUE(op->isFinished());
}

TEST(OperationQueueTest, TheMainOperationQueueRunsOnTheMainThreadInOrder)
{
    std::vector<int> order;
    bool allOnMain = true;
    bool currentIsMain = false;
    // Adding from another thread shows that the main queue still runs the blocks on the main
    // thread. As they run only there, order needs no lock.
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            OperationQueue::main().addOperation([&, i] {
                allOnMain = allOnMain && onMainThread();
                currentIsMain = OperationQueue::current() == &OperationQueue::main();
                order.push_back(i);
            });
        }
    });
    // The main thread is blocked in the join, so the blocks get to run only in the spinning below.
    worker.join();
    ASSERT_TRUE(testsupport::spinUntil([&] { return order.size() == 20; }));
    EXPECT_TRUE(allOnMain);
    EXPECT_TRUE(currentIsMain);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(OperationQueueTest, CurrentNamesTheQueueOfTheRunningOperation)
{
    OperationQueue queue(QStringLiteral("test.current"));
    OperationQueue* seen = nullptr;
    queue.addOperation([&] { seen = OperationQueue::current(); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen, &queue);
    // Outside an operation there is no current queue, even on the thread that created one.
    EXPECT_EQ(OperationQueue::current(), nullptr);
    EXPECT_EQ(queue.name(), QStringLiteral("test.current"));
}

TEST(OperationQueueTest, DestroyingAQueueCancelsWaitingOperationsAndLetsRunningOnesEnd)
{
    // Declared outside the inner scope because the running block still uses them after the queue
    // is gone.
    std::atomic<bool> waitingRan{false}, runningEnded{false}, waitingCompleted{false};
    Gate started, release;
    std::shared_ptr<BlockOperation> running, waiting;
    {
        OperationQueue queue(QStringLiteral("test.destroy"));
        queue.setMaxConcurrentOperationCount(1);
        running = queue.addOperation([&] {
            started.open();
            release.waitOpen();
            runningEnded = true;
        });
        waiting = queue.addOperation([&] { waitingRan = true; });
        waiting->setCompletionBlock([&] { waitingCompleted = true; });
        // The first operation must have started; otherwise the queue's end would cancel it as
        // well.
        ASSERT_TRUE(started.waitOpen());
    }
    // The gate opens only after the destructor has returned, so the running block finishes without
    // its queue.
    release.open();
    running->waitUntilFinished();
    waiting->waitUntilFinished();
    EXPECT_TRUE(runningEnded.load());
    EXPECT_FALSE(waitingRan.load());
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_TRUE(waitingCompleted.load());
}

TEST(OperationQueueTest, AnOperationThatThrowsDoesNotHoldTheQueue)
{
    OperationQueue queue(QStringLiteral("test.throw"));
    // With one slot, an exception that kept the slot occupied would stop the second operation from
    // ever starting.
    queue.setMaxConcurrentOperationCount(1);
    queue.addOperation([] { throw std::runtime_error("dropped"); });
    std::atomic<bool> nextRan{false};
    queue.addOperation([&] { nextRan = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(nextRan.load());
}

TEST(OperationQueueTest, MisuseIsIgnored)
{
    OperationQueue queue(QStringLiteral("test.misuse"));
    auto op = makeOperation([] {});
    queue.addOperation(op);
    op->waitUntilFinished();
    queue.addOperation(op);                         // already finished
    // An empty pointer is ignored, not dereferenced.
    queue.addOperation(std::shared_ptr<Operation>());  // nothing
    op->addDependency(op);                          // itself
    EXPECT_EQ(queue.operationCount(), 0);

    // A hand-started operation runs on the calling thread.
    std::thread::id ranOn;
    auto manual = makeOperation([&] { ranOn = std::this_thread::get_id(); });
    // start() runs the block before it returns, so the plain variable can be read directly
    // afterwards.
    manual->start();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(manual->isFinished());

    // One that is not ready is not started.
    auto blocker = makeOperation([] {});
    bool ran = false;
    auto blocked = makeOperation([&] { ran = true; });
    blocked->addDependency(blocker);
    // Neither waits for the blocker nor runs the block: start() simply returns and leaves the
    // operation unfinished.
    blocked->start();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(blocked->isFinished());
}
