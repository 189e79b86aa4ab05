#pragma once

#include <QString>

#include <functional>
#include <memory>

class Operation;
class QBBillvaneLibrary;
class SyncStatusKeeper;

// The sync engine of an open library, as the library sees it. The sync subsystem installs the
// maker at start-up; without one a library opens without sync and its sync requests do nothing.
class QBSyncEngine {
public:
    virtual ~QBSyncEngine() = default;

    // The library's workspace id (from info.json); the library's local storage folder is named by it.
    virtual QString workspaceId() const = 0;
    // This machine's client id.
    virtual QString localClientId() const = 0;
    // The local storage folder of the library (status.json, database.sqlite).
    virtual QString localStorageUrl() const = 0;
    // The library folder's "assets".
    virtual QString filesFolderUrl() const = 0;
    // The in-memory status and its write queue, shared with the asset store.
    virtual std::shared_ptr<SyncStatusKeeper> statusKeeper() const = 0;

    // Follows the library's main context and folder from now on.
    virtual void startObserving() = 0;
    // Stops following them; writes already queued are finished first.
    virtual void stopObserving() = 0;
    // Cancels a pending debounced request and queues one sync now.
    virtual void triggerSync() = 0;
    // A sync operation for the library's main context, for the caller to queue (the first merge
    // runs on the import queue).
    virtual std::shared_ptr<Operation> makeSyncOperation() = 0;

    // Makes the engine of a library whose file location is set.
    using Factory = std::function<std::shared_ptr<QBSyncEngine>(QBBillvaneLibrary& library)>;
    static void setFactory(Factory factory);
    // The engine from the installed maker; nothing without one.
    static std::shared_ptr<QBSyncEngine> make(QBBillvaneLibrary& library);
};
