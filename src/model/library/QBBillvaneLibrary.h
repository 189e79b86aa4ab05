#pragma once

#include "model/library/DocumentReadError.h"
#include "model/library/DuplicateCache.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class AssetStore;
class QBCoreData;
class QBSyncEngine;
class QTimer;

// The open library document: it checks and reads the library folder, opens the per-machine
// store, starts the sync engine and its triggers, and holds the duplicate cache and the asset
// store. Make it with make(); everything runs on the main thread.
//
// Reading a library (read()):
//   checks, each failing with nothing of the library kept: a folder; no old "Database.sqlite"
//   (a migration is offered); a readable info.json of type "billvane2" with a workspace id; an
//   apiVersion below 3; a local storage folder that is not a file; the local storage folder's
//   lock (one process at a time has a library open on a machine, so two never share a client id).
//   then, in order: qbDocumentWillLoad, the sync engine, the store "database.sqlite" in the local
//   storage folder, the engine's observation, qbDocumentLoad, the helpers attached, the first
//   sync queued on the import queue, the 8-second timer, the window-activation trigger, the
//   test-data request.
//
// Closing (close()): the imports are stopped and drained first, so that no import still
// changes the context once it goes; then the window trigger, the duplicate cache, the private
// temporary folder, the sync engine, a last save of the context, the store and the timer go,
// and the logic's own closing follows; the lock of the local storage folder goes last.
class QBBillvaneLibrary : public QBBillvaneLibraryBase {
    Q_OBJECT
public:
    QBBillvaneLibrary();
    ~QBBillvaneLibrary() override;

    static std::shared_ptr<QBBillvaneLibrary> make();

    // Makes a new, empty library at the path: the folder and its info.json with a new workspace
    // id and creating client id. An existing file, or a folder that is not empty, is refused and
    // left as it is (never moved away); an empty folder is used.
    static Result<void> createNewLibraryWithUrl(const QString& path);

    // Reads the library at the document's folder (fileURL()); `url` is the path being opened,
    // used for the local storage folder and the migration offer. The error of a DocumentReadError
    // case has the case's position as its code.
    Result<void> read(const QString& url, const QString& typeName = QString());
    // Gives the document its window (through the window interface) and configures the imports.
    void makeWindowControllers();

    QBSyncEngine* sync() const { return m_sync.get(); }
    QBCoreData* coredata() const { return m_coredata.get(); }
    QTimer* syncTimer() const { return m_syncTimer; }
    std::int64_t windowActiveCount() const { return m_windowActiveCount; }
    DuplicateCache& duplicatesCache() { return m_duplicatesCache; }
    AssetStore* assetStore() const { return m_assetStore.get(); }
    // The asset store for work off the main thread, taken on the main thread: it stays usable
    // after the library has let go of it (see AssetStore).
    std::shared_ptr<AssetStore> sharedAssetStore() const { return m_assetStore; }

    // Stores the bytes as a new asset of this machine; nothing (logged) without a sync engine or
    // when the file cannot be written.
    std::optional<QString> assetStoreLocally(const QByteArray& data, const std::optional<QString>& name,
                                             const std::optional<QString>& type);
    // Final: a copy finds many files the same way, through its asset store's folder.
    QUrl fileUrlForAssetUrl(const QString& assetUrl) const final;
    // The library's private temporary folder; nothing without a sync engine.
    std::optional<QString> tempFolderUrl() const;

    // Sync requests; each does nothing without a sync engine.
    void triggerSync();
    // The 8-second timer: unless "SyncIgnoreTimeInterval" is set.
    void triggerTimerSync();
    // A window became key: from the second activation on, unless "SyncIgnoreWindowActive" is set.
    void triggerWindowActiveSync();
    Q_INVOKABLE void doSync() { triggerSync(); }
    // Closes the library, deletes its local storage folder (store and status) and opens it again,
    // so that the store is rebuilt from the library folder.
    Q_INVOKABLE void doSyncFull();

    void close() override;

    // The lock file in the local storage folder, held while the library is open.
    static inline const QString lockFileName = QStringLiteral("library.lock");
    // The code of the error of a library that another process has open.
    static constexpr int openElsewhereErrorCode = 102;

    // The notification a window posts when it becomes key (object: the window, or none).
    static inline const QString windowDidBecomeKeyNotification = QStringLiteral("NSWindowDidBecomeKeyNotification");

private:
    void drainImports();
    void fail();
    void releaseLock();

    std::shared_ptr<QBSyncEngine> m_sync;
    std::unique_ptr<QBCoreData> m_coredata;
    QTimer* m_syncTimer = nullptr;
    std::int64_t m_windowActiveCount = 0;
    DuplicateCache m_duplicatesCache;
    std::shared_ptr<AssetStore> m_assetStore;
    std::uint64_t m_windowObserver = 0;
    // The open lock file (an flock is held on it), or -1.
    int m_lockDescriptor = -1;
    // Set once close() has begun.
    bool m_closing = false;
};
