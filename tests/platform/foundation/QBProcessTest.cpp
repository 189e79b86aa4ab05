#include "platform/foundation/QBProcess.h"

#include "platform/foundation/QBProcessException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What a call gave: a value, or the name of the QBProcessException, or "runtime_error: <what>".
struct Outcome {
    QVariant value;
    QString failure;
};

Outcome callOffMain(QBProcess::Work work, std::uint64_t timeout = 0)
{
    Outcome outcome;
    std::thread([&] {
        try {
            outcome.value = QBProcess::processAsyncOperation(std::move(work), timeout);
        } catch (const QBProcessException& e) {
            outcome.failure = e.name();
        } catch (const std::runtime_error& e) {
            outcome.failure = QStringLiteral("runtime_error: ") + e.what();
        }
    }).join();
    return outcome;
}

}  // namespace

TEST(QBProcessTest, TheWorksReportBecomesTheResultOrTheFailure)
{
    struct Case {
        const char* what;
        QBProcess::Work work;
        QVariant value;
        QString failure;
    };
    const std::vector<Case> cases = {
        {"done with a value", [](QBProcess::Done done) { done(42); }, 42, {}},
        {"done with nothing", [](QBProcess::Done done) { done(QVariant()); }, QVariant(), {}},
        {"work throws", [](QBProcess::Done) { throw std::runtime_error("broken"); }, QVariant(), "runtime_error: broken"},
        {"returns without done", [](QBProcess::Done) {}, QVariant(), "done_missing"},
        {"no work at all", QBProcess::Work(), QVariant(), "done_missing"},
        {"done waits for another thread first",
         [](QBProcess::Done done) {
             std::thread([&] { std::this_thread::sleep_for(20ms); }).join();
             done(QStringLiteral("joined"));
         },
         QStringLiteral("joined"), {}},
        // The first outcome counts: a throw after done does not turn the result into a failure.
        {"throws after done",
         [](QBProcess::Done done) {
             done(7);
             throw std::runtime_error("late");
         },
         7, {}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = callOffMain(c.work);
        EXPECT_EQ(outcome.failure, c.failure) << c.what;
        EXPECT_EQ(outcome.value, c.value) << c.what;
    }
}

TEST(QBProcessTest, OnTheMainThreadItRefusesAndRunsNothing)
{
    bool ran = false;
    try {
        QBProcess::processAsyncOperation([&](QBProcess::Done done) {
            ran = true;
            done(1);
        });
        FAIL() << "no exception";
    } catch (const QBProcessException& e) {
        EXPECT_EQ(e.name(), QStringLiteral("main_thread"));
        EXPECT_EQ(e.reason(), QStringLiteral("Not allowed to run on main thread"));
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran);
}

TEST(QBProcessTest, TimeOutsCountSeconds)
{
    // No limit: waits as long as the work takes.
    const auto slow = [](QBProcess::Done done) {
        std::this_thread::sleep_for(300ms);
        done(QStringLiteral("slow"));
    };
    EXPECT_EQ(callOffMain(slow, 0).value, QVariant(QStringLiteral("slow")));

    // A limit of seconds that the work stays within (a nanosecond reading would time out here).
    EXPECT_EQ(callOffMain(slow, 5).value, QVariant(QStringLiteral("slow")));

    // The largest count means "practically never", not an overflow that times out at once.
    EXPECT_EQ(callOffMain(slow, std::numeric_limits<std::uint64_t>::max()).value, QVariant(QStringLiteral("slow")));
}

TEST(QBProcessTest, ATimeOutEndsTheWaitAndALateDoneIsDroppedSafely)
{
    auto lateCalled = std::make_shared<std::atomic<bool>>(false);
    std::thread reporter;
    const auto start = Clock::now();
    const Outcome outcome = callOffMain(
        [&](QBProcess::Done done) {
            reporter = std::thread([done, lateCalled] {
                std::this_thread::sleep_for(1500ms);
                done(QStringLiteral("too late"));  // the caller is gone: must touch nothing freed
                *lateCalled = true;
            });
        },
        1);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(outcome.failure, QStringLiteral("timeout"));
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1400ms + 5s);
    reporter.join();
    EXPECT_TRUE(lateCalled->load());
}

TEST(QBProcessTest, DoneHandedToAnotherThreadIsWaitedFor)
{
    // The work returns at once; the report comes later from a thread it started.
    std::thread reporter;
    const Outcome reported = callOffMain([&](QBProcess::Done done) {
        reporter = std::thread([done] {
            std::this_thread::sleep_for(100ms);
            done(QStringLiteral("later"));
        });
    });
    reporter.join();
    EXPECT_EQ(reported.failure, QString());
    EXPECT_EQ(reported.value, QVariant(QStringLiteral("later")));

    // Handed on and then dropped without a call: that is a missing done.
    std::thread dropper;
    const Outcome dropped = callOffMain([&](QBProcess::Done done) {
        dropper = std::thread([done = std::move(done)]() mutable {
            std::this_thread::sleep_for(50ms);
            done = nullptr;
        });
    });
    dropper.join();
    EXPECT_EQ(dropped.failure, QStringLiteral("done_missing"));
}

TEST(QBProcessTest, ExceptionTextsAreTheSystemsOwn)
{
    EXPECT_STREQ(QBProcessException::timeout().what(), "timeout: Timeout reached");
    EXPECT_EQ(QBProcessException::doneMissing().reason(), QStringLiteral("Done needs to be called"));
    EXPECT_EQ(QBProcessException::mainThread().name(), QStringLiteral("main_thread"));
}
