/*
 * Opens a library folder for one process at a time, keeps it synced and takes it down again.
 * read() checks the folder, locks this machine's storage for it, then builds engine, store,
 * context and asset store, each from the ones before; fail() undoes this when the store yields no
 * context. While the library is open, the timer and window activations both end in triggerSync().
 * close() drains the imports, saves, and releases the parts, giving up the lock last. doSyncFull()
 * joins the two ends: save, close, delete the local storage, reopen through the application
 * delegate.
 */
#include "model/library/QBBillvaneLibrary.h"

#include "model/QBCoreData.h"
#include "model/library/AssetStore.h"
#include "model/library/QBAppDelegateServices.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString storeFolderIsFileMessage(const QString& folder)
{
    return QStringLiteral("Expected a folder to store application data, found a file (%1).").arg(folder);
}

// Takes the lock of the local storage folder: an exclusive flock on its lock file, which holds
// the process id of its holder. The kernel lets go of the flock when the holder ends, however it
// ends, so a lock file left behind by a dead process is simply taken over.
Result<int> lockStorageFolder(const QString& folder)
{
    qbMakeDirs(folder);
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QBBillvaneLibrary::lockFileName));
    // The file is opened without truncating it, because it may belong to a live holder whose
    // process id is read below. O_CLOEXEC keeps the descriptor out of programs this process
    // starts: an inherited copy would keep the flock alive after this process has closed its own.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        logWarn(QStringLiteral("Cannot open the library lock file: %1"), reason);
        return Error::withMessage(lc(QStringLiteral("The library could not be locked for this process (%1).")).arg(reason),
                                  QBBillvaneLibrary::openElsewhereErrorCode);
    }
    int locked;
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the main thread. Only a
    // call interrupted by a signal is repeated.
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved first, since pread() and close() may overwrite errno.
        const int reason = errno;
        QByteArray holder(32, '\0');
        const ssize_t got = ::pread(fd, holder.data(), holder.size() - 1, 0);
        ::close(fd);
        // Cut to the bytes really read: a file holding "4711" and a newline gives "4711" after
        // trimming. An empty file or a failed read gives an empty text, logged as "?" and left out
        // of the message.
        holder.resize(got > 0 ? got : 0);
        const QString pid = QString::fromLatin1(holder).trimmed();
        logWarn(QStringLiteral("Library is locked by process %1"), pid.isEmpty() ? QStringLiteral("?") : pid);
        // EWOULDBLOCK means that someone else holds the lock. Any other reason means that locking
        // itself failed, which is told in its own words but under the same error code.
        if (reason != EWOULDBLOCK)
            return Error::withMessage(lc(QStringLiteral("The library could not be locked for this process (%1)."))
                                          .arg(QString::fromLocal8Bit(strerror(reason))),
                                      QBBillvaneLibrary::openElsewhereErrorCode);
        const QString who = pid.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(pid);
        return Error::withMessage(
            lc(QStringLiteral("This library is open in another Vanteo window or command%1. Close it there, then try again."))
                .arg(who),
            QBBillvaneLibrary::openElsewhereErrorCode);
    }
    // Written only once the flock is held, so a process that was refused leaves the holder's id
    // alone. The file is emptied first: "12" and a newline written over "34567" would leave "67"
    // behind on a second line. A failure is just logged, since the flock does the locking and the
    // id merely serves the message.
    const QByteArray self = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || !writeAllToDescriptor(fd, self.constData(), self.size()))
        logWarn(QStringLiteral("Cannot note the process in the library lock file"));
    return fd;
}

}  // namespace

QBBillvaneLibrary::QBBillvaneLibrary() = default;

QBBillvaneLibrary::~QBBillvaneLibrary()
{
    NotificationCenter::defaultCenter().removeObservers(this);
    // For a library that goes away without close(). After close() the descriptor is -1 and nothing
    // happens.
    releaseLock();
}

