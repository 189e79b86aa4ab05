#pragma once

// The start of a watched-folder library: presents one folder and is told when it changes. Changes
// come from the directory observer on the main thread and are joined within 100 ms, so one
// written file gives one presentedItemDidChange().

#include "platform/foundation/Result.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>

class DirectoryObserver;
class QZDebouncer;

// Facts about one file. The checksum is sha256Base64UrlOfFile(); the media fields are not
// measured (0).
struct FileInfo {
    QString path;
    qint64 size = 0;
    QString checksum;
    double created = 0;
    double changed = 0;
    double mediaDate = 0;
    double mediaLength = 0;

    static Result<FileInfo> of(const QString& path);
};

class FolderManager {
public:
    // Watches `url` (a local folder) from now on.
    explicit FolderManager(QUrl url);
    virtual ~FolderManager();
    FolderManager(const FolderManager&) = delete;
    FolderManager& operator=(const FolderManager&) = delete;

    const QUrl& url() const { return m_url; }
    const QUrl& presentedItemURL() const { return m_presentedItemURL; }
    void setPresentedItemURL(const QUrl& url) { m_presentedItemURL = url; }
    // The name of the queue presenter messages arrive on: always the main thread's.
    QString presentedItemOperationQueue() const { return m_queue; }
    void setPresentedItemOperationQueue(const QString& queue) { m_queue = queue; }
    QHash<QUrl, FileInfo>& entries() { return m_entries; }

    // Whether the folder is being watched.
    bool isWatching() const;

    // The folder changed; logs "Did change".
    virtual void presentedItemDidChange();

private:
    QUrl m_url;
    QUrl m_presentedItemURL;
    QString m_queue = QStringLiteral("main");
    QHash<QUrl, FileInfo> m_entries;
    std::unique_ptr<QZDebouncer> m_debouncer;
    std::unique_ptr<DirectoryObserver> m_observer;
    bool m_watching = false;
};
