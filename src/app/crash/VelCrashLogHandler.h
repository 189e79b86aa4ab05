#pragma once

// The log sink of the reporter: each entry of the error, warning or info level becomes a
// breadcrumb (category "log") whose message is the entry's format, never its arguments
// ("FILENAMES %1", not the names), or the empty text for an entry logged as a finished text;
// its file says where it was logged. An error entry also becomes an event with its message.

#include "platform/foundation/VelLogHandler.h"

class VelCrashReporter;

class VelCrashLogHandler : public VelLogHandler {
public:
    explicit VelCrashLogHandler(VelCrashReporter& reporter) : m_reporter(reporter) {}

    void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                  const QString& context, const QString& message) override;
    void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                  const QString& context, const QString& message, const QString& format) override;
    void flush() {}

private:
    VelCrashReporter& m_reporter;
};
