// The running program's export over the session bus: a generated library (2,000 documents;
// 100,000 with --full) exported as JSON and as a property list through a descriptor, beside
// `vanteo export` of the same library to a file, and the longest step of the main thread while the
// bus's export runs. The library and the program use private XDG folders; the bus is a private one.
#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "app/cli/QBAppStartup.h"
#include "app/scripting/QBScriptingBus.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "platform/foundation/OperationQueue.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using bench::spinUntil;

// The object the scripting commands sit on, as the program's bus object.
class BusObject : public QObject, public QDBusContext {
    Q_OBJECT
};

std::shared_ptr<QBBillvaneLibrary> openLibrary(QBLibraryController& controller, const QString& folder)
{
    std::shared_ptr<QBBillvaneLibrary> open;
    bool done = false;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
                                             [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                                                 open = std::move(document);
                                                 done = true;
                                             });
    spinUntil([&] { return done; }, std::chrono::minutes(5));
    return open;
}

// Milliseconds of `vanteo export` of the library in the format to a file, or -1.
double commandLineExport(const QProcessEnvironment& env, const QString& library, const QString& format, const QString& out)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(VANTEO_PROGRAM), {QStringLiteral("export"), QStringLiteral("--library"), library,
                                                   QStringLiteral("--format"), format, QStringLiteral("-o"), out});
    if (!process.waitForFinished(30 * 60 * 1000) || process.exitCode() != 0) {
        std::fprintf(stderr, "vanteo export failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// The main thread's longest step while nothing is asked of it, for comparison.
double longestIdleStep(std::chrono::milliseconds duration)
{
    double longest = 0;
    QElapsedTimer step;
    step.start();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, double(step.nsecsElapsed()) / 1e6);
        step.restart();
    });
    tick.start();
    spinUntil([] { return false; }, duration);
    return longest;
}

struct BusExport {
    double ms = -1;
    double longestMainStep = 0;
    qint64 bytes = 0;
};

