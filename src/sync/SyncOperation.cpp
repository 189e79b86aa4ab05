#include "sync/SyncOperation.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncDataObserverCRDT.h"

SyncOperation::SyncOperation(std::weak_ptr<QBBillvaneLibrary> library, std::weak_ptr<ManagedObjectContext> moc,
                             std::weak_ptr<SyncDataObserverCRDT> engine)
    : m_library(std::move(library)), m_moc(std::move(moc)), m_engine(std::move(engine))
{
}

SyncOperation::~SyncOperation() = default;

void SyncOperation::main()
{
    performAsyncTask();
}

void SyncOperation::performAsyncTask()
{
    std::shared_ptr<SyncDataObserverCRDT> engine = m_engine.lock();
    if (const std::shared_ptr<ManagedObjectContext> moc = m_moc.lock()) {
        const std::shared_ptr<QBPrivateManagedObjectContext> child = QBPrivateManagedObjectContext::make(moc);
        child->setUndoManager(nullptr);
        if (engine)
            engine->applyRemoteChanges(*child);

        bool changed = false;
        child->performAndWait([&] { changed = child->hasChanges(); });
        if (changed) {
            if (engine)
                engine->setIsRemoteChangesMode(true);
            child->performAndWait([&] {
                child->processPendingChanges();
                if (const Result<void> saved = child->save(ChangeOrigin::Remote); !saved)
                    logWarn(QStringLiteral("Error saving privateMoc: ") + saved.error().message);
            });
            if (engine)
                engine->setIsRemoteChangesMode(false);
            // Failures are logged by the save itself.
            static_cast<void>(child->qzSaveToParent(ChangeOrigin::Remote));
        }
    }

    std::weak_ptr<QBBillvaneLibrary> library = m_library;
    // The engine goes with this main-queue task, never on this thread.
    DispatchQueue::main().async([library, engine = std::move(engine)] {
        if (const std::shared_ptr<QBBillvaneLibrary> open = library.lock(); open && !open->isClosed())
            QBLibraryUI::shared().finishLoading(*open);
    });
}
