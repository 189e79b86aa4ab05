/*
 * Turns files, folders, web addresses, raw bytes and JSON records into operations on one import
 * queue, and follows that queue's count for progress and undo grouping. A batch passes through
 * queueBatch(), which expands and orders its items, makes one operation per file or record and
 * queues a completion operation that depends on them. The session travels with the batch and
 * gathers its counts and failures, which the completion step reads on the main queue. Closures
 * that may outlive the controller reach it through a weakly held Shared block, whose owner pointer
 * is cleared when the controller goes.
 */
#include "import/QBImportController.h"

#include "import/ImportableFiles.h"
#include "import/QBImportOperation.h"
#include "import/QBTrackedFolders.h"
#include "import/generator/QBFakeData.h"
#include "import/invoicing/QBImportGrandTotal.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBDocumentApi.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBUndoManager.h"
#include "model/SourceEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Installed.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

namespace {

// Stores bytes handed over with a record as a new asset of the library (on the main queue, where
// the library's assets are written) and names it as the document's PDF or original.
Result<void> storeHandedOverAsset(const std::shared_ptr<QBLibraryAccess>& access, DocumentEntity* document,
                                  const QByteArray& data, const QString& name, const QString& mime, bool original)
{
    // Storing an asset is a function of the concrete library class, so any other kind of library
    // access ends here with an error.
    const auto library = std::dynamic_pointer_cast<QBBillvaneLibrary>(access);
    if (!library)
        return Error::withMessage(QStringLiteral("The library cannot store files."));
    // Stays empty when the library has closed or the store fails; both cases end in the same error
    // below.
    std::optional<QString> asset;
    const auto store = [&] {
        // Tested inside the closure, on the main queue directly before the write. A test made
        // earlier on the import queue would leave time for the library to close in between.
        if (!library->isClosed())
            asset = library->assetStoreLocally(data, name, mime);
    };
    // A synchronous dispatch to the main queue from the main queue would wait for itself forever,
    // hence the direct call. Waiting also keeps the locals captured by reference alive while the
    // closure runs.
    if (DispatchQueue::main().isMain())
        store();
    else
        DispatchQueue::main().sync(store);
    if (!asset)
        return Error::withMessage(QStringLiteral("The file %1 could not be stored.").arg(name));
    // Back on the calling thread, because the document belongs to the context the caller is
    // working in, not to the main queue.
    if (original)
        DocumentEntityAccessors::setQzAssetOriginal(document, *asset);
    else
        DocumentEntityAccessors::setQzAsset(document, *asset);
    return {};
}

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Import"));
    return instance;
}

const QString pdfType = QStringLiteral("com.adobe.pdf");
const QString jsonType = QStringLiteral("public.json");
// Folders of these types count as one item: queueBatch() passes them on whole instead of expanding
// them into their files.
const QStringList importPackageTypes = {
    QStringLiteral("com.ostreda.billvane.import"),
    QStringLiteral("de.tavrolin.billvane.import-package"),
    QStringLiteral("de.tavrolin.billvane.import"),
    QStringLiteral("com.ostreda.billvane.import-package"),
};

// One notifier for the whole process, shared by all controllers and created on first use.
Installed<QBImportController::Notifier>& installedNotifier()
{
    static Installed<QBImportController::Notifier> installed;
    return installed;
}

// Handles only "~" and "~/...": with the home folder /home/u, "~/in/a.pdf" becomes
// "/home/u/in/a.pdf", as mid(1) keeps the slash. A form such as "~other/a.pdf" comes back
// unchanged.
QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

}  // namespace

// State that queued closures may still reach after the controller is gone. They hold it weakly and
// test the owner, so a late one finds null instead of a dangling pointer.
struct QBImportController::Shared {
    // The controller while it exists; read and cleared on the main thread only.
    QBImportController* owner = nullptr;
    // Record ids whose import is running: a second record with the same id waits for none and
    // is taken as a duplicate.
    std::mutex claimsLock;
    // Guarded by claimsLock, since record operations on the import queue add and remove ids.
    QSet<QString> claims;
};

QBImportController::QBImportController()
    : m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

