/*
 * Checks how an operation whose work ends outside its block behaves in an OperationQueue: it stays
 * unfinished until the completion handed to its block is called, or until no one is left who could
 * call it. Order is observed through a locked log or atomic flags, written by the blocks and by
 * helper threads. The tests wait for the queue or for an operation before they assert. Helper
 * threads start inside the blocks but are joined by the test body, which owns the std::thread
 * objects.
 */
#include "platform/foundation/QZAsyncBlockOperation.h"

#include "platform/foundation/OperationQueue.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Written from queue and helper threads at once, so both methods take the mutex. entries() returns
// a copy, which the caller can compare after the lock is released.
class Log {
public:
    void add(const QString& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries << entry;
    }
    QStringList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

}  // namespace

TEST(QZAsyncBlockOperationTest, HoldsItsSlotUntilTheAsynchronousWorkCompletes)
{
    OperationQueue queue(QStringLiteral("test.async.block"));
    // With a single slot the order is fixed. With two, "start 1" could be logged before "end 0"
    // and the comparison at the end would fail.
    queue.setMaxConcurrentOperationCount(1);
    Log log;
    std::vector<std::thread> helpers;
    std::mutex helpersMutex;
    for (int i = 0; i < 3; ++i) {
        auto op = std::make_shared<QZAsyncBlockOperation>([&, i](QZAsyncBlockOperation::Completion completion) {
            log.add(QStringLiteral("start %1").arg(i));
            // The work is finished on another thread, after the block has returned.
            std::lock_guard lock(helpersMutex);
            // The completion is captured by copy, because the block's parameter is gone by the
            // time the sleep ends.
            helpers.emplace_back([&log, i, completion] {
                std::this_thread::sleep_for(40ms);
                log.add(QStringLiteral("end %1").arg(i));
                completion();
                completion();  // a second report is ignored
            });
        });
        op->setCompletionBlock([&log, i] { log.add(QStringLiteral("completed %1").arg(i)); });
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    {
        // The queue can finish on the first completion() while the helper is still in its second
        // call. Joining keeps the log alive for it, and destroying a joinable std::thread would
        // end the process.
        std::lock_guard lock(helpersMutex);
        for (auto& helper : helpers)
            helper.join();
    }
    EXPECT_EQ(log.entries(), (QStringList{"start 0", "end 0", "completed 0", "start 1", "end 1", "completed 1",
                                          "start 2", "end 2", "completed 2"}));
}

TEST(QZAsyncBlockOperationTest, ADependentStartsOnlyAfterTheAsynchronousWork)
{
    OperationQueue queue(QStringLiteral("test.async.dependent"));
    std::atomic<bool> workDone{false};
    std::atomic<bool> dependentSawDone{false};
    std::thread helper;
    auto op = std::make_shared<QZAsyncBlockOperation>([&](QZAsyncBlockOperation::Completion completion) {
        helper = std::thread([&workDone, completion] {
            std::this_thread::sleep_for(50ms);
            workDone = true;
            completion();
        });
    });
    auto after = std::make_shared<QZAsyncBlockOperation>([&](QZAsyncBlockOperation::Completion completion) {
        dependentSawDone = workDone.load();
        completion();
    });
    after->addDependency(op);
    // The dependent is queued first, so insertion order would favour it; only the dependency holds
    // it back.
    queue.addOperation(after);
    queue.addOperation(op);
    after->waitUntilFinished();
    helper.join();
    EXPECT_TRUE(dependentSawDone.load());
}

TEST(QZAsyncBlockOperationTest, ADroppedCompletionDoesNotHoldTheQueueForever)
{
    OperationQueue queue(QStringLiteral("test.async.dropped"));
    queue.setMaxConcurrentOperationCount(1);
    // The block drops its completion without calling it. The operation must then finish by itself,
    // otherwise it keeps the only slot and the wait below never returns.
    queue.addOperation(std::make_shared<QZAsyncBlockOperation>([](QZAsyncBlockOperation::Completion) {}));
    // A default-constructed Block has nothing to call, and this operation must give up the slot
    // too.
    queue.addOperation(std::make_shared<QZAsyncBlockOperation>(QZAsyncBlockOperation::Block()));
    std::atomic<bool> nextRan{false};
    queue.addOperation([&] { nextRan = true; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(nextRan.load());
}
