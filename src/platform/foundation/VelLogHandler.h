#pragma once

#include <QString>

// Log levels, as numbers the logger takes: lower numbers are more severe.
enum class VelLogLevel : int {
    Error = 1,
    Warning = 2,
    Info = 4,
    Debug = 16,
    Verbose = 32,
};

// A receiver of log entries besides the log file, such as the crash reporter's breadcrumb sink.
// It is called on the thread that logs, from any thread, for every entry that passes the
// logger's level filter; it must be thread-safe and quick. Entries that a handler itself logs
// while handling one go to the log file but not back to the handlers.
class VelLogHandler {
public:
    virtual ~VelLogHandler() = default;

    // `file` is the full source path and `function` the function name (UTF-8); `context` is a
    // null text when the entry has none.
    virtual void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                          const QString& context, const QString& message) = 0;

    // The same entry with the format it was filled from ("FILENAMES %1" for "FILENAMES a.pdf"):
    // the logger calls this one. `format` is a null text for an entry logged as a finished text.
    // Receivers that must not see the arguments (the breadcrumb sink) override it; by default it
    // hands the finished message on.
    virtual void logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                          const QString& context, const QString& message, const QString& format)
    {
        (void)format;
        logLevel(level, file, function, line, context, message);
    }
};