QBImportController::~QBImportController()
{
    // Must run in this destructor: virtual calls made from the base destructor would no longer
    // reach this class's overrides, such as removeObservers().
    detachBeforeRelease();
    // A closure that has already locked Shared, or holds it for longer, now sees that there is no
    // controller.
    m_shared->owner = nullptr;
}

void QBImportController::setNotifier(Notifier notifier)
{
    installedNotifier().set(std::move(notifier));
}

QBBillvaneLibraryBase* QBImportController::libraryBase() const
{
    return dynamic_cast<QBBillvaneLibraryBase*>(library().get());
}

// --- Queue -------------------------------------------------------------------------------------

void QBImportController::addObservers()
{
    // The observer captures the weak block rather than this, so a count change delivered late is
    // ignored.
    std::weak_ptr<Shared> weak = m_shared;
    m_countObserver = importQueue().addOperationCountObserver([weak](int count) {
        const auto shared = weak.lock();
        if (shared && shared->owner && shared->owner->library())
            shared->owner->updateOperationCount(count);
    });
}

void QBImportController::removeObservers()
{
    importQueue().cancelAllOperations();
    // Zero means no observer is registered, so a repeated call does not remove one twice.
    if (m_countObserver) {
        importQueue().removeOperationCountObserver(m_countObserver);
        m_countObserver = 0;
    }
}

void QBImportController::configure()
{
    m_configured = true;
    QBImport::configure();
}

QBUndoManager* QBImportController::mocUndoManager() const
{
    const std::shared_ptr<QBLibraryAccess> lib = library();
    const std::shared_ptr<ManagedObjectContext> moc = lib ? lib->moc() : nullptr;
    if (!moc)
        return nullptr;
    // Changes made so far must be registered with the undo manager before the caller opens or
    // closes a group; otherwise they could fall on the wrong side of its border.
    moc->processPendingChanges();
    return dynamic_cast<QBUndoManager*>(moc->undoManager());
}

void QBImportController::updateOperationCount(qint64 count)
{
    // With counts 1, 2, 3, 2, 1, 0 the maximum climbs to 3 and the value runs 0, 0, 0, 1, 2, then
    // both return to 0. Work added midway can push the value back: 3, 2, 4 gives 0, 1, 0, because
    // the maximum grows to 4.
    if (count != 0) {
        m_progressMax = std::max(m_progressMax, count);
        m_progressValue = m_progressMax - count;
        // Reached for every non-zero count, while the group is ended once at zero. Repeated begins
        // therefore have to count as one open group.
        if (QBUndoManager* undo = mocUndoManager())
            undo->beginLongGroup();
        logInfo(QStringLiteral("Progress: %1 of %2"), m_progressValue, m_progressMax);
    } else {
        // Cleared before the notification and the handlers below, so the end of a run reaches them
        // as 0 of 0.
        m_progressMax = 0;
        m_progressValue = 0;
        if (QBUndoManager* undo = mocUndoManager())
            undo->endLongGroup();
        logInfo(QStringLiteral("Progress: Finished progress"));
    }
    NotificationCenter::defaultCenter().post(
        QStringLiteral("NOTIFICATION_shouldUpdateProgressUI"), nullptr,
        QVariantMap{{QStringLiteral("max"), m_progressMax}, {QStringLiteral("value"), m_progressValue}});
    // Iterates over a copy so that a handler may add or remove handlers, itself included. One
    // removed during the round can still be called once from the copy.
    const auto handlers = m_progressHandlers;
    for (const auto& [token, handler] : handlers)
        handler(m_progressValue, m_progressMax);
}

int QBImportController::addProgressHandler(std::function<void(qint64, qint64)> handler)
{
    // Tokens start at 1 and are not reused, so a stale token cannot remove a later handler.
    const int token = m_nextProgressToken++;
    m_progressHandlers.emplace(token, std::move(handler));
    return token;
}

void QBImportController::removeProgressHandler(int token)
{
    m_progressHandlers.erase(token);
}

// --- Entry points ------------------------------------------------------------------------------

