// The program itself on a private session bus: one instance per user, a second start hands its
// items over and ends, and a stop by signal closes the library in order.

#include "app/shell/ShellFixture.h"

#include "app/shell/AppMover.h"
#include "app/shell/QBApplicationBus.h"
#include "model/library/QBBillvaneLibrary.h"
#include "pdf/PdfFixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QProcess>

#include <csignal>

using shelltest::XdgFolders;

namespace {

// An upper bound for waits on other processes, generous because a whole program has to start or
// shut down within it.
constexpr auto patience = std::chrono::seconds(60);

// Gives each test its own message bus and an environment that points child programs at it. SetUp
// has to finish before start() is called, since start() hands over the env built there.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays the direct child of this QProcess, so the kill in
        // TearDown ends the daemon itself. The printed address is the only way to learn where it
        // listens.
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(30000)) << "dbus-daemon is not installed";
        // The address arrives on standard output some time after the process has started, so
        // reading right away could return an empty line.
        ASSERT_TRUE(testsupport::spinUntil([&] { return bus.canReadLine(); }, patience));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        env = QProcessEnvironment::systemEnvironment();
        for (const char* name : XdgFolders::names)
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), qEnvironmentVariable("XDG_DATA_DIRS"));
        // This replaces the address of the user's own session bus; left in place, the programs
        // under test would meet an instance running on the desktop.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The desktop knows the built program, so no registration is offered.
        bool registered = false;
        ASSERT_TRUE(AppMover::registerExecutable(QFileInfo(QStringLiteral(VANTEO_PROGRAM)).canonicalFilePath(), xdg.dataHome(),
                                                 [&](bool) { registered = true; }));
        ASSERT_TRUE(testsupport::spinUntil([&] { return registered; }, patience));
        // A named connection to the private address, apart from Qt's default session connection,
        // which would follow the test process's own environment.
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("test-bus")));
        ASSERT_TRUE(connection->isConnected());
    }

    void TearDown() override
    {
        // Runs even when an ASSERT ended the test early, so programs still running are killed
        // here. They go before the bus, so that they don't lose it while they run.
        for (QProcess* process : std::as_const(programs)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(30000);
            }
            delete process;
        }
        connection.reset();
        // Qt keeps connections by name, and connectToBus() returns an existing one of the same
        // name. Without this call the next test would get the connection to this test's dead bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
        bus.kill();
        bus.waitForFinished(30000);
    }

    // Starts the program with the fixture's env as it is at this moment, so a test can change env
    // first. The fixture keeps ownership and deletes the process in TearDown. The check is an
    // EXPECT because ASSERT can't be used in a function that returns a value.
    QProcess* start(const QStringList& arguments, const QString& workingDirectory = QString())
    {
        auto* process = new QProcess;
        process->setProcessEnvironment(env);
        process->setProgram(QStringLiteral(VANTEO_PROGRAM));
        // The tests follow the program through its log texts, so verbose output is switched on for
        // each start.
        process->setArguments(QStringList{QStringLiteral("--verbose")} + arguments);
        if (!workingDirectory.isEmpty())
            process->setWorkingDirectory(workingDirectory);
        process->start();
        EXPECT_TRUE(process->waitForStarted(30000));
        programs.append(process);
        return process;
    }

    // Waits until the program's log holds the text (the log goes to the standard error).
    bool logged(QProcess* process, const QByteArray& text, QByteArray& log)
    {
        // The wait also ends when the program exits, so a crash doesn't use up the whole patience.
        // The second contains() then decides whether the text came before the end.
        return testsupport::spinUntil(
            [&] {
                // Reading drains the pipe, so output is gathered in the caller's buffer. Pass the
                // same buffer for one process throughout, or text read by an earlier call is lost.
                log += process->readAllStandardError();
                return log.contains(text) || process->state() == QProcess::NotRunning;
            },
            patience) &&
               log.contains(text);
    }

    bool nameOwned() const { return connection->interface()->isServiceRegistered(QBApplicationBus::serviceName); }

    static bool waitForExit(QProcess* process)
    {
        return testsupport::spinUntil([&] { return process->state() == QProcess::NotRunning; }, patience);
    }

    // The document files the library folder holds.
    static int assetsBelow(const QString& library)
    {
        int count = 0;
        // Hidden files count too, and a library without an assets folder gives 0.
        QDirIterator it(library + QStringLiteral("/assets"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    XdgFolders xdg;
    QProcess bus;
    QString address;
    QProcessEnvironment env;
    std::unique_ptr<QDBusConnection> connection;
    // Owning raw pointers, deleted in TearDown.
    QList<QProcess*> programs;
};

}  // namespace

TEST_F(SingleInstanceTest, ASecondStartHandsARelativePathOverAndTheInstanceImportsItThenQuitsOnSigterm)
{
    const QString library = xdg.path(QStringLiteral("Library"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(library).ok());
    const QString work = xdg.path(QStringLiteral("work"));
    ASSERT_TRUE(testsupport::writeFile(work + QStringLiteral("/in/handed.pdf"),
                                       fixtures::pdf({fixtures::textPage({"Handed over", "Total EUR 3,00"})})));

    // The instance gets no working directory of its own, so the relative path used below can't be
    // found from its side unless the second start passes on where it was started.
    QProcess* instance = start({QStringLiteral("--library"), library});
    QByteArray log;
    ASSERT_TRUE(logged(instance, "setupApplication", log)) << log.toStdString();
    ASSERT_TRUE(nameOwned());

    QProcess* second = start({QStringLiteral("in/handed.pdf")}, work);
    ASSERT_TRUE(waitForExit(second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();

    // The instance took the file (named from the second start's folder) into its library.
    // Its import counts as done when the queue runs dry after it began: the library's own start-up
    // work may empty the queue before the handed file's turn comes, and a quit then would cancel it.
    ASSERT_TRUE(logged(instance, "Bus call Open from", log));
    ASSERT_TRUE(logged(instance, "Process handed.pdf", log)) << log.toStdString();
    // Remembers where the import began in the log, because a "Finished progress" of the start-up
    // work may stand before it.
    const qsizetype handed = log.indexOf("Process handed.pdf");
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            log += instance->readAllStandardError();
            // The search starts at the import's position, and indexOf() gives -1 while nothing is
            // found. The file count is checked as well, so the log line alone is not enough.
            return log.indexOf("Finished progress", handed) > 0 && assetsBelow(library) >= 1;
        },
        patience))
        << log.toStdString();

    ::kill(pid_t(instance->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(instance));
    EXPECT_EQ(instance->exitStatus(), QProcess::NormalExit);
    // Output written during shutdown is still in the pipe after the exit and is added for the
    // failure messages below.
    log += instance->readAllStandardError();
    EXPECT_EQ(instance->exitCode(), 0) << log.right(6000).toStdString();
    EXPECT_GE(assetsBelow(library), 1) << log.right(12000).toStdString();
    EXPECT_FALSE(nameOwned());
}

TEST_F(SingleInstanceTest, TwoStartsAtOnceLeaveOneInstance)
{
    QProcess* first = start({});
    QProcess* second = start({});
    ASSERT_TRUE(testsupport::spinUntil([&] { return first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning; },
                                       patience));
    // Which of the two wins the name is left open. Had both ended, first would be taken as the
    // ended one and the check that the other is running would fail.
    QProcess* ended = first->state() == QProcess::NotRunning ? first : second;
    QProcess* running = ended == first ? second : first;
    EXPECT_EQ(ended->exitCode(), 0) << ended->readAllStandardError().toStdString();
    // Time for the remaining program to end as well, if it wrongly took itself for the second
    // start.
    testsupport::spinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_TRUE(nameOwned());

    ::kill(pid_t(running->processId()), SIGINT);
    ASSERT_TRUE(waitForExit(running));
    EXPECT_EQ(running->exitCode(), 0);
}

TEST_F(SingleInstanceTest, WithoutASessionBusTheProgramRunsAlone)
{
    // The socket path does not exist, so connecting to the bus fails. SetUp's own connection is
    // untouched, as only programs started from here on see the changed env.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + xdg.path(QStringLiteral("no-bus")));
    QProcess* alone = start({});
    QByteArray log;
    ASSERT_TRUE(logged(alone, "setupApplication", log)) << log.toStdString();
    EXPECT_TRUE(log.contains("running alone")) << log.toStdString();
    ::kill(pid_t(alone->processId()), SIGHUP);
    ASSERT_TRUE(waitForExit(alone));
    EXPECT_EQ(alone->exitCode(), 0);
}
