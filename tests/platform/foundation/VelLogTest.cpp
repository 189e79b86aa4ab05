/*
 * Exercises VelLog from the outside: entries go in through logLevel() or logFatal(), and the tests
 * compare what arrives in the log file with what registered handlers receive. The fixture gives
 * each test a temporary folder of its own; fileLines() reads the log back and RecordingHandler
 * keeps the handler side. Further tests cover level filtering, turning the file over between runs,
 * misbehaving handlers, threads, echoing to standard error and Qt's messages. Tests that replace
 * the process-wide shared log put the former one back, since later tests in the same process would
 * otherwise write to theirs.
 */
#include "platform/foundation/VelLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// One handler call, with file and function copied into strings so that a test can compare them
// after the pointers passed to the handler are gone.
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
        // The same mutex guards this append and the copy in taken(), so entries may arrive on one
        // thread while another reads them.
        std::lock_guard lock(mutex);
        entries.push_back({level, QString::fromUtf8(file), QString::fromUtf8(function), line, context, message});
    }
    // Returns a copy made under the lock, so callers can index and loop over it without holding
    // the mutex. Later entries don't show up in a copy already taken.
    std::vector<Entry> taken()
    {
        std::lock_guard lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Splits a log file into its lines. A file that can't be opened gives an empty list, just as an
// empty file does, so a size check alone can't tell the two apart.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline that ends the last entry leaves an empty piece behind: "a\nb\n" splits into "a",
    // "b" and "". Only that one piece is dropped, so a stray blank line before it would still be
    // counted.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class VelLogTest : public testing::Test {
protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without a
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Builds a log on the fixture's folder. The level is set to Verbose because the default
    // differs between builds, and entries below Info would otherwise be missing from a release
    // run. Logs made one after another in a test share the same files.
    std::unique_ptr<VelLog> makeLog()
    {
        auto log = std::make_unique<VelLog>(dir.path());
        log->setEchoToStandardError(false);
        log->setMinimumLevel(VelLogLevel::Verbose);
        return log;
    }

    // Removes the folder with its contents when the fixture is destroyed, after the test body and
    // its local logs are gone.
    QTemporaryDir dir;
};

TEST_F(VelLogTest, EntryReachesFileAndHandlers)
{
    auto log = makeLog();
    auto handler = std::make_shared<RecordingHandler>();
    log->addLogHandler(handler);

    // The full path is passed on purpose: the file is expected to show only its last part,
    // Files.cpp, while handlers get the path unchanged.
    log->logLevel(VelLogLevel::Warning, "/src/platform/foundation/Files.cpp", "bool qbRemoveFolder()", 42,
                  QStringLiteral("sync"), QStringLiteral("Folder kept"));
    log->logLevel(VelLogLevel::Info, "/src/app/main.cpp", "int main()", 7, QString(), QStringLiteral("started"));

    const QStringList lines = fileLines(log->pathOfCurrentLogFile());
    ASSERT_EQ(lines.size(), 2);
    // Pins the whole layout: local or UTC time with milliseconds and offset, level, file name and
    // line, function, a bar, then the context in brackets and the message. The anchors at both
    // ends make any extra text fail.
    const QRegularExpression layout(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) WARNING Files\.cpp:42 bool qbRemoveFolder\(\) \| \[sync\] Folder kept$)"));
    EXPECT_TRUE(layout.match(lines[0]).hasMatch()) << lines[0].toStdString();
    // With a null context the brackets are left out, too, so the message follows the bar directly.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" INFO main.cpp:7 int main() | started"))) << lines[1].toStdString();

    const std::vector<Entry> entries = handler->taken();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, VelLogLevel::Warning);
    EXPECT_EQ(entries[0].file, QStringLiteral("/src/platform/foundation/Files.cpp"));
    EXPECT_EQ(entries[0].function, QStringLiteral("bool qbRemoveFolder()"));
    EXPECT_EQ(entries[0].line, 42u);
    EXPECT_EQ(entries[0].context, QStringLiteral("sync"));
    EXPECT_EQ(entries[0].message, QStringLiteral("Folder kept"));
    // Null must arrive as null, since an entry without a context differs from one whose context is
    // empty.
    EXPECT_TRUE(entries[1].context.isNull());

    // After removal the file still grows from two lines to three, while the handler stays at two
    // entries.
    log->removeLogHandler(handler);
    log->logLevel(VelLogLevel::Error, "f.cpp", "f", 1, QString(), QStringLiteral("after removal"));
    EXPECT_EQ(handler->taken().size(), 2u);
    EXPECT_EQ(fileLines(log->pathOfCurrentLogFile()).size(), 3);
}

