/*
 * Plays seeded random runs of edits, deletions, tag changes, syncs, restarts and store losses over
 * several machines, then checks that their stores agree and account for the logged edits. runOnce
 * builds a Run, whose play goes through setUp, randomStep for each configured step, syncUntilQuiet
 * and check, and ends at the first non-empty failure text. With replicas each machine has its own
 * library folder, and the Replicator carries transaction files between them late, truncated,
 * repeated or out of order; otherwise all machines share one folder. What the steps write goes
 * into an EditLog, which check compares with the converged store. The Replicator is handed the
 * Run's random generator, so adding or moving a draw changes what a seed plays.
 */
#include "sync/harness/SyncHarness.h"

#include "sync/harness/SyncMachine.h"

#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStore.h"
#include "sync/SyncDataObserverCRDT.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace syncharness {

// ---------------------------------------------------------------------------------------------
// Replicator

Replicator::Replicator(QStringList replicaFolders, std::mt19937_64& random)
    : m_folders(std::move(replicaFolders)), m_random(random)
{
}

// Queues each new transaction file for all folders but its source. Only the folders of the client
// ids recorded for a source are read: a delivered file keeps its relative path under its writer's
// id, so it is not taken for the receiving machine's own and sent on again.
void Replicator::scan(int now)
{
    for (int source = 0; source < m_folders.size(); ++source)
      for (const QString& clientId : m_clientIds.value(source)) {
        const QDir library(m_folders[source]);
        QDirIterator files(library.filePath(QStringLiteral("transactions/") + clientId), QDir::Files,
                           QDirIterator::Subdirectories);
        QStringList found;
        while (files.hasNext())
            found.append(files.next());
        // QDirIterator promises no order. Sorting ties the random draws below to the paths instead
        // of to the file system's listing.
        found.sort();
        for (const QString& path : found) {
            const QString relative = library.relativeFilePath(path);
            const QString key = QString::number(source) + QLatin1Char(':') + relative;
            if (m_seen.contains(key))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            // Marked only once the file has been read, so one that could not be opened is tried
            // again at the next scan. After this its content is not read again, even if the file
            // changes.
            m_seen.insert(key);
            for (int target = 0; target < m_folders.size(); ++target) {
                if (target == source)
                    continue;
                // The complete file falls due 0 to 3 steps from now. In 3 of 10 cases a truncated
                // copy of 0 to size - 1 bytes falls due one step before it: at step 10 with a
                // delay of 2, the partial is due at 11 and the whole file at 12.
                const int due = now + static_cast<int>(m_random() % 4);
                if (m_random() % 10 < 3 && bytes.size() > 1)
                    m_pending.append({target, relative, bytes.left(static_cast<qsizetype>(m_random() % bytes.size())),
                                      due - 1, false});
                m_pending.append({target, relative, bytes, due, true});
                // In 2 of 10 cases the same complete file comes a second time, 1 to 3 steps after
                // the first: due at 12, it is repeated at 13, 14 or 15.
                if (m_random() % 10 < 2)
                    m_pending.append({target, relative, bytes, due + 1 + static_cast<int>(m_random() % 3), true});
            }
        }
    }
}

void Replicator::deliver(const Delivery& delivery)
{
    // The target is part of the key because the same relative path is delivered to several
    // folders, and each of them gets its complete copy at its own time.
    const QString key = QString::number(delivery.target) + QLatin1Char(':') + delivery.relative;
    // A cloud client never puts an older, partial state over a complete file.
    if (!delivery.complete && m_completeDelivered.contains(key))
        return;
    const QDir library(m_folders[delivery.target]);
    const QString destination = library.filePath(delivery.relative);
    QDir().mkpath(QFileInfo(destination).absolutePath());
    // The bytes go to a side file in the same library and are renamed into place, so a reader of
    // the destination meets only the states the Replicator chose to deliver, not a write in
    // progress.
    const QString temporary = library.filePath(QStringLiteral(".replicator-incoming"));
    {
        // The inner scope closes the file, and with that flushes it, before the rename.
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(delivery.bytes) != delivery.bytes.size())
            return;
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0)
        return;
    if (delivery.complete)
        m_completeDelivered.insert(key);
    ++m_delivered;
}

