#pragma once

// The library's tracked folders: one SourceEntity per folder, all watched with one directory
// observer. A tracked folder's contents are imported when tracking starts, and files that
// appear later once they have stopped changing; so are files changed just before the start.
// Records and alerts are handled on the main thread.
//
// A record's `pattern` holds what finds the folder again on this system: the base64 text of the
// folder's path (records written without one are given one when tracking starts, while their
// folder exists); `folderPath` holds the path itself.
//
// A reported file is imported once its size and modification time have stayed the same for
// stableInterval() (a second), so a file still being written is imported once, complete.
// Reports inside hidden folders, of hidden files and of folders are ignored. A file belongs to
// a tracked folder by whole path components: the tracker of /A/B never takes /A/BC's files.

#include "model/library/QBSources.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class DirectoryObserver;
class QTimer;
class SourceEntity;

class QBTrackedFolders : public QBSources {
public:
    QBTrackedFolders();
    ~QBTrackedFolders() override;

    // Creates and saves a record for the folder (path, "~" expanded); with `sync` its contents
    // are imported at once. Then watches the new set of folders.
    SourceEntity* addTrackedFolder(const QString& folder, bool sync);
    // Imports the folder's whole contents, or, when it is gone, asks whether to keep or remove
    // the tracker ("Tracked Folder Not Found").
    void syncSource(SourceEntity* source);
    // From the main queue: gives old records their pattern, watches every folder and imports
    // each once.
    void startAll() override;
    // Stops watching; the records stay.
    void stopAll();
    // Saves pending changes and watches the present set of folders.
    void updateFileObservers();

    // Whether the path lies inside the folder (whole components; the folder itself is not).
    static bool isInsideFolder(const QString& path, const QString& folder);
    // Whether a reported path is ignored: it or one of its last ten components starts with ".".
    static bool isHiddenPath(const QString& path);

    // How long a reported file must stay unchanged before it is imported.
    static std::chrono::milliseconds stableInterval();
    static void setStableInterval(std::chrono::milliseconds interval);

protected:
    void removeObservers() override;

private:
    struct Pending {
        qint64 size = -1;
        QDateTime modified;
        std::chrono::steady_clock::time_point since;
    };

    void fileReported(const QString& path);
    void checkPending();
    void importReported(const QStringList& paths);

    std::unique_ptr<DirectoryObserver> m_folderObserver;
    QHash<QString, Pending> m_pending;
    QTimer* m_pendingTimer = nullptr;
    std::shared_ptr<bool> m_alive;
};