// Each line carries the moment it was written, to the millisecond, also for many lines within
// one second and across seconds.
TEST_F(VelLogTest, EveryLineCarriesItsOwnMillisecond)
{
    auto log = makeLog();
    std::vector<std::pair<qint64, qint64>> windows;
    // Running for 1300 ms is sure to cross at least one full second, so a stamp whose seconds part
    // is cached for too long would fall outside its window.
    const auto until = QDateTime::currentMSecsSinceEpoch() + 1300;
    while (QDateTime::currentMSecsSinceEpoch() < until) {
        // The clock is read before and after each call, and the stamp must lie between the two
        // readings, ends included. A call that starts and ends within one millisecond leaves just
        // one accepted value.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        log->logLevel(VelLogLevel::Info, "t.cpp", "f", 1, QString(), QStringLiteral("tick"));
        windows.emplace_back(before, QDateTime::currentMSecsSinceEpoch());
        // The pause keeps the file small but still allows several lines within the same
        // millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const QStringList lines = fileLines(log->pathOfCurrentLogFile());
    // One thread writes here, so line i belongs to window i. The sizes must agree before the loop
    // uses one index for both.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(windows.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The stamp is the text before the first space; the ISO form holds no space itself.
        const QDateTime stamp = QDateTime::fromString(lines[i].section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        ASSERT_TRUE(stamp.isValid()) << lines[i].toStdString();
        EXPECT_GE(stamp.toMSecsSinceEpoch(), windows[size_t(i)].first) << lines[i].toStdString();
        EXPECT_LE(stamp.toMSecsSinceEpoch(), windows[size_t(i)].second) << lines[i].toStdString();
    }
}

TEST_F(VelLogTest, MinimumLevelFiltersFileAndHandlers)
{
    // Each row names the least severe level still let through and the level names expected in the
    // file, in the order they are logged. With Warning as the minimum, for example, five calls
    // leave ERROR and WARNING.
    const struct {
        VelLogLevel minimum;
        QStringList written;
    } cases[] = {
        {VelLogLevel::Error, {QStringLiteral("ERROR")}},
        {VelLogLevel::Warning, {QStringLiteral("ERROR"), QStringLiteral("WARNING")}},
        {VelLogLevel::Info, {QStringLiteral("ERROR"), QStringLiteral("WARNING"), QStringLiteral("INFO")}},
        {VelLogLevel::Verbose,
         {QStringLiteral("ERROR"), QStringLiteral("WARNING"), QStringLiteral("INFO"), QStringLiteral("DEBUG"),
          QStringLiteral("VERBOSE")}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row keeps lines of the previous row out of the count.
        QTemporaryDir folder;
        VelLog log(folder.path());
        log.setEchoToStandardError(false);
        log.setMinimumLevel(c.minimum);
        auto handler = std::make_shared<RecordingHandler>();
        log.addLogHandler(handler);
        for (const VelLogLevel level : {VelLogLevel::Error, VelLogLevel::Warning, VelLogLevel::Info,
                                        VelLogLevel::Debug, VelLogLevel::Verbose})
            log.logLevel(level, "f.cpp", "f", 1, QString(), QStringLiteral("entry"));
        QStringList levels;
        // Field 1 between spaces is the level name, right after the time stamp.
        for (const QString& line : fileLines(log.pathOfCurrentLogFile()))
            levels.append(line.section(QLatin1Char(' '), 1, 1));
        EXPECT_EQ(levels, c.written);
        // Handlers are held to the same filter as the file, so both counts must agree.
        EXPECT_EQ(handler->taken().size(), static_cast<size_t>(c.written.size()));
    }
}

// Release builds, which define NDEBUG, start at Info and others at Verbose. A new log must take
// over that default without being told.
TEST_F(VelLogTest, DefaultMinimumLevelDependsOnBuild)
{
#ifdef NDEBUG
    EXPECT_EQ(VelLog::defaultMinimumLevel(), VelLogLevel::Info);
#else
    EXPECT_EQ(VelLog::defaultMinimumLevel(), VelLogLevel::Verbose);
#endif
    EXPECT_EQ(VelLog(QString()).minimumLevel(), VelLog::defaultMinimumLevel());
}

TEST_F(VelLogTest, MultiLineMessageStaysOneEntry)
{
    auto log = makeLog();
    auto handler = std::make_shared<RecordingHandler>();
    log->addLogHandler(handler);
    // Mixes a line feed, a CR LF pair, a tab, a typed backslash with n, an escape character and
    // the Unicode line separator. The space after \x1b matters: a hex escape takes in every hex
    // digit that follows, so the e of "end" would become part of it.
    const QString message = QStringLiteral("first\nsecond\r\n\tthird \\n not a break\x1b end\u2028x");
    log->logLevel(VelLogLevel::Warning, "f.cpp", "f", 1, QStringLiteral("two\nlines"), message);

    const QStringList lines = fileLines(log->pathOfCurrentLogFile());
    // The context has a break as well, so both texts must be escaped for the entry to stay on one
    // line.
    ASSERT_EQ(lines.size(), 1);
    // Breaks and control characters turn into visible escapes, while the tab stays as it is. A
    // backslash already in the text is doubled, which keeps a typed \n apart from an escaped line
    // feed when the file is read.
    EXPECT_TRUE(lines[0].endsWith(
        QStringLiteral("| [two\\nlines] first\\nsecond\\r\\n\tthird \\\\n not a break\\x1b end\\u2028x")))
        << lines[0].toStdString();
    // Handlers get the message as it was.
    ASSERT_EQ(handler->taken().size(), 1u);
    EXPECT_EQ(handler->taken()[0].message, message);
}

TEST_F(VelLogTest, StartKeepsThePreviousRunOnly)
{
    // Each run is the window program's, which owns the folder and turns the log over.
    {
        // The inner blocks end each run by destroying its log before the next one asks for
        // ownership of the same folder.
        auto first = makeLog();
        ASSERT_TRUE(first->becomeOwner());
        first->logLevel(VelLogLevel::Info, "f.cpp", "f", 1, QString(), QStringLiteral("run one"));
    }
    {
        auto second = makeLog();
        ASSERT_TRUE(second->becomeOwner());
        // Taking ownership moves the last run's entries to the previous file and leaves the
        // current one without lines, before anything is logged.
        EXPECT_EQ(fileLines(second->pathOfPreviousLogFile()).size(), 1);
        EXPECT_TRUE(fileLines(second->pathOfPreviousLogFile())[0].endsWith(QStringLiteral("run one")));
        EXPECT_TRUE(fileLines(second->pathOfCurrentLogFile()).isEmpty());
        second->logLevel(VelLogLevel::Info, "f.cpp", "f", 1, QString(), QStringLiteral("run two"));
    }
    {
        // A run that logs nothing leaves the last run's file as the previous one.
        auto silent = makeLog();
        ASSERT_TRUE(silent->becomeOwner());
    }
    auto third = makeLog();
    ASSERT_TRUE(third->becomeOwner());
    // The silent run moved "run two" to the previous file and left the current one empty. The
    // third run must not put that empty file over it, so "run two" is still there and "run one" is
    // gone.
    const QStringList previous = fileLines(third->pathOfPreviousLogFile());
    ASSERT_EQ(previous.size(), 1);
    EXPECT_TRUE(previous[0].endsWith(QStringLiteral("run two")));
    // The directory listing is sorted by name, so the expected list has to be in that order. It
    // also shows that no further files pile up over four runs.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("current.lock"), QStringLiteral("current.log"), QStringLiteral("previous.log")}));
    EXPECT_EQ(third->getLogFolder(), QDir(dir.path()).absolutePath());
    EXPECT_EQ(third->pathOfCurrentLogFile(), dir.filePath(QStringLiteral("current.log")));
    EXPECT_EQ(third->pathOfPreviousLogFile(), dir.filePath(QStringLiteral("previous.log")));
}

// Throws on every entry, to show that a handler's exception stays inside logLevel().
class ThrowingHandler : public VelLogHandler {
public:
    void logLevel(VelLogLevel, const char*, const char*, unsigned, const QString&, const QString&) override
    {
        throw std::runtime_error("handler failed");
    }
};

// Logs from inside the handler, as a reporter that logs its own trouble would.
class EchoingHandler : public VelLogHandler {
public:
    // The log is held by plain pointer and not owned, so it has to outlive the calls made to this
    // handler.
    explicit EchoingHandler(VelLog* log) : log(log) {}
    void logLevel(VelLogLevel, const char*, const char*, unsigned, const QString&, const QString& message) override
    {
        // Counted before logging again, so a nested entry handed back to this handler would show
        // up as a second call.
        ++calls;
        log->logLevel(VelLogLevel::Error, "h.cpp", "h", 2, QString(), QStringLiteral("handled ") + message);
    }
    VelLog* log;
    int calls = 0;
};

TEST_F(VelLogTest, FailingAndReentrantHandlersDoNotReachTheCaller)
{
    auto log = makeLog();
    // The throwing handler is added first, so the two added after it prove that its exception
    // doesn't stop the others from being informed.
    log->addLogHandler(std::make_shared<ThrowingHandler>());
    auto echoing = std::make_shared<EchoingHandler>(log.get());
    log->addLogHandler(echoing);
    auto recording = std::make_shared<RecordingHandler>();
    log->addLogHandler(recording);

    log->logLevel(VelLogLevel::Error, "f.cpp", "f", 1, QString(), QStringLiteral("one"));

    // The nested entry is written to the file but not handed to handlers; otherwise the echoing
    // handler would call itself without end. The file therefore has two lines, "one" and "handled
    // one", and each counting handler has one entry.
    EXPECT_EQ(echoing->calls, 1);
    ASSERT_EQ(recording->taken().size(), 1u);
    EXPECT_EQ(recording->taken()[0].message, QStringLiteral("one"));
    const QStringList lines = fileLines(log->pathOfCurrentLogFile());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("handled one")));
}

