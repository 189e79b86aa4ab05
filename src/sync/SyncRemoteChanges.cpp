/*
 * Brings the transaction files of other machines into the store, part by part. Each part goes
 * through the client folders from their stored positions, takes decoded and checked files from a
 * read-ahead, and applies their records to a context through the conflict rule. New positions and
 * deletions are put into the same context, so they are saved together with the objects. Only after
 * that save may commit() run: it publishes the tombstones and positions and lets the next part
 * inherit the object ids. An atomic flag keeps two runs of one instance from overlapping.
 */
#include "sync/SyncRemoteChanges.h"

#include "sync/SyncApplyRecord.h"
#include "sync/SyncConflictRule.h"
#include "sync/SyncConflictVersions.h"
#include "sync/SyncFieldHistory.h"
#include "sync/SyncRemoteLog_p.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTransaction.h"

#include "model/BankEntity.h"
#include "model/BaseEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentTypeEntity.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "model/library/AssetInfo.h"
#include "model/library/DuplicateCache.h"
#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QZStringMapper.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <future>
#include <utility>

namespace {

const QString transactionsFolderName = QStringLiteral("transactions");

const QZStringMapper& kindMap()
{
    // Built on first use. C++ guarantees a single initialisation even when the read-ahead queue
    // and the applying thread get here together.
    static const QZStringMapper map(syncKindNamePairs());
    return map;
}

const QZStringMapper& fieldMap()
{
    static const QZStringMapper map(syncFieldNamePairs());
    return map;
}

// The client folders under "transactions" other than this machine's, in the order the file
// system lists them.
QStringList remoteClientIds(const QString& transactionsFolder, const QString& localClientId)
{
    QStringList ids;
    // Hidden and system entries are listed too, so that a stray one is logged below. A folder that
    // does not exist gives an empty list.
    const QFileInfoList entries = QDir(transactionsFolder)
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString id = entry.fileName();
        if (id == localClientId)
            continue;
        // isDir() follows links, so a link to a folder would pass it; hence the separate
        // isSymLink() test.
        if (!isAssetClientId(id) || entry.isSymLink() || !entry.isDir()) {
            syncDebug(QStringLiteral("Not a client folder: ") + id);
            continue;
        }
        ids.append(id);
    }
    return ids;
}

// What applying one transaction file needs beyond the store: the file read, decoded, its change
// records put in the order they are applied and checked.
struct PreparedFile {
    enum class State { missing, failed, ready };
    State state = State::missing;
    QString path;
    QString failure;  // failed: the warning's text after "Error reading file: "
    std::int64_t headerTime = 0;
    // Counts what the file held, for the log: with five elements of which one is no dictionary,
    // this is 5 and others is 1.
    qsizetype elements = 0;  // body elements
    qsizetype others = 0;    // body elements that are not change records
    QList<Value> records;    // in the order they are applied
    std::vector<SyncRecordCheck> checks;  // one for each record
};

// Runs on the read-ahead queue or on the applying thread, so it uses the model but no context. The
// first step that fails ends it, with the reason in failure.
PreparedFile prepareFile(const QString& transactionsFolder, const QString& clientId, std::int64_t n,
                         const ManagedObjectModel& model)
{
    PreparedFile file;
    const Result<QString> path = transactionFileUrl(transactionsFolder, clientId, n, true);
    if (!path) {
        file.state = PreparedFile::State::failed;
        file.failure = path.error().message;
        return file;
    }
    file.path = *path;
    // Checked before anything is opened: a path that does not resolve inside the transactions
    // folder fails the file without a byte being read.
    const Result<QString> inside = resolveInside(transactionsFolder, QDir(transactionsFolder).relativeFilePath(*path));
    if (!inside) {
        file.state = PreparedFile::State::failed;
        file.failure = QStringLiteral("%1 %2").arg(*path, inside.error().message);
        return file;
    }
    const Result<std::optional<QByteArray>> bytes = readTransactionFile(*path);
    if (!bytes) {
        file.state = PreparedFile::State::failed;
        file.failure = QStringLiteral("%1 %2").arg(*path, bytes.error().message);
        return file;
    }
    // An absent file is no error but the normal end of a client's sequence. The state is still
    // missing here, its initial value.
    if (!bytes->has_value())
        return file;
    Result<SyncTransaction> transaction = decodeTransaction(**bytes);
    if (!transaction) {
        file.state = PreparedFile::State::failed;
        file.failure = QStringLiteral("%1 %2").arg(*path, transaction.error().message);
        return file;
    }
    QList<Value> objects;
    objects.reserve(transaction->records.size());
    // An element of the wrong kind is counted and left out; it does not fail the file.
    for (const Value& element : transaction->records) {
        if (element.isDictionary())
            objects.append(element);
        else
            ++file.others;
    }
    file.state = PreparedFile::State::ready;
    file.headerTime = transaction->header.t;
    file.elements = transaction->records.size();
    file.records = nonDocumentChangesFirst(objects);
    file.checks.reserve(static_cast<std::size_t>(file.records.size()));
    // The checks follow the final order of the records, because applyFile() pairs records[i] with
    // checks[i]. Made here, they cost the applying thread nothing when the file was read ahead.
    for (const Value& record : std::as_const(file.records))
        file.checks.push_back(checkRemoteRecord(record, kindMap(), fieldMap(), model));
    return file;
}