// The bus's export in the format through a descriptor of `out`, called from another thread while
// the main thread runs its event loop and notes its longest step.
BusExport busExport(const QString& address, const QString& format, const QString& out)
{
    BusExport result;
    std::atomic<bool> done{false};
    QString failure;
    QElapsedTimer timer;
    timer.start();
    std::thread caller([&] {
        {
            QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("bench-caller"));
            QFile file(out);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                failure = file.errorString();
            } else {
                QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("de.tavrolin.Vanteo"), QStringLiteral("/de/tavrolin/Vanteo"),
                                                                   QBScriptingBus::interfaceName, QStringLiteral("Export"));
                call << QVariantMap{{QStringLiteral("format"), format},
                                    {QStringLiteral("file"), QVariant::fromValue(QDBusUnixFileDescriptor(file.handle()))}};
                const QDBusMessage answer = connection.call(call, QDBus::Block, 30 * 60 * 1000);
                if (answer.type() != QDBusMessage::ReplyMessage)
                    failure = answer.errorMessage();
                result.ms = double(timer.nsecsElapsed()) / 1e6;
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-caller"));
        done = true;
    });
    // The main thread's steps: the gaps between the ticks of a timer that fires whenever it can.
    QElapsedTimer step;
    step.start();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        result.longestMainStep = std::max(result.longestMainStep, double(step.nsecsElapsed()) / 1e6);
        step.restart();
    });
    tick.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    caller.join();
    if (!failure.isEmpty())
        std::fprintf(stderr, "bus export failed: %s\n", qPrintable(failure));
    result.bytes = QFileInfo(out).size();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's name names its folders: the library's local store is the program's own.
    QCoreApplication::setApplicationName(QStringLiteral("Vanteo"));
    const bool full = bench::fullRun(argc, argv);
    const int documents = full ? 100000 : 2000;

    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = root.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QString::fromLatin1(name), folder);
        qputenv(name, folder.toUtf8());
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The command line runs without a bus: it works on the library itself.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    const QString library = root.filePath(QStringLiteral("Library.billvane"));
    auto defaults = QBAppStartup::installUserDefaults(QBUserDefaults::defaultPath());
    QBAppStartup::installServices();
    {
        QBLibraryController controller;
        QBLibraryController::setShared(&controller);
        if (!QBBillvaneLibrary::createNewLibraryWithUrl(library).ok())
            return 1;
        std::shared_ptr<QBBillvaneLibrary> open = openLibrary(controller, library);
        if (!open)
            return 1;
        const double made = bench::seconds([&] { bench::generate(open->moc().get(), documents, 100, 20, 50); });
        std::fprintf(stderr, "(generated %d documents in %.1f s)\n", documents, made);
        open.reset();
        controller.closeAllDocuments({});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QBLibraryController::setShared(nullptr);
        defaults->synchronize();
    }

    const QString work = root.filePath(QStringLiteral("out"));
    QDir().mkpath(work);
    const double referenceJson = commandLineExport(env, library, QStringLiteral("json"), work + QStringLiteral("/cli.json"));
    const double referencePlist = commandLineExport(env, library, QStringLiteral("plist"), work + QStringLiteral("/cli.plist"));

    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon.waitForStarted(30000) || !daemon.waitForReadyRead(30000)) {
        std::fprintf(stderr, "bench_scripting: no private session bus (dbus-daemon)\n");
        return 1;
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    BusExport json;
    BusExport plist;
    {
        QBLibraryController controller;
        QBLibraryController::setShared(&controller);
        std::shared_ptr<QBBillvaneLibrary> open = openLibrary(controller, library);
        if (!open)
            return 1;
        spinUntil([&] { return open->moc()->qzCount(DocumentEntity::entityName()) >= documents; }, std::chrono::minutes(10));
        // What the window starts once it shows (the first sync among it) has finished: the steps
        // measured below are the export's.
        if (QBImport* import = open->import()) {
            import->configure();
            import->kickOffImports();
            spinUntil([import] { return import->importQueue().operationCount() == 0; }, std::chrono::minutes(10));
        }
        const double idleStep = longestIdleStep(std::chrono::milliseconds(1000));
        std::fprintf(stderr, "(longest main-thread step while idle: %.1f ms)\n", idleStep);

        QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("bench-program"));
        BusObject object;
        auto* scripting = new QBScriptingBus(&object);
        if (!server.registerObject(QStringLiteral("/de/tavrolin/Vanteo"), &object, QDBusConnection::ExportAdaptors) ||
            !server.registerService(QStringLiteral("de.tavrolin.Vanteo"))) {
            std::fprintf(stderr, "bench_scripting: cannot serve on the bus\n");
            return 1;
        }
        scripting->setReady();

        json = busExport(address, QStringLiteral("json"), work + QStringLiteral("/bus.json"));
        plist = busExport(address, QStringLiteral("plist"), work + QStringLiteral("/bus.plist"));

        server.unregisterObject(QStringLiteral("/de/tavrolin/Vanteo"));
        QDBusConnection::disconnectFromBus(QStringLiteral("bench-program"));
        open.reset();
        controller.closeAllDocuments({});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QBLibraryController::setShared(nullptr);
    }
    daemon.kill();
    daemon.waitForFinished(10000);

    const qint64 cliJsonBytes = QFileInfo(work + QStringLiteral("/cli.json")).size();
    // The envelope's creatorVersion is this program's here, so the sizes may differ by its length.
    std::fprintf(stderr, "(JSON: the bus's %lld bytes, the command line's %lld)\n", json.bytes, cliJsonBytes);
    std::fprintf(stderr, "(JSON %lld bytes, property list %lld bytes)\n", json.bytes, plist.bytes);
    bench::figure("scripting export json", json.ms, "ms");
    bench::figure("scripting export plist", plist.ms, "ms");
    bench::figure("scripting export", json.ms + plist.ms, "ms");
    bench::ratio("scripting export", json.ms + plist.ms, referenceJson + referencePlist);
    bench::figure("scripting main step", std::max(json.longestMainStep, plist.longestMainStep), "ms");
    defaults->synchronize();
    QBUserDefaults::setStandard(nullptr);
    return 0;
}

#include "bench_scripting.moc"
