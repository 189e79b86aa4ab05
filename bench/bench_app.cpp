// The program's start: from the process start to the first-launch window, from the start to the
// window of a generated library (1,000 documents; 10,000 with --full), and a second start handing
// one file to the running instance until that instance has queued its import. Each program runs
// on a private session bus with private XDG folders that hold an entry for the built program.
#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "app/cli/QBAppStartup.h"
#include "app/shell/AppMover.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

namespace testsupport {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return bench::spinUntil(done, timeout);
}

// The predicate never becomes true, so the wait can end only by its time-out; that turns the
// polling helper into a fixed delay.
void spinFor(std::chrono::milliseconds duration)
{
    spinUntil([] { return false; }, duration);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening a QFile for writing does not create missing parent folders, so they are made first.
    // A short write counts as failure, just like a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace testsupport

// The destructor body runs before the members are destroyed, and those go in reverse order, so the
// bus has been killed before `root` removes the folders.
struct Environment {
    QTemporaryDir root;
    QProcess bus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    bool setUp()
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            // XDG_DATA_HOME, for example, becomes the folder `xdg_data_home` under the temporary
            // root. It goes into `env` for the started programs and into this process's own
            // environment, because main() also runs library code in-process.
            const QString folder = root.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(folder);
            // The XDG specification demands that the runtime folder be accessible to its owner
            // alone (mode 0700).
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QString::fromLatin1(name), folder);
            qputenv(name, folder.toUtf8());
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With --nofork the daemon stays our direct child, so the destructor's kill() reaches it.
        // --print-address writes the address to standard output, which is what the wait for
        // readable data relies on.
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!bus.waitForStarted(30000) || !bus.waitForReadyRead(30000))
            return false;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
        // Registration reports through a callback. Its bool is ignored: the wait ends on
        // completion, whatever the result, and setUp() returns false only if no report comes
        // within 60 seconds.
        bool registered = false;
        AppMover::registerExecutable(QFileInfo(QStringLiteral(VANTEO_PROGRAM)).canonicalFilePath(),
                                     env.value(QStringLiteral("XDG_DATA_HOME")), [&](bool) { registered = true; });
        return testsupport::spinUntil([&] { return registered; }, std::chrono::seconds(60));
    }
    ~Environment()
    {
        bus.kill();
        bus.waitForFinished(10000);
    }
};

// Starts the program and answers the milliseconds until its log shows `line` (-1 on time-out);
// the process keeps running.
double startUntil(QProcess& process, const QProcessEnvironment& env, const QStringList& arguments, const QByteArray& line,
                  const QString& cwd = QString())
{
    process.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        process.setWorkingDirectory(cwd);
    // Started before the process is, so the cost of creating the process is part of the figure.
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(VANTEO_PROGRAM), QStringList{QStringLiteral("--verbose")} + arguments);
    // Output arrives in arbitrary chunks, so it is accumulated; searching single chunks could miss
    // a line split across two reads.
    QByteArray log;
    const bool seen = testsupport::spinUntil(
        [&] {
            log += process.readAllStandardError();
            return log.contains(line);
        },
        std::chrono::seconds(120));
    // Nanoseconds to milliseconds with the fraction kept: 1,234,500,000 ns gives 1234.5.
    return seen ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

void stop(QProcess& process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    // Waiting here means the program has normally exited before the next step uses the same
    // folders and bus; after two minutes it is killed.
    if (!process.waitForFinished(120000))
        process.kill();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    Environment environment;
    if (!environment.setUp()) {
        std::fprintf(stderr, "bench_app: no private session bus (dbus-daemon)\n");
        return 1;
    }

    {
        QProcess first;
        const double ms = startUntil(first, environment.env, {}, "First-launch window shown");
        std::printf("start to first-launch window: %.0f ms\n", ms);
        stop(first);
    }

    // A library of generated documents, made through the library as the program makes them.
    const int documents = full ? 10000 : 1000;
    const QString library = environment.root.filePath(QStringLiteral("Library"));
    {
        // This block builds the library inside the benchmark process. Its scope ends before the
        // program is started on that library, so the document, controller and defaults are gone by
        // then.
        auto defaults = QBAppStartup::installUserDefaults(QBUserDefaults::defaultPath());
        QBAppStartup::installServices();
        QBLibraryController controller;
        QBLibraryController::setShared(&controller);
        if (!QBBillvaneLibrary::createNewLibraryWithUrl(library).ok())
            return 1;
        std::shared_ptr<QBBillvaneLibrary> open;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(library), false,
                                                 [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) { open = document; });
        testsupport::spinUntil([&] { return open != nullptr; }, std::chrono::seconds(60));
        if (!open)
            return 1;
        // The generation time goes to stderr, keeping stdout for the measured results.
        const double made = bench::seconds([&] { bench::generate(open->moc().get(), documents, 100, 20, 50); });
        std::fprintf(stderr, "(generated %d documents in %.1f s)\n", documents, made);
        testsupport::spinFor(std::chrono::milliseconds(500));
        controller.closeAllDocuments({});
        // The shared pointer refers to a local object, so it is cleared before `controller` leaves
        // scope.
        QBLibraryController::setShared(nullptr);
        defaults->synchronize();
        QBUserDefaults::setStandard(nullptr);
    }

    QProcess instance;
    const double window = startUntil(instance, environment.env, {QStringLiteral("--library"), library}, "Window did become key");
    std::printf("start to library window (%d documents): %.0f ms\n", documents, window);

    const QString work = environment.root.filePath(QStringLiteral("work"));
    testsupport::writeFile(work + QStringLiteral("/handed.pdf"), "%PDF-1.4\n%%EOF\n");
    // Drops startup output that has already arrived, so the log searched below begins at the
    // hand-over.
    instance.readAllStandardError();
    QElapsedTimer timer;
    timer.start();
    QProcess second;
    second.setProcessEnvironment(environment.env);
    // The file is passed as a relative name, which resolves only against this working directory;
    // `instance` was started without one of its own.
    second.setWorkingDirectory(work);
    second.start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("handed.pdf")});
    QByteArray log;
    const bool queued = testsupport::spinUntil(
        [&] {
            // The log watched is the running instance's, not that of `second`: the time ends when
            // the receiver has queued the file, and the exit of `second` is awaited only after the
            // result is printed.
            log += instance.readAllStandardError();
            return log.contains("Opened items queued: 1");
        },
        std::chrono::seconds(120));
    std::printf("hand-over to queued import: %.0f ms\n", queued ? double(timer.nsecsElapsed()) / 1e6 : -1.0);
    second.waitForFinished(60000);
    stop(instance);
    return 0;
}
