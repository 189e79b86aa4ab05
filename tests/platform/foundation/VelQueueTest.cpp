#include "platform/foundation/VelQueue.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(VelQueueTest, IsMainOnlyOnTheMainThread)
{
    EXPECT_TRUE(VelQueue::isMain());
    bool onWorker = true;
    std::thread([&] { onWorker = VelQueue::isMain(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(VelQueueTest, MainWithoutAsyncWaitsAndWithAsyncQueues)
{
    // On the main thread: not async runs at once, async runs later.
    bool now = false, later = false;
    VelQueue::main([&] { now = VelQueue::isMain(); }, false);
    EXPECT_TRUE(now);
    VelQueue::main([&] { later = true; }, true);
    EXPECT_FALSE(later);
    ASSERT_TRUE(testsupport::spinUntil([&] { return later; }));

    // From a worker: not async returns only after the block ran on the main thread.
    std::atomic<bool> done{false};
    bool ranOnMain = false, visibleAfterReturn = false;
    std::thread worker([&] {
        int value = 0;
        VelQueue::main(
            [&] {
                ranOnMain = VelQueue::isMain();
                std::this_thread::sleep_for(10ms);
                value = 1;
            },
            false);
        visibleAfterReturn = value == 1;
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(visibleAfterReturn);
}
