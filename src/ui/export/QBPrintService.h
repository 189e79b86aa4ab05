#pragma once

// Prints a PDF file: the print dialog as a window-modal sheet, then the file handed to the print
// system. With CUPS the file goes to the chosen printer as it is (vector pages, the print
// system's own duplex and scaling) through cupsPrintFile() on a worker, with the dialog's copies,
// page ranges, sides, paper, orientation and fit-to-page; without CUPS the pages are drawn at the
// printer's resolution. The dialog's print-to-file printer gets a copy of the PDF.
//
// The completion runs exactly once on the main thread: printed, cancelled or failed with a
// message. A file marked for removal is removed once the print system has answered, or after a
// cancel or a failure.

#include "model/library/QBReport.h"
#include "platform/foundation/Result.h"

#include <QList>
#include <QPair>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class QPrinter;
class QWidget;

// One job as the print system gets it.
struct QBPrintJob {
    QString file;
    QString printerName;
    QString title;
    int copies = 1;
    QList<QPair<int, int>> pageRanges;  // first and last page, from 1; empty: all pages
    QString sides = QStringLiteral("one-sided");  // or "two-sided-long-edge", "two-sided-short-edge"
    QString media;                                // the paper's identifier ("iso_a4_210x297mm", "A4", ...)
    bool landscape = false;
    bool fitToPage = false;
    bool autoRotate = true;

    // The CUPS options of the job, as name and value.
    QList<QPair<QString, QString>> cupsOptions() const;
};

// Where jobs go. submit() runs on a worker thread; the job id or why it failed.
class QBPrintJobSink {
public:
    virtual ~QBPrintJobSink() = default;
    virtual Result<int> submit(const QBPrintJob& job) = 0;
    // Whether submit() may run off the main thread.
    virtual bool runsOnWorker() const { return true; }
};

class QBPrintService {
public:
    QBPrintService() = delete;

    static void printPdf(const QString& file, QObject* parentWindow, const QString& jobTitle,
                         const QBPrintOptions& options, QBReport::PrintCompletion completion);

    // Shows the print dialog for the printer and answers whether it was accepted. The default
    // opens a QPrintDialog on the parent (QPrintDialog::open); tests answer at once.
    using DialogRunner = std::function<void(QWidget* parent, QPrinter& printer, std::function<void(bool accepted)>)>;
    static void setDialogRunner(DialogRunner runner);
    // The sink of jobs: CUPS where it is built in, else pages drawn onto the printer.
    static void setJobSink(std::shared_ptr<QBPrintJobSink> sink);
    static std::shared_ptr<QBPrintJobSink> defaultJobSink();

    // The job the dialog's choices make for a file.
    static QBPrintJob jobForPrinter(const QPrinter& printer, const QString& file, const QString& title,
                                    const QBPrintOptions& options);
};
