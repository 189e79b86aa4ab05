// The share helper: the time from its start to the compose dialog on screen (run under Xvfb),
// and the time to pack and hand over files of 5 MB beside `cp` of the same files.
//   share dialog: <ms> ms
//   share package: <ms> ms
//   share copy ratio: <x>
// Small: 4 files; --full: 20 files.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Stands in for the program on a private bus: answers Open at once.
class Answering : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // After the post run main expects exactly 1 here, however many files were handed over.
    int opened = 0;
public Q_SLOTS:
    // ExportAllSlots puts this slot on the bus, and its parameter types give it the D-Bus
    // signature asa{sv}. The call is delivered in the main thread, so it is counted only while
    // that thread processes events.
    void Open(const QStringList&, const QVariantMap&) { ++opened; }
};

// Waits by processing events instead of blocking in waitForFinished, because Answering lives in
// this thread and has to reply while the helper runs. Returns false when the time runs out; the
// process is then still running.
bool waitFor(QProcess& process, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return process.state() == QProcess::NotRunning;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    // With 5 MB a file this makes 20 MB, or 100 MB with --full.
    const int count = full ? 20 : 4;
    const QString helper = QStringLiteral(VANTEO_SHARE_PROGRAM);

    QTemporaryDir root;
    // The runtime folder is memory (tmpfs), as on a desktop; cp copies into memory too.
    QTemporaryDir memory(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/bench-share-XXXXXX")
                                                                   : QDir::tempPath() + QStringLiteral("/bench-share-XXXXXX"));
    for (const char* name : {"cache", "state", "in"}) {
        QDir().mkpath(root.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(root.filePath(QString::fromLatin1(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // enter, hence the rights 0700.
    for (const char* name : {"runtime", "cp"}) {
        QDir().mkpath(memory.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(memory.filePath(QString::fromLatin1(name)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QProcess daemon;
    // With --nofork the daemon stays the direct child of this QProcess, so the kill at the end
    // reaches it. With --print-address it writes its address to standard output.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    daemon.waitForStarted();
    // Data may arrive without a full line, so canReadLine is asked again after each arrival. The
    // loop ends on a complete line, or when waitForReadyRead gives up.
    while (!daemon.canReadLine() && daemon.waitForReadyRead(30000)) {
    }
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    Answering service;
    // Object and name are on the bus before the helper first starts, so its call finds a receiver.
    bus.registerObject(QStringLiteral("/de/tavrolin/Vanteo"), &service, QDBusConnection::ExportAllSlots);
    bus.registerService(QStringLiteral("de.tavrolin.Vanteo"));

    // Starts from the system's environment, so that settings such as DISPLAY stay; the four
    // entries below point the helper at the temporary folders and the private bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), memory.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    QStringList files;
    QByteArray block(5 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        // The seed is the file's number, so the files differ from each other but are the same in
        // each run.
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const QString path = root.filePath(QStringLiteral("in/invoice-%1.pdf").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4\n");
        file.write(block);
        files.append(path);
    }

    // Start to dialog: the helper logs when its dialog is shown.
    const QString log = root.filePath(QStringLiteral("state/Vanteo/Logs/share.log"));
    double dialogMs = 0;
    const int dialogRuns = 5;
    for (int run = 0; run < dialogRuns; ++run) {
        // A line left by the run before would end the wait at once.
        QFile::remove(log);
        QProcess dialog;
        dialog.setProcessEnvironment(env);
        QElapsedTimer timer;
        // Started before the process, so creating the process counts too.
        timer.start();
        dialog.start(helper, {files.constFirst()});
        dialog.waitForStarted();
        while (timer.elapsed() < 30000) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("Compose dialog shown"))
                break;
            QThread::usleep(500);
        }
        // The time is taken before the kill, so ending the helper is not part of it.
        dialogMs += double(timer.nsecsElapsed()) / 1e6;
        dialog.kill();
        dialog.waitForFinished();
    }
    bench::figure("share dialog", dialogMs / dialogRuns, "ms");

    // Packing and handing over, beside cp.
    QProcess post;
    post.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    post.start(helper, QStringList{QStringLiteral("--post"), QStringLiteral("--note"), QStringLiteral("bench")} + files);
    post.waitForStarted();
    waitFor(post, 600000);
    const double oursMs = double(timer.nsecsElapsed()) / 1e6;
    if (post.exitCode() != 0 || service.opened != 1)
        std::fprintf(stderr, "the helper failed: %s\n", post.readAllStandardError().constData());
    QProcess copy;
    timer.restart();
    // cp takes the target folder as its last argument.
    copy.start(QStringLiteral("cp"), files + QStringList{memory.filePath(QStringLiteral("cp"))});
    copy.waitForFinished(600000);
    const double cpMs = double(timer.nsecsElapsed()) / 1e6;
    bench::figure("share package", oursMs, "ms");
    bench::ratio("share copy", oursMs, cpMs);

    bus.unregisterService(QStringLiteral("de.tavrolin.Vanteo"));
    QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
    daemon.kill();
    daemon.waitForFinished();
    return 0;
}

#include "bench_share.moc"
