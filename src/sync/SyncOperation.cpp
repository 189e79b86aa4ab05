#include "sync/SyncOperation.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncDataObserverCRDT.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// How long one turn of the main queue merges a part written beside the main context.
constexpr std::chrono::milliseconds mergeSlice{20};

// Where the contexts of parts written beside the main context, and what their merges held, are
// let go: a part's thousand objects take a while to free, and the next part need not wait.
DispatchQueue releaseQueue()
{
    static const DispatchQueue queue(QStringLiteral("Sync release"));
    return queue;
}

void releaseLater(std::shared_ptr<void> held)
{
    if (held)
        releaseQueue().async([held = std::move(held)]() mutable { held.reset(); });
}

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

// The main context's merges of the parts written beside it: at most one is on its way through
// the main queue while the next part is applied, in slices of a few milliseconds each, so the
// window keeps drawing and answering between them. The operation ends only once the last is in.
// What a merge holds is let go here, not on the main thread.
class SyncOperation::MainMerges {
public:
    // Waits until the merge handed over last is done.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
        std::shared_ptr<void> held = std::move(m_held);
        lock.unlock();
        releaseLater(std::move(held));
    }
    // Waits until the last merge is done and what the merges held is let go.
    void finish()
    {
        wait();
        releaseQueue().sync([] {});
    }
    // Hands a merge to the main queue (after the one before it is done): `slice` is run in
    // turns of the main queue until it answers true. `held` lives until then at least.
    void post(std::function<bool()> slice, std::shared_ptr<void> held)
    {
        wait();
        {
            std::lock_guard lock(m_mutex);
            ++m_pending;
            m_held = std::move(held);
        }
        next(std::make_shared<std::function<bool()>>(std::move(slice)));
    }

private:
    void next(std::shared_ptr<std::function<bool()>> slice)
    {
        DispatchQueue::main().async([this, slice] {
            if (!(*slice)()) {
                next(slice);
                return;
            }
            // Told under the lock: the waiter cannot go (and take this object with it) before.
            std::lock_guard lock(m_mutex);
            --m_pending;
            m_done.notify_all();
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_pending = 0;
    std::shared_ptr<void> m_held;
};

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

std::optional<bool> SyncOperation::applyPartBeside(const std::shared_ptr<ManagedObjectContext>& moc,
                                                   SyncDataObserverCRDT* engine, SyncDataObserverCRDT* claimed,
                                                   MainMerges& merges)
{
    if (!claimed)
        return std::nullopt;
    std::shared_ptr<QBPrivateManagedObjectContext> child = QBPrivateManagedObjectContext::makeBeside(moc);
    child->setUndoManager(nullptr);
    std::optional<SyncApplyOutcome> outcome;
    bool beside = false;
    bool changed = false;
    child->performAndWait([&] {
        beside = claimed->rebuildsEmptyStore(*child);
        if (!beside)
            return;
        outcome = claimed->applyRemoteChanges(*child);
        child->processPendingChanges();
        changed = child->hasChanges();
    });
    if (!beside)
        return std::nullopt;

    if (const std::function<void()> hook = claimed->beforeMerge())
        hook();
    bool saved = true;
    if (changed) {
        // Changes, read positions and deletions commit in one transaction, here.
        child->performAndWait([&] {
            if (const Result<void> done = child->save(ChangeOrigin::Remote); !done) {
                logWarn(QStringLiteral("Error saving privateMoc: ") + done.error().message);
                saved = false;
            }
        });
        if (saved) {
            auto written = std::make_shared<QBPrivateManagedObjectContext::SavedChangesHandle>(child->takeSavedChanges());
            auto taken = std::make_shared<SyncApplyOutcome>(outcome ? *outcome : SyncApplyOutcome());
            std::weak_ptr<ManagedObjectContext> weakMoc = moc;
            std::weak_ptr<SyncDataObserverCRDT> weakEngine = engine ? engine->weak_from_this()
                                                                    : std::weak_ptr<SyncDataObserverCRDT>();
            auto held = std::make_shared<std::pair<std::shared_ptr<QBPrivateManagedObjectContext::SavedChangesHandle>,
                                                   std::shared_ptr<SyncApplyOutcome>>>(written, taken);
            // Raw pointers: `held` keeps both until the merge is done.
            merges.post(
                [weakMoc, weakEngine, written = written.get(), taken = taken.get()] {
                    const std::shared_ptr<ManagedObjectContext> main = weakMoc.lock();
                    if (!main)
                        return true;
                    const std::shared_ptr<SyncDataObserverCRDT> e = weakEngine.lock();
                    if (e) {
                        e->setIsRemoteChangesMode(true);
                        e->setMerging(taken);
                    }
                    const bool done = written->mergeSliceInto(*main, ChangeOrigin::Remote, mergeSlice);
                    if (e) {
                        e->setMerging(nullptr);
                        e->setIsRemoteChangesMode(false);
                    }
                    return done;
                },
                std::move(held));
        }
    }
    releaseLater(std::move(child));
    if (!outcome)
        return false;
    const bool more = saved && outcome->more;
    if (saved)
        claimed->commitRemoteChanges(std::move(*outcome));
    else
        claimed->keepUncommitted(*outcome);
    return more;
}

bool SyncOperation::applyPart(const std::shared_ptr<ManagedObjectContext>& moc, SyncDataObserverCRDT* engine,
                              SyncDataObserverCRDT* claimed, MainMerges& merges)
{
    if (const std::optional<bool> more = applyPartBeside(moc, engine, claimed, merges))
        return *more;
    // Whatever was written beside the main context is in it before this part merges.
    merges.wait();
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
            MainMerges merges;
            while (applyPart(moc, engine.get(), run.engine(), merges) && !isCancelled()) {
            }
            merges.finish();
        }
    }

    std::weak_ptr<QBBillvaneLibrary> library = m_library;
    // The engine goes with this main-queue task, never on this thread.
    DispatchQueue::main().async([library, engine = std::move(engine)] {
        if (const std::shared_ptr<QBBillvaneLibrary> open = library.lock(); open && !open->isClosed())
            QBLibraryUI::shared().finishLoading(*open);
    });
}
