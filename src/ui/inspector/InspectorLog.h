#pragma once
#include "platform/foundation/VelLog.h"

#include <QString>
#include <source_location>

// Logs at the debug level (16): the only level that may carry document content.
inline void inspectorLogDebug(const QString& message, std::source_location location = std::source_location::current())
{
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, location.file_name(), location.function_name(),
                                     location.line(), QString(), message);
}
