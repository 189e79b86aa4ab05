// One process at a time has a library open on a machine: the lock of its local storage folder.

#include "app/AppTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace apptest;
using namespace librarytest;

namespace {

// Another process that holds the lock until it is killed: a shell takes it with the system's flock
// tool on a descriptor of its own and then becomes `sleep`, which keeps that descriptor.
struct LockHolder {
    QProcess process;

    explicit LockHolder(const QString& lockFile)
    {
        QDir().mkpath(QFileInfo(lockFile).absolutePath());
        process.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$1\" && flock -x 9 && exec sleep 30"),
                                              QStringLiteral("sh"), lockFile});
    }
    ~LockHolder() { stop(); }

    // Started, and holding the lock.
    bool started(const QString& lockFile)
    {
        if (!process.waitForStarted(5000))
            return false;
        return testsupport::spinUntil([&] { return isLockedElsewhere(lockFile); });
    }

    static bool isLockedElsewhere(const QString& lockFile)
    {
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return locked;
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
};

}  // namespace

class LibraryLockTest : public LibraryTest {
protected:
    QString lockFile(const QString& library) const
    {
        return QDir(localStorageFolder(library)).filePath(QBBillvaneLibrary::lockFileName);
    }

    // Reads the library as a second document beside the one the controller has open.
    static Result<void> readElsewhere(const QString& folder, std::shared_ptr<QBBillvaneLibrary>& document)
    {
        document = QBBillvaneLibrary::make();
        document->setFileURL(folder);
        return document->read(folder);
    }
};

TEST_F(LibraryLockTest, SecondOpenIsRefusedUntilTheFirstCloses)
{
    const QString folder = createLibrary();
    std::shared_ptr<QBBillvaneLibrary> first = open(folder);
    ASSERT_TRUE(first);
    const QString lock = lockFile(folder);
    ASSERT_TRUE(QFileInfo(lock).isFile());
    EXPECT_EQ(readFile(lock).trimmed(), QByteArray::number(static_cast<qint64>(::getpid())));

    std::shared_ptr<QBBillvaneLibrary> second;
    const Result<void> refused = readElsewhere(folder, second);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, QBBillvaneLibrary::openElsewhereErrorCode);
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("open in another Vanteo window or command")))
        << refused.error().message;
    EXPECT_TRUE(refused.error().message.contains(QString::number(::getpid()))) << refused.error().message;
    EXPECT_FALSE(second->moc());
    // The first library is untouched by the refusal.
    EXPECT_TRUE(first->moc());

    closeAll();
    EXPECT_TRUE(readElsewhere(folder, second).ok());
    second->close();
}

TEST_F(LibraryLockTest, LockOfAnotherProcessRefusesUntilThatProcessIsGone)
{
    const QString folder = createLibrary();
    LockHolder holder(lockFile(folder));
    ASSERT_TRUE(holder.started(lockFile(folder)));

    std::optional<Error> failure;
    EXPECT_FALSE(open(folder, &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, QBBillvaneLibrary::openElsewhereErrorCode);

    // A holder that dies leaves its lock file behind; the next opening takes it over.
    holder.stop();
    ASSERT_TRUE(QFileInfo(lockFile(folder)).isFile());
    std::shared_ptr<QBBillvaneLibrary> opened = open(folder);
    ASSERT_TRUE(opened);
    EXPECT_EQ(readFile(lockFile(folder)).trimmed(), QByteArray::number(static_cast<qint64>(::getpid())));
}

TEST_F(LibraryLockTest, StaleLockFileOfADeadProcessIsTakenOver)
{
    const QString folder = createLibrary();
    ASSERT_TRUE(writeFile(lockFile(folder), "999999999\n"));
    std::shared_ptr<QBBillvaneLibrary> opened = open(folder);
    ASSERT_TRUE(opened);
    EXPECT_EQ(readFile(lockFile(folder)).trimmed(), QByteArray::number(static_cast<qint64>(::getpid())));
}

TEST_F(LibraryLockTest, CommandLineRefusesALibraryOpenElsewhere)
{
    const QString folder = createLibrary();
    LockHolder holder(lockFile(folder));
    ASSERT_TRUE(holder.started(lockFile(folder)));

    for (const QStringList& arguments : {QStringList{QStringLiteral("export"), QStringLiteral("--library"), folder},
                                         QStringList{QStringLiteral("import"), QStringLiteral("--library"), folder,
                                                     QStringLiteral("--type"), QStringLiteral("json"), QStringLiteral("{}")}}) {
        const CommandRun run = runCommand(arguments);
        EXPECT_EQ(run.code, VanteoCommandLine::exitFailed) << arguments.first();
        EXPECT_TRUE(run.err.contains(QStringLiteral("open in another Vanteo window or command"))) << run.err;
        EXPECT_TRUE(run.out.isEmpty());
    }
}
