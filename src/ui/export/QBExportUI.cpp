/*
 * Runs an export in stages joined by callbacks: options sheet, save dialog, a job on the private
 * context, then a closing step on the main thread. Documents pass through the dialogs as object
 * IDs and are looked up again afterwards, since the library may have changed by then. The job and
 * the busy window share one progress object: counts flow out through it and the cancel request
 * flows in. Callbacks that need the exporter hold a weak reference to m_alive and return early
 * once the exporter is gone.
 */
#include "ui/export/QBExportUI.h"

#include "export/ExportFileNames.h"
#include "export/ExportJob.h"
#include "export/ExportPdf.h"
#include "model/DocumentEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "ui/export/QBExportController.h"
#include "ui/export/QBTokenTransformer.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QTimer>

QBExportUI::QBExportUI() = default;

// Releasing m_alive, the one lasting strong reference, makes later alive.lock() calls fail, so
// callbacks still queued return before they touch this object.
QBExportUI::~QBExportUI()
{
    *m_alive = false;
    // A run still going stops at its next step; its working folder goes, the target stays.
    if (m_progress)
        m_progress->cancelled = true;
    if (m_busy)
        m_busy->deleteLater();
}

QBExportController* QBExportUI::controller()
{
    // The library is handed over once, when the sheet is made; the cast gives null for a library
    // of another type.
    if (!m_controller) {
        m_controller = std::make_unique<QBExportController>();
        m_controller->setLibrary(dynamic_cast<QBBillvaneLibrary*>(library().get()));
    }
    return m_controller.get();
}

QWidget* QBExportUI::windowFor(QObject* parentWindow) const
{
    if (auto* widget = qobject_cast<QWidget*>(parentWindow))
        return widget->window();
    // Without a given widget the choice falls on a visible main window whose controller holds this
    // very library. Failing that it is the active window, which can be null.
    const std::shared_ptr<QBLibraryAccess> open = library();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QBWindow* base = QBWindow::of(top);
        if (base && top->isVisible() && qobject_cast<QMainWindow*>(top) && base->windowController()
            && static_cast<QBLibraryAccess*>(base->windowController()->library()) == open.get())
            return top;
    }
    return QApplication::activeWindow();
}

QString QBExportUI::suggestedName(bool zip)
{
    return zip ? QStringLiteral("Vanteo Export.zip") : QStringLiteral("Vanteo Export");
}

bool QBExportUI::exportForPositions(const QList<DocumentEntity*>& documents, QObject* parentWindow)
{
    // A second request during a run counts as handled but opens no sheet.
    if (m_running)
        return true;
    // The window can close while the sheet or the dialog is up. The QPointer then reads as null,
    // and the run goes on with an application-modal busy window.
    QPointer<QWidget> parent = windowFor(parentWindow);
    // The documents are read again by their IDs when the run starts.
    QList<ObjectID> ids;
    for (const DocumentEntity* document : documents)
        if (document)
            ids.append(document->objectID());
    std::weak_ptr<bool> alive = m_alive;
    controller()->beginSheet(parent, [this, alive, parent, ids](int code) {
        if (code != 1 || !alive.lock())
            return;
        // The save dialog opens from the main queue, once the sheet's completion has returned.
        QTimer::singleShot(0, qApp, [this, alive, parent, ids] {
            if (!alive.lock())
                return;
            const bool zip = QBUserDefaults::standard()->boolForKey(QStringLiteral("ExportZIP"));
            chooseTarget(parent, zip, [this, alive, parent, ids, zip](std::optional<QString> target) {
                if (!target || !alive.lock())
                    return;
                const std::shared_ptr<QBLibraryAccess> open = library();
                if (!open || !open->moc())
                    return;
                QList<DocumentEntity*> again;
                // An ID that no longer yields a DocumentEntity is dropped; the others keep their
                // order.
                for (const ObjectID& id : ids)
                    if (auto* document = dynamic_cast<DocumentEntity*>(open->moc()->objectWithID(id)))
                        again.append(document);
                exportForPositions(again, *target, zip, parent);
            });
        });
    });
    return true;
}

void QBExportUI::chooseTarget(QWidget* parent, bool zip, std::function<void(std::optional<QString>)> completion)
{
    auto* dialog = new QFileDialog(parent, lc(QStringLiteral("Export")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, !zip);
    if (zip) {
        dialog->setNameFilter(lc(QStringLiteral("ZIP archive (*.zip)")));
        dialog->setDefaultSuffix(QStringLiteral("zip"));
    }
    dialog->selectFile(suggestedName(zip));
    // Both handlers share one completion, and std::exchange empties it before the call, so it runs
    // at most once whichever signal comes first.
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(completion));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shared](const QString& file) {
        if (*shared)
            std::exchange(*shared, nullptr)(file);
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [shared] {
        if (*shared)
            std::exchange(*shared, nullptr)(std::nullopt);
    });
    dialog->open();
}