// Where files are read ahead and applied ones let go, beside the thread that applies them.
DispatchQueue readAheadQueue()
{
    static const DispatchQueue queue(QStringLiteral("Sync read-ahead"));
    return queue;
}

}  // namespace

// The next file of a client, read and decoded on the read-ahead queue while the one before it is
// applied. Only within one application (and the parts that carry it on): a later run reads
// afresh, and a file found missing or unreadable ahead is read again when its turn comes.
class SyncRemoteChanges::ReadAhead {
public:
    // Replaces any earlier read. The job gets its own copies of the arguments and a share of the
    // model, so it does not depend on this object's members while it runs.
    void start(const QString& folder, const QString& clientId, std::int64_t n,
               std::shared_ptr<const ManagedObjectModel> model)
    {
        drop();
        m_folder = folder;
        m_clientId = clientId;
        m_n = n;
        auto promise = std::make_shared<std::promise<PreparedFile>>();
        m_future = promise->get_future();
        readAheadQueue().async([promise, folder, clientId, n, model = std::move(model)] {
            promise->set_value(prepareFile(folder, clientId, n, *model));
        });
    }
    // File n of the client: the one read ahead when it is that one, else read now.
    PreparedFile take(const QString& folder, const QString& clientId, std::int64_t n, const ManagedObjectModel& model)
    {
        // get() waits if the job is still running and leaves the future invalid, so one read ahead
        // is handed out at most once. Folder, client and number must all match: file 8 read ahead
        // is of no use when file 7 is asked for.
        if (m_future.valid() && folder == m_folder && clientId == m_clientId && n == m_n) {
            PreparedFile ahead = m_future.get();
            if (ahead.state == PreparedFile::State::ready)
                return ahead;
        } else {
            drop();
        }
        return prepareFile(folder, clientId, n, model);
    }
    // Does not block the caller: the future moves into a job on the queue, and the decoded records
    // are freed there. Afterwards m_future is invalid, so take() reads for itself.
    void drop()
    {
        if (!m_future.valid())
            return;
        // Let go on the queue, once it is done.
        readAheadQueue().async([future = std::make_shared<std::future<PreparedFile>>(std::move(m_future))] {
            future->wait();
        });
        m_future = {};
    }
    ~ReadAhead()
    {
        // A read still pending is waited for, so that it has ended before its owner goes.
        if (m_future.valid())
            m_future.wait();
    }

private:
    QString m_folder;
    QString m_clientId;
    std::int64_t m_n = 0;
    std::future<PreparedFile> m_future;
};

// The state of one run: the object cache, the applied count and the deletions read.
class SyncRemoteChanges::Run {
public:
    Run(ManagedObjectContext& moc, const SyncRemoteSetup& setup, bool firstRun, std::optional<Carried> carried,
        ReadAhead& readAhead)
        : m_moc(moc), m_setup(setup), m_quiet(firstRun), m_readAhead(readAhead)
    {
        // Without a coordinator m_model stays null, and apply() then returns before reading
        // anything.
        if (const auto coordinator = m_moc.persistentStoreCoordinator())
            m_model = coordinator->sharedModel();
        if (carried) {
            // A later part of one application: the store holds what the earlier parts wrote.
            m_skipFetch = carried->skipFetch;
            // When fetching is skipped, these ids are the only way to find what earlier parts
            // inserted. Losing them would insert the same uid a second time.
            m_ids = std::move(carried->ids);
            return;
        }
        // A first run only skips fetching when the store is really empty: a store that survived
        // a lost status.json still holds every object.
        if (firstRun)
            m_skipFetch = holdsNoObject(m_moc);
    }

