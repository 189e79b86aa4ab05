#pragma once

#include "platform/foundation/Operation.h"

#include <memory>
#include <optional>

class ManagedObjectContext;
class QBBillvaneLibrary;
class SyncDataObserverCRDT;

// One sync run of a library: a private child context of the library's main context, into which
// the engine applies the other clients' changes, saved through the main context while the engine
// ignores what arrives; at the end the library window is told that loading is over. A reader that
// bounds its parts is applied part by part, each in a child of its own, saved and committed
// before the next is read; a cancelled operation stops after the part in hand. A part of a first
// run that rebuilds an empty store is written to the store from the operation's own thread, and
// the main context only takes in what was written (see QBPrivateManagedObjectContext::makeBeside()),
// so the main thread never waits for SQLite while a new machine builds its store.
//
// The operation holds the library, its context and the engine weakly: a run that starts after
// the library closed applies nothing. The engine is let go on the main queue, so the last
// reference to it never ends on the queue's own thread.
class SyncOperation : public Operation {
public:
    SyncOperation(std::weak_ptr<QBBillvaneLibrary> library, std::weak_ptr<ManagedObjectContext> moc,
                  std::weak_ptr<SyncDataObserverCRDT> engine);
    ~SyncOperation() override;

    // The work, run synchronously on the calling thread.
    void performAsyncTask();

protected:
    void main() override;

private:
    class MainMerges;

    // Applies, saves and commits one part; true when the reader has more to apply.
    bool applyPart(const std::shared_ptr<ManagedObjectContext>& moc, SyncDataObserverCRDT* engine,
                   SyncDataObserverCRDT* claimed, MainMerges& merges);
    // The same for a part that rebuilds an empty store: applied in a context beside the main
    // context, saved to the store on this thread; the main context takes the save in on its own
    // queue, while the next part is applied here. Nothing when the part is not such a one.
    std::optional<bool> applyPartBeside(const std::shared_ptr<ManagedObjectContext>& moc, SyncDataObserverCRDT* engine,
                                        SyncDataObserverCRDT* claimed, MainMerges& merges);

    std::weak_ptr<QBBillvaneLibrary> m_library;
    std::weak_ptr<ManagedObjectContext> m_moc;
    std::weak_ptr<SyncDataObserverCRDT> m_engine;
};