TEST_F(VelLogTest, FolderThatCannotBeMadeStillInformsHandlers)
{
    // A plain file takes the place where the parent folder would have to be, so "file/Logs" can't
    // be created, whatever rights the user running the test has.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    VelLog log(dir.filePath(QStringLiteral("file/Logs")));
    log.setEchoToStandardError(false);
    auto handler = std::make_shared<RecordingHandler>();
    log.addLogHandler(handler);
    // Error passes the default minimum level of either build, so the level needn't be set here.
    log.logLevel(VelLogLevel::Error, "f.cpp", "f", 1, QString(), QStringLiteral("still here"));
    EXPECT_EQ(handler->taken().size(), 1u);
}

TEST_F(VelLogTest, CaughtExceptionIsLoggedAsError)
{
    auto log = makeLog();
    auto handler = std::make_shared<RecordingHandler>();
    log->addLogHandler(handler);
    try {
        // Caught below by reference to the base class, so the type name expected in the message
        // has to come from the thrown object, not from the parameter's type. The text from what()
        // must be there as well.
        throw std::out_of_range("index 7");
    } catch (const std::exception& exception) {
        log->logFatal(exception, "f.cpp", "void f()", 3, QStringLiteral("import"));
    }
    ASSERT_EQ(handler->taken().size(), 1u);
    const Entry entry = handler->taken()[0];
    EXPECT_EQ(entry.level, VelLogLevel::Error);
    EXPECT_EQ(entry.context, QStringLiteral("import"));
    EXPECT_TRUE(entry.message.contains(QStringLiteral("std::out_of_range"))) << entry.message.toStdString();
    EXPECT_TRUE(entry.message.contains(QStringLiteral("index 7")));
}

