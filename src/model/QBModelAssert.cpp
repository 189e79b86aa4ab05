/*
 * Logs a failed condition with its place in the source and hands the condition back, so a caller
 * can test and report in one expression.
 */
#include "model/QBModelAssert.h"

#include "platform/foundation/VelLogger.h"

bool qbModelAssert(bool condition, const QString& message, const char* expression, std::source_location location)
{
    if (condition)
        return true;
    // Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole name.
    const QString file = QString::fromUtf8(location.file_name());
    logWarn(QStringLiteral("%1\n\n\tExpr:  %2\n\tFile:  <%3:%4>\n\tFunc:  %5")
                .arg(message, QString::fromUtf8(expression), file.mid(file.lastIndexOf(QLatin1Char('/')) + 1))
                .arg(location.line())
                .arg(QString::fromUtf8(location.function_name())),
            location);
    return false;
}