// Delivers a random part of what is due at this step, in random order. With 3 deliveries due the
// count is 0 to 3; the rest stay pending and are candidates again at the next step, so a file can
// be held back well beyond its due time.
void Replicator::step(int now)
{
    scan(now);
    QList<qsizetype> due;
    for (qsizetype i = 0; i < m_pending.size(); ++i)
        if (m_pending[i].due <= now)
            due.append(i);
    std::shuffle(due.begin(), due.end(), m_random);
    const qsizetype count = due.isEmpty() ? 0 : static_cast<qsizetype>(m_random() % (due.size() + 1));
    QList<qsizetype> taken = due.mid(0, count);
    for (qsizetype i : taken)
        deliver(m_pending[i]);
    // Indices are removed from the highest down. With 1 and 4 taken, removing 1 first would shift
    // the entry at 4 to 3, and the wrong delivery would be dropped.
    std::sort(taken.begin(), taken.end(), std::greater<>());
    for (qsizetype i : taken)
        m_pending.removeAt(i);
}

void Replicator::flush()
{
    // The time passed here has no effect, as everything pending is delivered below whatever its
    // due time.
    scan(0);
    QList<Delivery> all = m_pending;
    m_pending.clear();
    // Partials go first, so that a complete file queued for the same path overwrites them. In the
    // other order deliver would drop them, and the truncated state would not be seen at all.
    std::stable_sort(all.begin(), all.end(), [](const Delivery& a, const Delivery& b) { return !a.complete && b.complete; });
    for (const Delivery& delivery : all)
        deliver(delivery);
}

// ---------------------------------------------------------------------------------------------
// One run

namespace {

// What the machines wrote, to account for every edit in the converged stores.
struct EditLog {
    struct Write {
        int machine = 0;
        QString value;
    };
    QSet<QString> created;
    QSet<QString> deleted;
    // Tag uid to title.
    QHash<QString, QString> tagTitles;
    QHash<QString, QList<Write>> fields;       // "uid/field"
    QHash<QString, QList<Write>> memberships;  // "document uid/tag uid", value "1" or "0"
    // Counts field writes and tag changes, not deletions. A new document counts as three, one for
    // each field it starts with.
    int edits = 0;
};

// A new document is given the first three only, so "confirmed" gets a value only through a later
// edit. fieldOf and write treat any name they do not test for as "confirmed", so a field added
// here needs a branch in both.
const QStringList editedFields = {QStringLiteral("title"), QStringLiteral("notes"), QStringLiteral("gross"),
                                  QStringLiteral("confirmed")};

QString fieldOf(const StoreSnapshot::Document& d, const QString& field)
{
    if (field == QLatin1String("title"))
        return d.title;
    if (field == QLatin1String("notes"))
        return d.notes;
    if (field == QLatin1String("gross"))
        return d.gross;
    return d.confirmed;
}

class Run {
public:
    // Keeps a reference to the options, which must outlive the Run.
    Run(const HarnessOptions& options, int run)
        : m_options(options)
        , m_random(options.seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(run) + 1)
        , m_folder(QDir(options.baseFolder).filePath(QStringLiteral("run%1").arg(run)))
    {
    }

    ~Run()
    {
        // The machines must be gone before the folder that holds their stores is deleted.
        m_machines.clear();
        QDir(m_folder).removeRecursively();
    }

