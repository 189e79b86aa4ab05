/*
 * Feeds log entries to the crash reporter. Both overloads end in the longer one, which turns the
 * level into a name, adds the breadcrumb and, for an error, captures an event.
 */
#include "app/crash/VelCrashLogHandler.h"

#include "app/crash/VelCrashReporter.h"

void VelCrashLogHandler::logLevel(VelLogLevel level, const char* file, const char* function, unsigned line,
                                  const QString& context, const QString& message)
{
    // A null format marks an entry that came as finished text.
    logLevel(level, file, function, line, context, message, QString());
}

void VelCrashLogHandler::logLevel(VelLogLevel level, const char* file, const char*, unsigned line,
                                  const QString&, const QString& message, const QString& format)
{
    QString name;
    switch (level) {
    case VelLogLevel::Error:
        name = QStringLiteral("error");
        break;
    case VelLogLevel::Warning:
        name = QStringLiteral("warning");
        break;
    case VelLogLevel::Info:
        name = QStringLiteral("info");
        break;
    case VelLogLevel::Debug:
    case VelLogLevel::Verbose:
        return;
    }
    // Only the file's name: the build machine's folders are nobody's business.
    QString source = QString::fromUtf8(file ? file : "");
    // Without a slash lastIndexOf() gives -1, so the text is kept from position 0; "a/B.cpp"
    // becomes "B.cpp".
    source = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    m_reporter.addBreadcrumb(name, QStringLiteral("log"), format.isNull() ? QLatin1String("") : format,
                             QStringLiteral("<%1:%2>").arg(source).arg(line));
    if (level == VelLogLevel::Error)
        m_reporter.captureEvent(name, message);
}
