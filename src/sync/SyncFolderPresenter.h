#pragma once

// Hears changes inside the library folder and asks for a sync when they can mean new data from
// another machine: a change inside the transaction folder of another client (a new client
// folder included). Everything else is logged and passed over: this machine's own transaction
// folder (its own writes), the assets (a new document file is of no use before the transaction
// that names it, which triggers on its own), info.json, Settings.plist and the rest. A change
// reported for the library folder itself (events lost in a burst among them) triggers too.
//
// Events come from a DirectoryObserver over the whole library folder, on the main thread; the
// trigger is called there, once per changed path, with the path. Debouncing is the trigger's
// business (the engine's lazy sync).
//
// Main thread only.

#include <QString>

#include <functional>
#include <memory>

class DirectoryObserver;

class SyncFolderPresenter {
public:
    using Trigger = std::function<void(const QString& path)>;

    // The library folder, its "transactions" folder and this machine's folder inside it.
    SyncFolderPresenter(QString libraryFolder, QString transactionsFolder, QString localChangesFolder, Trigger trigger);
    ~SyncFolderPresenter();
    SyncFolderPresenter(const SyncFolderPresenter&) = delete;
    SyncFolderPresenter& operator=(const SyncFolderPresenter&) = delete;

    // Starts watching the library folder; false (logged) when it cannot be watched.
    bool startObserving();
    // Stops; events already on their way are dropped.
    void stopObserving();
    bool isObserving() const;

    // Handles one changed path as an event of the folder would (logged; the trigger for a change
    // from another machine).
    void presentedSubitemDidChange(const QString& path);

    // Whether a change at the path can bring another machine's records: inside the transactions
    // folder and not inside the local client's folder.
    static bool isRemoteChange(const QString& path, const QString& transactionsFolder, const QString& localChangesFolder);

private:
    const QString m_libraryFolder;
    const QString m_transactionsFolder;
    const QString m_localChangesFolder;
    Trigger m_trigger;
    std::unique_ptr<DirectoryObserver> m_observer;
};