void QBImportController::addOperation(const std::shared_ptr<Operation>& operation,
                                      const std::shared_ptr<QBImportSession>& session)
{
    if (!operation)
        return;
    // The dependency is set before the operation is queued. The other way round, the operation
    // could start, or even finish, before the completion operation knew of it.
    if (session)
        if (const std::shared_ptr<Operation> completion = session->completionOperation())
            completion->addDependency(operation);
    importQueue().addOperation(operation);
}

void QBImportController::addImportFromURL(const QUrl& url, const std::shared_ptr<QBImportSession>& session)
{
    const std::shared_ptr<QBLibraryAccess> lib = library();
    if (!lib) {
        // Only the file name or the host is logged, which keeps full paths and query strings out
        // of the log.
        logWarn(QStringLiteral("Invalid import from URL %1"), url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.host());
        return;
    }
    auto operation = std::make_shared<QBImportOperation>();
    operation->setLibrary(lib);
    operation->setImportSession(session);
    operation->setUrl(url);
    addOperation(operation, session);
}

void QBImportController::addImportFromURL(const QUrl& url, const ObjectID& existingObjectID)
{
    const std::shared_ptr<QBLibraryAccess> lib = library();
    if (!lib) {
        logWarn(QStringLiteral("Invalid import from URL %1"), QFileInfo(url.path()).fileName());
        return;
    }
    // This session has no completion operation, so the import belongs to no batch: no summary or
    // failure alert from queueBatch() follows it.
    auto session = std::make_shared<QBImportSession>();
    session->setManualMode(true);
    session->setHandedOverDirectly(true);
    auto operation = std::make_shared<QBImportOperation>();
    operation->setLibrary(lib);
    operation->setImportSession(session);
    // The id makes the operation work on the existing document, and lets
    // stopAnalyzeOperationForPosition() find it in the queue.
    operation->setObjectID(existingObjectID);
    operation->setUrl(url);
    importQueue().addOperation(operation);
}

void QBImportController::addImportWithData(const QByteArray& data, const QString& uti,
                                           const std::shared_ptr<QBImportSession>& session)
{
    const std::shared_ptr<QBLibraryAccess> lib = library();
    if (!lib) {
        logWarn(QStringLiteral("Invalid import with data for uti %1"), uti);
        return;
    }
    auto operation = std::make_shared<QBImportOperation>();
    operation->setLibrary(lib);
    operation->setImportSession(session);
    operation->setImportData(data);
    operation->setImportUTI(uti);
    addOperation(operation, session);
}

void QBImportController::addImportWithData(const QByteArray& data, const QString& uti, bool selectAfterImport)
{
    // A session of its own without a completion operation; addOperation() then simply queues the
    // import.
    auto session = std::make_shared<QBImportSession>();
    session->setManualMode(true);
    session->setSelectAfterImport(selectAfterImport);
    addImportWithData(data, uti, session);
}

bool QBImportController::analyzePosition(const ObjectID& documentID)
{
    const std::shared_ptr<QBLibraryAccess> lib = library();
    if (!lib) {
        logWarn(QStringLiteral("Invalid analyze doc  %1"), documentID.uriRepresentation());
        return false;
    }
    // Gets an object id but no URL, data or session, unlike the operations that bring in new
    // contents.
    auto operation = std::make_shared<QBImportOperation>();
    operation->setLibrary(lib);
    operation->setObjectID(documentID);
    importQueue().addOperation(operation);
    return true;
}

bool QBImportController::stopAnalyzeOperationForPosition(DocumentEntity* document)
{
    if (!document)
        return false;
    const ObjectID id = document->objectID();
    for (const std::shared_ptr<Operation>& operation : importQueue().operations()) {
        auto* import = dynamic_cast<QBImportOperation*>(operation.get());
        // Operations of other kinds, such as JSON records, fail the cast, and imports without an
        // object id cannot match. Only the first match is cancelled; later ones for the same
        // document stay queued.
        if (import && import->objectID() && *import->objectID() == id) {
            document->setBusy(false);
            operation->cancel();
            return true;
        }
    }
    return false;
}