    RunOutcome play()
    {
        if (QString failure = setUp(); !failure.isEmpty())
            return {false, failure};
        for (int step = 0; step < m_options.steps; ++step) {
            if (QString failure = randomStep(step); !failure.isEmpty())
                return {false, QStringLiteral("step %1: %2").arg(step).arg(failure)};
        }
        if (QString failure = syncUntilQuiet(); !failure.isEmpty())
            return {false, failure};
        if (QString failure = check(); !failure.isEmpty())
            return {false, failure};
        // The delivered count includes truncated and repeated deliveries.
        return {true, QStringLiteral("%1 documents, %2 edits, %3 files delivered")
                          .arg(m_machines[0]->snapshot().documents.size())
                          .arg(m_log.edits)
                          .arg(m_replicator ? m_replicator->delivered() : 0)};
    }

private:
    // Makes the library once and opens every machine on it. Like the other methods here that
    // return a QString, it returns an empty string for success and the failure's text otherwise.
    QString setUp()
    {
        QStringList folders;
        for (int i = 0; i < m_options.machines; ++i)
            folders.append(m_options.replicas ? QDir(m_folder).filePath(QStringLiteral("replica%1/Tax.billvane").arg(i))
                                              : QDir(m_folder).filePath(QStringLiteral("Tax.billvane")));
        {
            RootScope scope(QDir(m_folder).filePath(QStringLiteral("m0")));
            if (!QBBillvaneLibrary::createNewLibraryWithUrl(folders[0]))
                return QStringLiteral("the library could not be made");
        }
        for (int i = 1; m_options.replicas && i < m_options.machines; ++i) {
            QDir().mkpath(folders[i]);
            // The other replicas get the first one's info.json instead of being created, so all of
            // them are copies of one library. QFile::copy does not overwrite, so an info.json left
            // over from an earlier run fails the setup.
            if (!QFile::copy(QDir(folders[0]).filePath(QStringLiteral("info.json")), QDir(folders[i]).filePath(QStringLiteral("info.json"))))
                return QStringLiteral("info.json could not be copied");
        }
        if (m_options.replicas)
            m_replicator = std::make_unique<Replicator>(folders, m_random);
        for (int i = 0; i < m_options.machines; ++i) {
            auto machine = std::make_unique<SyncMachine>(QDir(m_folder).filePath(QStringLiteral("m%1").arg(i)), folders[i]);
            if (!machine->open())
                return QStringLiteral("machine %1 did not open: %2").arg(i).arg(machine->error());
            // The client id is asked for only once the machine is open, and the replicator needs
            // it to know which transaction folder to read.
            if (m_replicator)
                m_replicator->setClientId(i, machine->clientId());
            m_machines.push_back(std::move(machine));
        }
        return QString();
    }

    // Gives 0 to count - 1, and 0 without a draw when count is not positive.
    int pick(int count) { return count <= 0 ? 0 : static_cast<int>(m_random() % static_cast<std::uint64_t>(count)); }
    bool chance(int percent) { return pick(100) < percent; }

    // Text values carry machine and step, so "title 1.17" was written by machine 1 at step 17 and
    // can be traced from a failure message. Amounts are padded to two decimals: 7 and 5 give
    // "7.05". Amounts and "confirmed" can come out equal on different machines.
    QString randomValue(const QString& field, int machine, int step)
    {
        if (field == QLatin1String("gross"))
            return QStringLiteral("%1.%2").arg(pick(1000)).arg(pick(100), 2, 10, QLatin1Char('0'));
        if (field == QLatin1String("confirmed"))
            return chance(50) ? QStringLiteral("1") : QStringLiteral("0");
        return QStringLiteral("%1 %2.%3").arg(field).arg(machine).arg(step);
    }

    // Sets the field and logs the value as the store keeps it.
    void write(int machine, DocumentEntity* d, const QString& field, const QString& value)
    {
        if (field == QLatin1String("title"))
            d->setTitle(value);
        else if (field == QLatin1String("notes"))
            d->setNotes(value);
        else if (field == QLatin1String("gross"))
            d->setGross(Decimal::fromString(value));
        else
            d->setConfirmed(value == QLatin1String("1"));
        // The field is read back instead of logging the argument, because a Decimal may print
        // differently from the text it was made from and check compares text. An unset "confirmed"
        // reads as empty, distinct from "0".
        StoreSnapshot::Document now;
        now.title = d->title();
        now.notes = d->notes();
        now.gross = d->gross() ? d->gross()->toString() : QString();
        now.confirmed = d->confirmed() ? (*d->confirmed() ? QStringLiteral("1") : QStringLiteral("0")) : QString();
        m_log.fields[d->uid() + QLatin1Char('/') + field].append({machine, fieldOf(now, field)});
        ++m_log.edits;
    }

