#pragma once

// The thin front through which code logs: a logger object with an optional context text, and
// free functions without context. Every call carries its call site and goes to the shared
// VelLog; logging never fails towards the caller.
//
// Error, warning and info entries must not carry document content, IBANs or amounts (see
// VelLog.h); use logDump() or verbose() for such values.
//
// Each level has two forms: a finished text, logInfo(QStringLiteral("Import done")), and a format
// with its arguments, logInfo(QStringLiteral("FILENAMES %1"), names). The second logs the filled
// text and hands the format to the handlers beside it, so that receivers which must not carry
// names or arguments off the machine (the crash reporter's breadcrumbs) keep only the format.
// Use it for every line that carries a name, a path or an argument.

#include "platform/foundation/VelLogHandler.h"

#include <QDebug>
#include <QString>
#include <QVariant>

#include <source_location>
#include <type_traits>

QString logDescription(const QVariant& value);
template <typename T>
QString logDescription(const T& value);

// A log format ("%1", "%2", … for the arguments) and where it is logged from.
struct VelLogFormat {
    QString text;
    std::source_location location;

    template <typename T>
        requires std::is_convertible_v<const T&, QString>
    VelLogFormat(const T& format, std::source_location where = std::source_location::current())
        : text(format), location(where)
    {
    }

    // The format with its arguments filled in, each argument as logDescription() gives it.
    template <typename... Args>
    QString filled(const Args&... arguments) const
    {
        return text.arg(logDescription(arguments)...);
    }
};

// Logs `message` (filled from `format`) at `level`.
void logFormatted(VelLogLevel level, const QString& context, const VelLogFormat& format, const QString& message);

class VelLogger {
public:
    // A logger without context.
    VelLogger() = default;
    // A logger that passes `context` with every message.
    explicit VelLogger(QString context);

    // The one logger without context; safe from any thread.
    static const VelLogger& shared();

    // Null when the logger has no context.
    const QString& context() const { return m_context; }

    void error(const QString& message, std::source_location location = std::source_location::current()) const;
    void warn(const QString& message, std::source_location location = std::source_location::current()) const;
    void info(const QString& message, std::source_location location = std::source_location::current()) const;
    void verbose(const QString& message, std::source_location location = std::source_location::current()) const;

    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void error(VelLogFormat format, const Args&... arguments) const
    {
        logFormatted(VelLogLevel::Error, m_context, format, format.filled(arguments...));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void warn(VelLogFormat format, const Args&... arguments) const
    {
        logFormatted(VelLogLevel::Warning, m_context, format, format.filled(arguments...));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void info(VelLogFormat format, const Args&... arguments) const
    {
        logFormatted(VelLogLevel::Info, m_context, format, format.filled(arguments...));
    }
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void verbose(VelLogFormat format, const Args&... arguments) const
    {
        logFormatted(VelLogLevel::Verbose, m_context, format, format.filled(arguments...));
    }

private:
    QString m_context;
};

// Level 1, 2 and 4 entries without context.
void logError(const QString& message, std::source_location location = std::source_location::current());
void logWarn(const QString& message, std::source_location location = std::source_location::current());
void logInfo(const QString& message, std::source_location location = std::source_location::current());

// The format forms: logInfo(QStringLiteral("FILENAMES %1"), names).
template <typename... Args>
    requires(sizeof...(Args) > 0)
void logError(VelLogFormat format, const Args&... arguments)
{
    logFormatted(VelLogLevel::Error, QString(), format, format.filled(arguments...));
}
template <typename... Args>
    requires(sizeof...(Args) > 0)
void logWarn(VelLogFormat format, const Args&... arguments)
{
    logFormatted(VelLogLevel::Warning, QString(), format, format.filled(arguments...));
}
template <typename... Args>
    requires(sizeof...(Args) > 0)
void logInfo(VelLogFormat format, const Args&... arguments)
{
    logFormatted(VelLogLevel::Info, QString(), format, format.filled(arguments...));
}

// Logs "••• ? = " and the description at the debug level, without context.
void logDumpDescription(const QString& description, std::source_location location);

// The text that logDump() shows for a value: texts and numbers as they are, anything else as
// QDebug writes it.

template <typename T>
QString logDescription(const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? QStringLiteral("1") : QStringLiteral("0");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return QString::number(value);
    } else if constexpr (std::is_convertible_v<const T&, QString>) {
        return QString(value);
    } else {
        QString text;
        QDebug(&text).noquote().nospace() << value;
        return text;
    }
}

// Logs any value's description at the debug level: logDump(42) logs "••• ? = 42".
template <typename T>
void logDump(const T& value, std::source_location location = std::source_location::current())
{
    logDumpDescription(logDescription(value), location);
}
