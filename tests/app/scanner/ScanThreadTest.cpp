// The scanner thread: the library starts with the first task and ends after the last, on the
// thread; at quit a thread that does not come back in time is left, without the library's exit.

#include "app/scanner/VelScanThread.h"

#include "support/LogRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Calls {
    std::mutex mutex;
    std::vector<std::string> list;
    std::thread::id initThread;
    std::thread::id exitThread;
    void add(std::string call)
    {
        std::lock_guard lock(mutex);
        list.push_back(std::move(call));
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return list;
    }
};

VelScanThread::Library recording(Calls& calls)
{
    return {[&calls] {
                calls.initThread = std::this_thread::get_id();
                calls.add("init");
                return true;
            },
            [&calls] {
                calls.exitThread = std::this_thread::get_id();
                calls.add("exit");
            }};
}

}  // namespace

TEST(ScanThread, TasksRunInOrderBetweenInitAndExitOnOneThread)
{
    Calls calls;
    std::atomic<bool> cancelled = false;
    {
        VelScanThread thread(recording(calls));
        EXPECT_TRUE(calls.all().empty()) << "nothing starts before the first task";
        std::thread::id taskThread;
        for (int i = 1; i <= 3; ++i) {
            thread.post([&calls, &thread, &taskThread, i] {
                taskThread = std::this_thread::get_id();
                EXPECT_TRUE(thread.isCurrentThread());
                calls.add("task " + std::to_string(i));
            });
        }
        const VelScanThread::CancelToken token = thread.addCanceller([&cancelled] { cancelled = true; });
        EXPECT_FALSE(thread.isCurrentThread());
        EXPECT_TRUE(thread.shutdown());
        thread.post([&calls] { calls.add("too late"); });
        EXPECT_EQ(calls.initThread, taskThread);
        EXPECT_EQ(calls.exitThread, taskThread);
        EXPECT_NE(taskThread, std::this_thread::get_id());
    }
    EXPECT_TRUE(cancelled) << "a scan that runs at quit is cancelled";
    EXPECT_EQ(calls.all(), (std::vector<std::string>{"init", "task 1", "task 2", "task 3", "exit"}));
}

TEST(ScanThread, AThreadThatDoesNotComeBackInTimeIsLeftWithoutTheLibrarysExit)
{
    Calls calls;
    std::mutex gate;
    std::unique_lock held(gate);
    LogRecorder log;
    // Kept, as the application keeps its thread: one that was left behind may still be returning.
    auto* thread = new VelScanThread(recording(calls));
    // A backend call that hangs until the test lets it go.
    thread->post([&gate] { std::lock_guard wait(gate); });
    EXPECT_FALSE(thread->shutdown(std::chrono::milliseconds(200)));
    EXPECT_TRUE(log.messages(VelLogLevel::Error).join(u'\n').contains(QStringLiteral("did not stop")));
    held.unlock();
    ASSERT_TRUE(testsupport::spinUntil([&] { return thread->isFinished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(calls.all(), (std::vector<std::string>{"init"}));
}
