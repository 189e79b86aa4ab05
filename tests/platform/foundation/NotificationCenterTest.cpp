/*
 * Checks that posted notifications reach the right observers, on the right thread, and not after
 * removal. Observers are registered with an optional owner, name, sender and queue; a post then
 * runs the matching ones directly on the posting thread, or hands them to their queue. Removal
 * works by token or by owner and must also hold for deliveries already under way or waiting. The
 * tests for queued and main-thread delivery therefore control when the receiving side may run, and
 * wait for it before they check results.
 */
#include "platform/foundation/NotificationCenter.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Needs a living QCoreApplication, whose thread stands for the main thread.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

TEST(NotificationCenterTest, ObserversReceiveOnlyWhatMatchesTheirNameAndObject)
{
    NotificationCenter center;
    // Only the addresses of these two serve as sender identities; their values are never read.
    int senderA = 0, senderB = 0;
    QStringList received;
    const auto record = [&](const QString& who) {
        // The label is copied into the returned handler because the parameter is gone when the
        // handler runs. The list is shared by reference.
        return [&received, who](const Notification& n) {
            received << who + ":" + n.name;
        };
    };
    // A null sender or an empty name acts as a wildcard, so these four cover each combination of
    // fixed and open filters.
    center.addObserver(nullptr, "ping", nullptr, record("ping-any"));
    center.addObserver(nullptr, "ping", &senderA, record("ping-A"));
    center.addObserver(nullptr, QString(), &senderB, record("any-B"));
    center.addObserver(nullptr, QString(), nullptr, record("all"));

    struct Case {
        QString name;
        const void* object;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"ping", nullptr, {"ping-any:ping", "all:ping"}},
        {"ping", &senderA, {"ping-any:ping", "ping-A:ping", "all:ping"}},
        {"ping", &senderB, {"ping-any:ping", "any-B:ping", "all:ping"}},
        {"pong", &senderA, {"all:pong"}},
        {"pong", &senderB, {"any-B:pong", "all:pong"}},
        {"Ping", nullptr, {"all:Ping"}},  // names are case-sensitive
    };
    for (const Case& c : cases) {
        received.clear();
        center.post(c.name, c.object);
        // The lists are compared in order, so this also pins delivery to the order of
        // registration. A post of "ping" from senderA gives ping-any, ping-A, all.
        EXPECT_EQ(received, c.expected) << c.name.toStdString();
    }
}

TEST(NotificationCenterTest, PostingDeliversTheUserInfoSynchronouslyOnThePostingThread)
{
    NotificationCenter center;
    std::thread::id deliveredOn;
    QVariantMap info;
    center.addObserver(nullptr, "n", nullptr, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        info = n.userInfo;
    });
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        // The handler writes plain variables on the worker thread. The join makes reading them
        // afterwards safe from a data race.
        center.post("n", nullptr, {{"uid", "abc"}});
    }).join();
    EXPECT_EQ(deliveredOn, poster);
    EXPECT_EQ(info.value("uid").toString(), QStringLiteral("abc"));
}

TEST(NotificationCenterTest, AnObserverRemovedDuringDeliveryIsNotCalledAfterwards)
{
    NotificationCenter center;
    QStringList calls;
    // Declared ahead of the first observer, which captures it by reference and needs the token
    // assigned only after its own registration.
    NotificationCenter::Token second = 0;
    center.addObserver(nullptr, "n", nullptr, [&](const Notification&) {
        calls << "first";
        center.removeObserver(second);
    });
    second = center.addObserver(nullptr, "n", nullptr, [&](const Notification&) { calls << "second"; });
    center.addObserver(nullptr, "n", nullptr, [&](const Notification&) { calls << "third"; });
    center.post("n");
    // On this second round the first observer removes a token that is already gone, which must do
    // no harm.
    center.post("n");
    EXPECT_EQ(calls, (QStringList{"first", "third", "first", "third"}));

    // An observer that removes itself is called once.
    int selfRemoving = 0;
    NotificationCenter::Token token = 0;
    token = center.addObserver(nullptr, "m", nullptr, [&](const Notification&) {
        ++selfRemoving;
        center.removeObserver(token);
    });
    center.post("m");
    center.post("m");
    EXPECT_EQ(selfRemoving, 1);
}

TEST(NotificationCenterTest, RemovingAnOwnerRemovesAllItsObservers)
{
    NotificationCenter center;
    int owner = 0, other = 0;
    int ownerCalls = 0, otherCalls = 0;
    center.addObserver(&owner, "a", nullptr, [&](const Notification&) { ++ownerCalls; });
    center.addObserver(&owner, "b", nullptr, [&](const Notification&) { ++ownerCalls; });
    center.addObserver(&other, "a", nullptr, [&](const Notification&) { ++otherCalls; });
    // Takes out the observers for both "a" and "b", though they differ in name. The other owner's
    // observer for "a" stays and accounts for the single call.
    center.removeObservers(&owner);
    center.removeObservers(nullptr);  // removes nothing
    center.post("a");
    center.post("b");
    EXPECT_EQ(ownerCalls, 0);
    EXPECT_EQ(otherCalls, 1);
}

