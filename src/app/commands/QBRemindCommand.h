#pragma once

// `vanteo remind`: the reminder timer's service. Shows the filing reminder (unless reminders are
// off) and stays until it is clicked, closed or the session ends: the server ties the
// notification's actions to this connection. A click asks the program, through
// ActivateAction("open-notification") on the bus (which starts it when it is not running), to
// open the library at the recent documents.

#include <QDBusConnection>

class QBRemindCommand {
public:
    QBRemindCommand() = delete;

    // Exit code: 0 shown (and clicked or closed) or reminders off; 1 no notification could be
    // shown or the program could not be reached.
    static int run(QDBusConnection connection = QDBusConnection::sessionBus());
};
