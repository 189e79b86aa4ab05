/*
 * Answers a print request with a failure before the call returns; a file marked removeAfter is
 * already deleted when the completion runs.
 */
#include "model/library/QBReport.h"

#include <QFile>

void QBReport::printPdf(const QString& file, QObject* parentWindow, const QString& jobTitle,
                        const QBPrintOptions& options, PrintCompletion completion)
{
    Q_UNUSED(parentWindow);
    Q_UNUSED(jobTitle);
    if (options.removeAfter)
        QFile::remove(file);
    if (completion)
        completion(QBPrintOutcome::Failed, QStringLiteral("Printing is not available."));
}