    // Whether the context sees no object of the library (the engine's own rows aside).
    static bool holdsNoObject(ManagedObjectContext& moc)
    {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(BaseEntity::entityName());
        request.predicate = Predicate::withFormat(QStringLiteral("NOT (uid BEGINSWITH %@)"), {PropertyValue(QStringLiteral("sync."))});
        const Result<qsizetype> count = moc.countForFetchRequest(request);
        // A count that fails gives false, which keeps fetching switched on: slower, but no
        // existing object is overlooked.
        return count && *count == 0;
    }

    // Applies one part and leaves everything unsaved in the context. Saving is up to the caller,
    // followed by commit().
    SyncApplyOutcome apply()
    {
        SyncApplyOutcome outcome;
        if (!m_model)
            return outcome;
        // Loaded before the first file, since isTombstoned() consults them for each unknown uid.
        if (m_setup.tombstones)
            m_setup.tombstones->loadFrom(m_moc);
        // The positions come from the context, not from the status keeper. They are saved with the
        // objects, so after a failed save the same files are read again.
        const SyncReadPositions stored = SyncRemotePositions::read(m_moc);
        outcome.positions = stored;
        const QString transactionsFolder = QDir(m_setup.libraryPath).filePath(transactionsFolderName);
        for (const QString& clientId : remoteClientIds(transactionsFolder, m_setup.localClientId)) {
            // A position is the number of the next file to read. From 4, with files 4 and 5
            // present and 6 missing, the loop ends with n at 6, which is stored. A client not seen
            // before starts at 0.
            std::int64_t n = outcome.positions.value(clientId, 0);
            for (; !outcome.more; ++n) {
                // Tested only between files, so a file is never split and a part may exceed its
                // bound: with a bound of 1000 and files of 600 records, two files are applied and
                // the third waits. Zero or less means no bound. As the count starts at 0, a
                // bounded part can still take a file.
                if (m_setup.recordsPerPart > 0 && m_recordsRead >= m_setup.recordsPerPart) {
                    // The rest is the next part's; whether a file remains is its question.
                    outcome.more = true;
                    break;
                }
                if (!applyFile(transactionsFolder, clientId, n))
                    break;
                ++outcome.filesRead;
            }
            outcome.positions.insert(clientId, n);
            if (outcome.more)
                break;
        }
        // Must come before m_ids is moved out below, because it takes the deleted uids from that
        // map.
        deleteOrphanedTaxValues();
        if (m_applied > 0)
            logInfo(QStringLiteral("✅ Applied %1 changes from remote sources."), m_applied);
        // Unchanged positions are not written, so a run that finds nothing new does not make the
        // context dirty here.
        if (outcome.positions != stored)
            SyncRemotePositions::write(m_moc, outcome.positions);
        outcome.appliedCount = m_applied;
        outcome.tombstones = m_deletions.values();
        outcome.taken = std::move(m_taken);
        if (outcome.more)
            m_handOn = Carried{m_skipFetch, std::move(m_ids)};
        // The deletions read commit with the run's save, beside the positions.
        SyncTombstones::stage(m_moc, outcome.tombstones);
        return outcome;
    }

    // What the next part needs, when this one stopped at its bound.
    std::optional<Carried> takeHandOn() { return std::exchange(m_handOn, std::nullopt); }

private:
    // Applies file n of the client; false when it is missing or cannot be read (the position
    // stays at it).
    bool applyFile(const QString& transactionsFolder, const QString& clientId, std::int64_t n)
    {
        PreparedFile file = m_readAhead.take(transactionsFolder, clientId, n, *m_model);
        // The position stays, so later files of this client wait until this one can be read. Other
        // clients go on.
        if (file.state == PreparedFile::State::failed) {
            logWarn(QStringLiteral("Error reading file: %1"), file.failure);
            return false;
        }
        if (file.state == PreparedFile::State::missing)
            return false;
        // The next file comes in while this one is applied (and this part saved).
        m_recordsRead += file.records.size();
        // Started before the records are applied, so that reading and applying overlap. At the end
        // of a part the read stays pending, and the next part can take it.
        m_readAhead.start(transactionsFolder, clientId, n + 1, m_model);
        if (file.others > 0)
            logError(QStringLiteral("%1 holds %2 elements that are not change records; they are passed over"), file.path, file.others);

        m_affectedKeys.clear();
        m_remoteClientId = clientId;
        m_headerTime = file.headerTime;
        if (!m_quiet)
            logInfo(QStringLiteral("Applying %1 changes from %2"), file.records.size(), file.path);
        for (qsizetype i = 0; i < file.records.size(); ++i)
            applyRecord(file.records[i], file.checks[static_cast<std::size_t>(i)]);
        logInfo(QStringLiteral("Processed successfully cid=%1 index=%2 with %3 changes. Affected keys: %4"), clientId, n,
                file.elements, m_affectedKeys.size());
        // The records are let go beside this thread.
        readAheadQueue().async([done = std::make_shared<PreparedFile>(std::move(file))]() mutable { done.reset(); });
        return true;
    }

