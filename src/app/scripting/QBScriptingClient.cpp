/*
 * Builds the three callbacks through which the command line lets the running program do its work
 * over D-Bus. Exports and imports become blocking calls to the scripting interface, and answerOf
 * turns each reply into a text or an error. Every callback captures its own copy of the
 * connection, so the returned structure can outlive this call.
 */
#include "app/scripting/QBScriptingClient.h"

#include "app/scripting/QBScriptingBus.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

namespace {

const QString busName = QStringLiteral("de.tavrolin.Vanteo");
const QString objectPath = QStringLiteral("/de/tavrolin/Vanteo");
// A large export or a slow start of the program takes its time; the caller waits for it.
constexpr int callTimeoutMs = 30 * 60 * 1000;

Result<QString> answerOf(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        return Error::withMessage(reply.errorMessage());
    // A reply without arguments counts as a failure here, so first() below is not reached with an
    // empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Error::withMessage(QStringLiteral("The running program gave no answer."));
    return reply.arguments().first().toString();
}

}  // namespace

VanteoCommandLine::HandOver QBScriptingClient::handOver(QDBusConnection connection)
{
    VanteoCommandLine::HandOver handOver;
    handOver.servedBy = [connection](qint64 pid) { return QBScriptingBus::ownerIsProcess(pid, connection); };
    handOver.exportTo = [connection](const QVariantMap& arguments, int descriptor) -> Result<QString> {
        QVariantMap args = arguments;
        // QDBusUnixFileDescriptor duplicates the descriptor, so the caller still owns its own and
        // has to close it. An entry "file" already in the arguments is replaced.
        args.insert(QStringLiteral("file"), QVariant::fromValue(QDBusUnixFileDescriptor(descriptor)));
        QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, QBScriptingBus::interfaceName,
                                                           QStringLiteral("Export"));
        call << args;
        // Blocks this thread for up to 1,800,000 ms, which is 30 minutes. A timeout comes back as
        // an error message and so ends in the first branch of answerOf.
        return answerOf(QDBusConnection(connection).call(call, QDBus::Block, callTimeoutMs));
    };
    handOver.importItems = [connection](const QString&, const QStringList& items, const QString& type) -> Result<QString> {
        QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath, QBScriptingBus::interfaceName,
                                                           QStringLiteral("ImportItems"));
        call << items << type;
        return answerOf(QDBusConnection(connection).call(call, QDBus::Block, callTimeoutMs));
    };
    return handOver;
}
