/*
 * Drives one library the way a user on a separate computer would, and reduces its store to plain
 * values that can be compared with another store. Opening, saving, syncing and closing each put
 * the machine's private root in place through RootScope and call waitIdle(), which runs the event
 * loop while the engine and import queues work. Lookups and snapshots read the main context
 * through fetchAll(), so they include edits that are not saved yet. open() must have succeeded
 * before moc(), engine() or anything built on them is called, because these dereference the
 * library directly.
 */
#include "sync/harness/SyncMachine.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBImport.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncDataObserverCRDT.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace syncharness {

// The condition is tested before the clock, so one that already holds returns without running any
// events. After the time is up it is asked once more, so a condition met during the last pass
// still counts.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return done();
        // The 5 ms cap returns control to the condition and the clock even when events keep
        // arriving. With no events pending the call returns at once, and the short sleep below
        // keeps the loop from using a whole core while other threads work.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The old root is read in the initializer list, before the body replaces it. Nested scopes unwind
// in reverse order, so each one puts back what it found.
RootScope::RootScope(const QString& root) : m_previous(privateFolderRoot())
{
    setPrivateFolderRoot(root);
}

RootScope::~RootScope()
{
    setPrivateFolderRoot(m_previous);
}

namespace {

// Keeps three states apart: no value gives an empty text, false gives "0" and true gives "1". An
// unset flag on one machine therefore differs from a false one on another.
QString optionalText(const std::optional<bool>& value)
{
    return value ? (*value ? QStringLiteral("1") : QStringLiteral("0")) : QString();
}

template <typename T>
QList<T*> fetchAll(ManagedObjectContext& moc)
{
    // Objects marked deleted but still returned by the fetch are left out. A failed fetch gives an
    // empty list.
    QList<T*> list;
    if (const auto found = moc.qzFetch(T::entityName()))
        for (ManagedObject* o : *found)
            if (auto* object = dynamic_cast<T*>(o); object && !object->isDeleted())
                list.append(object);
    return list;
}

}  // namespace

StoreSnapshot snapshotOf(ManagedObjectContext& moc)
{
    StoreSnapshot snapshot;
    // Counts uids over documents, tags and categories together, so a uid shared by a tag and a
    // category is reported too. The maps can't show this: a second object with the same uid
    // replaces the first entry.
    QHash<QString, int> seen;
    for (DocumentEntity* d : fetchAll<DocumentEntity>(moc)) {
        ++seen[d->uid()];
        StoreSnapshot::Document doc;
        doc.title = d->title();
        doc.notes = d->notes();
        doc.gross = d->gross() ? d->gross()->toString() : QString();
        doc.confirmed = optionalText(d->confirmed());
        doc.rotation = optionalText(d->rotation());
        for (TagEntity* t : d->tags())
            doc.tags.append(t->uid());
        // Sorted so that two stores with the same tags in a different order compare equal.
        doc.tags.sort();
        doc.category = d->category() ? d->category()->uid() : QString();
        snapshot.documents.insert(d->uid(), doc);
    }
    for (TagEntity* t : fetchAll<TagEntity>(moc)) {
        ++seen[t->uid()];
        snapshot.tags.insert(t->uid(), t->title());
    }
    for (CategoryEntity* c : fetchAll<CategoryEntity>(moc)) {
        ++seen[c->uid()];
        snapshot.categories.insert(c->uid(), c->title());
    }
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it)
        if (it.value() > 1)
            snapshot.duplicateUids.append(it.key());
    snapshot.duplicateUids.sort();
    return snapshot;
}

