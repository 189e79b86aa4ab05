#pragma once

// The command line's side of the scripting commands: while the running program has the library
// open, `vanteo export` and `vanteo import` hand their work to it over the session bus.

#include "app/cli/VanteoCommandLine.h"

#include <QDBusConnection>

class QBScriptingClient {
public:
    QBScriptingClient() = delete;

    // The hand-over over `connection` (the session bus unless given).
    static VanteoCommandLine::HandOver handOver(QDBusConnection connection = QDBusConnection::sessionBus());
};