    // Order matters here: the check's verdict, then the entity type, then deletion, then
    // insertion, and only then the fields. Whatever is turned away leaves by an early return, and
    // the file goes on with its next record.
    void applyRecord(const Value& element, const SyncRecordCheck& check)
    {
        const SyncApplyRecord& r = check.record;
        switch (check.status) {
        case SyncRecordCheck::Status::refused:
            logWarn(QStringLiteral("Invalid change: %1 (_id %2, _type %3)"), check.reason, r.uid, r.type);
            syncDebug(QStringLiteral("Invalid change: ") + element.description());
            return;
        case SyncRecordCheck::Status::ignored:
            return;
        case SyncRecordCheck::Status::accepted:
            break;
        }
        // Unknown keys only cause a warning; the record's other fields are still applied.
        for (const QString& key : check.unknownKeys)
            logWarn(QStringLiteral("Invalid key %1 for %2"), key, r.entity);

        BaseEntity* object = fetchEntity(r.uid);
        // Objects are looked up by uid across all entities, so the type has to be compared. This
        // comes before the deletion branch: a deletion naming the wrong type removes nothing and
        // leaves no tombstone.
        if (object && object->entity()->name() != r.entity) {
            logWarn(QStringLiteral("Invalid change: %1 is a %2, not a %3"), r.uid, object->entity()->name(), r.entity);
            return;
        }

        if (r.deleted) {
            // Recorded even when no object is known, so that a later record cannot bring the uid
            // back. The highest version is kept: 5 followed by 3 stays 5. An empty uid marks an
            // entry just created by the lookup.
            SyncTombstone& t = m_deletions[r.uid];
            if (t.uid.isEmpty() || t.version < r.version)
                t = SyncTombstone{r.uid, r.type, r.version};
            if (!object)
                return;
            logInfo(QStringLiteral("Deleting ") + object->description());
            // Both maps forget the object before it is deleted; otherwise fetchEntity() would hand
            // out a pointer to a deleted object.
            m_cache.remove(r.uid);
            m_ids.remove(r.uid);
            if (m_setup.duplicateCache && dynamic_cast<DocumentEntity*>(object))
                m_setup.duplicateCache->updateDocument(*object, std::nullopt);
            const Result<void> deleted = m_moc.deleteObject(object);
            if (!deleted)
                logError(QStringLiteral("Error deleting %1: %2"), r.uid, deleted.error().message);
            return;
        }

        if (!object) {
            // Only an unknown uid is tested. A change that arrives after the deletion would
            // otherwise insert the object again, with nothing but the fields of that one record.
            if (isTombstoned(r.uid)) {
                syncDebug(QStringLiteral("Skipping a change of deleted ") + r.uid);
                return;
            }
            object = insert(r.entity, r.uid);
            if (!object)
                return;
        }

        // The rule works on this copy of the object's history through a pointer. What it records
        // reaches the object only with storeIn() below, once all fields are done.
        m_history.readFrom(*object);
        m_version = r.version;
        m_uid = r.uid;
        // Must be cleared for each record: it points into m_taken, and adding an entry for another
        // uid can move the hash's contents.
        m_takenOfRecord = nullptr;
        m_fieldsOfRecord = static_cast<qsizetype>(r.fields.size());
        if (!m_quiet)
            logInfo(QStringLiteral("🔍 Applying change %1 %2 at time %3 for history %4"), r.entity, r.uid, r.version, m_history.description());
        SyncConflictRecord rule{&m_history,     &m_affectedKeys,   r.version, r.entity, r.uid, m_setup.localClientId,
                                m_remoteClientId, m_quiet};
        for (const SyncApplyField& field : r.fields)
            applyField(*object, field, rule);

        if (!m_affectedKeys.isEmpty() && !r.hasUpdated) {
            const QDateTime updated = object->dateUpdated();
            const std::int64_t seconds = updated.isValid() ? updated.toSecsSinceEpoch() : 0;
            // The date only moves forward. With a header time of 1000 a stored 900 becomes 1000,
            // while 1200 stays. An object without a valid date counts as 0. A record that carries
            // its own date is left to its field.
            if (m_headerTime > seconds) {
                object->setSilentPrimitiveValue(PropertyValue(QDateTime::fromSecsSinceEpoch(m_headerTime, QTimeZone::utc())),
                                                QStringLiteral("dateUpdated"));
                ++m_applied;
            }
        }
        m_history.storeIn(*object);
        raiseSyncIndex(*object, r.version);
    }

