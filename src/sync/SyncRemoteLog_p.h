#pragma once

// Debug-level log lines of the reading side (per record and per field detail, which may name
// values and so stays below the levels that leave the machine).

#include "platform/foundation/VelLog.h"

#include <QString>

#include <source_location>

inline void syncDebug(const QString& message, std::source_location location = std::source_location::current())
{
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, location.file_name(), location.function_name(),
                                     location.line(), QString(), message);
}
