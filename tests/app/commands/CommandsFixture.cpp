/*
 * Runs a separate dbus-daemon and puts fake services on it, so that tests can see D-Bus traffic
 * without reaching the desktop's own session. The bus reads its address from the daemon's output
 * and hands out connections. Each fake exports its slots at a fixed path and service name, and
 * appends the calls it receives to public lists. Simulated user actions go the other way, as
 * signals sent from the notification server's connection. Calls are answered by the event loop, so
 * a test has to keep it running while it waits.
 */
#include "CommandsFixture.h"

#include <QDBusConnectionInterface>
#include <QUuid>

namespace commandstest {

// Leaves the address empty when the daemon does not start or prints nothing, which is what ok()
// reports.
PrivateBus::PrivateBus()
{
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(30000))
        return;
    QByteArray line;
    // The address line may arrive in pieces, so output is gathered up to the newline. A wait that
    // fails, by timeout or because the daemon ended, leaves the loop as well.
    while (!line.contains('\n') && m_daemon.waitForReadyRead(30000))
        line += m_daemon.readAllStandardOutput();
    address = QString::fromUtf8(line).trimmed();
}

PrivateBus::~PrivateBus()
{
    // The connections are dropped while the daemon still runs, so they end by request and not by
    // losing their peer.
    for (const QString& name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000))
        m_daemon.kill();
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    // Qt keeps connections in a process-wide table by name and returns the existing one for a
    // known name. The UUID makes two calls with "server" give two separate bus clients.
    const QString unique = name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // connect() is const for its callers, yet the name has to be recorded for the destructor to
    // disconnect it.
    const_cast<PrivateBus*>(this)->m_names.append(unique);
    return QDBusConnection::connectToBus(address, unique);
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection, QStringList capabilities)
    : m_connection(std::move(connection)), m_capabilities(std::move(capabilities))
{
    // The object is exported before the service name is requested, so a client that sees the name
    // finds the object behind it. If the export fails, the name is not requested.
    m_registered = m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                               QDBusConnection::ExportAllSlots) &&
                   m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

uint FakeNotificationServer::Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints, int)
{
    // Ids start at 1, which leaves 0 free to mean "no notification". The id to replace is ignored,
    // so each call adds a record.
    const uint id = m_next++;
    notified.append({id, summary, body, actions, hints});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    closed.append(id);
    // Reason 3 is the specification's code for a notification closed by a CloseNotification call.
    emitSignal(QStringLiteral("NotificationClosed"), {id, uint(3)});
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

// The token has to go out before ActionInvoked, because the receiver needs it in hand when it
// handles the click. The closing signal follows with reason 2, dismissed by the user.
void FakeNotificationServer::click(uint id, const QString& token)
{
    if (!token.isEmpty())
        emitSignal(QStringLiteral("ActivationToken"), {id, token});
    emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
    emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)});
}

// Sends the closing signal without a click before it. The closed list stays as it is, since it
// records requests from clients.
void FakeNotificationServer::closeByServer(uint id)
{
    emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)});
}

void FakeNotificationServer::emitSignal(const QString& name, const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                      QStringLiteral("org.freedesktop.Notifications"), name);
    // The signal names no destination, so it is broadcast, and a client has to compare the id to
    // tell whether it is concerned.
    message.setArguments(arguments);
    m_connection.send(message);
}

FakeApplication::FakeApplication(QDBusConnection connection) : m_connection(std::move(connection))
{
    m_registered = m_connection.registerObject(QStringLiteral("/de/tavrolin/Vanteo"), this, QDBusConnection::ExportAllSlots) &&
                   m_connection.registerService(QStringLiteral("de.tavrolin.Vanteo"));
}

FakeApplication::~FakeApplication()
{
    m_connection.unregisterService(QStringLiteral("de.tavrolin.Vanteo"));
    m_connection.unregisterObject(QStringLiteral("/de/tavrolin/Vanteo"));
}

void FakeApplication::Activate(const QVariantMap& platform_data)
{
    // The bracketed names mark calls that carry no action name. A test that expects a single
    // "open-notification" therefore also fails on a stray Activate or Open.
    actions.append(QStringLiteral("(activate)"));
    parameters.append(QVariantList());
    platformData.append(platform_data);
}

void FakeApplication::Open(const QStringList&, const QVariantMap& platform_data)
{
    actions.append(QStringLiteral("(open)"));
    parameters.append(QVariantList());
    platformData.append(platform_data);
}

void FakeApplication::ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data)
{
    actions.append(action_name);
    parameters.append(parameter);
    platformData.append(platform_data);
}

}  // namespace commandstest
