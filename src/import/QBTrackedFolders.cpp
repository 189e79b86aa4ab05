/*
 * Feeds tracked folders to the import controller by two routes. syncSource() lists a folder's
 * present files and imports the settled ones at once; recently changed files, and paths the
 * directory observer reports, enter m_pending through fileReported(). A timer runs checkPending()
 * on that table until a file has stayed unchanged long enough, and importReported() then matches
 * the ready paths against the records and starts one session per matching source. Records are
 * fetched afresh for each pass rather than kept in members, and deferred callbacks that capture
 * the object test m_alive first.
 */
#include "import/QBTrackedFolders.h"

#include "import/ImportableFiles.h"
#include "import/QBImportController.h"
#include "import/QBImportSession.h"
#include "model/SourceEntity.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Import"));
    return instance;
}

// Milliseconds, shared by all instances; atomic, so it can be set while another thread reads it.
std::atomic<long long> g_stableMs{1000};

QString standardFolder(const QString& folder)
{
    QString path = qzFilePath(folder);
    if (path.isEmpty())
        path = folder;
    // Only "~" and "~/..." are expanded: with the home folder /home/u, "~/Bills" loses its first
    // character and becomes /home/u/Bills. A form such as "~name/Bills" is treated as a relative
    // path.
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    // Empty input stays empty; addTrackedFolder() and isInsideFolder() both test for that.
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A failed fetch gives an empty list, just as a library without records does.
QList<SourceEntity*> allSources(ManagedObjectContext& moc)
{
    QList<SourceEntity*> sources;
    if (const auto fetched = moc.qzFetch(SourceEntity::entityName()))
        for (ManagedObject* object : *fetched)
            if (auto* source = dynamic_cast<SourceEntity*>(object))
                sources.append(source);
    return sources;
}

}  // namespace

// The callbacks hold m_alive weakly, so lock() fails once this object is destroyed and they return
// without touching it.
QBTrackedFolders::QBTrackedFolders()
    : m_alive(std::make_shared<bool>(true))
{
}

QBTrackedFolders::~QBTrackedFolders()
{
    detachBeforeRelease();
    // The timer is created without a parent, so it is owned here; it is still null when no file
    // was ever queued.
    delete m_pendingTimer;
}

std::chrono::milliseconds QBTrackedFolders::stableInterval()
{
    return std::chrono::milliseconds(g_stableMs.load());
}

void QBTrackedFolders::setStableInterval(std::chrono::milliseconds interval)
{
    g_stableMs.store(interval.count());
}

bool QBTrackedFolders::isInsideFolder(const QString& path, const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty())
        return false;
    // The closing slash makes the match whole components: /A/B becomes "/A/B/", which /A/B/x.pdf
    // starts with and /A/BC/x.pdf does not. The root already ends in a slash and must not get a
    // second one.
    const QString prefix = clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
    // The size test matters for the root: the path "/" starts with the prefix "/" but is the
    // folder itself, so it must not count as inside.
    return QDir::cleanPath(path).startsWith(prefix) && QDir::cleanPath(path).size() > prefix.size();
}

bool QBTrackedFolders::isHiddenPath(const QString& path)
{
    const QStringList components = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With twelve components the loop checks indexes 11 down to 2, so a hidden folder further up
    // does not count. Shorter paths are checked completely.
    const qsizetype first = std::max<qsizetype>(0, components.size() - 10);
    for (qsizetype i = components.size() - 1; i >= first; --i)
        if (components.at(i).startsWith(QLatin1Char('.')))
            return true;
    return false;
}

SourceEntity* QBTrackedFolders::addTrackedFolder(const QString& folder, bool sync)
{
    velAssertMain();
    const std::shared_ptr<QBLibraryAccess> lib = library();
    const std::shared_ptr<ManagedObjectContext> moc = lib ? lib->moc() : nullptr;
    if (!moc)
        return nullptr;
    const QString path = standardFolder(folder);
    auto* source = moc->insertNewObject<SourceEntity>();
    if (!source)
        return nullptr;
    const QString name = QFileInfo(path).fileName();
    // The root folder has no file name, nor has an empty path; both get the generic title.
    source->setTitle(name.isEmpty() ? lc(QStringLiteral("New Source")) : name);
    source->setFolderPath(path);
    if (!path.isEmpty())
        source->setPattern(QString::fromLatin1(path.toUtf8().toBase64()));
    source->setDeleteAfterImport(false);
    source->setActive(true);
    moc->qzSaveAndHandleError();
    if (sync)
        syncSource(source);
    updateFileObservers();
    return source;
}

