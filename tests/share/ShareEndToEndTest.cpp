// End to end: the helper hands files to the real program, which the bus starts for the call; the
// files become documents of the library opened last, carrying the note, and no window comes up.

#include "ShareTestSupport.h"

#include "app/shell/AppMover.h"
#include "model/library/QBBillvaneLibrary.h"

#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>

namespace {

// Counts at all depths, hidden files included. A library without an assets folder yet gives 0, so
// this can be polled while the import runs.
int assetsBelow(const QString& library)
{
    int count = 0;
    QDirIterator it(library + QStringLiteral("/assets"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Runs the program to its end in the bus's environment and returns standard output alone, so that
// messages on standard error do not get mixed into the exported JSON.
QByteArray runProgram(const sharetest::PrivateBus& bus, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess program;
    program.setProcessEnvironment(bus.environment());
    program.start(QStringLiteral(VANTEO_PROGRAM), arguments);
    program.waitForStarted(30000);
    testsupport::spinUntil([&] { return program.state() == QProcess::NotRunning; }, sharetest::patience);
    if (exitCode)
        *exitCode = program.exitCode();
    return program.readAllStandardOutput();
}

TEST(ShareEndToEnd, TheFilesBecomeDocumentsWithTheNoteAndNoWindowComesUp)
{
    // ownProgramName is left out on purpose of the test: with the name taken by the recording
    // service, the bus would deliver the call there and not start the program.
    sharetest::PrivateBus bus;
    // The desktop knows the built program, so the bus can start it.
    const QString program = QFileInfo(QStringLiteral(VANTEO_PROGRAM)).canonicalFilePath();
    bool registered = false;
    // The return value tells that the registration began, the callback that it is done. Both are
    // awaited before bus.start(), so the daemon comes up with the registration already in the data
    // folder.
    ASSERT_TRUE(AppMover::registerExecutable(program, bus.xdg.dataHome(), [&](bool) { registered = true; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return registered; }, sharetest::patience));
    ASSERT_TRUE(bus.start());

    const QString library = bus.xdg.path(QStringLiteral("Receipts"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(library).ok());
    // The program opens the library once, so that it is the one opened last.
    {
        // The verbose log on standard error tells when the window is up. It is collected across
        // reads because a line may arrive in pieces, and the wait also ends when the program
        // exits, so that an early exit does not use up the whole patience.
        QProcess first;
        first.setProcessEnvironment(bus.environment());
        first.start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("--verbose"), QStringLiteral("--library"), library});
        ASSERT_TRUE(first.waitForStarted(30000));
        QByteArray log;
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                log += first.readAllStandardError();
                return log.contains("Window did become key") || first.state() == QProcess::NotRunning;
            },
            sharetest::patience))
            << log.toStdString();
        ::kill(pid_t(first.processId()), SIGTERM);
        // The program must be gone before the helper calls, or the call could reach this instance
        // and the start by the bus would go untested.
        ASSERT_TRUE(testsupport::spinUntil([&] { return first.state() == QProcess::NotRunning; }, sharetest::patience));
    }

    const QString in = bus.xdg.path(QStringLiteral("Downloads"));
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/hotel.pdf"),
                                       fixtures::pdf({fixtures::textPage({"Hotel Hamburg", "Total EUR 89,00"})})));
    ASSERT_TRUE(testsupport::writeFile(in + QStringLiteral("/train.pdf"),
                                       fixtures::pdf({fixtures::textPage({"Train ticket", "Total EUR 39,90"})})));
    // The two names are relative to the working directory given as the last argument.
    const sharetest::ShareRun run = bus.runHelper(
        {QStringLiteral("--post"), QStringLiteral("--note"), QStringLiteral("Trip to Hamburg"), QStringLiteral("hotel.pdf"),
         QStringLiteral("train.pdf")},
        in);
    // Success here means that the package was handed over; the import goes on in the other
    // process, hence the waits below.
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    // The bus started the program for the call; it imports into the library opened last.
    QDBusConnectionInterface* names = bus.connection->interface();
    ASSERT_TRUE(testsupport::spinUntil([&] { return names->isServiceRegistered(QStringLiteral("de.tavrolin.Vanteo")).value(); },
                                       sharetest::patience));
    // The program is a child of the bus daemon and not of this test, so its process id has to be
    // asked from the bus.
    const uint pid = names->servicePid(QStringLiteral("de.tavrolin.Vanteo")).value();
    ASSERT_GT(pid, 0u);
    const QString logFile = bus.xdg.path(QStringLiteral("state/Vanteo/Logs/current.log"));
    // Both conditions are needed, as the files can be in place before the import has finished.
    // EXPECT rather than ASSERT lets a failed wait still reach the kill below, which ends the
    // started program.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return assetsBelow(library) >= 2 && testsupport::readFile(logFile).contains("Finished progress"); },
        std::chrono::seconds(120)))
        << testsupport::readFile(logFile).toStdString();
    ::kill(pid_t(pid), SIGTERM);
    // The name leaves the bus when the program goes. The export below opens the same library, so
    // it waits for that.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !names->isServiceRegistered(QStringLiteral("de.tavrolin.Vanteo")).value(); },
                                       sharetest::patience));

    // The log proves the path taken: the bus call came in, and the line that the first start was
    // awaited by is absent.
    const QByteArray log = testsupport::readFile(logFile);
    EXPECT_TRUE(log.contains("Bus call Open")) << log.toStdString();
    EXPECT_FALSE(log.contains("Window did become key")) << log.toStdString();

    // Starts at -1 so that an exit code never filled in cannot pass for success.
    int exitCode = -1;
    const QByteArray exported = runProgram(
        bus, {QStringLiteral("export"), QStringLiteral("--library"), library, QStringLiteral("--format"), QStringLiteral("json")},
        &exitCode);
    ASSERT_EQ(exitCode, 0);
    const QJsonDocument json = QJsonDocument::fromJson(exported);
    // Takes a bare array as well as an object that holds the list under "items".
    QJsonArray documents = json.isArray() ? json.array() : json.object().value(QStringLiteral("items")).toArray();
    ASSERT_EQ(documents.size(), 2) << exported.toStdString();
    for (const QJsonValue& document : documents)
        EXPECT_EQ(document.toObject().value(QStringLiteral("notes")).toString(), QStringLiteral("Trip to Hamburg"))
            << exported.toStdString();
}

}  // namespace