    // Null when the machine holds no document; the callers then let the step pass without doing
    // anything.
    DocumentEntity* anyDocument(SyncMachine& machine)
    {
        const QList<DocumentEntity*> documents = machine.documents();
        return documents.isEmpty() ? nullptr : documents[pick(static_cast<int>(documents.size()))];
    }

    QString save(int m)
    {
        return m_machines[m]->save() ? QString() : QStringLiteral("machine %1 could not save").arg(m);
    }

    // One draw from 0 to 99 picks the action, and each test sees only what the earlier ones left:
    // 12 to 39, or 28 in 100, is a single field edit. An empty result also covers a step that
    // found nothing to act on.
    QString randomStep(int step)
    {
        const int m = pick(m_options.machines);
        SyncMachine& machine = *m_machines[m];
        RootScope scope(machine.root());
        const int action = pick(100);
        if (action < 12) {  // a new document
            auto* d = DocumentEntity::makeWithMOC(&machine.moc());
            if (d->uid().isEmpty())
                return QStringLiteral("a new document has no uid");
            m_log.created.insert(d->uid());
            for (const QString& field : {QStringLiteral("title"), QStringLiteral("notes"), QStringLiteral("gross")})
                write(m, d, field, randomValue(field, m, step));
            return save(m);
        }
        if (action < 40) {  // an edit of one field
            DocumentEntity* d = anyDocument(machine);
            if (!d)
                return QString();
            const QString field = editedFields[pick(static_cast<int>(editedFields.size()))];
            write(m, d, field, randomValue(field, m, step));
            return save(m);
        }
        if (action < 48) {  // every machine edits the same field of one document before any sync
            DocumentEntity* d = anyDocument(machine);
            if (!d)
                return QString();
            const QString uid = d->uid();
            const QString field = editedFields[pick(static_cast<int>(editedFields.size()))];
            for (int other = 0; other < m_options.machines; ++other) {
                RootScope otherScope(m_machines[other]->root());
                // A machine that does not hold the document is passed over, so the conflict may be
                // between fewer machines than there are.
                if (DocumentEntity* copy = m_machines[other]->document(uid)) {
                    write(other, copy, field, randomValue(field, other, step));
                    if (QString failure = save(other); !failure.isEmpty())
                        return failure;
                }
            }
            return QString();
        }
        if (action < 54) {  // a deletion, raced by an edit on another machine
            DocumentEntity* d = anyDocument(machine);
            if (!d)
                return QString();
            // Copied before the deletion, after which d must not be read.
            const QString uid = d->uid();
            if (!machine.moc().deleteObject(d))
                return QStringLiteral("a document could not be deleted");
            m_log.deleted.insert(uid);
            if (QString failure = save(m); !failure.isEmpty())
                return failure;
            // The draw can give m itself, and then no second machine takes part in the race.
            const int other = pick(m_options.machines);
            RootScope otherScope(m_machines[other]->root());
            if (DocumentEntity* copy = m_machines[other]->document(uid)) {
                write(other, copy, QStringLiteral("title"), randomValue(QStringLiteral("title"), other, step));
                return save(other);
            }
            return QString();
        }
        if (action < 64) {  // a tag added, new or known here
            DocumentEntity* d = anyDocument(machine);
            if (!d)
                return QString();
            const QList<TagEntity*> known = machine.tags();
            TagEntity* tag = nullptr;
            if (known.isEmpty() || chance(40)) {
                tag = TagEntity::makeWithMOC(&machine.moc());
                tag->setTitle(QStringLiteral("tag%1x%2").arg(m).arg(step));
                m_log.tagTitles.insert(tag->uid(), tag->title());
            } else {
                tag = known[pick(static_cast<int>(known.size()))];
            }
            d->addTagsObject(tag);
            // A known tag may already be on the document; the addition is logged and counted all
            // the same.
            m_log.memberships[d->uid() + QLatin1Char('/') + tag->uid()].append({m, QStringLiteral("1")});
            ++m_log.edits;
            return save(m);
        }
        if (action < 71) {  // a tag removed
            DocumentEntity* d = anyDocument(machine);
            if (!d || d->tags().isEmpty())
                return QString();
            const QList<TagEntity*> tags = d->tags();
            TagEntity* tag = tags[pick(static_cast<int>(tags.size()))];
            d->removeTagsObject(tag);
            m_log.memberships[d->uid() + QLatin1Char('/') + tag->uid()].append({m, QStringLiteral("0")});
            ++m_log.edits;
            return save(m);
        }
        // VANTEO_HARNESS_SKIP names steps to leave out ("merge,block,loss,kill"), to find which
        // one a failing seed needs; a step left out is a plain sync.
        static const QStringList skipped = qEnvironmentVariable("VANTEO_HARNESS_SKIP").split(QLatin1Char(','));
        const auto skip = [&](const char* name) { return skipped.contains(QLatin1String(name)); };
        // A merge or kill that is left out also leaves out its own draws, so the rest of the seed
        // may play differently from the full run.
        if (action < 80 || (action < 85 && skip("merge")) || (action >= 93 && action < 95 && skip("block")) ||
            (action >= 95 && action < 97 && skip("loss")) || (action >= 97 && action < 99 && skip("kill"))) {  // a sync
            machine.sync();
            return QString();
        }
        if (action < 85) {  // a sync run, and an edit made here while it holds the records it read
            DocumentEntity* d = anyDocument(machine);
            if (!d)
                return QString();
            const QString uid = d->uid();
            const QString field = editedFields[pick(static_cast<int>(editedFields.size()))];
            // Drawn here and not in the callback, so that the order of draws does not depend on
            // when, or whether, the engine calls it.
            const QString value = randomValue(field, m, step);
            machine.engine().setBeforeMerge([&, m, uid, field, value] {
                DispatchQueue::main().sync([&, m, uid, field, value] {
                    RootScope inner(m_machines[m]->root());
                    // The document is looked up again by uid, since the one picked above may be
                    // gone by now; in that case nothing is written or logged.
                    if (DocumentEntity* copy = m_machines[m]->document(uid)) {
                        write(m, copy, field, value);
                        m_machines[m]->moc().processPendingChanges();
                    }
                });
            });
            machine.sync();
            // Cleared at once, so that later syncs of this machine do not repeat the edit.
            machine.engine().setBeforeMerge({});
            return save(m);
        }
        if (action < 93) {  // the cloud moves files
            if (m_replicator)
                m_replicator->step(step);
            return QString();
        }
        if (action < 95) {  // the machine's folder cannot take its files for a while, or can again
            toggleBlocked(m);
            return QString();
        }
        if (action < 97) {  // the store is lost, its status.json survives
            if (m_blocked.contains(m))
                return QString();  // what waits in the outbox would go with it
            // A sync request writes what still waits from a time the folder was blocked; a store
            // lost with batches in its outbox loses them.
            machine.sync();
            // The path comes from the engine, so it is taken while the machine is still open.
            const QString store = QDir(machine.engine().localStorageUrl()).filePath(QStringLiteral("database.sqlite"));
            machine.close();
            if (!PersistentStore::removeFiles(store))
                return QStringLiteral("machine %1: the store could not be removed").arg(m);
            return reopen(m);
        }
        if (action < 99) {  // stopped between the store's commit and the file write
            DocumentEntity* d = anyDocument(machine);
            if (!d)
                return QString();
            // Blocking the folder plays the stop: the save goes through while its file cannot be
            // written, and the machine is closed in that state. A folder that was already blocked
            // stays so, and the machine then reopens on it.
            const bool wasBlocked = m_blocked.contains(m);
            if (!wasBlocked)
                toggleBlocked(m);
            const QString field = editedFields[pick(static_cast<int>(editedFields.size()))];
            write(m, d, field, randomValue(field, m, step));
            if (QString failure = save(m); !failure.isEmpty())
                return failure;
            machine.close();
            // The machine is closed here, so toggleBlocked works from the path it remembered when
            // blocking.
            if (!wasBlocked)
                toggleBlocked(m);
            return reopen(m);
        }
        // A restart: the next opening goes on from the status it left.
        machine.close();
        return reopen(m);
    }