// Checks the same three parts as operator==, in the order documents, tags, categories, and stops
// at the first difference.
QString StoreSnapshot::differenceTo(const StoreSnapshot& other) const
{
    auto describe = [](const Document& d) {
        return QStringLiteral("{title=%1 notes=%2 gross=%3 confirmed=%4 rotation=%5 tags=%6 category=%7}")
            .arg(d.title, d.notes, d.gross, d.confirmed, d.rotation, d.tags.join(QLatin1Char(',')), d.category);
    };
    // The union of both sides' uids finds a document missing on either side. Sorting it makes the
    // reported document the same each time, which the order of a QSet does not promise.
    QSet<QString> uids;
    for (const QString& uid : documents.keys())
        uids.insert(uid);
    for (const QString& uid : other.documents.keys())
        uids.insert(uid);
    QStringList sorted(uids.begin(), uids.end());
    sorted.sort();
    for (const QString& uid : sorted) {
        if (!documents.contains(uid))
            return QStringLiteral("document %1 only on the other side").arg(uid);
        if (!other.documents.contains(uid))
            return QStringLiteral("document %1 only on this side").arg(uid);
        if (documents.value(uid) != other.documents.value(uid))
            return QStringLiteral("document %1: %2 against %3")
                .arg(uid, describe(documents.value(uid)), describe(other.documents.value(uid)));
    }
    if (tags != other.tags)
        return QStringLiteral("tags differ: %1 against %2")
            .arg(QStringList(tags.keys()).join(QLatin1Char(',')), QStringList(other.tags.keys()).join(QLatin1Char(',')));
    if (categories != other.categories)
        return QStringLiteral("categories differ");
    return QString();
}

SyncMachine::SyncMachine(QString root, QString libraryFolder) : m_root(std::move(root)), m_folder(std::move(libraryFolder))
{
}

SyncMachine::~SyncMachine()
{
    close();
}

bool SyncMachine::open()
{
    RootScope scope(m_root);
    m_error.clear();
    auto library = QBBillvaneLibrary::make();
    library->setFileURL(m_folder);
    const Result<void> read = library->read(m_folder);
    if (!read) {
        m_error = read.error().message;
        return false;
    }
    // The member is set only after a successful read, so a failed first open leaves isOpen() false
    // and the reason in error().
    m_library = std::move(library);
    m_library->makeWindowControllers();
    waitIdle();
    return true;
}

// Does nothing when no library is open, so the destructor may follow an explicit close. Queued
// work is finished first, while this machine's root is still in place.
void SyncMachine::close()
{
    if (!m_library)
        return;
    RootScope scope(m_root);
    waitIdle();
    m_library->close();
    m_library.reset();
}

ManagedObjectContext& SyncMachine::moc() const
{
    return *m_library->moc();
}

// Needs an open library whose sync object is a SyncDataObserverCRDT; waitIdle() also copes with
// there being none.
SyncDataObserverCRDT& SyncMachine::engine() const
{
    return *dynamic_cast<SyncDataObserverCRDT*>(m_library->sync());
}

QString SyncMachine::clientId() const
{
    return engine().localClientId();
}

// The answer tells only whether the context was saved; the wait happens in either case.
bool SyncMachine::save()
{
    RootScope scope(m_root);
    const Result<void> saved = moc().save();
    waitIdle();
    return saved.ok();
}

void SyncMachine::sync()
{
    RootScope scope(m_root);
    m_library->triggerSync();
    waitIdle();
}

void SyncMachine::waitIdle() const
{
    if (!m_library)
        return;
    SyncDataObserverCRDT* running = dynamic_cast<SyncDataObserverCRDT*>(m_library->sync());
    QBImport* import = m_library->import();
    // The queues must all be empty in one and the same check. A missing engine or importer counts
    // as idle.
    spinUntil([&] {
        return (!running || (running->syncQueue().operationCount() == 0 && running->queue().operationCount() == 0)) &&
               (!import || import->importQueue().operationCount() == 0);
    });
    // What the last run left for the main queue (the window's finishLoading).
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Fetches and scans on each call, so it sees the current state of the context; null when no
// document has the uid.
DocumentEntity* SyncMachine::document(const QString& uid) const
{
    for (DocumentEntity* d : documents())
        if (d->uid() == uid)
            return d;
    return nullptr;
}

TagEntity* SyncMachine::tag(const QString& uid) const
{
    for (TagEntity* t : tags())
        if (t->uid() == uid)
            return t;
    return nullptr;
}

QList<DocumentEntity*> SyncMachine::documents() const
{
    return fetchAll<DocumentEntity>(moc());
}

QList<TagEntity*> SyncMachine::tags() const
{
    return fetchAll<TagEntity>(moc());
}

StoreSnapshot SyncMachine::snapshot() const
{
    return snapshotOf(moc());
}

}  // namespace syncharness
