/*
 * Forwards report and print requests to two callbacks shared by all service objects in the
 * process. A request copies its callback under the mutex and calls it after unlocking. With no
 * printer installed, printing falls back to the base class.
 */
#include "export/print/QBReportService.h"

#include <QMutex>
#include <QObject>

namespace {

QMutex& hooksMutex()
{
    // Function-local statics are built on first use, so a hook can be installed at any point of
    // start-up.
    static QMutex mutex;
    return mutex;
}
QBReportService::Presenter& presenterSlot()
{
    static QBReportService::Presenter presenter;
    return presenter;
}
QBReportService::Printer& printerSlot()
{
    static QBReportService::Printer printer;
    return printer;
}

}  // namespace

void QBReportService::setPresenter(Presenter presenter)
{
    QMutexLocker locker(&hooksMutex());
    presenterSlot() = std::move(presenter);
}

void QBReportService::setPrinter(Printer printer)
{
    QMutexLocker locker(&hooksMutex());
    printerSlot() = std::move(printer);
}

QBReportService::~QBReportService()
{
    detachBeforeRelease();
    // The controller is destroyed after the detach, while the service object is still whole.
    m_controller.reset();
}

void QBReportService::setReportController(std::unique_ptr<QObject> controller)
{
    m_controller = std::move(controller);
}

bool QBReportService::reportForPositions(const QList<DocumentEntity*>& documents, QObject* parentWindow)
{
    Presenter presenter;
    {
        QMutexLocker locker(&hooksMutex());
        // Calling the copy outside the lock lets a presenter run long, or install a hook itself,
        // without blocking on this non-recursive mutex.
        presenter = presenterSlot();
    }
    if (!presenter)
        return true;
    presenter(*this, documents, parentWindow);
    return true;
}

void QBReportService::printPdf(const QString& file, QObject* parentWindow, const QString& jobTitle,
                               const QBPrintOptions& options, PrintCompletion completion)
{
    Printer printer;
    {
        QMutexLocker locker(&hooksMutex());
        printer = printerSlot();
    }
    if (!printer) {
        QBReport::printPdf(file, parentWindow, jobTitle, options, std::move(completion));
        return;
    }
    printer(file, parentWindow, jobTitle, options, std::move(completion));
}