    // Each kind asks the conflict rule before it writes, so a change that loses leaves the object
    // as it was.
    void applyField(BaseEntity& object, const SyncApplyField& field, SyncConflictRecord& rule)
    {
        switch (field.kind) {
        case SyncApplyField::Kind::members:
            applyMembers(object, field, rule);
            return;
        case SyncApplyField::Kind::relation: {
            // An empty uid clears the relation, and this too must win against the history.
            if (field.relatedUid.isEmpty()) {
                if (changeNewerAsHistory(field.key, rule))
                    applyValue(object, field.key, PropertyValue());
                return;
            }
            BaseEntity* related = fetchEntity(field.relatedUid);
            const QString wanted = relatedEntityName(field.key);
            // Tested before the rule is asked, so that a reference to the wrong entity does not
            // enter the history as a change taken.
            if (related && related->entity()->name() != wanted) {
                logWarn(QStringLiteral("Invalid %1: %2 is a %3"), field.key, field.relatedUid, related->entity()->name());
                return;
            }
            if (!changeNewerAsHistory(field.key, rule))
                return;
            // Created only once the change has won; a losing change would otherwise leave an
            // object with nothing but a uid. For a deleted uid the pointer stays null.
            if (!related)
                related = createPlaceholder(wanted, field.relatedUid);
            applyValue(object, field.key, PropertyValue(static_cast<const ManagedObject*>(related)));
            return;
        }
        case SyncApplyField::Kind::value:
            if (changeNewerAsHistory(field.key, rule))
                applyValue(object, field.key, field.value);
            return;
        }
    }

    void applyMembers(BaseEntity& object, const SyncApplyField& field, SyncConflictRecord& rule)
    {
        auto* document = dynamic_cast<DocumentEntity*>(&object);
        if (!document)
            return;
        const bool tags = field.key == QLatin1String("tags");
        // A key other than tags and taxValues is taken as the banks.
        const QString memberEntity = tags ? TagEntity::entityName()
                                     : field.key == QLatin1String("taxValues") ? TaxValueEntity::entityName()
                                                                               : BankEntity::entityName();
        for (const auto& [uid, added] : field.members) {
            // Each member has its own history key, so members do not compete: one machine adding
            // tag A and another removing tag B both take effect, whichever file is read first.
            if (!changeNewerAsHistory(SyncFieldHistory::memberKey(field.key, uid), rule))
                continue;
            BaseEntity* member = fetchEntity(uid);
            // Only tags are created ahead of their own record. For the other members an unknown
            // uid is passed over.
            if (!member && tags)
                member = createPlaceholder(memberEntity, uid);
            if (!member || member->entity()->name() != memberEntity)
                continue;
            const Result<void> done = added ? document->addObjectForKey(field.key, member)
                                            : document->removeObjectForKey(field.key, member);
            if (!done)
                logError(QStringLiteral("Error changing %1 of %2: %3"), field.key, document->uid(), done.error().message);
        }
    }