void QBBillvaneLibrary::releaseLock()
{
    if (m_lockDescriptor < 0)
        return;
    // Closing the last descriptor lets go of the flock; the file stays for the next holder.
    ::close(m_lockDescriptor);
    m_lockDescriptor = -1;
}

std::shared_ptr<QBBillvaneLibrary> QBBillvaneLibrary::make()
{
    return std::make_shared<QBBillvaneLibrary>();
}

Result<void> QBBillvaneLibrary::createNewLibraryWithUrl(const QString& path)
{
    const QFileInfo existing(path);
    if (existing.exists()) {
        // Whatever the user keeps there stays where it is.
        if (!existing.isDir() || !QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            logWarn(QStringLiteral("Not creating a library over an existing item"));
            return Error::withMessage(lc(QStringLiteral("A file or folder of this name is already there. Please choose another name or location.")));
        }
    }
    // An empty answer from qbMakeDirs() counts as a failure only if there is no folder at the path
    // afterwards.
    if (qbMakeDirs(path).isEmpty() && !QFileInfo(path).isDir())
        return Error::withMessage(lc(QStringLiteral("The library folder could not be created.")));
    const QString workspaceId = newIdentifier();
    const QString clientId = newIdentifier();
    if (!createInfoFile(QDir(path).filePath(QStringLiteral("info.json")), workspaceId, clientId))
        return Error::withMessage(lc(QStringLiteral("The library could not be written.")));
    return Result<void>::success();
}

Result<void> QBBillvaneLibrary::read(const QString& url, const QString& typeName)
{
    Q_UNUSED(typeName);
    velAssertMain();
    const QString folder = fileURL();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return documentReadErrorObject(DocumentReadError::invalidFormat);

    if (QFileInfo(QDir(folder).filePath(QStringLiteral("Database.sqlite"))).isFile()) {
        QBImport::Factory::make()->offerMigration(url);
        return documentReadErrorObject(DocumentReadError::shouldNotOpen);
    }

    const std::optional<SyncInfoFile> info = readInfoFile(QDir(folder).filePath(QStringLiteral("info.json")));
    if (!info)
        return documentReadErrorObject(DocumentReadError::invalidFormat);
    if (info->workspaceId.isEmpty())
        return documentReadErrorObject(DocumentReadError::invalidFormat);
    if (info->workspaceType != syncInfoWorkspaceType)
        return documentReadErrorObject(DocumentReadError::invalidFormat);
    if (info->apiVersion >= 3)
        return documentReadErrorObject(DocumentReadError::newerVersionRequired);

    // The store folder is checked before anything is made, so a failure leaves nothing behind.
    const QString libraryUrl = libraryUrlString(url.isEmpty() ? folder : url);
    const QString expectedStorage = localStorageUrl(info->workspaceId, libraryUrl);
    if (QFileInfo(expectedStorage).exists() && !QFileInfo(expectedStorage).isDir()) {
        logWarn(QStringLiteral("Error %1"), storeFolderIsFileMessage(expectedStorage));
        return Error::withMessage(storeFolderIsFileMessage(expectedStorage), 101);
    }
    // Nothing of this machine's storage is touched before the lock is held.
    Result<int> lock = lockStorageFolder(expectedStorage);
    if (!lock)
        return lock.error();
    // A descriptor left from an earlier read() would be lost when the member is overwritten, so it
    // is closed first.
    releaseLock();
    m_lockDescriptor = *lock;

    qbDocumentWillLoad();

    m_sync = QBSyncEngine::make(*this);
    // The engine's own workspace id and storage folder are used when there is an engine. Without
    // one they come from info.json and the path, and the library still opens, but with no asset
    // store and no syncing.
    const QString workspaceId = m_sync ? m_sync->workspaceId() : info->workspaceId;
    const QString storage = m_sync ? m_sync->localStorageUrl() : localStorageUrl(workspaceId, libraryUrl);
    const QString storeURL = QDir(storage).filePath(QStringLiteral("database.sqlite"));
    logInfo(QStringLiteral("databaseURL=") + storeURL);

    m_coredata = std::make_unique<QBCoreData>(storeURL);
    std::shared_ptr<ManagedObjectContext> context = m_coredata->moc();
    if (!context) {
        // Drops the engine and the store and gives the lock back, so that a later attempt is not
        // refused by this one.
        fail();
        return Error::withMessage(lc(QStringLiteral("Error while opening database. Please contact support if this problem persists.")));
    }
    setMoc(context);
    if (m_sync)
        m_assetStore = std::make_shared<AssetStore>(m_sync->filesFolderUrl(), m_sync->statusKeeper());

    // Observation starts before qbDocumentLoad(), which may already change and save documents:
    // those changes happen under the engine's eyes like later ones.
    if (m_sync)
        m_sync->startObserving();
    qbDocumentLoad();
    attachHelpers();

    // Queued after attachHelpers(), so the import controller has its library before its queue gets
    // work.
    if (m_sync && import())
        if (std::shared_ptr<Operation> first = m_sync->makeSyncOperation())
            import()->importQueue().addOperation(first);

    m_syncTimer = new QTimer(this);
    m_syncTimer->setInterval(8000);
    connect(m_syncTimer, &QTimer::timeout, this, &QBBillvaneLibrary::triggerTimerSync);
    m_syncTimer->start();

    // The token is kept so that close() can remove this one observer early; the destructor removes
    // whatever is still registered for this object.
    m_windowObserver = NotificationCenter::defaultCenter().addObserver(
        this, windowDidBecomeKeyNotification, nullptr, [this](const Notification&) { triggerWindowActiveSync(); });

    if (import())
        import()->createFakePDFFiles(folder);
    return Result<void>::success();
}