// The text form decides what counts as the same record: the text " 7 ", the integer 7 and the real
// 7.0 all give "7", while 7.5 gives "7.5".
std::optional<QString> QBImportController::recordID(const Value::Dictionary& record)
{
    // A whole real below 9e15 in size can be cast to an integer without loss; other finite reals
    // are written with 17 significant digits, enough to tell any two doubles apart.
    const Value id = record.value(QStringLiteral("id"));
    QString text;
    if (id.isString())
        text = id.stringValue().trimmed();
    else if (id.isInteger())
        text = QString::number(id.integerValue());
    else if (id.isDecimal())
        text = id.decimalValue().toString();
    else if (id.isReal() && std::isfinite(id.realValue()))
        text = std::floor(id.realValue()) == id.realValue() && std::abs(id.realValue()) < 9e15
            ? QString::number(static_cast<qint64>(id.realValue()))
            : QString::number(id.realValue(), 'g', 17);
    // Reached for a missing id, a blank text, a non-finite number or a value of another kind. Such
    // a record is imported without a duplicate check.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void QBImportController::addImportWithJSON(const Value& json, const std::shared_ptr<QBImportSession>& session)
{
    if (json.isArray()) {
        // Each element comes back through this method, so one bad element is logged and skipped
        // while its neighbours are still queued. An empty array queues nothing.
        for (const Value& element : json.arrayValue())
            addImportWithJSON(element, session);
        return;
    }
    if (!json.isDictionary()) {
        logWarn(QStringLiteral("Unexpected JSON object to import %1"), json.isNull() ? QStringLiteral("(nothing)") : QStringLiteral("of another kind"));
        return;
    }
    const std::shared_ptr<QBLibraryAccess> lib = library();
    if (!lib) {
        logWarn(QStringLiteral("Invalid JSON import"));
        return;
    }
    // Weak, so that a waiting operation does not keep a closed library or a released controller
    // alive.
    std::weak_ptr<QBLibraryAccess> weakLibrary = lib;
    std::weak_ptr<Shared> weakShared = m_shared;
    const Value::Dictionary record = json.dictionaryValue();
    auto operation = std::make_shared<BlockOperation>([weakLibrary, weakShared, record, session](BlockOperation& self) {
        // Looked at only before the work starts; a record already under way runs to its end.
        if (self.isCancelled())
            return;
        const std::shared_ptr<QBLibraryAccess> library = weakLibrary.lock();
        const std::shared_ptr<Shared> shared = weakShared.lock();
        const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
        if (!moc || !shared)
            return;
        // The document is made in a private context and becomes visible to the parent only through
        // qzSaveToParent() below.
        const std::shared_ptr<QBPrivateManagedObjectContext> context = moc->qzPrivateMOC();
        if (!context)
            return;
        const std::optional<QString> id = recordID(record);
        // Ends this record's claim on its id. Every exit after the claim is taken has to call it,
        // or later records with that id would be turned away as duplicates.
        const auto release = [&] {
            if (id) {
                std::lock_guard lock(shared->claimsLock);
                shared->claims.remove(*id);
            }
        };
        if (id) {
            // True means that another operation holds the id, not that this one has just taken it.
            bool claimed = false;
            {
                // Test and insert share one lock. If two records with id "7" run at once, the
                // first inserts it and the second finds it, so only one goes on.
                std::lock_guard lock(shared->claimsLock);
                claimed = shared->claims.contains(*id);
                if (!claimed)
                    shared->claims.insert(*id);
            }
            // The store is asked after the claim is taken. Asked before, another record with this
            // id could be saved and released between the question and the claim, and both would be
            // made.
            const bool exists = claimed
                || context->qzCount(DocumentEntity::entityName(), Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(*id)})) > 0;
            if (exists) {
                logWarn(QStringLiteral("A duplicate was identified while JSON import. ID = %1"), *id);
                if (session)
                    session->incrementDuplicateCount();
                // A claim held by another operation must stay: removing it would let a third
                // record with the same id through.
                if (!claimed)
                    release();
                return;
            }
        }
        DocumentEntity* document = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(context.get());
        if (!document) {
            release();
            return;
        }
        // An asset a record names is read only from the files handed over with its batch (our own
        // pasted documents); any other is refused, and the record's values are read all the same.
        QBDocumentApi::ReadOptions options;
        if (session)
            options.allowedFiles = session->allowedFiles();
        // Without handed-over files no store function is set, so storeHandedOverAsset() is not
        // reached for this record.
        if (!options.allowedFiles.isEmpty())
            options.storeAsset = [library](DocumentEntity* target, const QByteArray& data, const QString& name,
                                           const QString& mime, bool original) -> Result<void> {
                return storeHandedOverAsset(library, target, data, name, mime, original);
            };
        // A failure here is only logged; the document still goes on to be saved with the values
        // that were read.
        if (const Result<void> read = QBDocumentApi::fromJSONObject(document, Value(record), options); !read)
            logWarn(QStringLiteral("JSON record asset not read: %1"), read.error().message);
        // deliverSummary() finds the batch's documents again by this date.
        document->setImportGroupDate(session ? session->date() : QDateTime());
        // Set after the record is read so that the normalised id wins. The duplicate check
        // compares uid with exactly this text.
        if (id)
            document->setUid(*id);
        const Result<void> saved = context->qzSaveToParent();
        // Released only after the save: until then the count above could not see the document, and
        // the claim alone holds back a twin. A failed save releases it too, so the same record can
        // be tried again.
        release();
        if (!saved) {
            if (session)
                session->appendFailure(id ? QStringLiteral("JSON record %1").arg(*id) : QStringLiteral("JSON record"),
                                       lc(QStringLiteral("The document could not be saved in the library.")));
            return;
        }
        if (session)
            session->incrementRecordCount();
        const ObjectID objectID = document->objectID();
        // Only the object id crosses to the main queue. The document belongs to the private
        // context, so it is looked up afresh in the main one, where it may have been deleted
        // meanwhile.
        OperationQueue::main().addOperation([weakLibrary, objectID] {
            const auto lib = weakLibrary.lock();
            QBExchangeRateUpdater* exchange = lib ? lib->exchange() : nullptr;
            const auto moc = lib ? lib->moc() : nullptr;
            if (!exchange || !moc)
                return;
            if (const Result<ManagedObject*> found = moc->existingObjectWithID(objectID); found)
                if (auto* doc = dynamic_cast<DocumentEntity*>(*found))
                    exchange->updateExchangeRateForDocument(doc);
        });
    });
    addOperation(operation, session);
}

