/*
 * Collects facts about single files and watches one folder, whose observer reports go through a
 * debouncer to presentedItemDidChange().
 */
#include "app/context/FolderManager.h"

#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/QZDebouncer.h"
#include "platform/foundation/VelLogger.h"

#include <QDateTime>
#include <QFileInfo>

Result<FileInfo> FileInfo::of(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return Error::withMessage(QStringLiteral("Not a file: %1").arg(path));
    Result<QString> checksum = sha256Base64UrlOfFile(path);
    if (!checksum)
        return checksum.error();
    FileInfo info;
    info.path = file.absoluteFilePath();
    info.size = file.size();
    info.checksum = *checksum;
    const QDateTime born = file.birthTime();
    // Not every file system keeps a birth time; the last metadata change then stands in.
    // Milliseconds become seconds, so 1500 gives 1.5.
    info.created = (born.isValid() ? born : file.metadataChangeTime()).toMSecsSinceEpoch() / 1000.0;
    info.changed = file.lastModified().toMSecsSinceEpoch() / 1000.0;
    return info;
}

FolderManager::FolderManager(QUrl url)
    : m_url(std::move(url)), m_presentedItemURL(m_url), m_debouncer(std::make_unique<QZDebouncer>(0.1))
{
    // The callback uses m_debouncer, so that is made first, in the initializer list.
    m_observer = std::make_unique<DirectoryObserver>([this](const QString&) {
        m_debouncer->debounce([this] { presentedItemDidChange(); });
    });
    m_watching = m_url.isLocalFile() && m_observer->addRoot(m_url.toLocalFile());
}

FolderManager::~FolderManager()
{
    // The observer goes first, so that no new report can start the debouncer after it is
    // cancelled.
    m_observer.reset();
    m_debouncer->cancel();
}

bool FolderManager::isWatching() const
{
    return m_watching;
}

void FolderManager::presentedItemDidChange()
{
    logInfo(QStringLiteral("Did change"));
}