// The engine stops before the context it observes is let go, the store goes after its users, and
// the lock goes last, so that another process cannot open the store while parts of it are still in
// use here.
void QBBillvaneLibrary::fail()
{
    if (m_sync) {
        m_sync->stopObserving();
        m_sync.reset();
    }
    m_assetStore.reset();
    setMoc(nullptr);
    m_coredata.reset();
    releaseLock();
}

void QBBillvaneLibrary::makeWindowControllers()
{
    QBLibraryUI::shared().makeWindowControllers(*this);
    qbDocumentDisplay();
}

std::optional<QString> QBBillvaneLibrary::assetStoreLocally(const QByteArray& data, const std::optional<QString>& name,
                                                           const std::optional<QString>& type)
{
    if (!m_assetStore) {
        logWarn(QStringLiteral("Error storing"));
        return std::nullopt;
    }
    return m_assetStore->storeLocally(data, name, type);
}

QUrl QBBillvaneLibrary::fileUrlForAssetUrl(const QString& assetUrl) const
{
    if (!m_assetStore)
        return QUrl();
    const std::optional<QString> file = m_assetStore->fileUrlForAssetUrl(assetUrl);
    return file ? QUrl::fromLocalFile(*file) : QUrl();
}

std::optional<QString> QBBillvaneLibrary::tempFolderUrl() const
{
    if (!m_sync)
        return std::nullopt;
    // The path depends on the engine's workspace id, so close() has to ask for it before it resets
    // m_sync. The folder is made at each call, and a caller can write into it straight away.
    const QString folder = assetTemporaryFolder(m_sync->workspaceId(), libraryUrlString(fileURL()));
    if (folder.isEmpty())
        return std::nullopt;
    qbMakeDirs(folder);
    return folder;
}

void QBBillvaneLibrary::triggerSync()
{
    if (m_sync)
        m_sync->triggerSync();
}

void QBBillvaneLibrary::triggerTimerSync()
{
    if (QBUserDefaults::standard()->boolForKey(QStringLiteral("SyncIgnoreTimeInterval")))
        return;
    triggerSync();
}

