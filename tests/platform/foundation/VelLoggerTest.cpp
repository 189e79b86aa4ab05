/*
 * Checks that VelLogger and the free functions logError(), logWarn(), logInfo() and logDump() turn
 * their calls into the right entries of the shared VelLog. The fixture swaps in a log with a
 * recording handler for each test, so every call travels through the shared object and ends up in
 * handler->entries. The tests then compare level, context, call site and message. Because the
 * entries are matched by position, the order of the calls matters.
 */
#include "platform/foundation/VelLogger.h"

#include "platform/foundation/VelLog.h"

#include <QVariantList>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace {

// The unnamed namespace keeps this type and the handler below local to this source file, so equal
// names in other test files don't clash.
struct Entry {
    VelLogLevel level;
    QString file;
    QString function;
    unsigned line;
    QString context;
    QString message;
};

class RecordingHandler : public VelLogHandler {
public:
    void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                  const QString& context, const QString& message) override
    {
        std::lock_guard lock(mutex);
        entries.push_back({level, QString::fromUtf8(file), QString::fromUtf8(function), line, context, message});
    }
    std::mutex mutex;
    // Read directly by the tests, without the mutex, as they log and check on one thread.
    std::vector<Entry> entries;
};

// Puts a file-less logger with a recording handler in place of the shared one.
class VelLoggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        previous = VelLog::sharedObject();
        auto log = std::make_shared<VelLog>(QString());
        log->setEchoToStandardError(false);
        log->setMinimumLevel(VelLogLevel::Verbose);
        // The handler already exists here, since members are initialised before SetUp() runs.
        log->addLogHandler(handler);
        VelLog::setSharedObject(log);
    }
    void TearDown() override { VelLog::setSharedObject(previous); }

    // Holds on to the former shared log while the test's own is in place, so TearDown() can
    // restore the same object.
    std::shared_ptr<VelLog> previous;
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

TEST_F(VelLoggerTest, LevelsAndContexts)
{
    const VelLogger withContext(QStringLiteral("Sync"));
    // Empty but not null: a logger with an empty context must pass it on as such and not turn it
    // into "no context".
    const VelLogger emptyContext(QStringLiteral(""));
    const struct {
        std::function<void()> call;
        VelLogLevel level;
        QString context;  // null: none
    } cases[] = {
        {[&] { withContext.error(QStringLiteral("m")); }, VelLogLevel::Error, QStringLiteral("Sync")},
        {[&] { withContext.warn(QStringLiteral("m")); }, VelLogLevel::Warning, QStringLiteral("Sync")},
        {[&] { withContext.info(QStringLiteral("m")); }, VelLogLevel::Info, QStringLiteral("Sync")},
        {[&] { withContext.verbose(QStringLiteral("m")); }, VelLogLevel::Verbose, QStringLiteral("Sync")},
        {[&] { emptyContext.info(QStringLiteral("m")); }, VelLogLevel::Info, QStringLiteral("")},
        {[] { VelLogger::shared().error(QStringLiteral("m")); }, VelLogLevel::Error, QString()},
        {[] { VelLogger::shared().verbose(QStringLiteral("m")); }, VelLogLevel::Verbose, QString()},
        {[] { logError(QStringLiteral("m")); }, VelLogLevel::Error, QString()},
        {[] { logWarn(QStringLiteral("m")); }, VelLogLevel::Warning, QString()},
        {[] { logInfo(QStringLiteral("m")); }, VelLogLevel::Info, QString()},
    };
    for (const auto& c : cases)
        c.call();
    // The loop below uses one index for cases and entries, so a missing or doubled entry has to
    // stop the test here.
    ASSERT_EQ(handler->entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Entry& entry = handler->entries[i];
        EXPECT_EQ(entry.level, cases[i].level) << i;
        // Nullness is compared on its own because QString's == treats a null and an empty string
        // as equal.
        EXPECT_EQ(entry.context.isNull(), cases[i].context.isNull()) << i;
        EXPECT_EQ(entry.context, cases[i].context) << i;
        EXPECT_EQ(entry.message, QStringLiteral("m")) << i;
    }
    EXPECT_EQ(&VelLogger::shared(), &VelLogger::shared());
    EXPECT_TRUE(VelLogger::shared().context().isNull());
}

TEST_F(VelLoggerTest, CallSiteIsTheCaller)
{
    // The logging call has to stay on the very next line, or the expected number is wrong.
    const unsigned line = __LINE__ + 1;
    logWarn(QStringLiteral("here"));
    ASSERT_EQ(handler->entries.size(), 1u);
    const Entry& entry = handler->entries[0];
    EXPECT_TRUE(entry.file.endsWith(QStringLiteral("/VelLoggerTest.cpp"))) << entry.file.toStdString();
    EXPECT_EQ(entry.line, line);
    // GoogleTest builds a class name from the test's name, so the function text of the caller
    // contains it. A logger reporting its own function would fail here.
    EXPECT_TRUE(entry.function.contains(QStringLiteral("CallSiteIsTheCaller"))) << entry.function.toStdString();

    const VelLogger logger(QStringLiteral("x"));
    const unsigned otherLine = __LINE__ + 1;
    logger.info(QStringLiteral("there"));
    EXPECT_EQ(handler->entries.back().line, otherLine);
}

TEST_F(VelLoggerTest, DumpDescribesAnyValueAtDebugLevel)
{
    logDump(42);
    logDump(QStringLiteral("text"));
    logDump(2.5);
    logDump(QVariant(7));
    logDump(QVariantList{1, QStringLiteral("a")});
    ASSERT_EQ(handler->entries.size(), 5u);
    EXPECT_EQ(handler->entries[0].message, QStringLiteral("••• ? = 42"));
    EXPECT_EQ(handler->entries[1].message, QStringLiteral("••• ? = text"));
    EXPECT_EQ(handler->entries[2].message, QStringLiteral("••• ? = 2.5"));
    EXPECT_EQ(handler->entries[3].message, QStringLiteral("••• ? = 7"));
    // For a list just the lead-in and one item are checked, which leaves the layout of nested
    // values open.
    EXPECT_TRUE(handler->entries[4].message.startsWith(QStringLiteral("••• ? = ")));
    EXPECT_TRUE(handler->entries[4].message.contains(QLatin1Char('a')));
    for (const Entry& entry : handler->entries) {
        EXPECT_EQ(entry.level, VelLogLevel::Debug);
        EXPECT_TRUE(entry.context.isNull());
    }
}

}  // namespace