    QString reopen(int m)
    {
        SyncMachine& machine = *m_machines[m];
        if (!machine.open())
            return QStringLiteral("machine %1 did not open again: %2").arg(m).arg(machine.error());
        // Asked for again after each opening, so that the replicator also picks up files written
        // under a new id.
        if (m_replicator)
            m_replicator->setClientId(m, machine.clientId());
        return QString();
    }

    // A file where the machine's transaction folder goes (the folder itself moved out of the
    // library meanwhile), or the folder back in place.
    void toggleBlocked(int m)
    {
        SyncMachine& machine = *m_machines[m];
        // The remembered path comes first, so the folder that was blocked is the one restored,
        // even on a closed machine. A closed machine that is not blocked gives an empty path and
        // nothing changes.
        const QString folder = m_blockedFolder.value(m, machine.isOpen() ? machine.engine().localChangesFolderUrl() : QString());
        if (folder.isEmpty())
            return;
        const QString aside = QDir(m_folder).filePath(QStringLiteral("blocked%1").arg(m));
        if (m_blocked.contains(m)) {
            // The blocking file has to go first, as QDir::rename does not replace an existing
            // destination.
            QFile::remove(folder);
            if (QFileInfo::exists(aside))
                QDir().rename(aside, folder);
            m_blocked.remove(m);
            m_blockedFolder.remove(m);
            return;
        }
        if (QFileInfo(folder).isDir())
            QDir().rename(folder, aside);
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile blocker(folder);
        // The machine counts as blocked only if the blocking file could be made. The set and the
        // path are changed together, here and when unblocking.
        if (blocker.open(QIODevice::WriteOnly)) {
            m_blocked.insert(m);
            m_blockedFolder.insert(m, folder);
        }
    }

