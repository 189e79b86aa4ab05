/*
 * Keeps the imports of one library on an operation queue that starts out suspended and one
 * operation wide. configure puts a set-up operation on it, which hands its work to the main queue:
 * clear the undo history, widen the import queue and start the sources. kickOffImports lets the
 * queue run and stopAllWithCompletionBlock cancels what is on it, so configure has to come before
 * other work is queued for the set-up to be first. The import methods here import nothing, and the
 * migration offer is one callback shared by the whole process.
 */
#include "model/library/QBImport.h"

#include "model/QBUndoManager.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSources.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

QBImport::QBImport()
    : m_importQueue(std::make_shared<OperationQueue>(QStringLiteral("import")))
{
    m_importQueue->setQualityOfService(OperationQueue::QualityOfService::Utility);
    m_importQueue->setMaxConcurrentOperationCount(1);
    // Operations can be added from now on, but they wait until kickOffImports resumes the queue.
    m_importQueue->setSuspended(true);
}

QBImport::~QBImport()
{
    detachBeforeRelease();
    m_importQueue->cancelAllOperations();
}

void QBImport::configure()
{
    // The queue holds the operation and the operation holds this block, so a strong pointer to the
    // queue would be a cycle that keeps both alive.
    std::weak_ptr<OperationQueue> queue = m_importQueue;
    std::weak_ptr<QBLibraryAccess> weakLibrary = library();
    auto setup = std::make_shared<BlockOperation>([queue, weakLibrary](BlockOperation& self) {
        if (self.isCancelled())
            return;
        // Only compared, never followed: the operation may be gone when the block runs.
        const Operation* const setupOperation = &self;
        // The undo manager and the sources belong to the main thread, while this block runs on the
        // import queue.
        DispatchQueue::main().async([queue, weakLibrary, setupOperation] {
            logInfo(QStringLiteral("Start Source Tracking Setup"));
            const std::shared_ptr<QBLibraryAccess> library = weakLibrary.lock();
            const std::shared_ptr<OperationQueue> importQueue = queue.lock();
            if (!library || !importQueue)
                return;
            if (const auto moc = library->moc(); moc && moc->undoManager()) {
                moc->undoManager()->removeAllActions();
                // Clearing also closed the undo group of an import run already queued behind
                // this set-up. Its operations start once the queue widens below and their saves
                // could reach the main context before the next count change opens the group
                // again, leaving the first documents of the run outside its one undo step.
                if (auto* undo = dynamic_cast<QBUndoManager*>(moc->undoManager())) {
                    // The set-up operation may or may not still be listed, so it is left out of
                    // the test: a list with only the set-up opens no group, the set-up plus one
                    // import does.
                    const std::vector<std::shared_ptr<Operation>> waiting = importQueue->operations();
                    if (std::any_of(waiting.begin(), waiting.end(),
                                    [setupOperation](const std::shared_ptr<Operation>& operation) {
                                        return operation.get() != setupOperation;
                                    }))
                        undo->beginLongGroup();
                }
            }
            // Comes before the sources start, so the queue is wide even when startAll throws.
            importQueue->setMaxConcurrentOperationCount(8);
            if (auto* base = dynamic_cast<QBBillvaneLibraryBase*>(library.get()); base && base->sources()) {
                try {
                    base->sources()->startAll();
                } catch (const std::exception& exception) {
                    logWarn(QStringLiteral("Exception on sources.startAll %1"), QString::fromUtf8(exception.what()));
                }
            }
            logInfo(QStringLiteral("Finished Source Tracking Setup"));
        });
    });
    m_importQueue->addOperation(setup);
}

void QBImport::kickOffImports()
{
    if (!m_importQueue->isSuspended())
        return;
    std::weak_ptr<OperationQueue> queue = m_importQueue;
    // The queue is still suspended when this method returns; it resumes once the main queue
    // reaches this operation. Repeated calls before that only set the same flag again.
    OperationQueue::main().addOperation([queue] {
        if (const auto importQueue = queue.lock())
            importQueue->setSuspended(false);
    });
}

// Returns true at once, without waiting for running operations. The completion runs on a separate
// thread, so work for the main thread has to be passed on from there.
bool QBImport::stopAllWithCompletionBlock(std::function<void()> completion)
{
    VelLogger::shared().verbose(QStringLiteral("Stop all imports %1").arg(m_importQueue->name()));
    m_importQueue->cancelAllOperations();
    if (completion) {
        // The thread shares ownership of the queue, which therefore outlives this object if the
        // library closes during the wait.
        std::shared_ptr<OperationQueue> queue = m_importQueue;
        std::thread([queue, completion = std::move(completion)] {
            queue->waitUntilAllOperationsAreFinished();
            completion();
        }).detach();
    }
    return true;
}

void QBImport::importFiles(const QStringList& paths)
{
    logWarn(QStringLiteral("No importer installed; %1 files not imported"), paths.size());
}

void QBImport::addImportWithData(const QByteArray& data, const QString& uti, bool selectAfterImport)
{
    Q_UNUSED(data);
    Q_UNUSED(selectAfterImport);
    if (!library()) {
        logWarn(QStringLiteral("addImportWithData without library"));
        return;
    }
    logWarn(QStringLiteral("No importer installed; data of type %1 not imported"), uti);
}

void QBImport::createFakePDFFiles(const QString& libraryPath)
{
    Q_UNUSED(libraryPath);
}

namespace {

std::mutex& migrationOfferMutex()
{
    static std::mutex mutex;
    return mutex;
}

QBImport::MigrationOffer& migrationOfferSlot()
{
    static QBImport::MigrationOffer offer;
    return offer;
}

}  // namespace

// Replaces the offer set before; an empty function brings back the plain alert in offerMigration.
void QBImport::setMigrationOffer(MigrationOffer offer)
{
    std::lock_guard lock(migrationOfferMutex());
    migrationOfferSlot() = std::move(offer);
}

void QBImport::offerMigration(const QString& fromPath)
{
    logInfo(QStringLiteral("Old single-store library found"));
    // Copied under the lock and called after its release, so an offer that itself calls
    // setMigrationOffer does not deadlock.
    MigrationOffer offer;
    {
        std::lock_guard lock(migrationOfferMutex());
        offer = migrationOfferSlot();
    }
    if (offer) {
        offer(fromPath);
        return;
    }
    QBLibraryUI::shared().runAlert(lc(QStringLiteral("Migrate old library?")),
                                   lc(QStringLiteral("This library has the old format. It can be migrated into a new library.")),
                                   {lc(QStringLiteral("Migrate")), lc(QStringLiteral("Cancel"))}, [](int) {});
}
