/*
 * Opens a library's store on demand in three layers, model, coordinator and context; asking for
 * one builds the layers it needs and keeps them. A failure gives null and keeps no coordinator or
 * context, so a later call tries again. Folder problems are also passed to a process-wide
 * presenter guarded by its own mutex. managedObjectContext() is the call that brings up the whole
 * chain.
 */
#include "model/QBCoreData.h"

#include "model/LibraryModel.h"
#include "model/QBUndoManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

std::mutex presenterMutex;
QBCoreData::ErrorPresenter& presenter()
{
    static QBCoreData::ErrorPresenter instance;
    return instance;
}

void present(const Error& error, bool later)
{
    // The presenter is copied under the lock and called outside it, so one that itself calls
    // setErrorPresenter() does not deadlock on the non-recursive mutex.
    QBCoreData::ErrorPresenter p;
    {
        std::lock_guard lock(presenterMutex);
        p = presenter();
    }
    if (!p)
        return;
    // The queued call copies p and error because both are gone by the time it runs; otherwise the
    // presenter runs at once on the calling thread.
    if (later)
        DispatchQueue::main().async([p, error] { p(error); });
    else
        p(error);
}

}  // namespace

QBCoreData::QBCoreData(const QString& storeURL) : m_storeURL(storeURL)
{
    VEL_ASSERT(!storeURL.isEmpty());
}

QBCoreData::QBCoreData() : QBCoreData(QDir(qbPrivateFolder()).filePath(QStringLiteral("Data.db"))) {}

QBCoreData::~QBCoreData() = default;

QBCoreData& QBCoreData::instance()
{
    static QBCoreData shared;
    return shared;
}

void QBCoreData::setErrorPresenter(ErrorPresenter newPresenter)
{
    std::lock_guard lock(presenterMutex);
    presenter() = std::move(newPresenter);
}

std::shared_ptr<const ManagedObjectModel> QBCoreData::managedObjectModel()
{
    if (!m_model)
        m_model = libraryManagedObjectModel();
    return m_model;
}

std::shared_ptr<PersistentStoreCoordinator> QBCoreData::persistentStoreCoordinator()
{
    if (m_coordinator)
        return m_coordinator;
    if (m_storeURL.isEmpty())
        return nullptr;

    // The store location is used as a file path: "/a/b/Data.db" gives the folder "/a/b", which has
    // to exist before the store is opened.
    const QString folder = QFileInfo(m_storeURL).absolutePath();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) {
        if (qbMakeDirs(folder).isEmpty()) {
            logWarn(QStringLiteral("Create directory error"));
            present(Error::withMessage(QStringLiteral("The folder %1 cannot be created.").arg(folder)), true);
            return nullptr;
        }
    } else if (!folderInfo.isDir()) {
        const QString text = QStringLiteral("Expected a folder to store application data, found a file (%1).").arg(folder);
        logWarn(QStringLiteral("Error %1"), text);
        present(Error::withMessage(text, 101), false);
        return nullptr;
    }

    auto coordinator = std::make_shared<PersistentStoreCoordinator>(managedObjectModel());
    StoreOptions options;
    // Each commit goes to the write-ahead log beside the store: no journal file is made and
    // removed per commit, which is most of a small commit's cost, and a commit is as durable.
    options.journalMode = QStringLiteral("WAL");
    auto added = coordinator->addPersistentStore(m_storeURL, options);
    if (!added) {
        logError(QStringLiteral("Error while opening database. Please contact support if this problem persists. "
                                "Error domain: %1"), added.error().domain);
        // Not kept: the next access tries to open the store again.
        return nullptr;
    }
    // Kept only after the store was added, so a later call never returns a coordinator whose store
    // failed to open.
    m_coordinator = coordinator;
    return m_coordinator;
}

std::shared_ptr<ManagedObjectContext> QBCoreData::managedObjectContext()
{
    if (m_context)
        return m_context;
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return nullptr;
    auto context = ManagedObjectContext::create(ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setUndoManager(std::make_shared<QBUndoManager>());
    context->setPersistentStoreCoordinator(coordinator);
    context->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    // Kept only once the undo manager, coordinator and merge policy are set, so the early return
    // above always gives a fully prepared context.
    m_context = context;
    return m_context;
}
