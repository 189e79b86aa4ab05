/*
 * Takes content another program sends over D-Bus and passes it to the importer as an in-memory
 * pasteboard. ImportContent() asks the bus who is calling, then checks the user and the size, and
 * answers a refusal with a D-Bus error. sharesMountNamespace() then decides whether
 * pasteboardFor() keeps the caller's file URIs.
 */
#include "app/commands/QBServicesAdaptor.h"

#include "app/shell/QBApplicationBus.h"
#include "import/QBPasteboardHelper.h"
#include "platform/foundation/VelLogger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>

#include <unistd.h>

namespace {

const VelLogger servicesLog(QStringLiteral("Services"));

}  // namespace

QBServicesAdaptor::QBServicesAdaptor(QBApplicationBus* busObject, Importer importer)
    : QDBusAbstractAdaptor(busObject), m_bus(busObject), m_importer(std::move(importer))
{
    // QtDBus can unpack the a{say} argument only once its type is registered.
    qDBusRegisterMetaType<QMap<QString, QByteArray>>();
}

bool QBServicesAdaptor::sharesMountNamespace(uint pid)
{
    // The links read "mnt:[inode]"; equal texts are the same namespace.
    auto target = [](const QByteArray& path) {
        char buffer[128];
        // readlink() adds no terminating zero, so the text is cut by the returned length; a
        // failure gives an empty result.
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
        return length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
    };
    const QByteArray theirs = target("/proc/" + QByteArray::number(pid) + "/ns/mnt");
    // A link that cannot be read counts as another namespace, so two failed reads never compare as
    // equal.
    return pid != 0 && !theirs.isEmpty() && theirs == target("/proc/self/ns/mnt");
}

std::shared_ptr<QBPasteboard> QBServicesAdaptor::pasteboardFor(const QMap<QString, QByteArray>& content, bool sameMounts)
{
    auto pasteboard = std::make_shared<QBMemoryPasteboard>(QBPasteboard::Kind::Other, QStringLiteral("services"));
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        QByteArray bytes = it.value();
        if (!sameMounts && it.key() == QStringLiteral("text/uri-list")) {
            QList<QByteArray> kept;
            // Lines end in CRLF; the "\r" stays on the kept ones. Trimming and lower case apply to
            // the comparison only, so " FILE:/a" is dropped too.
            for (const QByteArray& line : bytes.split('\n')) {
                if (!line.trimmed().toLower().startsWith("file:"))
                    kept.append(line);
            }
            bytes = kept.join('\n');
            // A list that held nothing but files leaves its type out entirely, instead of offering
            // an empty one.
            if (bytes.trimmed().isEmpty())
                continue;
        }
        pasteboard->setData(it.key(), bytes);
    }
    return pasteboard;
}

void QBServicesAdaptor::ImportContent(const QMap<QString, QByteArray>& content)
{
    const QDBusMessage call = m_bus->currentCall();
    QDBusConnection connection = m_bus->currentConnection();
    // Without a D-Bus call behind it there is no caller to check or answer.
    if (call.type() != QDBusMessage::MethodCallMessage)
        return;
    auto refuse = [&](QDBusError::ErrorType type, const QString& text) {
        // Stops QtDBus from sending its automatic reply, so the error is the call's only answer.
        call.setDelayedReply(true);
        connection.send(call.createErrorReply(type, text));
    };
    const QString sender = call.service();
    QDBusConnectionInterface* bus = connection.interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(sender) : QDBusReply<uint>();
    const QDBusReply<uint> pid = bus ? bus->servicePid(sender) : QDBusReply<uint>();
    if (!uid.isValid() || uid.value() != ::getuid()) {
        servicesLog.warn(QStringLiteral("ImportContent refused: caller %1 is another user"), sender);
        refuse(QDBusError::AccessDenied, QStringLiteral("Calls are accepted from the same user only."));
        return;
    }
    // The type names count as well as the bytes; a total of exactly maximumBytes still passes.
    qint64 total = 0;
    for (auto it = content.cbegin(); it != content.cend(); ++it)
        total += it.value().size() + it.key().size();
    if (total > maximumBytes) {
        servicesLog.warn(QStringLiteral("ImportContent refused: %1 bytes from %2"), total, sender);
        refuse(QDBusError::LimitsExceeded, QStringLiteral("At most 20 MiB can be imported at once."));
        return;
    }
    // An unknown process id is treated as a foreign namespace: the import goes ahead without file
    // URIs.
    const bool sameMounts = pid.isValid() && sharesMountNamespace(pid.value());
    if (!sameMounts)
        servicesLog.info(QStringLiteral("ImportContent from %1 outside our mount namespace: its files are left out"), sender);
    servicesLog.info(QStringLiteral("ImportContent from %1: %2 types"), sender, content.size());
    if (m_importer)
        m_importer(pasteboardFor(content, sameMounts));
}
