/*
 * Shows one reminder notification and turns what becomes of it into a process exit code. run()
 * checks the setting and the bus, connects its handlers to a local event loop, sends the notice
 * and blocks in that loop. A click is forwarded to the program as a D-Bus call, whose answer sets
 * the code. The handlers share `loop` and `code` by reference, so nothing may outlive run().
 */
#include "app/commands/QBRemindCommand.h"

#include "app/commands/QBAppCommands.h"
#include "app/commands/QBDesktopNotifications.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>

namespace {

const VelLogger remindLog(QStringLiteral("Reminders"));

constexpr int activateTimeoutMs = 25000;

}  // namespace

int QBRemindCommand::run(QDBusConnection connection)
{
    // Reminders switched off count as success: the service ends with 0 and never touches the bus.
    if (!QBUserDefaults::standard()->boolForKey(QStringLiteral("ReminderActive"))) {
        remindLog.info(QStringLiteral("Reminders are off: nothing shown"));
        return 0;
    }
    if (!connection.isConnected()) {
        remindLog.warn(QStringLiteral("No session bus: no reminder shown"));
        return 1;
    }
    // Context object of the handlers and parent of the call's watcher, so both go when run()
    // returns.
    QEventLoop loop;
    int code = 0;
    QBDesktopNotifications notifications(connection);
    QObject::connect(&notifications, &QBDesktopNotifications::failed, &loop, [&](const QString&) {
        code = 1;
        loop.quit();
    });
    QObject::connect(&notifications, &QBDesktopNotifications::closed, &loop, [&](const QVariantMap&) { loop.quit(); });
    QObject::connect(&notifications, &QBDesktopNotifications::activated, &loop,
                     [&](const QVariantMap&, const QString& token) {
                         QVariantMap platformData;
                         // Without a token the key is left out of the platform data, not sent
                         // empty.
                         if (!token.isEmpty())
                             platformData.insert(QStringLiteral("activation-token"), token);
                         QDBusMessage call = QDBusMessage::createMethodCall(
                             QStringLiteral("de.tavrolin.Vanteo"), QStringLiteral("/de/tavrolin/Vanteo"),
                             QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
                         // ActivateAction takes the action's name, its parameters (av, empty here)
                         // and the platform data (a{sv}), in this order.
                         call << QBAppCommands::openNotificationAction << QVariantList() << platformData;
                         // Asynchronous, so the loop goes on handling signals for the up to 25
                         // seconds the answer may take.
                         auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call, activateTimeoutMs), &loop);
                         QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop,
                                          [&](QDBusPendingCallWatcher* w) {
                                              QDBusPendingReply<> reply = *w;
                                              if (reply.isError()) {
                                                  remindLog.warn(QStringLiteral("The program did not take the reminder: %1"), reply.error().message());
                                                  code = 1;
                                              }
                                              loop.quit();
                                          });
                     });
    // The session's end (logout) ends the wait too.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    // After a lost connection no signal from the server can arrive, so this local signal ends the
    // wait, leaving `code` as it stands.
    connection.connect(QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("/org/freedesktop/DBus/Local"),
                       QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), &loop, SLOT(quit()));
    notifications.notify(QBAppCommands::reminderNotice());
    loop.exec();
    return code;
}
