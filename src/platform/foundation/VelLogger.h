#pragma once

// The thin front through which code logs: a logger object with an optional context text, and
// free functions without context. Every call carries its call site and goes to the shared
// VelLog; logging never fails towards the caller.
//
// Error, warning and info entries must not carry document content, IBANs or amounts (see
// VelLog.h); use logDump() or verbose() for such values.

#include "platform/foundation/VelLogHandler.h"

#include <QDebug>
#include <QString>
#include <QVariant>

#include <source_location>
#include <type_traits>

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

private:
    QString m_context;
};

// Level 1, 2 and 4 entries without context.
void logError(const QString& message, std::source_location location = std::source_location::current());
void logWarn(const QString& message, std::source_location location = std::source_location::current());
void logInfo(const QString& message, std::source_location location = std::source_location::current());

// Logs "••• ? = " and the description at the debug level, without context.
void logDumpDescription(const QString& description, std::source_location location);

// The text that logDump() shows for a value: texts and numbers as they are, anything else as
// QDebug writes it.
QString logDescription(const QVariant& value);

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
