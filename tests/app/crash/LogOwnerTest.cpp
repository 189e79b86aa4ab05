// One log per window run: only the logger that holds the folder's lock turns the log over; a
// command-line run and a second start append to the window's current.log.

#include "platform/foundation/VelLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Takes the logger as an argument instead of using the shared one, so that each line is known to
// come from a certain VelLog.
void logLine(VelLog& log, const QString& text)
{
    log.logLevel(VelLogLevel::Info, __FILE__, __func__, __LINE__, QString(), text);
}

}  // namespace

// Three loggers work on one folder at the same time. The text of each is looked for in
// current.log, and previous.log has to keep the last run's text until the window's logger is gone
// and another becomes owner.
TEST(LogOwner, OnlyTheOwnerTurnsTheLogOverAndOthersAppendToIt)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // Something has to be there to turn over; this text is later recognised in previous.log.
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("current.log")), "the last window run\n"));
    {
        VelLog window(folder.path());
        window.setEchoToStandardError(false);
        // Ownership comes before the first line. A line logged earlier would land in the old file
        // and be turned over with it.
        ASSERT_TRUE(window.becomeOwner());
        EXPECT_TRUE(window.isOwner());
        logLine(window, QStringLiteral("window line"));
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("previous.log"))), QByteArray("the last window run\n"));
        {
            // A second start and a command-line run while the window runs.
            VelLog second(folder.path());
            second.setEchoToStandardError(false);
            // The refusal takes nothing from this logger but the turning over: its next line still
            // has to reach current.log.
            EXPECT_FALSE(second.becomeOwner());
            logLine(second, QStringLiteral("second start line"));
            VelLog command(folder.path());
            command.setEchoToStandardError(false);
            // This logger never asks for ownership, as in a command-line run.
            logLine(command, QStringLiteral("command line"));
        }
        // The two other loggers are closed by now. Their end must neither move the file nor keep
        // the window from writing on.
        logLine(window, QStringLiteral("window goes on"));
        const QByteArray current = testsupport::readFile(dir.filePath(QStringLiteral("current.log")));
        for (const char* line : {"window line", "second start line", "command line", "window goes on"})
            EXPECT_TRUE(current.contains(line)) << line;
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("previous.log"))), QByteArray("the last window run\n"));
    }
    // The next window run turns it over.
    VelLog next(folder.path());
    next.setEchoToStandardError(false);
    // Succeeds because the window's logger went out of scope with the block above and gave up the
    // lock.
    ASSERT_TRUE(next.becomeOwner());
    EXPECT_TRUE(testsupport::readFile(dir.filePath(QStringLiteral("previous.log"))).contains("window goes on"));
}

// The same rule with the real program as second process, while this test holds the lock in the
// window's place.
TEST(LogOwner, ARunOfTheCommandLineLeavesTheWindowsLinesInCurrentLog)
{
    QTemporaryDir home;
    // Must be the folder the program arrives at itself: XDG_STATE_HOME is set to "state" in the
    // temporary home below, and Vanteo/Logs is added to it.
    const QString logs = home.filePath(QStringLiteral("state/Vanteo/Logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    VelLog window(logs);
    window.setEchoToStandardError(false);
    ASSERT_TRUE(window.becomeOwner());
    logLine(window, QStringLiteral("the window's line"));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All base folders point into the temporary home, so the run neither reads nor changes the
    // settings and logs of whoever starts the tests.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("--version")});
    // Also false when the program could not be started, so the exit code is read only after a real
    // run.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray current = testsupport::readFile(QDir(logs).filePath(QStringLiteral("current.log")));
    EXPECT_TRUE(current.contains("the window's line")) << current.toStdString();
    // The folder was empty when the window's logger became owner, so a previous.log could only
    // come from the program turning the log over.
    EXPECT_FALSE(QFile::exists(QDir(logs).filePath(QStringLiteral("previous.log"))));
    // Its own crash file is gone with its clean end.
    EXPECT_TRUE(QDir(logs).entryList({QStringLiteral("crash-*.log")}, QDir::Files).isEmpty());
}
