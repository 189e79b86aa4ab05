/*
 * Turns the changed paths a DirectoryObserver reports under the library folder into sync requests,
 * keeping those that can come from another machine. The constructor brings the three folders into
 * one absolute, cleaned form, and reported paths get the same form before they are compared.
 * startObserving() ties the observer to presentedSubitemDidChange(), which drops scratch files,
 * passes a change of the library folder itself straight to the trigger and asks isRemoteChange()
 * about the rest.
 */
#include "sync/SyncFolderPresenter.h"

#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString cleanPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isInside(const QString& path, const QString& folder)
{
    // The added slash keeps out a sibling with the same beginning: /L/transactions2 is not inside
    // /L/transactions. The folder counts as inside itself.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

}  // namespace

SyncFolderPresenter::SyncFolderPresenter(QString libraryFolder, QString transactionsFolder, QString localChangesFolder,
                                         Trigger trigger)
    : m_libraryFolder(cleanPath(libraryFolder)),
      m_transactionsFolder(cleanPath(transactionsFolder)),
      m_localChangesFolder(cleanPath(localChangesFolder)),
      m_trigger(std::move(trigger))
{
}

SyncFolderPresenter::~SyncFolderPresenter() = default;

bool SyncFolderPresenter::startObserving()
{
    if (m_observer)
        return true;
    auto observer = std::make_unique<DirectoryObserver>([this](const QString& path) { presentedSubitemDidChange(path); });
    if (!observer->addRoot(m_libraryFolder)) {
        VelLogger::shared().warn(QStringLiteral("Cannot observe the library folder ") + m_libraryFolder);
        return false;
    }
    // Kept only after addRoot() succeeded, so isObserving() stays false after a failure and a
    // later call tries again.
    m_observer = std::move(observer);
    return true;
}

void SyncFolderPresenter::stopObserving()
{
    m_observer.reset();
}

bool SyncFolderPresenter::isObserving() const
{
    return m_observer != nullptr;
}

void SyncFolderPresenter::presentedSubitemDidChange(const QString& path)
{
    // The scratch file of a write still under way, this machine's or another's: the file it
    // becomes is reported under its own name once it is there.
    if (isScratchFileName(QFileInfo(path).fileName()))
        return;
    if (cleanPath(path) == m_libraryFolder) {
        // The folder itself (or lost events, which the observer reports as the whole folder).
        VelLogger::shared().info(QStringLiteral("presentedItemDidChange: Item changed"));
        if (m_trigger)
            m_trigger(path);
        return;
    }
    VelLogger::shared().info(QStringLiteral("presentedItem: File or subdirectory changed at URL: ") + path);
    if (!isRemoteChange(path, m_transactionsFolder, m_localChangesFolder)) {
        VelLogger::shared().info(QStringLiteral("Skip changed folder: ") + path);
        return;
    }
    if (m_trigger)
        m_trigger(path);
}

bool SyncFolderPresenter::isRemoteChange(const QString& path, const QString& transactionsFolder,
                                         const QString& localChangesFolder)
{
    const QString changed = cleanPath(path);
    const QString transactions = cleanPath(transactionsFolder);
    // With /L/transactions and the local folder /L/transactions/A, a change at /L/transactions/B/x
    // counts, while /L/transactions/A/x, /L/transactions and /L/info.json do not.
    return isInside(changed, transactions) && changed != transactions && !isInside(changed, cleanPath(localChangesFolder));
}