TEST_F(VelLogTest, ConcurrentEntriesStayWhole)
{
    auto log = makeLog();
    // 8 threads with 300 entries each must give exactly 2400 lines. Thread numbers have to stay
    // single digits, because the pattern below accepts just one.
    constexpr int threads = 8;
    constexpr int perThread = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i)
                log->logLevel(VelLogLevel::Info, "f.cpp", "f", 1, QString(),
                              QStringLiteral("thread %1 entry %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x'))));
        });
    }
    // All writers are joined before the file is read, so the count is final.
    for (std::thread& worker : workers)
        worker.join();
    const QStringList lines = fileLines(log->pathOfCurrentLogFile());
    ASSERT_EQ(lines.size(), threads * perThread);
    // The fixed run of 40 x up to the end of the line exposes an entry that was cut short or mixed
    // with another one.
    const QRegularExpression whole(QStringLiteral(R"(^\d{4}-.* INFO f\.cpp:1 f \| thread \d entry \d+ x{40}$)"));
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST_F(VelLogTest, SharedObjectCanBeReplaced)
{
    // Kept so that the shared log can be put back at the end of the test.
    const std::shared_ptr<VelLog> original = VelLog::sharedObject();
    ASSERT_TRUE(original);
    EXPECT_EQ(VelLog::sharedObject(), original);
    auto replacement = std::make_shared<VelLog>(QString());
    VelLog::setSharedObject(replacement);
    EXPECT_EQ(VelLog::sharedObject(), replacement);
    VelLog::setSharedObject(original);
    EXPECT_EQ(VelLog::sharedObject(), original);
}

}  // namespace


