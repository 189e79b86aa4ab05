#include "sync/SyncOperation.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncDataObserverCRDT.h"

namespace {

// Holds the engine's one active run for the whole operation.
class RunClaim {
public:
    explicit RunClaim(SyncDataObserverCRDT* engine) : m_engine(engine && engine->beginRun() ? engine : nullptr) {}
    ~RunClaim()
    {
        if (m_engine)
            m_engine->endRun();
    }
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    SyncDataObserverCRDT* engine() const { return m_engine; }

private:
    SyncDataObserverCRDT* m_engine;
};

}  // namespace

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

bool SyncOperation::applyPart(const std::shared_ptr<ManagedObjectContext>& moc, SyncDataObserverCRDT* engine,
                              SyncDataObserverCRDT* claimed)
{
    const std::shared_ptr<QBPrivateManagedObjectContext> child = QBPrivateManagedObjectContext::make(moc);
    child->setUndoManager(nullptr);
    std::optional<SyncApplyOutcome> outcome;
    bool changed = false;
    child->performAndWait([&] {
        if (claimed)
            outcome = claimed->applyRemoteChanges(*child);
        child->processPendingChanges();
        changed = child->hasChanges();
    });

    if (claimed)
        if (const std::function<void()> hook = claimed->beforeMerge())
            hook();
    bool saved = true;
    if (changed) {
        if (engine) {
            engine->setIsRemoteChangesMode(true);
            engine->setMerging(outcome ? &*outcome : nullptr);
        }
        child->performAndWait([&] {
            if (const Result<void> done = child->save(ChangeOrigin::Remote); !done) {
                logWarn(QStringLiteral("Error saving privateMoc: ") + done.error().message);
                saved = false;
            }
        });
        if (engine) {
            engine->setMerging(nullptr);
            engine->setIsRemoteChangesMode(false);
        }
        // The main context to the store. Unsaved there, the changes are not committed:
        // neither tombstones nor read positions go ahead of the store.
        if (saved) {
            if (const Result<void> stored = child->qzSaveToParent(ChangeOrigin::Remote); !stored) {
                logWarn(QStringLiteral("Error saving privateMoc: ") + stored.error().message);
                saved = false;
            }
        }
    }
    if (!outcome || !claimed)
        return false;
    const bool more = saved && outcome->more;
    if (saved)
        claimed->commitRemoteChanges(std::move(*outcome));
    else
        claimed->keepUncommitted(*outcome);
    return more;
}

void SyncOperation::performAsyncTask()
{
    std::shared_ptr<SyncDataObserverCRDT> engine = m_engine.lock();
    if (const std::shared_ptr<ManagedObjectContext> moc = m_moc.lock()) {
        // Another run (the one the library queued on its import queue at opening) leaves this
        // one nothing to do but tell the window.
        const RunClaim run(engine.get());
        if (!engine || run.engine()) {
            // Part by part when the reader bounds its parts: each part is merged, saved and
            // committed before the next is read, so the main queue never holds more than one
            // part's merge or write.
            while (applyPart(moc, engine.get(), run.engine()) && !isCancelled()) {
            }
        }
    }

    std::weak_ptr<QBBillvaneLibrary> library = m_library;
    // The engine goes with this main-queue task, never on this thread.
    DispatchQueue::main().async([library, engine = std::move(engine)] {
        if (const std::shared_ptr<QBBillvaneLibrary> open = library.lock(); open && !open->isClosed())
            QBLibraryUI::shared().finishLoading(*open);
    });
}