void QBBillvaneLibrary::triggerWindowActiveSync()
{
    // Counted even while the setting below suppresses the sync, so that once the setting is
    // cleared the next activation counts as a later one and syncs.
    ++m_windowActiveCount;
    // The first activation is the library window appearing.
    if (m_windowActiveCount < 2)
        return;
    if (QBUserDefaults::standard()->boolForKey(QStringLiteral("SyncIgnoreWindowActive")))
        return;
    triggerSync();
}

void QBBillvaneLibrary::doSyncFull()
{
    if (!m_sync)
        return;
    // Both paths are read before close(), which resets m_sync. The block queued below captures
    // them by value and does not touch this object, which may be gone when it runs.
    const QString storage = m_sync->localStorageUrl();
    const QString url = fileURL();
    if (url.isEmpty())
        return;
    // Pending edits are saved (and so reach the folder as change records) before the store that
    // holds them is thrown away; the close writes them out.
    saveDocument();
    close();
    // Runs in a later turn of the main queue, after close() has released the store and the lock.
    // If the folder cannot be removed, that is logged and the library is opened all the same, on
    // the storage still there.
    DispatchQueue::main().async([storage, url] {
        if (!qbRemoveFolder(storage) && QFileInfo::exists(storage))
            logError(QStringLiteral("Error removing database: %1"), storage);
        QBAppDelegateServices::shared().openURLs({QUrl::fromLocalFile(url)});
    });
}

void QBBillvaneLibrary::drainImports()
{
    QBImport* controller = import();
    if (!controller)
        return;
    controller->stopAllWithCompletionBlock();
    // A running import may need the main queue to finish; keep it turning while waiting.
    OperationQueue& queue = controller->importQueue();
    // Waits without a time limit until the queue is empty. Each turn handles main-thread events
    // for up to 10 ms, then sleeps 1 ms if operations remain, so that an idle wait does not take a
    // whole processor core. The events may include another request to close, which m_closing turns
    // away.
    while (queue.operationCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (queue.operationCount() > 0)
            QThread::msleep(1);
    }
}

void QBBillvaneLibrary::close()
{
    // A close asked for while this one waits for imports and writes (the main queue turns
    // meanwhile) is the same close: it is not begun again.
    if (isClosed() || m_closing)
        return;
    m_closing = true;
    drainImports();

    if (m_windowObserver) {
        NotificationCenter::defaultCenter().removeObserver(m_windowObserver);
        m_windowObserver = 0;
    }
    m_duplicatesCache.removeAll();
    // Has to come before m_sync is reset, as tempFolderUrl() answers nothing without an engine.
    if (const std::optional<QString> temporary = tempFolderUrl())
        qbRemoveFolder(*temporary);
    // Edits not saved yet become change records while the engine still observes, and commit
    // with this save; the engine then writes them before it stops, or keeps them in the store's
    // outbox for the next opening when the folder cannot take them now.
    if (const std::shared_ptr<ManagedObjectContext> context = moc()) {
        context->processPendingChanges();
        context->qzSaveAndHandleError();
    }
    if (m_sync) {
        m_sync->stopObserving();
        m_sync.reset();
    }
    // Catches changes made to the context since the save above, the time in which the engine
    // stopped included.
    if (const std::shared_ptr<ManagedObjectContext> context = moc())
        context->qzSaveAndHandleError();
    // The context and the asset store are let go before the store object they were set up with.
    setMoc(nullptr);
    m_assetStore.reset();
    m_coredata.reset();
    if (m_syncTimer) {
        // Deleted here and not left to its QObject parent, because the closed library object may
        // live on while others hold it. The null pointer also makes syncTimer() answer truthfully.
        m_syncTimer->stop();
        delete m_syncTimer;
        m_syncTimer = nullptr;
    }
    // The base class closes with the imports already drained and moc() empty, so its steps must
    // manage without a context.
    QBBillvaneLibraryBase::close();
    releaseLock();
}