    // Stores a value the conflict rule took: the rule has recorded the version in the history
    // and the key among the file's affected keys already.
    void applyValue(BaseEntity& object, const QString& key, const PropertyValue& value)
    {
        // The entry is made with the first value taken, so a record whose values all lose to the
        // history adds none.
        if (!m_takenOfRecord) {
            m_takenOfRecord = &m_taken[m_uid];
            m_takenOfRecord->reserve(m_fieldsOfRecord);
        }
        m_takenOfRecord->take(key, m_version, m_remoteClientId);
        if (DuplicateCache* cache = m_setup.duplicateCache) {
            if (key == QLatin1String("filePath") || key == QLatin1String("originalFilePath")) {
                // The old path has to be read before the setter below overwrites it, because the
                // cache swaps the old path for the new one. Anything but a string counts as no
                // path.
                const Value old = object.primitiveValueForKey(key).value();
                cache->replace(object.objectID(), old.isString() ? std::optional<QString>(old.stringValue()) : std::nullopt,
                               value.value().isString() ? std::optional<QString>(value.value().stringValue())
                                                        : std::nullopt);
            } else if (key == QLatin1String("rotation")) {
                if (dynamic_cast<DocumentEntity*>(&object)) {
                    const bool deleted = value.value().isBool() && value.value().boolValue();
                    const std::optional<ObjectID> id = deleted ? std::nullopt : std::optional<ObjectID>(object.objectID());
                    cache->updateDocument(object, id);
                }
            }
        }
        // A first run writes through the silent setter, as do the uid of a new object and the date
        // from the header.
        if (m_quiet)
            object.setSilentPrimitiveValue(value, key);
        else
            object.setKVOPrimitiveValue(value, key);
    }

    static QString relatedEntityName(const QString& key)
    {
        if (key == QLatin1String("category"))
            return CategoryEntity::entityName();
        if (key == QLatin1String("sender"))
            return SenderEntity::entityName();
        // Any key other than category and sender is taken as the document type.
        return DocumentTypeEntity::entityName();
    }

    bool isTombstoned(const QString& uid) const
    {
        // Deletions of this run are looked up separately, since commit() adds them to the shared
        // tombstones only after the save.
        return m_deletions.contains(uid) || (m_setup.tombstones && m_setup.tombstones->contains(uid));
    }

    // Looks in three places, cheapest first: objects met in this context, ids known from this
    // application, then the store. Null means that the uid is unknown, not that the lookup failed;
    // a failed fetch looks the same to the caller.
    BaseEntity* fetchEntity(const QString& uid)
    {
        if (BaseEntity* cached = m_cache.value(uid))
            return cached;
        if (const auto known = m_ids.constFind(uid); known != m_ids.constEnd()) {
            // Saved by an earlier part of this application.
            const Result<ManagedObject*> found = m_moc.existingObjectWithID(*known);
            auto* object = found ? dynamic_cast<BaseEntity*>(*found) : nullptr;
            if (object && !object->isDeleted()) {
                m_cache.insert(uid, object);
                return object;
            }
            // An id that no longer leads to a live object is forgotten, and the store is asked
            // instead, unless fetching is skipped.
            m_ids.remove(uid);
        }
        if (m_skipFetch)
            return nullptr;
        const auto found =
            m_moc.qzFetch(BaseEntity::entityName(), Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(uid)}));
        if (!found)
            return nullptr;
        // Objects deleted in this context but not yet saved may still be among the results, so
        // they are passed over.
        for (ManagedObject* o : *found) {
            auto* object = dynamic_cast<BaseEntity*>(o);
            if (object && !object->isDeleted()) {
                m_cache.insert(uid, object);
                m_ids.insert(uid, object->objectID());
                return object;
            }
        }
        return nullptr;
    }

    // Enters the object in both maps at once. While fetching is skipped nothing else would find
    // it, and the next record with this uid would insert a duplicate.
    BaseEntity* insert(const QString& entity, const QString& uid)
    {
        auto* object = dynamic_cast<BaseEntity*>(m_moc.insertNewObject(entity));
        if (!object)
            return nullptr;
        object->setSilentPrimitiveValue(PropertyValue(uid), QStringLiteral("uid"));
        m_cache.insert(uid, object);
        m_ids.insert(uid, object->objectID());
        return object;
    }

    // An object that a record refers to before its own record arrived (from this or a later
    // file): only its uid is set. None for a deleted uid.
    BaseEntity* createPlaceholder(const QString& entity, const QString& uid)
    {
        if (isTombstoned(uid))
            return nullptr;
        return insert(entity, uid);
    }

    // Runs after the part's files, since a tax value can be inserted before the document that
    // takes it in. These deletions are local: they add no tombstone.
    void deleteOrphanedTaxValues()
    {
        const auto orphans = m_moc.qzFetch(TaxValueEntity::entityName(), Predicate::withFormat(QStringLiteral("document == nil")));
        if (!orphans)
            return;
        for (ManagedObject* o : *orphans) {
            auto* taxValue = dynamic_cast<TaxValueEntity*>(o);
            // The live object is asked for its document again, so that one linked meanwhile is
            // kept.
            if (!taxValue || taxValue->isDeleted() || taxValue->document())
                continue;
            logInfo(QStringLiteral("Deleting orphaned ") + taxValue->description());
            m_cache.remove(taxValue->uid());
            m_ids.remove(taxValue->uid());
            if (const Result<void> deleted = m_moc.deleteObject(taxValue); !deleted)
                logError(QStringLiteral("Error deleting an orphaned tax value: ") + deleted.error().message);
        }
    }

    // Context, read-ahead and setup are held by reference and have to outlive the run.
    ManagedObjectContext& m_moc;
    ReadAhead& m_readAhead;
    std::shared_ptr<const ManagedObjectModel> m_model;
    const SyncRemoteSetup& m_setup;
    const bool m_quiet;
    // May be true only while m_cache and m_ids together know every object in the store.
    bool m_skipFetch = false;
    // These pointers belong to this run's context and are useless in the next part, which has a
    // context of its own. Ids can be resolved in any of them.
    QHash<QString, BaseEntity*> m_cache;
    // Every object of this application by uid, for the parts that follow (see Carried).
    QHash<QString, ObjectID> m_ids;
    // Counts records, not files, and starts at 0 in every part.
    qsizetype m_recordsRead = 0;
    std::optional<Carried> m_handOn;
    // By uid, with the highest version read in this part.
    QHash<QString, SyncTombstone> m_deletions;
    QHash<QString, SyncTakenFields> m_taken;
    qsizetype m_applied = 0;
    // Of the file being applied.
    QSet<QString> m_affectedKeys;
    // Set by applyFile() and passed to the conflict rule with each record.
    QString m_remoteClientId;
    std::int64_t m_headerTime = 0;
    // Of the record being applied.
    SyncFieldHistory m_history;
    std::int64_t m_version = 0;
    QString m_uid;
    // Its entry of m_taken, once it has one (no other entry is added meanwhile).
    SyncTakenFields* m_takenOfRecord = nullptr;
    qsizetype m_fieldsOfRecord = 0;
};