    // Counts over the whole run folder, so with replicas a file is counted once for each folder it
    // is in. Only the difference between two calls is of use.
    qsizetype transactionFileCount() const
    {
        qsizetype count = 0;
        QDirIterator files(m_folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QLatin1String("/transactions/")))
                ++count;
        }
        return count;
    }

    // Brings the machines to equal stores in at most six rounds, then requires that one more sync
    // of each leaves things as they are. The unblocking loop runs over a copy of the set, because
    // toggleBlocked removes from it.
    QString syncUntilQuiet()
    {
        // Every folder takes files again; the next sync request writes what waited.
        for (int m : QSet<int>(m_blocked))
            toggleBlocked(m);
        for (int round = 0; round < 6; ++round) {
            // Delivers what earlier syncs wrote. Files written by this round's syncs reach the
            // other replicas only in the next round, which is why one round may not be enough.
            if (m_replicator)
                m_replicator->flush();
            for (const auto& machine : m_machines)
                machine->sync();
            bool equal = true;
            const StoreSnapshot first = m_machines[0]->snapshot();
            for (const auto& machine : m_machines)
                equal = equal && machine->snapshot() == first;
            if (!equal)
                continue;
            // Quiet: another round changes nothing and writes nothing.
            const qsizetype files = transactionFileCount();
            // No flush comes before this pass, so it shows what the machines do when left alone. A
            // new file or a changed store here fails the run at once instead of starting another
            // round.
            for (const auto& machine : m_machines)
                machine->sync();
            if (transactionFileCount() != files)
                return QStringLiteral("syncing wrote transaction files of its own");
            for (const auto& machine : m_machines)
                if (machine->snapshot() != first)
                    return QStringLiteral("a quiet round changed a store");
            return QString();
        }
        // The rounds are used up; the first machine that differs from machine 0 is named.
        for (int i = 1; i < m_options.machines; ++i)
            if (const QString difference = m_machines[0]->snapshot().differenceTo(m_machines[i]->snapshot());
                !difference.isEmpty())
                return QStringLiteral("machines 0 and %1 differ: %2").arg(i).arg(difference);
        return QStringLiteral("no quiet round");
    }

    // Relies on syncUntilQuiet having succeeded: the stores are equal then, so machine 0 answers
    // for all in the checks after the first.
    QString check()
    {
        for (int i = 0; i < m_options.machines; ++i)
            if (const StoreSnapshot s = m_machines[i]->snapshot(); !s.duplicateUids.isEmpty())
                return QStringLiteral("machine %1 holds uids twice: %2").arg(i).arg(s.duplicateUids.join(QLatin1Char(',')));
        const StoreSnapshot store = m_machines[0]->snapshot();
        for (const QString& uid : m_log.created) {
            const bool present = store.documents.contains(uid);
            // A deletion must win over any edit, including the racing one from randomStep, so a
            // deleted document may not be present and every other created one must be.
            if (m_log.deleted.contains(uid) && present)
                return QStringLiteral("deleted document %1 came back").arg(uid);
            if (!m_log.deleted.contains(uid) && !present)
                return QStringLiteral("document %1 was lost").arg(uid);
        }
        // No step deletes or renames a tag, so each one must still be there with its first title,
        // even if it was removed from all documents.
        for (auto it = m_log.tagTitles.constBegin(); it != m_log.tagTitles.constEnd(); ++it)
            if (store.tags.value(it.key()) != it.value())
                return QStringLiteral("tag %1 was lost").arg(it.key());

        // An edit that no other machine's edit of the same field could overrule is the final value;
        // a contested field ends with one of the values written to it.
        auto account = [&](const QHash<QString, QList<EditLog::Write>>& writes, auto finalValue) -> QString {
            for (auto it = writes.constBegin(); it != writes.constEnd(); ++it) {
                // The key splits at its first slash: "u1/title" gives document "u1" and field
                // "title", and for a membership the second part is the tag's uid.
                const QString uid = it.key().section(QLatin1Char('/'), 0, 0);
                const QString name = it.key().section(QLatin1Char('/'), 1);
                // Edits of a deleted document have no final value to compare.
                if (!store.documents.contains(uid))
                    continue;
                const QString final = finalValue(store.documents.value(uid), name);
                QSet<int> writers;
                QStringList values;
                for (const EditLog::Write& w : it.value()) {
                    writers.insert(w.machine);
                    values.append(w.value);
                }
                // If only machine 0 wrote "title 0.3" and then "title 0.8", the result must be
                // "title 0.8". Once machine 1 has written "title 1.5" as well, any of the three
                // passes, because the log does not tell which edit had seen which.
                if (writers.size() == 1 && final != values.last())
                    return QStringLiteral("edit lost: %1 is \"%2\", last written \"%3\"").arg(it.key(), final, values.last());
                if (!values.contains(final))
                    return QStringLiteral("%1 is \"%2\", which nobody wrote").arg(it.key(), final);
            }
            return QString();
        };
        if (QString failure = account(m_log.fields, [](const StoreSnapshot::Document& d, const QString& field) {
                return fieldOf(d, field);
            });
            !failure.isEmpty())
            return failure;
        return account(m_log.memberships, [](const StoreSnapshot::Document& d, const QString& tag) {
            return d.tags.contains(tag) ? QStringLiteral("1") : QStringLiteral("0");
        });
    }

    const HarnessOptions& m_options;
    std::mt19937_64 m_random;
    QString m_folder;
    std::unique_ptr<Replicator> m_replicator;
    std::vector<std::unique_ptr<SyncMachine>> m_machines;
    EditLog m_log;
    QSet<int> m_blocked;
    // Kept because the path cannot be asked of the engine while the machine is closed.
    QHash<int, QString> m_blockedFolder;
};

}  // namespace

// The run's folder is deleted on return, after a failure too, so the outcome's text is all that
// remains of it.
RunOutcome runOnce(const HarnessOptions& options, int run)
{
    Run one(options, run);
    return one.play();
}

}  // namespace syncharness
