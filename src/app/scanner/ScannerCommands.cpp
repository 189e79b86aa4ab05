/*
 * Opens, replaces and disposes of the one scanner window, and passes scanned pages on to an open
 * library. Both menu commands meet in showScanner(), which reuses the current controller or, for
 * the other mode, sends it through retire() and builds a new one. retire() hides the old window at
 * once but deletes its controller from the event loop after its scan has ended, so an old
 * controller can still exist beside the new one. Pages come back through handleScanData(), which
 * looks for the target anew for each page. The work belongs on the main thread.
 */
#include "app/scanner/ScannerCommands.h"

#include "app/scanner/ScannerWindowController.h"
#include "app/scanner/VelScanViewController.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLog.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"

#include <QAction>
#include <QApplication>
#include <QWidget>

namespace {

const QString showFileTypeKey = QStringLiteral("ScannerShowFileType");

}  // namespace

ScannerCommands::ScannerCommands(QObject* parent) : QObject(parent) {}

ScannerCommands::~ScannerCommands()
{
    // The controller is made with this object as parent; deleting it here ends it while the
    // members still exist, not later among the children. A controller that is already retiring is
    // no longer in this pointer.
    delete m_scannerWindowController.data();
}

void ScannerCommands::doImportFromScanner()
{
    showScanner(false);
}

void ScannerCommands::doImportFromScannerWithFileMode()
{
    showScanner(true);
}

void ScannerCommands::showScanner(bool showsFileType)
{
    velAssertMain();
    if (m_scannerWindowController && m_scannerWindowController->scanViewController()->showsFileType() != showsFileType) {
        // The other command: the window is rebuilt for its mode, once a running scan may stop.
        QPointer<ScannerWindowController> old = m_scannerWindowController;
        old->confirmInterruption([this, old, showsFileType] {
            // The answer may come long after the question, when that window is already retired or
            // replaced, so only the window that was asked about is retired. This clears the
            // pointer, and the call below then builds the new window instead of entering this
            // branch again.
            if (old && old == m_scannerWindowController)
                retire(old);
            showScanner(showsFileType);
        });
        return;
    }
    // Reached only once the mode is settled: a switch that the user declines has returned above
    // and leaves the stored value alone.
    if (const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard()) {
        defaults->setBool(showsFileType, showFileTypeKey);
        defaults->synchronize();
    }
    if (!m_scannerWindowController) {
        auto* controller = new ScannerWindowController(showsFileType, this);
        m_scannerWindowController = controller;
        controller->setDelegate(this);
        connect(controller, &ScannerWindowController::retired, this, [this, controller] { retire(controller); });
        emit scannerWindowMade(controller);
    }
    QWidget* window = m_scannerWindowController->window();
    window->show();
    window->raise();
    window->activateWindow();
}

void ScannerCommands::retire(ScannerWindowController* controller)
{
    // Retiring tells this object again (retired()); once is enough.
    if (!controller || controller->property("retiring").toBool())
        return;
    controller->setProperty("retiring", true);
    // A late call for an old controller must not drop the window that has taken its place.
    if (m_scannerWindowController == controller)
        m_scannerWindowController = nullptr;
    // Scans go nowhere once the window is on its way out.
    controller->scanViewController()->setDelegate(nullptr);
    controller->retire();
    // Deleted from the event loop, never inside its own calls.
    QPointer<ScannerWindowController> held(controller);
    auto remove = [this, held] {
        QMetaObject::invokeMethod(this, [held] { delete held.data(); }, Qt::QueuedConnection);
    };
    // Asked after the controller's retire(). When it is idle there is no running scan whose end
    // would bring stopped(), so the removal is queued right away; otherwise stopped() triggers it.
    if (controller->isStopped()) {
        remove();
        return;
    }
    connect(controller, &ScannerWindowController::stopped, this, remove);
}

QAction* ScannerCommands::importFromScannerAction()
{
    if (!m_plainAction) {
        m_plainAction = new QAction(localize(QB_LOCALIZABLE("Import from Scanner…")), this);
        m_plainAction->setObjectName(QStringLiteral("doImportFromScanner"));
        connect(m_plainAction, &QAction::triggered, this, &ScannerCommands::doImportFromScanner);
    }
    return m_plainAction;
}

QAction* ScannerCommands::importFromScannerWithFileModeAction()
{
    if (!m_fileModeAction) {
        m_fileModeAction = new QAction(localize(QB_LOCALIZABLE("Import from Scanner with Options…")), this);
        m_fileModeAction->setObjectName(QStringLiteral("doImportFromScannerWithFileMode"));
        connect(m_fileModeAction, &QAction::triggered, this, &ScannerCommands::doImportFromScannerWithFileMode);
    }
    return m_fileModeAction;
}

// The first open document wins. The last active library is looked up only when none is open, and
// the lookup itself may be unset.
std::shared_ptr<QBBillvaneLibrary> ScannerCommands::scanTarget() const
{
    if (QBLibraryController* controller = QBLibraryController::shared()) {
        const QList<std::shared_ptr<QBBillvaneLibrary>> open = controller->documents();
        if (!open.isEmpty())
            return open.first();
    }
    if (m_lastActiveDocument) {
        if (std::shared_ptr<QBBillvaneLibrary> last = m_lastActiveDocument())
            return last;
    }
    return nullptr;
}

bool ScannerCommands::scannerHasTarget() const
{
    return scanTarget() != nullptr;
}

void ScannerCommands::handleScanData(const QByteArray& data)
{
    if (!velAssertMain()) {
        // Reported; the page still goes on, from the main thread.
        QPointer<ScannerCommands> self(this);
        QMetaObject::invokeMethod(qApp, [self, data] {
            if (self)
                self->handleScanData(data);
        }, Qt::QueuedConnection);
        return;
    }
    std::shared_ptr<QBBillvaneLibrary> target = scanTarget();
    if (!target) {
        // The library controller makes no untitled library, so asking it gives none either.
        if (QBLibraryController* controller = QBLibraryController::shared())
            controller->openUntitledDocumentAndDisplay(true);
    }
    if (!target) {
        VelLog::sharedObject()->logLevel(VelLogLevel::Warning, __FILE__, __func__, __LINE__, QStringLiteral("Scanner"),
                                         QStringLiteral("A scanned page was dropped: no library is open"));
        // One message for the pages of a batch, not one sheet per page.
        if (m_tellingNoTarget)
            return;
        // Ten pages without a library give ten log lines but one message, as long as the sheet
        // stays open. The answer resets the flag, so a later batch is told again.
        m_tellingNoTarget = true;
        QBAlert alert;
        alert.messageText = QB_LOCALIZABLE("Open a library to import scans");
        alert.informativeText = QB_LOCALIZABLE("The scanned page was not imported.");
        QPointer<ScannerCommands> self(this);
        alert.beginSheetModalForWindow(m_scannerWindowController ? m_scannerWindowController->window() : nullptr,
                                       [self](int) {
                                           if (self)
                                               self->m_tellingNoTarget = false;
                                       });
        return;
    }
    target->handleData(data);
}