void QBImportController::importFiles(const QStringList& paths)
{
    QList<QVariant> items;
    for (const QString& path : paths)
        items.append(path);
    importFiles(items, nullptr, {});
}

void QBImportController::importFiles(const QList<QVariant>& items, const std::shared_ptr<QBImportSession>& session,
                                     std::function<void()> completion)
{
    queueBatch(items, {}, session, std::move(completion), false);
}

void QBImportController::importBatch(const QList<QVariant>& items, const QList<Value>& records,
                                     const std::shared_ptr<QBImportSession>& session, std::function<void()> completion)
{
    queueBatch(items, records, session, std::move(completion), true);
}

void QBImportController::queueBatch(const QList<QVariant>& items, const QList<Value>& records,
                                    const std::shared_ptr<QBImportSession>& givenSession,
                                    std::function<void()> completion, bool completeWhenEmpty)
{
    QBBillvaneLibraryBase* base = libraryBase();
    if (!base) {
        logWarn(QStringLiteral("Invalid import files (%1 items)"), items.size());
        // Queued rather than called directly, so the caller hears back only after this method has
        // returned, as it does for a normal batch.
        if (completeWhenEmpty && completion)
            OperationQueue::main().addOperation(std::move(completion));
        return;
    }
    std::shared_ptr<QBImportSession> session = givenSession;
    if (!session) {
        session = std::make_shared<QBImportSession>();
        session->setManualMode(true);
    }
    // A session with a source id comes from a tracked folder. Such a batch works quietly: it
    // changes no selection, offers no tracking, skips JSON files and shows no failure alert.
    const bool tracked = session->sourceID().has_value();
    if (!tracked)
        OperationQueue::main().addOperation([] {
            NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectTreeNode"), nullptr,
                                                     QVariantMap{{QStringLiteral("uid"), QStringLiteral("filter/recent")}});
        });

    // Candidates: each item once, folders expanded into their visible files.
    QList<QVariant> candidates;
    // Keys are cleaned absolute paths or URL texts, so giving both the folder /in and the file
    // /in/a.pdf yields a.pdf once.
    QSet<QString> seen;
    const auto addCandidate = [&](const QVariant& candidate, const QString& key) {
        if (seen.contains(key))
            return;
        seen.insert(key);
        candidates.append(candidate);
    };
    const bool trackerOff = base->settings() && base->settings()->objectForKeyedSubscript(QStringLiteral("TrackerOff")).boolValue(false);
    // Items that give no URL get the keys "#0", "#1" and so on, so they are not mistaken for
    // repeats of one another.
    int otherIndex = 0;
    for (const QVariant& item : items) {
        QUrl url;
        if (item.userType() == QMetaType::QUrl)
            url = item.toUrl();
        else if (item.userType() == QMetaType::QString && !item.toString().isEmpty())
            url = QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(expandTilde(item.toString())).absoluteFilePath()));
        if (url.isEmpty() || !url.isLocalFile()) {
            // Web URLs go on as they are; items of no use are dropped when queued.
            addCandidate(item, url.isEmpty() ? QStringLiteral("#%1").arg(otherIndex++) : url.toString());
            continue;
        }
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (qbIsDir(path) && !qbIsFilePackage(path, importPackageTypes)) {
            // Comes before the tracking offer and the expansion, so a library folder is neither
            // offered as a tracker nor searched.
            if (isLibraryFolder(path)) {
                // Its files belong to that library; importing them would only make them fail.
                if (session)
                    session->appendFailure(path, lc(QStringLiteral("The folder is a library; its files are not imported.")));
                continue;
            }
            if (!tracked && !trackerOff) {
                std::weak_ptr<Shared> weak = m_shared;
                // Queued on the main queue so that the question does not hold up the building of
                // this batch.
                OperationQueue::main().addOperation([weak, path] {
                    if (const auto shared = weak.lock(); shared && shared->owner)
                        shared->owner->offerTracking(path);
                });
            }
            for (const QString& file : importableFilesInFolder(path))
                addCandidate(QDir::cleanPath(file), QDir::cleanPath(file));
        } else if (qbIsFile(path) || qbIsDir(path)) {
            // A folder that gets this far is an import package and is handed on whole.
            addCandidate(path, path);
        } else if (session) {
            session->appendFailure(path, lc(QStringLiteral("File not found")));
        }
    }

    // PDF files first, in order; the others after them, last first.
    // Walking backwards, each PDF goes to the front: they keep their order.
    QList<QVariant> ordered;
    // For a.pdf, x.png, b.pdf, y.png the list grows as y; b, y; b, y, x; and ends as a.pdf, b.pdf,
    // y.png, x.png. Web addresses are URLs, not path texts, and so fall among the others.
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        if (it->userType() == QMetaType::QString && qbFileUTI(it->toString()) == pdfType)
            ordered.insert(0, *it);
        else
            ordered.append(*it);
    }

    // No completion operation is made here, so there is no summary, save or alert. Failures noted
    // so far stay in the session, where a caller that passed one can read them.
    if (ordered.isEmpty() && records.isEmpty()) {
        if (completeWhenEmpty && completion)
            OperationQueue::main().addOperation(std::move(completion));
        return;
    }
    logger().verbose(QStringLiteral("Candidates for import: %1").arg(ordered.size()));

    std::weak_ptr<Shared> weak = m_shared;
    // Runs on the import queue once its dependencies are done, then moves to the main queue, where
    // the controller, the library and the alert may be used.
    auto completionOperation = std::make_shared<BlockOperation>([weak, session, completion] {
        OperationQueue::main().addOperation([weak, session, completion] {
            const auto shared = weak.lock();
            QBImportController* owner = shared ? shared->owner : nullptr;
            QBBillvaneLibraryBase* library = owner ? owner->libraryBase() : nullptr;
            // If the controller or library has gone, the summary and the save are skipped, but the
            // completion is still called.
            if (library) {
                const bool tracked = session->sourceID().has_value();
                // Nothing is announced for a batch that imported nothing. A tracked batch with
                // documents is always announced, another only if its session asks for it.
                if (library->moc() && session->importCount() >= 1 && (tracked || session->userNotify()))
                    owner->deliverSummary(session);
                const QStringList errors = session->errorMessages();
                // Saved before the alert is shown, so imported documents do not wait for the
                // user's answer.
                library->saveDocument();
                if (!tracked && !errors.isEmpty()) {
                    // The import ends once the alert is answered.
                    owner->alertWithMessage(lc(QStringLiteral("%1 entries failed to import.")).arg(errors.size()),
                                            errors.mid(0, 10).join(QStringLiteral("\n")), completion);
                    // The alert now owns the completion; going on would call it a second time.
                    // With 12 failures the message names 12 and lists the first 10.
                    return;
                }
            }
            if (completion)
                completion();
        });
    });
    // Has to be in place before the loop below, because addOperation() takes the completion
    // operation from the session to add each dependency.
    session->setCompletionOperation(completionOperation);

    for (const QVariant& candidate : ordered) {
        QUrl url;
        if (candidate.userType() == QMetaType::QUrl)
            url = candidate.toUrl();
        else if (candidate.userType() == QMetaType::QString && !candidate.toString().isEmpty())
            url = QUrl::fromLocalFile(candidate.toString());
        else
            continue;
        if (url.isLocalFile() && qbIsFile(url.toLocalFile(), {jsonType})) {
            if (tracked)
                continue;
            QFile file(url.toLocalFile());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const Result<Value> parsed = parseJson(file.readAll());
            // A file holding a bare number or text is valid JSON but no record, and is reported
            // just like one that cannot be parsed.
            if (!parsed || !(parsed->isArray() || parsed->isDictionary())) {
                logWarn(QStringLiteral("Unexpected JSON object to import %1"), QFileInfo(url.toLocalFile()).fileName());
                session->appendFailure(url.toLocalFile(), lc(QStringLiteral("The file holds no document records.")));
                continue;
            }
            // An array in the file becomes one operation per record, all tied to this batch's
            // completion.
            addImportWithJSON(*parsed, session);
            continue;
        }
        addImportFromURL(url, session);
    }
    for (const Value& record : records)
        addImportWithJSON(record, session);

    // Queued last, when all dependencies are known; sooner, it could run before the batch was
    // complete. If every candidate was skipped it has none and runs straight away, which still
    // reports the failures.
    importQueue().addOperation(completionOperation);
    // Operations added later with this session no longer attach to a completion that may already
    // have run. It also undoes the loop between the session and the operation, whose closure holds
    // the session.
    session->setCompletionOperation(nullptr);
}

