#pragma once

// The library's report and print service as the export installs it: the report sheet and the
// print dialog belong to the window, which installs them here at start-up. Without a window (the
// command line, tests of the core) the report offers nothing and printing fails with a message.

#include "model/library/QBReport.h"

#include <functional>

class QBReportService : public QBReport {
public:
    using Presenter = std::function<bool(QBReportService& report, const QList<DocumentEntity*>& documents,
                                         QObject* parentWindow)>;
    using Printer = std::function<void(const QString& file, QObject* parentWindow, const QString& jobTitle,
                                       const QBPrintOptions& options, PrintCompletion completion)>;
    // Any thread; once at start-up.
    static void setPresenter(Presenter presenter);
    static void setPrinter(Printer printer);

    bool reportForPositions(const QList<DocumentEntity*>& documents, QObject* parentWindow) override;
    using QBReport::reportForPositions;
    void printPdf(const QString& file, QObject* parentWindow, const QString& jobTitle, const QBPrintOptions& options,
                  PrintCompletion completion) override;

    // The window's report controller, made at the first report and kept with the service.
    QObject* reportController() const { return m_controller.get(); }
    void setReportController(std::unique_ptr<QObject> controller);

    ~QBReportService() override;

private:
    std::unique_ptr<QObject> m_controller;
};
