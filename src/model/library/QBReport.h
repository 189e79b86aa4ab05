#pragma once

#include "model/QBBillvaneUtil.h"
#include "model/library/QBHelperFactory.h"

#include <QList>
#include <QString>

#include <functional>

class DocumentEntity;
class QObject;

// How a PDF file is printed.
struct QBPrintOptions {
    bool fitToPage = false;   // scale pages down to the paper
    bool autoRotate = true;   // turn pages to the paper's orientation
    bool removeAfter = false;  // remove the file once the print system has it, or after a cancel or failure
};

enum class QBPrintOutcome { Printed, Cancelled, Failed };

// The library's report owner and its print service. The export subsystem installs the real one;
// the plain one shows nothing and prints nothing. The parent window is passed as a QObject (the
// model knows no widgets); nothing means no window.
class QBReport : public QBBillvaneUtil {
public:
    QBReport() = default;
    ~QBReport() override { detachBeforeRelease(); }

    // Shows the report sheet for the documents on the parent window; true when it was offered.
    virtual bool reportForPositions(const QList<DocumentEntity*>& documents, QObject* parentWindow)
    {
        Q_UNUSED(documents);
        Q_UNUSED(parentWindow);
        return true;
    }
    bool reportForPositions(const QList<DocumentEntity*>& documents) { return reportForPositions(documents, nullptr); }

    // Shows the print dialog on the parent window and prints the PDF file. The completion runs
    // exactly once, on the main thread, with what came of it and a message for a failure.
    using PrintCompletion = std::function<void(QBPrintOutcome outcome, const QString& message)>;
    virtual void printPdf(const QString& file, QObject* parentWindow, const QString& jobTitle,
                          const QBPrintOptions& options, PrintCompletion completion);

    using Factory = QBHelperFactory<QBReport>;
};