std::shared_ptr<Operation> QBImportController::defaultCompletionOperation(const std::shared_ptr<QBImportSession>& session)
{
    std::weak_ptr<Shared> weak = m_shared;
    // Unlike the completion in queueBatch(), this one neither saves the library nor shows
    // failures. The caller has to queue it.
    return std::make_shared<BlockOperation>([weak, session] {
        OperationQueue::main().addOperation([weak, session] {
            const auto shared = weak.lock();
            QBImportController* owner = shared ? shared->owner : nullptr;
            QBBillvaneLibraryBase* library = owner ? owner->libraryBase() : nullptr;
            if (!library || !library->moc() || !session)
                return;
            // A session that asks for notice gets a summary even with no documents; otherwise it
            // takes at least one document and a tracked source.
            if (!session->userNotify() && !(session->importCount() >= 1 && session->sourceID()))
                return;
            owner->deliverSummary(session);
        });
    });
}

void QBImportController::deliverSummary(const std::shared_ptr<QBImportSession>& session)
{
    QBBillvaneLibraryBase* library = libraryBase();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    if (!moc || !session)
        return;
    // Any one document of the batch will do: it supplies the title when it is the only one, and
    // the uid for the notice.
    DocumentEntity* document = nullptr;
    if (const auto found = moc->qzFetch(DocumentEntity::entityName(),
                                        Predicate::withFormat(QStringLiteral("importGroupDate == %@"), {PropertyValue(session->date())}));
        found && !found->isEmpty())
        document = dynamic_cast<DocumentEntity*>(found->first());
    SummaryNotice notice;
    // A missing date or amount leaves its side of the subtitle empty. If one document was imported
    // but is not found here, the counting title is used instead.
    if (session->importCount() == 1 && document) {
        notice.title = document->title();
        notice.subtitle = lc(QStringLiteral("%1: %2"))
                              .arg(document->date().isValid() ? QLocale().toString(document->date().date(), QLocale::ShortFormat) : QString(),
                                   document->gross() ? document->gross()->toString() + QLatin1Char(' ') + document->currencyCode() : QString());
    } else {
        notice.title = lc(QStringLiteral("%1 receipts imported")).arg(session->importCount());
    }
    if (document)
        notice.documentUid = document->uid();
    // The tracked folder may have been removed since the batch began; the notice then goes out
    // without its name.
    if (const auto sourceID = session->sourceID())
        if (const Result<ManagedObject*> source = moc->existingObjectWithID(*sourceID); source)
            if (auto* folder = dynamic_cast<SourceEntity*>(*source))
                notice.informativeText = lc(QStringLiteral("From tracker: %1")).arg(folder->title());
    const Notifier notifier = installedNotifier().get();
    logInfo(QStringLiteral("Import summary: %1 documents"), session->importCount());
    if (notifier)
        notifier(notice);
}