void QBTrackedFolders::syncSource(SourceEntity* source)
{
    velAssertMain();
    auto* base = dynamic_cast<QBBillvaneLibraryBase*>(library().get());
    if (!base)
        return;
    const QString folder = source ? source->folderURL() : QString();
    // Text that qzFilePath() cannot turn into a path is used as it stands, so the alert below can
    // still show it.
    const QString path = qzFilePath(folder).isEmpty() ? folder : qzFilePath(folder);
    if (source && !path.isEmpty() && qbIsDir(path)) {
        auto* import = dynamic_cast<QBImportController*>(base->import());
        if (!import)
            return;
        auto session = std::make_shared<QBImportSession>();
        session->setSourceID(source->objectID());
        session->setDeleteAfterImport(source->deleteAfterImport());
        session->setManualMode(false);
        // A file changed within the last moment may still be being written: it waits until it
        // has stopped changing, as reported files do. The others are imported at once.
        QList<QVariant> settled;
        const QDateTime now = QDateTime::currentDateTime();
        // A library kept in a tracked folder is the program's, never its input.
        const QStringList files = isSkippedImportFolder(path) ? QStringList() : importableFilesInFolder(path);
        for (const QString& file : files) {
            const QFileInfo info(file);
            // Compares the file's age with the interval: at 1000 ms, a file changed 400 ms ago
            // waits and one changed 1500 ms ago is imported now. A modification time in the future
            // gives a negative age and waits too. Entries that are not plain files go straight on,
            // because fileReported() would drop them.
            if (info.isFile() && info.lastModified().msecsTo(now) < stableInterval().count())
                fileReported(file);
            else
                settled.append(QDir::cleanPath(file));
        }
        if (!settled.isEmpty())
            import->importFiles(settled, session, {});
        return;
    }
    // The answer may come much later, so the callback keeps a guarded pointer to the library and
    // the record's ID, not the record's address, which could dangle by then.
    QPointer<QBBillvaneLibraryBase> asked(base);
    const std::optional<ObjectID> sourceID = source ? std::optional<ObjectID>(source->objectID()) : std::nullopt;
    QBLibraryUI::shared().runAlert(
        lc(QStringLiteral("Tracked Folder Not Found")),
        lc(QStringLiteral("We were not able to locate the following folder?\n\n%1"))
            .arg(path.isEmpty() ? lc(QStringLiteral("<Empty>")) : path),
        {lc(QStringLiteral("Continue")), lc(QStringLiteral("Remove Tracker"))}, [asked, sourceID](int answer) {
            // The library may have closed, or the tracker gone, while the alert was up.
            if (answer != 1 || !asked || !sourceID || !asked->moc())
                return;
            const Result<ManagedObject*> still = asked->moc()->existingObjectWithID(*sourceID);
            if (!still || (*still)->isDeleted())
                return;
            asked->moc()->qzDeleteObject(*still);
            asked->saveDocument();
        });
}

void QBTrackedFolders::startAll()
{
    std::weak_ptr<bool> alive = m_alive;
    DispatchQueue::main().async([this, alive] {
        if (!alive.lock())
            return;
        const std::shared_ptr<QBLibraryAccess> lib = library();
        const std::shared_ptr<ManagedObjectContext> moc = lib ? lib->moc() : nullptr;
        if (!moc)
            return;
        QList<SourceEntity*> sources = allSources(*moc);
        for (SourceEntity* source : sources) {
            // Only a folder that exists now gets a pattern; the others are looked at again at the
            // next start.
            if (source->pattern().isEmpty() && qbIsDir(source->folderPath())) {
                logInfo(QStringLiteral("Upgrade source to bookmark: %1"), QFileInfo(source->folderPath()).fileName());
                source->setPattern(QString::fromLatin1(QDir::cleanPath(source->folderPath()).toUtf8().toBase64()));
            }
        }
        for (SourceEntity* source : sources)
            (void)source->folderURL();
        // Watching begins before the folders are listed, so a file that appears during the listing
        // can still be reported. The records are fetched again afterwards because this call
        // processes and saves pending changes.
        updateFileObservers();
        for (SourceEntity* source : allSources(*moc))
            syncSource(source);
    });
}

void QBTrackedFolders::stopAll()
{
    // The observer and timer objects are kept, so updateFileObservers() and fileReported() can
    // start them again. Files still waiting are forgotten without being imported.
    if (m_folderObserver)
        m_folderObserver->removeAllRoots();
    m_pending.clear();
    if (m_pendingTimer)
        m_pendingTimer->stop();
}

void QBTrackedFolders::removeObservers()
{
    stopAll();
}

