#pragma once

#include "platform/store/ManagedObjectContext.h"

#include <chrono>

struct SavedChanges;

// A private-queue child context made by qzPrivateMOC() for background work (imports, sync, test
// data). Its saves go through the process-wide serial queue "Safe Database", so only one
// background save reaches a parent at a time.
class QBPrivateManagedObjectContext : public ManagedObjectContext {
public:
    static std::shared_ptr<QBPrivateManagedObjectContext> make(std::shared_ptr<ManagedObjectContext> parent);

    // Saves this context into its parent and then the parent (for a library's main context: to
    // the store), on the "Safe Database" queue, waiting for both. When another save into the
    // same parent is already waiting for the queue, the parent's save is left to that one, which
    // writes both, and this call waits for it: when it returns, its changes are saved (or the
    // commit that held them failed) either way. The outcome is logged by
    // qzSaveAndHandleError(). The parent's queue is waited for while the save queue is held, so a
    // call on the main thread could wait for a save that waits for the main thread: such a call is
    // refused (logged, nothing saved, the changes stay here) and answers the error.
    Result<void> qzSaveToParent(ChangeOrigin origin = ChangeOrigin::Local);
    // The same, except that it returns once its changes are in the parent: the parent's commit
    // is left to the next save into it that waits for the store (the last save of any piece of
    // work must be one). For intermediate states nobody must find after a crash.
    Result<void> qzSaveToParentLeavingCommit(ChangeOrigin origin = ChangeOrigin::Local);

    // A private context beside `mainContext` rather than below it: over the same store, reading
    // what is committed there (not the main context's unsaved changes), for background work too
    // large to pass through the main context. Its saves go straight to the store; each keeps what
    // it wrote, for takeSavedChanges().
    static std::shared_ptr<QBPrivateManagedObjectContext> makeBeside(const std::shared_ptr<ManagedObjectContext>& mainContext);

    // What a context made by makeBeside() wrote with its last save (nothing before one, or when
    // it saved nothing), handed over once.
    class SavedChangesHandle {
    public:
        SavedChangesHandle() = default;
        explicit operator bool() const { return static_cast<bool>(m_changes); }
        // Takes the save in, in `context` (a context over the same store, on its own thread):
        // objects registered there take the new committed state with their own unsaved changes
        // on top (weighed by its child-merge filter), new ones are registered, deleted ones are
        // gone, and one round of changes with the origin tells its observers, without undo.
        void mergeInto(ManagedObjectContext& context, ChangeOrigin origin);
        // The same in slices: takes in what fits in `budget` (a few dozen objects at least), as
        // one round; true once the whole save is in. Call again, in later turns of the
        // context's queue, until then.
        bool mergeSliceInto(ManagedObjectContext& context, ChangeOrigin origin, std::chrono::milliseconds budget);
        // The objects the save inserted, updated and deleted.
        qsizetype objectCount() const;

    private:
        friend class QBPrivateManagedObjectContext;
        std::shared_ptr<const SavedChanges> m_changes;
        std::size_t m_next = 0;
    };
    SavedChangesHandle takeSavedChanges();

    // The "Safe Database" queue.
    static DispatchQueue saveQueue();

protected:
    QBPrivateManagedObjectContext();

private:
    Result<void> saveToParent(ChangeOrigin origin, bool durable);
};