// m_firstRun reads m_setup because the parameter has already been moved from.
SyncRemoteChanges::SyncRemoteChanges(SyncRemoteSetup setup)
    : m_setup(std::move(setup)), m_readAhead(std::make_unique<ReadAhead>()), m_firstRun(m_setup.firstRun)
{
    // The default save passes the child's changes to its parent marked as remote. A save given in
    // the setup replaces this entirely.
    if (!m_setup.save)
        m_setup.save = [](QBPrivateManagedObjectContext& child) { return child.qzSaveToParent(ChangeOrigin::Remote); };
}

// Defined here because the unique_ptr needs the complete ReadAhead type to destroy it.
SyncRemoteChanges::~SyncRemoteChanges() = default;

namespace {

// Holds the active flag for one run.
class ActiveRun {
public:
    // exchange() returns the previous value: the first run gets false and owns the flag, a second
    // gets true and does not. Only the owner clears it, so a refused run cannot end the one in
    // progress.
    explicit ActiveRun(std::atomic<bool>& flag) : m_flag(flag), m_owned(!flag.exchange(true)) {}
    ~ActiveRun()
    {
        if (m_owned)
            m_flag.store(false);
    }
    // A copy would clear the flag a second time, possibly during another run.
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;
    bool owned() const { return m_owned; }

private:
    std::atomic<bool>& m_flag;
    const bool m_owned;
};

}  // namespace

// Carries out one part on the given context without saving it. The caller must hold the active
// flag.
SyncApplyOutcome SyncRemoteChanges::runSteps(ManagedObjectContext& moc)
{
    syncDebug(QStringLiteral("🐝 Applying remote changes"));
    // Rebuilt only in the first round of this instance; after that the cache is kept up to date
    // change by change as records are applied.
    if (++m_round == 1 && m_setup.duplicateCache)
        m_setup.duplicateCache->rebuild(moc);
    // A part follows on from the last one only when that one was committed. Conflict versions
    // are looked for once per application, not once per part.
    std::optional<Carried> carried = std::exchange(m_carried, std::nullopt);
    // A new application must not use a file read during an earlier one. A part that follows on
    // keeps its read-ahead.
    if (!carried)
        m_readAhead->drop();
    if (m_setup.conflictVersions && !carried)
        resolveConflictsAt(m_setup.libraryPath, *m_setup.conflictVersions);
    Run run(moc, m_setup, m_firstRun.load(), std::move(carried), *m_readAhead);
    SyncApplyOutcome outcome = run.apply();
    // Only staged: these ids may be used once the part is saved, and commit() then moves them to
    // m_carried.
    m_staged = run.takeHandOn();
    if (m_setup.clearChangeCount)
        DispatchQueue::main().async(m_setup.clearChangeCount);
    return outcome;
}

