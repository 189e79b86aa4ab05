/*
 * Connects the Qt side to the report and print code through setters: it hands over a paper
 * catalogue object, a factory for busy windows, a print function and a presenter that gives a
 * report its controller.
 */
#include "ui/export/QBExportInterface.h"

#include "export/print/QBReportService.h"
#include "export/print/ZPPrintPaper.h"
#include "ui/export/QBExportUI.h"
#include "ui/export/QBPrintBusyWindowController.h"
#include "ui/export/QBPrintPaperCatalogueQt.h"
#include "ui/export/QBPrintService.h"
#include "ui/export/QBReportController.h"

#include <QWidget>

void installExportInterface()
{
    installExportRun();
    ZPPrintPaperCatalogue::install(std::make_shared<QBPrintPaperCatalogueQt>());
    ZPPrintBusyWindow::setMaker([](ZPPrintDocument& document) -> std::unique_ptr<ZPPrintBusyWindow> {
        return std::make_unique<QBPrintBusyWindowController>(document);
    });
    QBReportService::setPrinter(&QBPrintService::printPdf);
    QBReportService::setPresenter([](QBReportService& report, const QList<DocumentEntity*>& documents,
                                     QObject* parentWindow) {
        auto* controller = qobject_cast<QBReportController*>(report.reportController());
        if (!controller) {
            // Reached when the report has no controller yet or one of another type. The raw
            // pointer is taken before the move, because the report owns the controller from then
            // on.
            auto made = std::make_unique<QBReportController>();
            made->setLibrary(report.library(), &report);
            controller = made.get();
            report.setReportController(std::move(made));
        }
        controller->present(documents, qobject_cast<QWidget*>(parentWindow));
        return true;
    });
}