TEST(NotificationCenterTest, ObserversWithAQueueAreCalledOnItAndNotAfterRemoval)
{
    NotificationCenter center;
    DispatchQueue queue(QStringLiteral("test.notification.queue"));
    // Atomic because the handler writes these on the queue while the test thread reads them.
    std::atomic<bool> onQueue{false};
    std::atomic<int> calls{0};
    center.addObserver(nullptr, "n", nullptr,
                       [&](const Notification&) {
                           onQueue = queue.isCurrent();
                           ++calls;
                       },
                       queue);
    center.post("n");
    // An empty block run synchronously waits its turn behind the queued delivery, so the handler
    // has finished when this returns.
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onQueue.load());

    // Posted while the queue is busy, removed before the queued delivery runs: not called.
    int later = 0;
    std::mutex hold;
    std::unique_lock holding(hold);
    // Blocks the queue until the test releases the mutex, which keeps the delivery posted next
    // from starting before the observer is removed.
    queue.async([&] { std::lock_guard wait(hold); });
    const auto token = center.addObserver(nullptr, "later", nullptr, [&](const Notification&) { ++later; }, queue);
    center.post("later");
    center.removeObserver(token);
    holding.unlock();
    // Drains the queue again. Without this the zero could merely mean that the delivery had not
    // had its turn yet.
    queue.sync([] {});
    EXPECT_EQ(later, 0);

    // Main-queue observers get it on the main thread.
    bool mainCalled = false, mainOnMain = false;
    center.addObserver(nullptr, "main", nullptr,
                       [&](const Notification&) {
                           mainOnMain = onMainThread();
                           // Set last, since the wait below ends on this flag and mainOnMain must
                           // be filled in by then.
                           mainCalled = true;
                       },
                       DispatchQueue::main());
    std::thread([&] { center.post("main"); }).join();
    ASSERT_TRUE(testsupport::spinUntil([&] { return mainCalled; }));
    EXPECT_TRUE(mainOnMain);
}

TEST(NotificationCenterTest, PostOnMainDeliversOnTheMainThread)
{
    NotificationCenter center;
    int calls = 0;
    bool allOnMain = true;
    center.addObserver(nullptr, "NOTIFICATION_shouldUpdateView", nullptr, [&](const Notification&) {
        allOnMain = allOnMain && onMainThread();
        ++calls;
    });
    // From the main thread: delivered before the call returns.
    center.postOnMain("NOTIFICATION_shouldUpdateView");
    EXPECT_EQ(calls, 1);
    // From a worker: delivered later on the main thread.
    std::thread([&] { center.postOnMain("NOTIFICATION_shouldUpdateView"); }).join();
    // Still one: the join waits for the post, not for the delivery, and the main thread has not
    // yet returned to its event loop.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls == 2; }));
    EXPECT_TRUE(allOnMain);

    // A centre that goes away before its main-queue delivery: nothing happens.
    bool called = false;
    {
        // The centre is destroyed at the end of this block, after the post but before the main
        // thread can process the delivery.
        auto doomed = std::make_unique<NotificationCenter>();
        doomed->addObserver(nullptr, "x", nullptr, [&](const Notification&) { called = true; });
        std::thread([&] { doomed->postOnMain("x"); }).join();
    }
    // Gives a stale delivery time to run, so that the check can catch it.
    testsupport::spinFor(30ms);
    EXPECT_FALSE(called);
}

TEST(NotificationCenterTest, RegistrationAndPostingFromManyThreadsAtOnce)
{
    NotificationCenter center;
    std::atomic<int> steady{0};
    center.addObserver(nullptr, "tick", nullptr, [&](const Notification&) { ++steady; });
    std::atomic<int> transient{0};
    std::vector<std::thread> threads;
    constexpr int posters = 4, posts = 500;
    for (int t = 0; t < posters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < posts; ++i)
                center.post("tick");
        });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The address of the vector serves as a common owner, so that all leftovers can be
                // removed in one call at the end.
                const auto token = center.addObserver(&threads, "tick", nullptr, [&](const Notification&) { ++transient; });
                // Each thread removes every other observer: thread 0 those with even i, thread 1
                // those with odd i. Of 200 per thread 100 stay, which leaves 400 registered.
                if (i % 2 == t % 2)
                    center.removeObserver(token);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The steady observer must miss no post despite the constant changes around it: 4 threads
    // times 500 posts make 2000 calls.
    EXPECT_EQ(steady.load(), posters * posts);
    center.removeObservers(&threads);
    // The transient count depends on timing, so only its change is checked: after removal by
    // owner, one more post must add nothing.
    const int before = transient.load();
    center.post("tick");
    EXPECT_EQ(transient.load(), before);
}