// For a caller that brings its own context: one part only, unsaved. The caller saves it and then
// calls commit(), without which the next call starts a new application. Nothing is returned when a
// run is already active.
std::optional<SyncApplyOutcome> SyncRemoteChanges::applyRemoteChanges(ManagedObjectContext& moc)
{
    ActiveRun active(m_active);
    if (!active.owned()) {
        logWarn(QStringLiteral("Sync is already active"));
        return std::nullopt;
    }
    return runSteps(moc);
}

// Does the whole application: each part gets a child context, is saved and committed, until no
// part reports more. The active flag is held throughout, also between the parts.
std::optional<Result<SyncApplyOutcome>> SyncRemoteChanges::syncRemoteChanges(
    const std::shared_ptr<ManagedObjectContext>& mainContext)
{
    ActiveRun active(m_active);
    if (!active.owned()) {
        logWarn(QStringLiteral("Sync is already active"));
        return std::nullopt;
    }
    // Part by part: each is saved and committed before the next is read.
    SyncApplyOutcome total;
    for (bool first = true;; first = false) {
        // A new child for each part, so the objects of finished parts need not stay in memory;
        // only their ids are carried over.
        const std::shared_ptr<QBPrivateManagedObjectContext> child = QBPrivateManagedObjectContext::make(mainContext);
        SyncApplyOutcome outcome;
        bool changed = false;
        // The lambda may capture locals by reference because the call returns only after it has
        // run.
        child->performAndWait([&] {
            outcome = runSteps(*child);
            // Pending changes are processed first, so that hasChanges() takes them into account.
            child->processPendingChanges();
            changed = child->hasChanges();
        });
        if (changed) {
            const Result<void> saved = m_setup.save(*child);
            if (!saved) {
                logWarn(QStringLiteral("Error saving privateMoc: ") + saved.error().message);
                // The ids of this part name objects that were never saved, so they are thrown
                // away. Parts saved before it stay. If this was a first run it still counts as
                // one, but the store is no longer empty, so the next attempt fetches.
                m_staged.reset();
                return Result<SyncApplyOutcome>(saved.error());
            }
        }
        // Has to come before the outcome is moved into total.
        commit(outcome);
        if (first) {
            total = std::move(outcome);
        } else {
            // Positions are complete in each part, so the latest replace the earlier ones, while
            // counts add up: parts of 3 and 2 files give 5.
            total.positions = outcome.positions;
            total.appliedCount += outcome.appliedCount;
            total.filesRead += outcome.filesRead;
            total.tombstones += outcome.tombstones;
            for (auto it = outcome.taken.begin(); it != outcome.taken.end(); ++it)
                total.taken[it.key()].takeAll(*it);
            total.more = outcome.more;
        }
        if (!total.more)
            break;
    }
    return Result<SyncApplyOutcome>(std::move(total));
}

// True when a first run has an empty store to fill. While a run is active the answer is false.
bool SyncRemoteChanges::rebuildsEmptyStore(ManagedObjectContext& moc) const
{
    if (!m_firstRun.load() || m_active.load())
        return false;
    // Between two parts the store already holds objects, so counting would mislead; the decision
    // made at the start still stands.
    if (m_carried)
        return m_carried->skipFetch;
    return Run::holdsNoObject(moc);
}

// To be called only after the part's save has succeeded. Otherwise tombstones and status would be
// ahead of the store.
void SyncRemoteChanges::commit(const SyncApplyOutcome& outcome)
{
    if (m_setup.tombstones && !outcome.tombstones.isEmpty())
        m_setup.tombstones->record(outcome.tombstones);
    if (m_setup.statusKeeper) {
        const SyncReadPositions positions = outcome.positions;
        // The whole index is replaced, which works because the outcome starts from all the stored
        // positions.
        m_setup.statusKeeper->update([&positions](SyncStatus& status) { status.remoteClientIndex = positions; });
    }
    if (outcome.more) {
        // The next part follows on; the first run is over with the last part.
        m_carried = std::exchange(m_staged, std::nullopt);
        return;
    }
    m_staged.reset();
    m_carried.reset();
    // From here on runs are no longer quiet and look objects up in the store.
    m_firstRun.store(false);
}
