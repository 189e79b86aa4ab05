#pragma once

#include "platform/store/ManagedObjectContext.h"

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

    // The "Safe Database" queue.
    static DispatchQueue saveQueue();

protected:
    QBPrivateManagedObjectContext();

private:
    Result<void> saveToParent(ChangeOrigin origin, bool durable);
};