void QBExportUI::exportForPositions(const QList<DocumentEntity*>& documents, const QString& target, bool zip, QWidget* parent,
                                    std::function<void(const ExportOutcome&)> finished)
{
    const std::shared_ptr<QBLibraryAccess> open = library();
    // A start refused here, because of a run in progress or a library without a context, returns
    // without calling `finished`.
    if (m_running || !open || !open->moc())
        return;
    // What the worker needs is taken now: the edit in progress committed and saved, the IDs, the
    // settings, columns and templates.
    if (auto* document = dynamic_cast<QBBillvaneLibraryBase*>(open.get()))
        QBLibraryUI::shared().forceEndEditing(*document);
    // Comes after the commit above, so the edit just ended is part of what is saved before the job
    // is prepared.
    open->moc()->qzSaveAndHandleError();
    ExportOptions options = ExportOptions::fromDefaults(
        [](const QString& key) { return QBUserDefaults::standard()->objectForKey(key); });
    options.zip = zip;
    auto job = std::make_shared<ExportJob>(ExportJob::prepare(*open, documents, options, target));
    // Owned jointly by this object, the dialog's handlers and the worker, so it stays valid for
    // whichever of them ends last. Setting its cancelled flag is how the Cancel button and the
    // destructor ask the job to stop.
    auto progress = std::make_shared<ExportJobProgress>();
    m_progress = progress;
    const std::shared_ptr<QBPrivateManagedObjectContext> context = open->moc()->qzPrivateMOC();

    m_running = true;
    QPointer<QWidget> owner = parent;
    auto* busy = new QProgressDialog(parent);
    m_busy = busy;
    busy->setWindowTitle(lc(QStringLiteral("Export")));
    busy->setLabelText(lc(QStringLiteral("Exporting documents…")));
    busy->setCancelButtonText(lc(QStringLiteral("Cancel")));
    busy->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Zero shows the dialog without Qt's usual delay. With automatic close and reset off, reaching
    // the maximum does not end it; finish() takes it down.
    busy->setMinimumDuration(0);
    busy->setAutoClose(false);
    busy->setAutoReset(false);
    busy->setRange(0, 0);
    QObject::connect(busy, &QProgressDialog::canceled, busy, [progress, busy] {
        progress->cancelled = true;
        busy->setLabelText(lc(QStringLiteral("Cancelling…")));
    });
    // The worker never touches the dialog: this timer polls the progress object on the dialog's
    // own thread ten times a second, and goes with the dialog as its child.
    auto* timer = new QTimer(busy);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, busy, [progress, busy] {
        if (progress->zipping) {
            busy->setLabelText(lc(QStringLiteral("Compressing the export…")));
            busy->setRange(0, 0);
            return;
        }
        const qint64 total = progress->total;
        // Until the total is known the bar stays indeterminate. After that it counts in
        // thousandths, which keeps the value within int for large totals: 3 of 8 done gives 1000 *
        // 3 / 8 = 375.
        if (total > 0) {
            busy->setRange(0, 1000);
            busy->setValue(int(1000 * progress->done / total));
        }
    });
    timer->start();
    busy->open();

    std::weak_ptr<bool> alive = m_alive;
    // The lambda holds the job, the progress and the context, so the run can outlast the exporter.
    // `this` is used only in the inner call, which runs on the application's thread after the
    // alive check.
    context->perform([this, alive, job, progress, context, owner, finished]() {
        const ExportOutcome outcome = job->run(*context, progress->callback());
        QTimer::singleShot(0, qApp, [this, alive, outcome, owner, finished] {
            if (!alive.lock())
                return;
            finish(outcome, owner, finished);
        });
    });
}

// The running state is cleared and the busy window dismissed before `finished` is called, so that
// callback can start another run.
void QBExportUI::finish(const ExportOutcome& outcome, QWidget* parent, const std::function<void(const ExportOutcome&)>& finished)
{
    m_running = false;
    m_progress.reset();
    if (m_busy) {
        m_busy->hide();
        m_busy->deleteLater();
    }
    // The names of this batch become the ones dragged and promised files take.
    if (outcome.status == ExportOutcome::Status::Done)
        sharedExportFileNameTable().replace(outcome.uids, outcome.fileNames);
    if (finished)
        finished(outcome);
    QBAlert alert;
    if (outcome.status == ExportOutcome::Status::Stopped) {
        alert.messageText = outcome.message;
        alert.style = QBAlert::Style::Critical;
    } else if (outcome.status == ExportOutcome::Status::Done && !outcome.failures.isEmpty()) {
        // The report's first line becomes the headline and the rest the detail text: "A\nB\nC"
        // splits into "A" and "B\nC". Outcomes that are neither stopped nor done with failures end
        // without an alert.
        const QString report = outcome.failureReport();
        alert.messageText = report.section(QLatin1Char('\n'), 0, 0);
        alert.informativeText = report.section(QLatin1Char('\n'), 1);
        alert.style = QBAlert::Style::Warning;
    } else {
        return;
    }
    alert.beginSheetModalForWindow(parent, [](int) {});
}

void installExportRun()
{
    QBExport::Factory::set([] { return std::make_unique<QBExportUI>(); });
    registerTokenTransformers();
}
