// The program's command line itself: help, unknown commands, the progress bar.

#include "app/AppTestSupport.h"
#include "app/cli/QBProgressBar.h"

#include <QBuffer>

using namespace apptest;

// One test sends whole command lines through runCommand and judges them by exit code and captured
// text. The other drives QBProgressBar directly, first its pure line() function and then its
// writing to in-memory buffers. Neither needs a library of its own.
TEST(CommandLineTest, HelpListsTheCommandsAndUnknownOnesAreUsageErrors)
{
    const CommandRun help = runCommand({QStringLiteral("--help")});
    EXPECT_EQ(help.code, VanteoCommandLine::exitOk);
    const QString text = QString::fromUtf8(help.out);
    for (const char* expected : {"import", "export", "remind", "--library", "--verbose", "no library has been opened yet", "hand their work over"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;

    for (const QString& command : {QStringLiteral("import"), QStringLiteral("export")}) {
        const CommandRun own = runCommand({command, QStringLiteral("--help")});
        EXPECT_EQ(own.code, VanteoCommandLine::exitOk);
        EXPECT_TRUE(QString::fromUtf8(own.out).startsWith(QStringLiteral("Usage: vanteo ") + command)) << own.out.toStdString();
    }

    const CommandRun unknown = runCommand({QStringLiteral("print")});
    EXPECT_EQ(unknown.code, VanteoCommandLine::exitUsage);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("print"))) << unknown.err;
}

TEST(CommandLineTest, ProgressBarDrawsOnlyWhenEnabledAndClearsItsLine)
{
    EXPECT_EQ(QBProgressBar::line(5, 10, 10), QStringLiteral("Importing [=====     ] 5/10"));
    // A count past the total is capped, so 12 of 10 reads 10/10 with all four cells filled.
    EXPECT_EQ(QBProgressBar::line(12, 10, 4), QStringLiteral("Importing [====] 10/10"));

    QBuffer quiet;
    quiet.open(QIODevice::WriteOnly);
    QBProgressBar off(quiet, false, 0);
    off.update(1, 2);
    off.finish();
    EXPECT_TRUE(quiet.data().isEmpty());

    QBuffer terminal;
    terminal.open(QIODevice::WriteOnly);
    QBProgressBar on(terminal, true, 0);
    on.update(1, 2);
    // Repeating 1 of 2 must draw nothing, so three updates leave two carriage returns.
    on.update(1, 2);
    on.update(2, 2);
    const QByteArray drawn = terminal.data();
    EXPECT_EQ(drawn.count('\r'), 2);
    on.finish();
    EXPECT_TRUE(terminal.data().endsWith('\r'));
    // Whatever finish() adds after the last drawing is whitespace ending in a carriage return,
    // which blanks the bar and leaves the cursor at the start of its line.
    EXPECT_EQ(terminal.data().mid(drawn.size()).trimmed(), QByteArray());
}
