/*
 * Keeps one instance per session bus by claiming a name, and carries calls from a second start to
 * the instance that holds it. start() ends as owner, taken or alone; after taken, the static
 * hand-over functions can send items or an action and wait for the reply. On the serving side each
 * slot first runs callerIsUs(), then passes the call to the handler, which is not owned here and
 * must outlive the calls.
 */
#include "app/shell/QBApplicationBus.h"

#include "platform/foundation/VelLogger.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QMetaType>

#include <unistd.h>

QBApplicationBus::QBApplicationBus(QBApplicationBusHandler* handler, QObject* parent)
    : QObject(parent), m_handler(handler)
{
}

QBApplicationBus::~QBApplicationBus()
{
    // Releases in the reverse order of start(), so the name is gone before its methods are. Each
    // flag is set only after success, so a program running alone gives back nothing.
    if (m_owner)
        m_connection.unregisterService(serviceName);
    if (m_registered)
        m_connection.unregisterObject(objectPath);
}

QBApplicationBus::Start QBApplicationBus::start(QDBusConnection connection)
{
    m_connection = connection;
    if (!connection.isConnected() || !connection.interface()) {
        logInfo(QStringLiteral("No session bus: running alone"));
        return Start::alone;
    }
    // With the adaptors other parts of the program put on this object (the scripting commands and
    // the services).
    m_registered = connection.registerObject(objectPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
    if (!m_registered) {
        logWarn(QStringLiteral("The bus object could not be registered: running alone"));
        return Start::alone;
    }
    // Without queueing, a held name is answered at once with ServiceNotRegistered instead of
    // leaving this process in line for it. Refusing replacement keeps a later process from taking
    // the name away.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return Start::owner;
    }
    // The name was not won, so the object is withdrawn; clearing the flag keeps the destructor
    // from unregistering it again.
    connection.unregisterObject(objectPath);
    m_registered = false;
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered)
        return Start::taken;
    logWarn(QStringLiteral("The bus name could not be requested (%1): running alone"), reply.error().message());
    return Start::alone;
}

QVariantMap QBApplicationBus::platformDataFromEnvironment()
{
    QVariantMap data;
    const QByteArray startup = qgetenv("DESKTOP_STARTUP_ID");
    if (!startup.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startup));
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    return data;
}

bool QBApplicationBus::handOver(const QStringList& uris, QDBusConnection connection, int timeoutMs)
{
    if (!connection.isConnected())
        return false;
    QDBusMessage call = uris.isEmpty()
        ? QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Activate"))
        : QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Open"));
    // Open takes the uris and the platform data, Activate only the platform data: one uri gives
    // two arguments, an empty list gives one.
    QList<QVariant> arguments;
    if (!uris.isEmpty())
        arguments.append(uris);
    arguments.append(platformDataFromEnvironment());
    call.setArguments(arguments);
    // Blocks this thread for up to timeoutMs. A missed deadline also arrives as an error message,
    // so false does not prove that the other instance did nothing.
    const QDBusMessage answer = connection.call(call, QDBus::Block, timeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        logWarn(QStringLiteral("The running instance refused the hand-over: %1"), answer.errorMessage());
        return false;
    }
    return true;
}

bool QBApplicationBus::handOverAction(const QString& action, QDBusConnection connection, int timeoutMs)
{
    if (!connection.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("ActivateAction"));
    // The empty list still has to be sent, because the slot's signature includes the parameter
    // array.
    call << action << QVariantList() << platformDataFromEnvironment();
    const QDBusMessage answer = connection.call(call, QDBus::Block, timeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        logWarn(QStringLiteral("The running instance refused the action %1: %2"), action, answer.errorMessage());
        return false;
    }
    return true;
}

bool QBApplicationBus::callerIsUs(const char* method)
{
    // A direct call from inside the process has no bus message to check and is accepted. message()
    // and connection() may be used only past this point.
    if (!calledFromDBus())
        return true;
    const QString sender = message().service();
    QDBusConnectionInterface* bus = connection().interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(sender) : QDBusReply<uint>();
    const QDBusReply<uint> pid = bus ? bus->servicePid(sender) : QDBusReply<uint>();
    // Serves the log alone: if the link cannot be read, the text stays empty and the decision is
    // unchanged.
    QString executable;
    if (pid.isValid())
        executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid.value()));
    // A failed lookup is refused just like a foreign uid.
    if (!uid.isValid() || uid.value() != ::getuid()) {
        logWarn(QStringLiteral("Bus call %1 refused: caller %2 (%3) is another user"), QLatin1String(method), sender, executable);
        // Sending the error also suppresses the normal reply that would follow when the slot
        // returns.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Calls are accepted from the same user only."));
        return false;
    }
    logInfo(QStringLiteral("Bus call %1 from %2 (%3)"), QLatin1String(method), sender, executable);
    return true;
}

void QBApplicationBus::Activate(const QVariantMap& platform_data)
{
    if (!callerIsUs("Activate"))
        return;
    if (m_handler)
        m_handler->busActivate(platform_data);
}

void QBApplicationBus::Open(const QStringList& uris, const QVariantMap& platform_data)
{
    if (!callerIsUs("Open"))
        return;
    QList<QUrl> urls;
    for (const QString& uri : uris) {
        const QUrl url(uri);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    if (m_handler)
        m_handler->busOpen(urls, platform_data);
}

void QBApplicationBus::ActivateAction(const QString& action_name, const QVariantList& parameter,
                                      const QVariantMap& platform_data)
{
    if (!callerIsUs("ActivateAction"))
        return;
    if (m_handler)
        m_handler->busActivateAction(action_name, parameter, platform_data);
}