void QBTrackedFolders::updateFileObservers()
{
    velAssertMain();
    if (!m_folderObserver) {
        std::weak_ptr<bool> alive = m_alive;
        m_folderObserver = std::make_unique<DirectoryObserver>([this, alive](const QString& path) {
            if (alive.lock())
                fileReported(path);
        });
    }
    const std::shared_ptr<QBLibraryAccess> lib = library();
    const std::shared_ptr<ManagedObjectContext> moc = lib ? lib->moc() : nullptr;
    if (!moc)
        return;
    // Must come before the fetch, so that the folder list reflects records just added or removed.
    moc->processPendingChanges();
    moc->qzSaveAndHandleError();
    QStringList folders;
    for (SourceEntity* source : allSources(*moc))
        if (!source->folderPath().isEmpty())
            folders.append(QDir::cleanPath(source->folderPath()));
    // Two records may name one folder, such as /A/B and /A/B/, which both clean to /A/B. They
    // share one watched root, and importReported() still serves each record.
    folders.removeDuplicates();
    // Only the differences are applied, so a folder that stays tracked keeps its watch without
    // interruption.
    for (const QString& root : m_folderObserver->roots())
        if (!folders.contains(root))
            m_folderObserver->removeRoot(root);
    for (const QString& folder : folders)
        if (!m_folderObserver->isWatching(folder))
            m_folderObserver->addRoot(folder);
}

void QBTrackedFolders::fileReported(const QString& path)
{
    // Three characters is the shortest absolute hidden path, such as "/.a".
    if (path.size() >= 3 && isHiddenPath(path))
        return;
    const QFileInfo info(path);
    if (!info.isFile()) {
        m_pending.remove(path);
        return;
    }
    // A repeated report overwrites the entry and restarts the wait: with 1000 ms, reports at 0 and
    // 600 ms mean no import before 1600 ms.
    Pending& pending = m_pending[path];
    pending.size = info.size();
    pending.modified = info.lastModified();
    pending.since = std::chrono::steady_clock::now();
    if (!m_pendingTimer) {
        m_pendingTimer = new QTimer();
        m_pendingTimer->setInterval(100);
        std::weak_ptr<bool> alive = m_alive;
        QObject::connect(m_pendingTimer, &QTimer::timeout, [this, alive] {
            if (alive.lock())
                checkPending();
        });
    }
    if (!m_pendingTimer->isActive())
        m_pendingTimer->start();
}

void QBTrackedFolders::checkPending()
{
    // The wait is measured on the steady clock, so setting the system time neither shortens nor
    // prolongs it.
    const auto now = std::chrono::steady_clock::now();
    QStringList ready;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QFileInfo info(it.key());
        if (!info.isFile()) {
            it = m_pending.erase(it);
            continue;
        }
        // A change seen here restarts the wait even without a new report: if a file grows at 300
        // ms, it is ready at the first tick from 1300 ms on.
        if (info.size() != it->size || info.lastModified() != it->modified) {
            it->size = info.size();
            it->modified = info.lastModified();
            it->since = now;
        } else if (now - it->since >= stableInterval()) {
            ready.append(it.key());
            it = m_pending.erase(it);
            continue;
        }
        ++it;
    }
    if (m_pending.isEmpty())
        m_pendingTimer->stop();
    // Done after the loop, because a call back into fileReported() or stopAll() would change
    // m_pending under the iterator.
    if (!ready.isEmpty()) {
        logger().info(QStringLiteral("File observer presents %1 files."), ready.size());
        importReported(ready);
    }
}

void QBTrackedFolders::importReported(const QStringList& paths)
{
    // Posted before any matching, so listeners also hear of paths that no source takes in the end.
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_willUpdateWatchedFoldersList"), nullptr,
                                             QVariantMap{{QStringLiteral("paths"), paths}});
    auto* base = dynamic_cast<QBBillvaneLibraryBase*>(library().get());
    auto* import = base ? dynamic_cast<QBImportController*>(base->import()) : nullptr;
    const std::shared_ptr<ManagedObjectContext> moc = base ? base->moc() : nullptr;
    if (!import || !moc)
        return;
    for (SourceEntity* source : allSources(*moc)) {
        const QString folder = standardFolder(source->folderURL());
        QList<QVariant> selected;
        // With both /A and /A/B tracked, /A/B/x.pdf is selected for both sources. A record without
        // a folder selects nothing, since isInsideFolder() refuses an empty one.
        for (const QString& path : paths)
            if (isInsideFolder(path, folder) && !liesInSkippedImportFolder(path, folder))
                selected.append(path);
        if (selected.isEmpty())
            continue;
        auto session = std::make_shared<QBImportSession>();
        session->setSourceID(source->objectID());
        session->setDeleteAfterImport(source->deleteAfterImport());
        session->setManualMode(false);
        import->importFiles(selected, session, {});
    }
}
