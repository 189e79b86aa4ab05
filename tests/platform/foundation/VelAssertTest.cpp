/*
 * Checks that a failed assertion is logged as a warning with its place and stack, returns false
 * and lets execution go on, while one that holds logs nothing. The fixture swaps the shared log
 * for one with a recording handler, the assertions write to that shared log, and the tests read
 * the entries back. The previous log returns afterwards, so other tests keep theirs.
 */
#include "platform/foundation/VelAssert.h"

#include "platform/foundation/VelLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds the file name as its own string, so an entry does not depend on the pointer passed to the
// handler.
struct Entry {
    VelLogLevel level;
    QString file;
    unsigned line;
    QString context;
    QString message;
};

class RecordingHandler : public VelLogHandler {
public:
    void logLevel(VelLogLevel level, const char* file, const char*, unsigned line, const QString& context,
                  const QString& message) override
    {
        // Entries can come from a worker thread, as in the last test, so writing and reading the
        // list share one lock.
        std::lock_guard lock(mutex);
        entries.push_back({level, QString::fromUtf8(file), line, context, message});
    }
    // Returns a copy made under the lock, so the caller can go through it while more entries
    // arrive.
    std::vector<Entry> taken()
    {
        std::lock_guard lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::vector<Entry> entries;
};

class VelAssertTest : public testing::Test {
protected:
    void SetUp() override
    {
        previous = VelLog::sharedObject();
        auto log = std::make_shared<VelLog>(QString());
        // The failures here are intended and would only clutter the test output.
        log->setEchoToStandardError(false);
        log->addLogHandler(handler);
        VelLog::setSharedObject(log);
    }
    void TearDown() override { VelLog::setSharedObject(previous); }

    std::shared_ptr<VelLog> previous;
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

// Splits a report into its header (everything before the stack) and its stack.
void expectReport(const QString& message, const QString& header)
{
    // A failed ASSERT leaves only this helper, not the calling test. It is needed because the
    // stack is cut out by the header's length, which makes sense only if the header matched.
    ASSERT_TRUE(message.startsWith(header)) << message.toStdString();
    const QString stack = message.mid(header.size());
    EXPECT_FALSE(stack.trimmed().isEmpty());
    EXPECT_TRUE(stack.contains(QLatin1Char('\n'))) << stack.toStdString();
}

TEST_F(VelAssertTest, FailedCheckReportsAndExecutionGoesOn)
{
    const char* key = nullptr;
    // The assertion must stay on the very next line, or the expected line number will be wrong.
    const unsigned line = __LINE__ + 1;
    const bool held = VEL_ASSERT(!!key);
    EXPECT_FALSE(held);

    const std::vector<Entry> entries = handler->taken();
    ASSERT_EQ(entries.size(), 1u);
    const Entry& entry = entries[0];
    EXPECT_EQ(entry.level, VelLogLevel::Warning);
    EXPECT_TRUE(entry.context.isNull());
    EXPECT_TRUE(entry.file.endsWith(QStringLiteral("/VelAssertTest.cpp")));
    EXPECT_EQ(entry.line, line);
    // Taken in the same function as the assertion, so both give the same name however the compiler
    // spells it.
    const QString function = QString::fromUtf8(std::source_location::current().function_name());
    expectReport(entry.message, QStringLiteral("An important assertion did fail. Please send this error.\n\n"
                                               "\tExpr:  !!(!!key)\n"
                                               "\tFile:  <VelAssertTest.cpp:%1>\n"
                                               "\tFunc:  %2\n"
                                               "\tStack: ")
                                    .arg(line)
                                    .arg(function));
}

TEST_F(VelAssertTest, HeldCheckLogsNothing)
{
    int value = 3;
    EXPECT_TRUE(VEL_ASSERT(value == 3));
    EXPECT_TRUE(velAssert(true, "!!(anything)"));
    EXPECT_TRUE(velAssertMain());
    EXPECT_TRUE(handler->taken().empty());
}

TEST_F(VelAssertTest, MainThreadCheckFromAnotherThread)
{
    bool held = true;
    unsigned line = 0;
    std::thread worker([&] {
        // Plain variables are enough here, since the test reads them only after join().
        line = __LINE__ + 1;
        held = velAssertMain();
    });
    worker.join();
    EXPECT_FALSE(held);
    const std::vector<Entry> entries = handler->taken();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, VelLogLevel::Warning);
    EXPECT_EQ(entries[0].line, line);
    const QString message = entries[0].message;
    // The expected text ends at "Func:" because the check runs inside a lambda, whose name depends
    // on the compiler.
    ASSERT_TRUE(message.startsWith(QStringLiteral("Code running outside of main thread.\n\n"
                                                  "\tExpr:  !!([VelQueue isMain])\n"
                                                  "\tFile:  <VelAssertTest.cpp:%1>\n"
                                                  "\tFunc:  ")
                                       .arg(line)))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\n\tStack: ")));
}

}  // namespace
