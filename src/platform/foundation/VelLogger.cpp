/*
 * Passes log calls on to the shared VelLog together with their call site. Finished texts go
 * through forward(), which gives no format, and filled formats through logFormatted(), which hands
 * the format along so that handlers can tell the two apart. The logger is fetched anew for each
 * entry, so a replaced shared logger takes effect at once, also for existing VelLogger objects.
 */
#include "platform/foundation/VelLogger.h"

#include "platform/foundation/VelLog.h"

#include <utility>

namespace {

void forward(VelLogLevel level, const QString& context, const QString& message, const std::source_location& location)
{
    // The location comes from the caller's default argument; taking source_location::current()
    // here would name this line for each entry.
    VelLog::sharedObject()->logLevel(level, location.file_name(), location.function_name(), location.line(),
                                     context, message);
}

}  // namespace

void logFormatted(VelLogLevel level, const QString& context, const VelLogFormat& format, const QString& message)
{
    VelLog::sharedObject()->logLevel(level, format.location.file_name(), format.location.function_name(),
                                     format.location.line(), context, message,
                                     format.text.isNull() ? QLatin1String("") : format.text);
}

VelLogger::VelLogger(QString context) : m_context(std::move(context))
{
    // A context given as an empty text is still a context; only the shared logger has none.
    if (m_context.isNull())
        m_context = QLatin1String("");
}

const VelLogger& VelLogger::shared()
{
    static const VelLogger logger;
    return logger;
}

void VelLogger::error(const QString& message, std::source_location location) const
{
    forward(VelLogLevel::Error, m_context, message, location);
}

void VelLogger::warn(const QString& message, std::source_location location) const
{
    forward(VelLogLevel::Warning, m_context, message, location);
}

void VelLogger::info(const QString& message, std::source_location location) const
{
    forward(VelLogLevel::Info, m_context, message, location);
}

void VelLogger::verbose(const QString& message, std::source_location location) const
{
    forward(VelLogLevel::Verbose, m_context, message, location);
}

void logError(const QString& message, std::source_location location)
{
    forward(VelLogLevel::Error, QString(), message, location);
}

void logWarn(const QString& message, std::source_location location)
{
    forward(VelLogLevel::Warning, QString(), message, location);
}

void logInfo(const QString& message, std::source_location location)
{
    forward(VelLogLevel::Info, QString(), message, location);
}

QString logDescription(const QVariant& value)
{
    // Byte arrays convert to a text too, but are left to QDebug. A QVariant holding 42 gives "42".
    if (value.canConvert<QString>() && value.typeId() != QMetaType::QByteArray)
        return value.toString();
    QString text;
    // The temporary QDebug ends with this statement, so the text is complete before it is
    // returned.
    QDebug(&text).noquote().nospace() << value;
    return text;
}

void logDumpDescription(const QString& description, std::source_location location)
{
    // The described value is part of a finished message, so the debug level is what holds it back:
    // with the minimum at Info it reaches neither file nor handlers.
    forward(VelLogLevel::Debug, QString(), QStringLiteral("••• ? = ") + description, location);
}
