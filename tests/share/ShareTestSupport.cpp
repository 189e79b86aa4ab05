/*
 * Gives the share tests a D-Bus daemon of their own, runs programs against it in a closed-off
 * environment, and reads back what they wrote. A test calls start(), which learns the daemon's
 * address; from then on environment() points programs at that bus. ownProgramName() then puts the
 * recording service under the program's name, so that an Open call from the helper ends in its
 * list of calls. That service lives in the test's own process, so waiting has to keep the event
 * loop running. The free functions turn a written package into sorted paths, modes and JSON that
 * can be compared.
 */
#include "ShareTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QJsonDocument>

#include <sys/stat.h>

namespace sharetest {

void RecordingApplication::Activate(const QVariantMap&)
{
    ++activations;
}

// Keeps each call as it came, in order, so tests can check how often the program was asked as well
// as with what.
void RecordingApplication::Open(const QStringList& uris, const QVariantMap& platform_data)
{
    calls.append({uris, platform_data});
}

void RecordingApplication::ActivateAction(const QString&, const QVariantList&, const QVariantMap&)
{
    ++activations;
}

PrivateBus::PrivateBus() = default;

// Taken down from the client side: the object goes first, then our reference, then Qt's named
// connection, and the daemon last. Disconnecting by name also lets the next PrivateBus use that
// name for a new address. Without a successful connection step the first part is skipped.
PrivateBus::~PrivateBus()
{
    if (connection) {
        connection->unregisterObject(QStringLiteral("/de/tavrolin/Vanteo"));
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("share-test-bus"));
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
}

bool PrivateBus::start()
{
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as the direct child, so that killing m_daemon ends it.
    // --print-address makes it write the address it chose to standard output.
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // The address is not known yet, so the variant without a bus is used. Programs that the daemon
    // starts inherit this environment, which puts them in the test's folders and off the screen as
    // well.
    m_daemon.setProcessEnvironment(environment(true));
    m_daemon.start();
    if (!m_daemon.waitForStarted(30000))
        return false;
    // Waits for a whole line, as a partial read would give a cut-off address.
    if (!testsupport::spinUntil([&] { return m_daemon.canReadLine(); }, patience))
        return false;
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("share-test-bus")));
    return connection->isConnected();
}

bool PrivateBus::ownProgramName()
{
    // The object is registered before the name, because calls can arrive as soon as the name is
    // owned and must then find it. Before start() there is no connection and the result is false.
    return connection && connection->registerObject(QStringLiteral("/de/tavrolin/Vanteo"), &service, QDBusConnection::ExportAllSlots) &&
           connection->registerService(QStringLiteral("de.tavrolin.Vanteo"));
}

QProcessEnvironment PrivateBus::environment(bool withoutBus) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : shelltest::XdgFolders::names)
        env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    // The system's MIME database, which tells the helper the types; nothing of ours is there.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), qEnvironmentVariable("XDG_DATA_DIRS") + QStringLiteral(":/usr/local/share:/usr/share"));
    // Keeps state such as the program's log below the test's folder, where the end-to-end test
    // reads it.
    env.insert(QStringLiteral("XDG_STATE_HOME"), xdg.path(QStringLiteral("state")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The variable is set to a socket that does not exist and not just removed, since a client
    // without it may look for a session bus elsewhere and reach the user's own.
    if (withoutBus || address.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + xdg.path(QStringLiteral("no-bus")));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    return env;
}

ShareRun PrivateBus::runHelper(const QStringList& arguments, const QString& workingDirectory, const QString& program, bool withoutBus)
{
    QProcess helper;
    helper.setProcessEnvironment(environment(withoutBus));
    helper.setProgram(program.isEmpty() ? QStringLiteral(VANTEO_SHARE_PROGRAM) : program);
    helper.setArguments(arguments);
    helper.setWorkingDirectory(workingDirectory);
    helper.start();
    ShareRun run;
    if (!helper.waitForStarted(30000))
        return run;
    // Spinning and not blocking matters here: the helper's Open call is answered by the service in
    // this process, and a plain waitForFinished would leave it without a reply.
    testsupport::spinUntil([&] { return helper.state() == QProcess::NotRunning; }, patience);
    if (helper.state() != QProcess::NotRunning) {
        helper.kill();
        helper.waitForFinished(30000);
        return run;
    }
    // Calls that arrived last are delivered in the next turns.
    testsupport::spinFor(std::chrono::milliseconds(50));
    // A crash has no exit code of its own, so it is reported as -1 and cannot be taken for
    // success.
    run.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    run.standardError = helper.readAllStandardError();
    return run;
}

QStringList entriesBelow(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        it.next();
        const QString relative = root.relativeFilePath(it.filePath());
        // A link is marked by a prefix, so "LINK Files/a.pdf" does not match an expected
        // "Files/a.pdf" and a package that links to its source is noticed.
        entries.append(it.fileInfo().isSymLink() ? QStringLiteral("LINK ") + relative : relative);
    }
    entries.sort();
    return entries;
}

int modeOf(const QString& path)
{
    struct stat info {};
    // lstat looks at the entry itself, so a link does not show its target's mode. A missing path
    // gives -1, which equals no mode.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Reads the property list with Python's plistlib, independent of the program's own reader, and
// accepts the XML form alone. When Python fails, its error text comes back as the object's one
// entry, so it shows up in the comparison that fails.
QJsonObject plistAsJson(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral(VANTEO_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, plistlib, sys\n"
                                 "with open(sys.argv[1], 'rb') as f:\n"
                                 "    print(json.dumps(plistlib.load(f, fmt=plistlib.FMT_XML)))\n"),
                  path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {{QStringLiteral("python failed"), QString::fromUtf8(python.readAllStandardError())}};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

}  // namespace sharetest
