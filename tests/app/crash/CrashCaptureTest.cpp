// The crash capture in processes that fault, abort and throw: each leaves its crash file with the
// signal, the stack and the build id, and ends by that signal; a clean end leaves none. The next
// start takes the files of ended processes only, once.

#include "app/crash/VelCrashCapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

// POSIX leaves this declaration to the program; runHelper copies the parent's variables through
// it.
extern char** environ;

namespace {

// The pid names the helper's crash file, so it is kept beside the result. The status is waitpid's
// raw value and has to be read through WIFSIGNALED, WIFEXITED and their companions.
struct Ended {
    pid_t pid = 0;
    int status = 0;
};

// Runs CRASH_HELPER with the mode and the folder as its two arguments and blocks until it has
// ended. The fault happens in a child process because a signal that ends the helper would
// otherwise end the test program with it.
Ended runHelper(const char* mode, const QString& folder)
{
    // Named, not a temporary: the argument array below keeps a bare pointer into these bytes until
    // the spawn.
    const QByteArray folderBytes = QFile::encodeName(folder);
    // posix_spawn takes pointers to non-const char but leaves the strings alone, so the casts
    // write to nothing.
    char* arguments[] = {const_cast<char*>(CRASH_HELPER), const_cast<char*>(mode), const_cast<char*>(folderBytes.constData()),
                         nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What the helper prints on its standard error while it dies is dropped and does not mix with
    // the test's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Under AddressSanitizer the faults go to the program's own handlers, as in a plain build.
    std::vector<QByteArray> variables;
    QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    // The inherited ASAN_OPTIONS entry is left out of the copy, so that the one put together below
    // is the single entry of that name.
    for (char** variable = environ; *variable; ++variable)
        if (!QByteArray(*variable).startsWith("ASAN_OPTIONS="))
            variables.emplace_back(*variable);
    // Inherited options stay in front, and the handle_ flags come last so that they win over an
    // earlier setting of the same flag. With "detect_leaks=0" inherited, the entry begins
    // "ASAN_OPTIONS=detect_leaks=0:handle_segv=0"; with nothing inherited the separating colon is
    // left out.
    variables.push_back("ASAN_OPTIONS=" + sanitizer + (sanitizer.isEmpty() ? "" : ":")
                        + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
    std::vector<char*> environment;
    // The pointers are taken once the list is complete, and by reference, so that they point into
    // the stored arrays and not into copies. The list must stay untouched until the spawn has
    // returned.
    for (QByteArray& variable : variables)
        environment.push_back(variable.data());
    // The environment array has no length; a null pointer ends it.
    environment.push_back(nullptr);
    Ended ended;
    // EXPECT and not ASSERT here: gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(posix_spawn(&ended.pid, CRASH_HELPER, &actions, nullptr, arguments, environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(waitpid(ended.pid, &ended.status, 0), ended.pid);
    return ended;
}

// A file that cannot be opened and an empty file both give an empty array, so callers check for
// emptiness and need no separate check for existence.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The GNU build id note of an executable file, in hexadecimal (a 20-byte id, as the linker makes it).
QByteArray buildIDOfFile(const QString& path)
{
    const QByteArray image = readAll(path);
    const QByteArray note = QByteArray::fromHex("040000001400000003000000474e5500");
    const qsizetype at = image.indexOf(note);
    // The id follows directly on the matched bytes. Its 20 bytes become 40 lower-case digits, the
    // form in which the crash file is compared; without a match the result is empty.
    return at < 0 ? QByteArray() : image.mid(at + note.size(), 20).toHex();
}

}  // namespace

// Each case runs in a folder of its own. The wait status is checked first, for the signal must
// still end the process after the capture has written; then the file named after the helper's pid
// is read and its sections are checked one by one.
TEST(CrashCapture, AFaultAnAbortAndAnUncaughtExceptionLeaveTheirCrashFileAndEndByTheSignal)
{
    // The field extra is a further text the file must contain, or null where the signal line is
    // enough.
    struct Case {
        const char* mode;
        int signal;
        const char* signalLine;
        const char* extra;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "Signal: SIGSEGV (11)", "Address: 0x0\n"},
        {"abort", SIGABRT, "Signal: SIGABRT (6)", nullptr},
        {"throw", SIGABRT, "Signal: SIGABRT (6)", "Terminate: uncaught exception of type std::runtime_error: nobody catches this"},
    };
    // Asked in the test process, so this is not the helper's id; it only has to be there. The id
    // in the crash file is compared with the helper's executable instead.
    const QByteArray buildID = VelCrashCapture::buildID();
    // Checked before the loop: without a note in the helper's executable the comparison below
    // would have nothing to compare with.
    ASSERT_FALSE(buildIDOfFile(QStringLiteral(CRASH_HELPER)).isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir folder;
        const Ended ended = runHelper(c.mode, folder.path());
        // WTERMSIG has a meaning only for a process ended by a signal, so a helper that exits in
        // the ordinary way stops the test here.
        ASSERT_TRUE(WIFSIGNALED(ended.status)) << ended.status;
        EXPECT_EQ(WTERMSIG(ended.status), c.signal);
        // For a helper with pid 4711 this is crash-4711.log.
        const QString path = QDir(folder.path()).filePath(QStringLiteral("crash-%1.log").arg(ended.pid));
        const QByteArray text = readAll(path);
        ASSERT_FALSE(text.isEmpty()) << path.toStdString();
        EXPECT_TRUE(text.contains(c.signalLine)) << text.toStdString();
        if (c.extra) {
            EXPECT_TRUE(text.contains(c.extra)) << text.toStdString();
        }
        // The helper's own build id: hexadecimal, 40 digits with the linker's default.
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Build-ID: ([0-9a-f]{16,})\n")).match(QString::fromLatin1(text));
        ASSERT_TRUE(id.hasMatch()) << text.toStdString();
        EXPECT_FALSE(buildID.isEmpty());
        EXPECT_EQ(id.captured(1).toLatin1(), buildIDOfFile(QStringLiteral(CRASH_HELPER)));
        EXPECT_TRUE(text.contains("Release: de.tavrolin.Vanteo@"));
        EXPECT_TRUE(text.contains("Thread: "));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")).match(QString::fromLatin1(text)).hasMatch());
        const qsizetype stack = text.indexOf("Stack:\n");
        ASSERT_GE(stack, 0);
        // The 7 is the length of "Stack:" and its line break. The stack has to be the last
        // section, since every line after it counts as a frame; trimming keeps the final line
        // break from adding an empty one.
        const QList<QByteArray> frames = text.mid(stack + 7).trimmed().split('\n');
        EXPECT_GE(frames.size(), 5) << text.toStdString();
        EXPECT_TRUE(text.mid(stack).contains("crash_helper")) << text.toStdString();
    }
}

// The listing has no name filter: in this mode the helper may leave neither a crash file nor
// another visible file behind.
TEST(CrashCapture, ACleanEndRemovesTheCrashFile)
{
    QTemporaryDir folder;
    const Ended ended = runHelper("clean", folder.path());
    ASSERT_TRUE(WIFEXITED(ended.status));
    EXPECT_EQ(WEXITSTATUS(ended.status), 0);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// The exit code 0 shows that the helper came through the exception to its ordinary end. Its text
// must be in current.log as a warning, so the last check looks for crash files alone and not for
// an empty folder.
TEST(CrashCapture, AnExceptionOutOfAnEventHandlerIsLoggedAndTheProgramGoesOn)
{
    QTemporaryDir folder;
    const Ended ended = runHelper("notify", folder.path());
    ASSERT_TRUE(WIFEXITED(ended.status)) << ended.status;
    EXPECT_EQ(WEXITSTATUS(ended.status), 0);
    const QByteArray log = readAll(QDir(folder.path()).filePath(QStringLiteral("current.log")));
    EXPECT_TRUE(log.contains("WARNING")) << log.toStdString();
    EXPECT_TRUE(log.contains("Uncatched exception: std::runtime_error: boom in a handler")) << log.toStdString();
    EXPECT_TRUE(QDir(folder.path()).entryList({QStringLiteral("crash-*.log")}, QDir::Files).isEmpty());
}

// Four names cover the choice: 111 has text and no lock and is taken, 222 is empty and is deleted,
// 333 is locked and stays, and a name without a pid is passed over. The second half moves the
// taken file aside and looks at what is kept.
TEST(CrashCapture, OnlyFilesOfEndedProcessesAreTakenEmptyOnesGoAndFiveSetAsideStay)
{
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The file is closed when the lambda returns, so its text is on disk before the folder is
    // searched.
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("crash-111.log"), "Signal: SIGSEGV (11)\n");
    write(QStringLiteral("crash-222.log"), "");
    write(QStringLiteral("crash-333.log"), "Signal: SIGABRT (6)\n");
    write(QStringLiteral("crash-nopid.log"), "x");
    // 333 still runs: it holds its lock (here, on a descriptor of our own).
    const int held = ::open(QFile::encodeName(dir.filePath(QStringLiteral("crash-333.log"))).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, so one held in this same process keeps
    // out a second open of the file just as another process would.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const QList<VelCrashCapture::CrashFile> files = VelCrashCapture::crashFilesOfEndedProcesses(folder.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].pid, 111);
    EXPECT_EQ(files[0].text, QByteArray("Signal: SIGSEGV (11)\n"));
    EXPECT_FALSE(dir.exists(QStringLiteral("crash-222.log")));
    EXPECT_TRUE(dir.exists(QStringLiteral("crash-333.log")));
    ::close(held);

    // Set aside once: not taken again, and only the five newest stay.
    for (int i = 0; i < 6; ++i)
        write(QStringLiteral("crashed-2026010%1-120000-9%1.log").arg(i), "old");
    // Six old files and this one make seven, so two have to go. The old names run from
    // crashed-20260100-120000-90.log to crashed-20260105-120000-95.log; the first is the oldest by
    // name and was also written first, so it must be among those removed.
    const QString aside = VelCrashCapture::setAside(files[0]);
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith(QStringLiteral("crashed-")));
    EXPECT_TRUE(QFileInfo(aside).fileName().endsWith(QStringLiteral("-111.log")));
    EXPECT_TRUE(QFile::exists(aside));
    const QStringList kept = dir.entryList({QStringLiteral("crashed-*.log")}, QDir::Files, QDir::Name);
    EXPECT_EQ(kept.size(), VelCrashCapture::keptCrashedFiles);
    EXPECT_TRUE(kept.contains(QFileInfo(aside).fileName()));
    EXPECT_FALSE(kept.contains(QStringLiteral("crashed-20260100-120000-90.log")));
    // Closing the descriptor gave up the lock on 333, which now counts as ended. 111 does not come
    // back, because its file has been renamed.
    const QList<VelCrashCapture::CrashFile> again = VelCrashCapture::crashFilesOfEndedProcesses(folder.path());
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].pid, 333);
}