// The standard error gets entries of the echo level and above while echoing is on; the file gets
// every entry either way.
TEST_F(VelLogTest, EchoToStandardErrorFollowsItsSwitchAndLevel)
{
    // One setting of the switch and the echo level, with the messages expected on standard error
    // in the order they are logged.
    struct Case {
        bool echo;
        VelLogLevel echoLevel;
        QStringList echoed;
    };
    const Case cases[] = {
        {true, VelLogLevel::Warning, {QStringLiteral("an error"), QStringLiteral("a warning")}},
        {false, VelLogLevel::Warning, {}},
        {false, VelLogLevel::Verbose, {}},
        {true, VelLogLevel::Verbose,
         {QStringLiteral("an error"), QStringLiteral("a warning"), QStringLiteral("some info"), QStringLiteral("details")}},
        {true, VelLogLevel::Error, {QStringLiteral("an error")}},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        VelLog log(folder.path());
        log.setMinimumLevel(VelLogLevel::Verbose);
        // Checked before the setters run: a new log echoes, from Warning upwards.
        EXPECT_TRUE(log.echoesToStandardError());
        EXPECT_EQ(log.echoLevel(), VelLogLevel::Warning);
        log.setEchoToStandardError(c.echo);
        log.setEchoLevel(c.echoLevel);
        const QString err = testsupport::standardErrorOf([&log] {
            log.logLevel(VelLogLevel::Error, __FILE__, "f", 1, QString(), QStringLiteral("an error"));
            log.logLevel(VelLogLevel::Warning, __FILE__, "f", 2, QString(), QStringLiteral("a warning"));
            log.logLevel(VelLogLevel::Info, __FILE__, "f", 3, QString(), QStringLiteral("some info"));
            log.logLevel(VelLogLevel::Verbose, __FILE__, "f", 4, QString(), QStringLiteral("details"));
        });
        QStringList echoed;
        // Cuts off everything up to the first " | ", which leaves the bare message, as these
        // entries have no context.
        for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            echoed.append(line.section(QStringLiteral(" | "), 1));
        EXPECT_EQ(echoed, c.echoed) << c.echo << int(c.echoLevel);
        // All four entries are in the file in every row, also where nothing is echoed.
        EXPECT_EQ(fileLines(log.pathOfCurrentLogFile()).size(), 4);
    }
}

// Qt's own warnings become entries of the shared log instead of bare lines on the terminal; a
// rendered page's console talk stays at the debug level.
TEST_F(VelLogTest, QtMessagesBecomeEntriesOfTheSharedLog)
{
    const std::shared_ptr<VelLog> previous = VelLog::sharedObject();
    auto log = std::make_shared<VelLog>(dir.path());
    log->setEchoToStandardError(false);
    log->setMinimumLevel(VelLogLevel::Verbose);
    auto handler = std::make_shared<RecordingHandler>();
    log->addLogHandler(handler);
    VelLog::setSharedObject(log);
    // Called twice on purpose: a second call must neither double the entries nor break the
    // routing. The count of three below checks this.
    VelLog::routeQtMessages();
    VelLog::routeQtMessages();

    const QString err = testsupport::standardErrorOf([] {
        qWarning("a plug-in says %d", 42);
        // A warning by Qt's own measure, but the "js" category brings it down to Debug. File and
        // function are null here, as they can be for real Qt messages.
        QMessageLogger(nullptr, 0, nullptr, "js").warning("page text");
        QMessageLogger(nullptr, 0, nullptr, "qt.gui.imageio.jpeg").critical("no image");
    });
    // Put back before the first assertion, so that a fatal failure below can't leave this test's
    // log in place for others.
    VelLog::setSharedObject(previous);

    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    const std::vector<Entry> entries = handler->taken();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, VelLogLevel::Warning);
    // Messages of the default category get the plain context "Qt"; other categories are appended
    // to it, as in "Qt js".
    EXPECT_EQ(entries[0].context, QStringLiteral("Qt"));
    EXPECT_EQ(entries[0].message, QStringLiteral("a plug-in says 42"));
    EXPECT_EQ(entries[1].level, VelLogLevel::Debug);
    EXPECT_EQ(entries[1].context, QStringLiteral("Qt js"));
    EXPECT_EQ(entries[2].level, VelLogLevel::Error);
    EXPECT_EQ(entries[2].context, QStringLiteral("Qt qt.gui.imageio.jpeg"));
}
