/*
 * Runs an import without a window: it sorts a request into files, web addresses and records, hands
 * them to the library's import controller as one batch and reports a summary at the end. Input
 * that cannot be used is noted as a failure on the session at once and does not stop the rest. The
 * session is shared with the batch's closing callback, which builds the summary from it. That
 * callback holds the library only weakly, so it does not keep the library alive.
 */
#include "import/QBHeadlessImport.h"

#include "import/QBImportController.h"
#include "import/QBImportSession.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/OperationQueue.h"

#include <QDir>
#include <QFileInfo>

namespace {

QBHeadlessImportSummary summaryOf(const QBImportSession& session)
{
    QBHeadlessImportSummary summary;
    // Both kinds count together: 3 items and 2 records give 5.
    summary.imported = session.importCount() + session.recordCount();
    summary.duplicates = session.duplicateCount();
    for (const QBImportSession::Failure& failure : session.failures())
        summary.failed.append({failure.item, failure.reason});
    return summary;
}

}  // namespace

void QBHeadlessImport::run(const std::shared_ptr<QBBillvaneLibrary>& library, const QBHeadlessImportRequest& request,
                           ProgressHandler progress, Completion completion)
{
    // A missing or closed library, or one whose import object is of another type, is refused.
    auto* controller = library && !library->isClosed() ? dynamic_cast<QBImportController*>(library->import()) : nullptr;
    if (!controller) {
        QBHeadlessImportSummary refused;
        refused.refused = true;
        // A refusal reaches the caller through the same completion as a finished import, by way of
        // the main queue.
        OperationQueue::main().addOperation([completion, refused] {
            if (completion)
                completion(refused);
        });
        return;
    }

    auto session = std::make_shared<QBImportSession>();
    session->setManualMode(true);
    session->setHandedOverDirectly(true);
    session->setNotes(request.notes);
    session->setDeleteAfterImport(request.deleteAfterImport);

    QList<QVariant> items;
    for (const QString& path : request.paths)
        if (!path.isEmpty())
            items.append(path);
    for (const QUrl& url : request.urls) {
        const QString scheme = url.scheme().toLower();
        if (url.isLocalFile())
            items.append(url.toLocalFile());
        else if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            items.append(url);
        else
            session->appendFailure(url.toString(), lc(QStringLiteral("Only http and https addresses can be imported.")));
    }
    QList<Value> records;
    for (qsizetype i = 0; i < request.jsonRecords.size(); ++i) {
        const Result<Value> parsed = parseJson(request.jsonRecords.at(i));
        // A text such as 42 is valid JSON but no record, so it fails too; failures number the
        // texts from 1.
        if (parsed && (parsed->isArray() || parsed->isDictionary()))
            records.append(*parsed);
        else
            session->appendFailure(QStringLiteral("JSON record %1").arg(i + 1),
                                   parsed ? lc(QStringLiteral("The text holds no document records."))
                                          : parsed.error().message);
    }

    // What the window would start: the set-up (once), ahead of the batch so that the batch runs
    // with every core, and then the queue.
    if (!controller->isConfigured())
        controller->configure();

    // 0 stands for no handler, so the callback then has nothing to remove.
    int progressToken = 0;
    // Registered before the batch is handed over, because the callback captures the token by
    // value.
    if (progress)
        progressToken = controller->addProgressHandler(progress);
    std::weak_ptr<QBBillvaneLibrary> weakLibrary = library;
    controller->importBatch(items, records, session, [weakLibrary, session, completion, progressToken] {
        if (progressToken)
            if (const auto lib = weakLibrary.lock())
                if (auto* import = dynamic_cast<QBImportController*>(lib->import()))
                    import->removeProgressHandler(progressToken);
        if (completion)
            completion(summaryOf(*session));
    });
    controller->kickOffImports();
}