void QBImportController::alertWithMessage(const QString& message, const QString& info, std::function<void()> then)
{
    // The continuation runs whatever the answer, so a batch waiting on the alert ends once it is
    // answered.
    QBLibraryUI::shared().runAlert(message, info, {lc(QStringLiteral("OK"))}, [then = std::move(then)](int) {
        if (then)
            then();
    });
}

void QBImportController::offerTracking(const QString& folder)
{
    QBBillvaneLibraryBase* library = libraryBase();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    if (!moc)
        return;
    // Brought to one form because the query below compares texts: "/in/" and "/in" must count as
    // the same folder.
    const QString path = QDir::cleanPath(expandTilde(folder));
    // Asked when the offer comes up, not when it was queued, so a folder tracked in the meantime
    // is not offered again.
    if (moc->qzCount(SourceEntity::entityName(), Predicate::withFormat(QStringLiteral("folderPath == %@"), {PropertyValue(path)})) > 0)
        return;
    // The alert has no check box here: "Never ask again" is a button of its own.
    QPointer<QBBillvaneLibraryBase> asked(library);
    QBLibraryUI::shared().runAlert(
        lc(QStringLiteral("Add tracked folder")),
        lc(QStringLiteral("Would you like to automatically import receipts that are added to this folder?\n\n%1")).arg(path),
        {lc(QStringLiteral("Add Tracker")), lc(QStringLiteral("Skip")), lc(QStringLiteral("Never ask again"))},
        [asked, path](int answer) {
            // The library may have closed while the alert was up.
            if (!asked)
                return;
            // Answers are button positions: 0 adds the tracker, 1 does nothing and lets a later
            // import ask again, 2 stores the setting that queueBatch() reads before making any
            // offer.
            if (answer == 2 && asked->settings()) {
                asked->settings()->setObject(Value(true), QStringLiteral("TrackerOff"));
                asked->settings()->synchronize();
            }
            if (answer == 0)
                if (auto* sources = dynamic_cast<QBTrackedFolders*>(asked->sources()))
                    sources->addTrackedFolder(path, false);
        });
}

bool QBImportController::canImportFromGrandTotal() const
{
    return QBImportGrandTotal::canGetInvoices();
}

void QBImportController::importFromGrandTotal()
{
    QBImportGrandTotal::importFromGrandTotal(*this, QBImportGrandTotal::invoicesWithStatus(QStringLiteral("sent")), {});
}

// The leading :: in the call picks the free function. Without it, the lookup would stop at this
// method of the same name, which takes only the path.
void QBImportController::createFakePDFFiles(const QString& libraryPath)
{
    ::createFakePDFFiles(*this, libraryPath);
}
