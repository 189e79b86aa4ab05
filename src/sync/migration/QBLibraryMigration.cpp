/*
 * Loads the objects of an old library's store into memory and writes a new library folder from
 * them: info file, settings, copied document files and transaction files of records.
 * migrateLibraryToNG checks the paths, reads an OldLibrary and closes the store; a Migration then
 * indexes those objects by primary key, and its run() does the writing. Document records must be
 * built before tax values and banks are chosen, because building them notes which uids are in use,
 * copies the files and hands out the asset indexes. The small helpers at the top turn loosely
 * typed stored values into record values, giving null, false or 0 where a value does not fit.
 */
#include "sync/migration/QBLibraryMigration.h"

#include "sync/migration/OldLibraryStore.h"

#include "model/library/AssetInfo.h"
#include "model/library/SyncInfoFile.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <cmath>
#include <utility>
#include <vector>

namespace {

const QString migrationDomain = QStringLiteral("QBLibraryMigration");

// All failures made here share the code 1, so only the message tells them apart. Errors from
// reading the store or writing a transaction file are passed on with their own domain.
Error migrationError(const QString& message)
{
    return Error::inDomain(migrationDomain, 1, message);
}

// --- Values of the old store in their record forms ------------------------------------------

Value text(const Value& stored)
{
    // Nothing is converted: a number where text is expected becomes null. An empty string stays an
    // empty string.
    return stored.isString() ? stored : Value();
}

// The same rule as text(), for values the code has to test itself. An empty string counts as
// present, which is why assetOf checks for it separately.
std::optional<QString> optionalText(const Value& stored)
{
    if (!stored.isString())
        return std::nullopt;
    return stored.stringValue();
}

// A flag is set only when it holds exactly YES; NO, a missing value and anything else read as
// not set.
bool flag(const Value& stored)
{
    // The integer 1 and the real 1.0 give true; 2, 0.5 and the string "1" give false.
    return (stored.isInteger() && stored.integerValue() == 1) || (stored.isReal() && stored.realValue() == 1.0);
}

// Accepts the number in any of three stored forms. A real 19.99 becomes the decimal 19.99 and not
// the long binary expansion of the double; text that is no number, and NaN, become null instead of
// 0, so "unknown" stays distinct from "nothing due".
Value decimal(const Value& stored)
{
    std::optional<Decimal> number;
    if (stored.isInteger())
        number = Decimal(stored.integerValue());
    else if (stored.isReal())
        number = Decimal::fromDouble(stored.realValue());  // the shortest digits of the stored double
    else if (stored.isString())
        number = Decimal::parse(stored.stringValue());
    if (!number || number->isNaN())
        return Value();
    return Value(*number);
}

// Stored dates count seconds from another starting point than Unix time, and the offset moves them
// over. Text is not read as a date.
std::optional<double> unixSeconds(const Value& stored)
{
    if (!stored.isInteger() && !stored.isReal())
        return std::nullopt;
    const double seconds = (stored.isInteger() ? double(stored.integerValue()) : stored.realValue())
                           + OldLibraryStore::referenceDateOffset;
    // The bound keeps the later conversions to integers defined: 1e14 seconds are 1e17
    // milliseconds in dayNumber, well inside the roughly 9.2e18 a 64-bit integer holds. NaN and
    // infinity could not be converted at all.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return std::nullopt;
    return seconds;
}

// Whole Unix seconds, the fraction dropped; 0 without a date.
Value timestamp(const Value& stored)
{
    const std::optional<double> seconds = unixSeconds(stored);
    // Truncation goes towards zero: 1700000000.9 gives 1700000000, and -1.5, a moment before 1970,
    // gives -1.
    return Value(static_cast<long long>(seconds ? std::trunc(*seconds) : 0.0));
}

// Unlike timestamp(), a missing date stays null here, so an unset payment date is not mistaken for
// a real day.
Value dayNumber(const Value& stored)
{
    const std::optional<double> seconds = unixSeconds(stored);
    if (!seconds)
        return Value();
    // Rounds to the nearest millisecond instead of cutting, so a double a hair below midnight
    // still lands on the right day: 86399.9999 seconds become 86400000 ms, the start of the second
    // day. The moment is built in UTC, not in the zone of the machine that runs the migration.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*seconds * 1000.0)),
                                                          QTimeZone::utc());
    return Value(static_cast<long long>(days(date)));
}

// Serves for relations too, which are held as the integer key of the object they point to; nullopt
// means the relation is not set.
std::optional<std::int64_t> primaryKey(const Value& stored)
{
    if (!stored.isInteger())
        return std::nullopt;
    return stored.integerValue();
}

// --- The objects read from the old store ------------------------------------------------------

const QStringList baseKeys = {QStringLiteral("uid"), QStringLiteral("title"), QStringLiteral("name"),
                              QStringLiteral("notes"), QStringLiteral("archived")};

// Tax values, banks, files and storages are fetched without the base keys, so a title or notes
// field is not among what is asked for on them.
QStringList withBase(const QStringList& keys)
{
    return baseKeys + keys;
}

// Once a Migration is built over it, this must stay alive and unchanged: the maps there hold
// pointers into the files and storages vectors.
struct OldLibrary {
    std::vector<OldStoreObject> categories, senders, documentTypes, documents, taxValues, tags, banks, files, storages;
    // One pair for each link, the document's key first and the key of the tag or bank second.
    std::vector<std::pair<std::int64_t, std::int64_t>> documentTags, documentBanks;
};

// The first entity or join that fails ends the whole read. Going on with a part of the library
// would yield records whose relations had silently vanished.
Result<OldLibrary> readOldLibrary(const OldLibraryStore& store)
{
    OldLibrary library;
    struct Fetch {
        std::vector<OldStoreObject>* into;
        QString entity;
        QStringList keys;
    };
    // Each row gives the vector to fill, the entity and the keys to fetch. A record field that
    // draws on a new key needs that key listed here as well. The pointers lead into the local
    // `library`, so the table is only good until that is returned.
    const std::vector<Fetch> fetches = {
        {&library.categories, QStringLiteral("CategoryEntity"), withBase({})},
        {&library.senders, QStringLiteral("SenderEntity"), withBase({QStringLiteral("iban")})},
        {&library.documentTypes, QStringLiteral("DocumentTypeEntity"), withBase({QStringLiteral("mode")})},
        {&library.documents, QStringLiteral("DocumentEntity"),
         withBase({QStringLiteral("dateCreated"), QStringLiteral("dateUpdated"), QStringLiteral("reference"),
                   QStringLiteral("content"), QStringLiteral("credit"), QStringLiteral("inbox"),
                   QStringLiteral("busy"), QStringLiteral("ocr"), QStringLiteral("confirmed"),
                   QStringLiteral("rotation"), QStringLiteral("gross"), QStringLiteral("amount"),
                   QStringLiteral("tax"), QStringLiteral("currencyCode"), QStringLiteral("exchangeRate"),
                   QStringLiteral("date"), QStringLiteral("paymentDate"), QStringLiteral("importGroupDate"),
                   QStringLiteral("countryString"), QStringLiteral("metaData"), QStringLiteral("urlString"),
                   QStringLiteral("category"), QStringLiteral("sender"), QStringLiteral("documentType"),
                   QStringLiteral("documentFile"), QStringLiteral("originalFile")})},
        {&library.taxValues, QStringLiteral("TaxValueEntity"),
         {QStringLiteral("uid"), QStringLiteral("amount"), QStringLiteral("percent"), QStringLiteral("document")}},
        {&library.tags, QStringLiteral("TagEntity"), withBase({})},
        {&library.banks, QStringLiteral("BankEntity"), {QStringLiteral("uid"), QStringLiteral("iban")}},
        {&library.files, QStringLiteral("FileEntity"),
         {QStringLiteral("storage"), QStringLiteral("document"), QStringLiteral("original")}},
        {&library.storages, QStringLiteral("FileStorageEntity"),
         {QStringLiteral("uid"), QStringLiteral("size"), QStringLiteral("uti"), QStringLiteral("extension")}},
    };
    for (const Fetch& fetch : fetches) {
        Result<std::vector<OldStoreObject>> objects = store.fetch(fetch.entity, fetch.keys);
        if (!objects)
            return objects.error();
        *fetch.into = std::move(objects).value();
    }
    auto tags = store.joinPairs(QStringLiteral("DocumentEntity"), QStringLiteral("tags"), QStringLiteral("TagEntity"),
                                QStringLiteral("document"));
    if (!tags)
        return tags.error();
    library.documentTags = std::move(tags).value();
    auto banks = store.joinPairs(QStringLiteral("DocumentEntity"), QStringLiteral("banks"),
                                 QStringLiteral("BankEntity"), QStringLiteral("documents"));
    if (!banks)
        return banks.error();
    library.documentBanks = std::move(banks).value();
    return library;
}

// The pointers hold only while the vector is neither resized nor destroyed. Should a key occur
// twice, the later object wins.
QHash<std::int64_t, const OldStoreObject*> byKey(const std::vector<OldStoreObject>& objects)
{
    QHash<std::int64_t, const OldStoreObject*> map;
    for (const OldStoreObject& object : objects)
        map.insert(object.pk, &object);
    return map;
}

// --- Target checks ----------------------------------------------------------------------------

// The path with every symbolic link of its existing part resolved; the missing rest appended as
// given (without "." and ".." steps, which QDir::cleanPath has removed).
QString resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    // Climbs to the nearest ancestor that exists and collects the missing names on the way. If
    // /a/link points to /b, then /a/link/new/lib stops at /a/link with "new" and "lib" left over,
    // and the result is /b/new/lib.
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.absolutePath();
        // A root is its own parent; without this stop, a root that does not exist would keep the
        // loop running forever.
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    // canonicalFilePath() is empty for a path that does not exist, which can happen when the climb
    // ended at a missing root; the unresolved path is used then.
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    // A root already ends in a slash, so adding "x" to "/" gives "/x" and not "//x".
    for (const QString& part : rest)
        resolved += (resolved.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
    return resolved;
}

// Both paths are resolved first, so a link that leads into the old folder counts as inside it. The
// closing slash keeps neighbours apart: /data/old2 begins with /data/old but not with /data/old/.
bool isSameOrInside(const QString& path, const QString& folder)
{
    const QString inner = resolvedPath(path);
    const QString outer = resolvedPath(folder);
    return inner == outer || inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
}

// --- One run ----------------------------------------------------------------------------------

class Migration {
public:
    // Keeps a reference to `old` and pointers into it, so the caller must hold it unchanged for as
    // long as this object lives.
    Migration(QString from, QString to, const OldLibrary& old) : m_from(std::move(from)), m_to(std::move(to)), m_old(old)
    {
        m_storages = byKey(old.storages);
        m_files = byKey(old.files);
        // Files may name their document from their own side. These maps let documentRecord find
        // such a file when the document does not name one; if two files name the same document,
        // the later one wins.
        for (const OldStoreObject& file : old.files) {
            if (const auto document = primaryKey(file[QStringLiteral("document")]))
                m_documentFileOf.insert(*document, file.pk);
            if (const auto document = primaryKey(file[QStringLiteral("original")]))
                m_originalFileOf.insert(*document, file.pk);
        }
        // The uid maps have to be filled before the join loops below, which translate tag and bank
        // keys through them.
        uidsOf(old.categories, m_categoryUids);
        uidsOf(old.senders, m_senderUids);
        uidsOf(old.documentTypes, m_documentTypeUids);
        uidsOf(old.tags, m_tagUids);
        uidsOf(old.banks, m_bankUids);
        for (const OldStoreObject& taxValue : old.taxValues)
            if (const auto document = primaryKey(taxValue[QStringLiteral("document")]))
                m_taxValuesOf[*document].append(optionalText(taxValue[QStringLiteral("uid")]));
        // A link to a tag that was not read looks up as nullopt and is kept as such here;
        // uidSetDictionary leaves it out of the record. Banks follow the same path.
        for (const auto& [document, tag] : old.documentTags)
            m_tagsOf[document].append(m_tagUids.value(tag));
        for (const auto& [document, bank] : old.documentBanks)
            m_banksOf[document].append(m_bankUids.value(bank));
    }

    Result<void> run();

private:
    // An object without a text uid is still entered, with nullopt, so it reads the same as an
    // unknown key.
    static void uidsOf(const std::vector<OldStoreObject>& objects, QHash<std::int64_t, std::optional<QString>>& into)
    {
        for (const OldStoreObject& object : objects)
            into.insert(object.pk, optionalText(object[QStringLiteral("uid")]));
    }

    // Null covers three cases: the relation is not set, its key matches no object that was read,
    // or that object has no uid.
    static Value uidOf(const QHash<std::int64_t, std::optional<QString>>& uids, const Value& relation)
    {
        const std::optional<std::int64_t> key = primaryKey(relation);
        if (!key)
            return Value();
        const std::optional<QString> uid = uids.value(*key);
        return uid ? Value(*uid) : Value();
    }

    // Sets the fields all kinds share; callers add the rest. `kind` is the name in the new
    // library, which can differ from the old entity: a sender becomes a "contact".
    static Value record(const QString& kind, const OldStoreObject& object)
    {
        Value record{Value::Dictionary{}};
        record.insert(syncrecord::idKey, text(object[QStringLiteral("uid")]));
        record.insert(syncrecord::typeKey, kind);
        record.insert(syncrecord::versionKey, 0);
        return record;
    }

    Value documentRecord(const OldStoreObject& document);
    Value assetOf(std::optional<std::int64_t> filePk);
    // A library too large for one file: what documents refer to first, then the documents, each
    // with its tax values, in files of bounded size.
    static QList<QList<Value>> migrationFiles(QList<Value> leading, QList<Value> others, const QList<Value>& documents,
                                              const QList<Value>& taxValues);

    const QString m_from;
    const QString m_to;
    const OldLibrary& m_old;
    // Set early in run(). Asset copies, asset URLs and transaction paths are all built from it, so
    // it must be there before the first documentRecord call.
    QString m_clientId;
    QString m_assetsFolder;
    // The next free index. It rises only after a file is copied and checked, so the indexes have
    // no gaps and the final value is the number of files copied.
    std::int64_t m_nextAssetIndex = 0;
    QHash<std::int64_t, const OldStoreObject*> m_storages, m_files;
    // From a document's key to the key of its file, as told by the file's side of the relation.
    QHash<std::int64_t, std::int64_t> m_documentFileOf, m_originalFileOf;
    QHash<std::int64_t, std::optional<QString>> m_categoryUids, m_senderUids, m_documentTypeUids, m_tagUids, m_bankUids;
    // From a document's key to the uids of what it holds, with nullopt where a uid is missing.
    QHash<std::int64_t, QList<std::optional<QString>>> m_taxValuesOf, m_tagsOf, m_banksOf;
    // Uids named by at least one document. documentRecord fills these sets and run() reads them
    // afterwards.
    QSet<QString> m_usedTaxValues, m_usedBanks;
};

// The steps build on each other: the client id names the folders, and the asset folder must exist
// before documents are converted, as that already copies files. The first error returned ends the
// run, and nothing is rolled back.
Result<void> Migration::run()
{
    if (qbMakeDirs(m_to).isEmpty())
        return migrationError(QStringLiteral("Cannot create the folder %1").arg(m_to));
    const QString workspaceId = newIdentifier();
    m_clientId = newIdentifier();
    if (!createInfoFile(m_to + QStringLiteral("/info.json"), workspaceId, m_clientId))
        return migrationError(QStringLiteral("Cannot write the info file of %1").arg(m_to));

    const QString settings = m_from + QStringLiteral("/Settings.plist");
    // An old library without settings is accepted, but settings that exist and cannot be copied
    // end the run.
    if (qbIsFile(settings) && !qbForceCopy(settings, m_to + QStringLiteral("/Settings.plist")))
        return migrationError(QStringLiteral("Cannot copy the settings into %1").arg(m_to));

    const QString transactionsFolder = m_to + QStringLiteral("/transactions");
    m_assetsFolder = m_to + QStringLiteral("/assets");
    // Both folders are made even if nothing goes into them, as with a library that has no stored
    // files.
    if (qbMakeDirs(transactionsFolder + QLatin1Char('/') + m_clientId).isEmpty()
        || qbMakeDirs(m_assetsFolder + QLatin1Char('/') + m_clientId).isEmpty())
        return migrationError(QStringLiteral("Cannot create the client folders in %1").arg(m_to));

    // Records in groups that stay in one file: each document with the tax values it holds, so a
    // part of a later read never finds a document without them (or them without it).
    QList<Value> records;
    for (const OldStoreObject& category : m_old.categories) {
        Value r = record(QStringLiteral("category"), category);
        r.insert(QStringLiteral("title"), text(category[QStringLiteral("title")]));
        r.insert(QStringLiteral("notes"), text(category[QStringLiteral("notes")]));
        r.insert(QStringLiteral("hide"), flag(category[QStringLiteral("archived")]));
        records.append(std::move(r));
    }
    for (const OldStoreObject& sender : m_old.senders) {
        Value r = record(QStringLiteral("contact"), sender);
        r.insert(QStringLiteral("title"), text(sender[QStringLiteral("title")]));
        r.insert(QStringLiteral("ibanString"), text(sender[QStringLiteral("iban")]));
        r.insert(QStringLiteral("notes"), text(sender[QStringLiteral("notes")]));
        r.insert(QStringLiteral("hide"), flag(sender[QStringLiteral("archived")]));
        records.append(std::move(r));
    }
    for (const OldStoreObject& type : m_old.documentTypes) {
        Value r = record(QStringLiteral("doctype"), type);
        r.insert(QStringLiteral("title"), text(type[QStringLiteral("title")]));
        r.insert(QStringLiteral("name"), text(type[QStringLiteral("name")]));
        r.insert(QStringLiteral("notes"), text(type[QStringLiteral("notes")]));
        r.insert(QStringLiteral("hide"), flag(type[QStringLiteral("archived")]));
        r.insert(QStringLiteral("mode"), text(type[QStringLiteral("mode")]));
        records.append(std::move(r));
    }
    QList<Value> documents;
    documents.reserve(m_old.documents.size());
    // Must come before the two filters below: with the sets of used uids still empty, no tax value
    // and no bank would be written.
    for (const OldStoreObject& document : m_old.documents)
        documents.append(documentRecord(document));
    QList<Value> taxValues;
    for (const OldStoreObject& taxValue : m_old.taxValues) {
        const std::optional<QString> uid = optionalText(taxValue[QStringLiteral("uid")]);
        if (!uid || !m_usedTaxValues.contains(*uid))
            continue;
        Value r = record(QStringLiteral("taxvalue"), taxValue);
        r.insert(QStringLiteral("amount"), decimal(taxValue[QStringLiteral("amount")]));
        r.insert(QStringLiteral("percent"), decimal(taxValue[QStringLiteral("percent")]));
        taxValues.append(std::move(r));
    }
    // Tags and banks are kept apart from `records` because their place depends on the layout: last
    // in a single file, but ahead of the documents when split.
    QList<Value> others;
    for (const OldStoreObject& tag : m_old.tags) {
        Value r = record(QStringLiteral("tag"), tag);
        r.insert(QStringLiteral("hide"), flag(tag[QStringLiteral("archived")]));
        r.insert(QStringLiteral("title"), text(tag[QStringLiteral("title")]));
        r.insert(QStringLiteral("notes"), text(tag[QStringLiteral("notes")]));
        others.append(std::move(r));
    }
    for (const OldStoreObject& bank : m_old.banks) {
        const std::optional<QString> uid = optionalText(bank[QStringLiteral("uid")]);
        if (!uid || !m_usedBanks.contains(*uid))
            continue;
        Value r = record(QStringLiteral("bank"), bank);
        r.insert(QStringLiteral("ibanString"), text(bank[QStringLiteral("iban")]));
        others.append(std::move(r));
    }

    // Taken before the lists are moved from, as the closing log line needs the number too.
    const qsizetype total = records.size() + documents.size() + taxValues.size() + others.size();
    QList<QList<Value>> files;
    // Only the record count decides here: 1000 records stay in one file, 1001 go to
    // migrationFiles. The byte bound plays a part only when splitting.
    if (total <= migrationRecordsPerFile) {
        // One file, in the order kinds were read.
        records += documents;
        records += taxValues;
        records += others;
        files.append(std::move(records));
    } else {
        files = migrationFiles(std::move(records), std::move(others), documents, taxValues);
    }
    // Read once, so that all files of one run carry the same time.
    const std::int64_t time = currentUnixTime();
    for (qsizetype n = 0; n < files.size(); ++n) {
        Result<QString> file = transactionFileUrl(transactionsFolder, m_clientId, n, false);
        // An error is carried along from step to step: without a path nothing is encoded, and
        // without bytes nothing is written. All failures so end in the single check of `written`,
        // which logs and returns them.
        Result<QByteArray> bytes = file ? encodeTransaction(files[n], time) : Result<QByteArray>(file.error());
        // The hard limit for any transaction file, apart from the softer bound used for splitting.
        // A group that is too large on its own cannot be divided, so it fails here before its file
        // is written.
        if (bytes && bytes->size() > maxTransactionFileBytes)
            bytes = migrationError(QStringLiteral("%1 records take %2 bytes, more than a transaction file holds")
                                       .arg(files[n].size())
                                       .arg(bytes->size()));
        Result<void> written = bytes ? writeTransactionFile(*file, *bytes) : Result<void>(bytes.error());
        if (!written) {
            logError(QStringLiteral("Error writing changes: ") + written.error().message);
            return written.error();
        }
    }
    logInfo(QStringLiteral("Migrated %1 records into %2 transaction files and %3 files"), total, files.size(), m_nextAssetIndex);
    return {};
}

// Packs in order, closing a file when the next group would pass a bound. With 2500 small leading
// records and 10 documents without tax values, the files hold 1000, 1000, 500 and 10 records.
QList<QList<Value>> Migration::migrationFiles(QList<Value> leading, QList<Value> others, const QList<Value>& documents,
                                              const QList<Value>& taxValues)
{
    // Points into the caller's `taxValues`, which stays unchanged during the call.
    QHash<QString, const Value*> taxValueByUid;
    for (const Value& t : taxValues)
        taxValueByUid.insert(t[QStringLiteral("_id")].stringValue(), &t);

    QList<QList<Value>> files;
    QList<Value> current;
    qint64 bytes = 0;
    const auto flush = [&] {
        // The exchange hands the full list over and leaves `current` empty for the next file. An
        // empty list is never added, so no empty transaction file arises.
        if (!current.isEmpty())
            files.append(std::exchange(current, {}));
        bytes = 0;
    };
    const auto add = [&](QList<Value> group) {
        qint64 size = 0;
        // An estimate: the length of each record's JSON plus one byte for a separator. A record
        // that cannot be written as JSON counts as a single byte.
        for (const Value& r : group)
            size += writeJson(r).valueOr(QByteArray()).size() + 1;
        // A group is never split. With 999 records waiting, a document with two tax values would
        // make 1002, so it opens the next file; a group beyond a bound by itself gets a file to
        // itself.
        if (!current.isEmpty() &&
            (current.size() + group.size() > migrationRecordsPerFile || bytes + size > migrationBytesPerFile))
            flush();
        current += group;
        bytes += size;
    };
    // What documents refer to comes first: a bank or tax value a record names must exist by then
    // (a category, contact, type or tag would wait as a placeholder, a bank would not).
    leading += others;
    // Each of these records is a group of its own, so files may break between any two of them.
    for (Value& r : leading)
        add({std::move(r)});
    // The documents begin in a new file even if the last one has room left.
    flush();
    for (const Value& document : documents) {
        QList<Value> group{document};
        const Value& members = document[QStringLiteral("taxValues")];
        // The record's own "taxValues" members decide what travels with the document; a uid for
        // which no tax value record was made is passed over.
        if (members.isDictionary())
            for (auto it = members.dictionaryValue().constBegin(); it != members.dictionaryValue().constEnd(); ++it)
                if (const Value* t = taxValueByUid.value(it.key()))
                    group.append(*t);
        add(std::move(group));
    }
    flush();
    return files;
}

// Does more than build the record: it copies up to two files, moves the asset index on and marks
// tax values and banks as used. Call it once for each document, since a second call would copy the
// files again.
Value Migration::documentRecord(const OldStoreObject& document)
{
    // The document's own relation comes first, and the file's side is asked only when the document
    // holds no key. A key that leads to no file is not replaced by the other side; the asset is
    // then null.
    const auto file = [&](const QString& relation, const QHash<std::int64_t, std::int64_t>& inverse) {
        if (const std::optional<std::int64_t> key = primaryKey(document[relation]))
            return key;
        return inverse.contains(document.pk) ? std::optional<std::int64_t>(inverse.value(document.pk)) : std::nullopt;
    };
    // The document file first, then the original, so their indexes follow each other.
    const Value asset = assetOf(file(QStringLiteral("documentFile"), m_documentFileOf));
    // For the first document with both files, the indexes are 0 and 1; if its document file is
    // missing, the original takes 0. When both relations name the same file, it is copied twice.
    const Value assetOriginal = assetOf(file(QStringLiteral("originalFile"), m_originalFileOf));

    const QList<std::optional<QString>> taxValues = m_taxValuesOf.value(document.pk);
    const QList<std::optional<QString>> banks = m_banksOf.value(document.pk);
    for (const std::optional<QString>& uid : taxValues)
        if (uid)
            m_usedTaxValues.insert(*uid);
    for (const std::optional<QString>& uid : banks)
        if (uid)
            m_usedBanks.insert(*uid);

    Value r = record(QStringLiteral("doc"), document);
    const auto put = [&r](const char* key, Value value) { r.insert(QString::fromLatin1(key), std::move(value)); };
    const auto get = [&document](const char* key) -> const Value& { return document[QString::fromLatin1(key)]; };
    put("created", timestamp(get("dateCreated")));
    put("updated", timestamp(get("dateUpdated")));
    // These names are the same in the old store and in the record; renamed fields are put one by
    // one.
    for (const char* key : {"title", "name", "reference", "content", "notes", "metaData"})
        put(key, text(get(key)));
    put("credit", flag(get("credit")));
    // Read from the old key "inbox".
    put("star", flag(get("inbox")));
    put("hide", flag(get("archived")));
    put("busy", flag(get("busy")));
    put("ocr", flag(get("ocr")));
    put("confirmed", flag(get("confirmed")));
    // The mark for a deleted document sits under the old key "rotation": exactly 1 means deleted.
    put("deleted", flag(get("rotation")));
    for (const char* key : {"gross", "amount", "tax", "exchangeRate"})
        put(key, decimal(get(key)));
    put("currency", text(get("currencyCode")));
    // These keep only the day, whereas "created" and "updated" keep the second.
    for (const char* key : {"date", "paymentDate", "importGroupDate"})
        put(key, dayNumber(get(key)));
    // The document's own IBAN is read from "countryString". Those of contacts and banks come from
    // "iban" and are named "ibanString" in their records.
    put("iban", text(get("countryString")));
    // The old store links by integer key, the new records by uid; a link that cannot be followed
    // becomes null.
    put("category", uidOf(m_categoryUids, get("category")));
    put("contact", uidOf(m_senderUids, get("sender")));
    put("doctype", uidOf(m_documentTypeUids, get("documentType")));
    put("tags", uidSetDictionary(m_tagsOf.value(document.pk)));
    put("taxValues", uidSetDictionary(taxValues));
    put("banks", uidSetDictionary(banks));
    put("url", text(get("urlString")));
    put("asset", asset);
    put("assetOriginal", assetOriginal);
    return r;
}

// Copies the stored file of a file record into the next asset and answers its asset URL text;
// null, using no index, when there is no such file or it cannot be copied.
Value Migration::assetOf(std::optional<std::int64_t> filePk)
{
    // Goes from the file's key to its file object, on to the storage object, and from that one's
    // uid to the file in Documents. A break anywhere in this chain gives null, and the document is
    // still migrated.
    if (!filePk || !m_files.contains(*filePk))
        return Value();
    const std::optional<std::int64_t> storagePk = primaryKey((*m_files.value(*filePk))[QStringLiteral("storage")]);
    if (!storagePk || !m_storages.contains(*storagePk))
        return Value();
    const OldStoreObject& storage = *m_storages.value(*storagePk);
    const std::optional<QString> uid = optionalText(storage[QStringLiteral("uid")]);
    if (!uid || uid->isEmpty())
        return Value();
    // The uid comes from the old file: it may only name a file inside Documents.
    const Result<QString> source = resolveInside(m_from + QStringLiteral("/Documents"), *uid);
    if (!source) {
        logWarn(QStringLiteral("Passing over a stored file of an unusable name: ") + source.error().message);
        return Value();
    }
    // Only a regular file is copied: a folder has no content, and a pipe or device would block or
    // never end.
    if (!QFileInfo(*source).isFile())
        return Value();

    // Only borrowed at this point: the counter moves on at the very end, so an early return leaves
    // the index to the next file.
    const std::int64_t index = m_nextAssetIndex;
    const Result<QString> target = assetFileUrl(m_assetsFolder, m_clientId, index, false);
    if (!target || !qbForceCopy(*source, *target)) {
        logError(QStringLiteral("Cannot copy the stored file %1 into the new library"), *uid);
        return Value();
    }
    AssetInfo info;
    info.clientId = m_clientId;
    info.index = index;
    // Taken from the copy, not the source, so it describes the bytes the new library really holds.
    info.checksum = checksumOfFile(*target);
    if (info.checksum.isEmpty()) {
        // The index will be used again, and if no further file follows, this copy would stay
        // behind with no record naming it.
        qbRemoveFile(*target);
        logError(QStringLiteral("Cannot read the copy of the stored file %1"), *uid);
        return Value();
    }
    const Value& size = storage[QStringLiteral("size")];
    // A stored size is taken as it is, 0 included; if it is missing, negative or no integer, the
    // copy is measured.
    info.size = size.isInteger() && size.integerValue() >= 0 ? size.integerValue() : qbFileSize(*target);
    const std::optional<QString> uti = optionalText(storage[QStringLiteral("uti")]);
    info.type = uti ? Vel::mimeForUTI(*uti) : QString();
    // Covers both a missing type identifier and one for which no MIME type is known.
    if (info.type.isEmpty())
        info.type = assetDefaultType;
    const std::optional<QString> extension = optionalText(storage[QStringLiteral("extension")]);
    // An extension "pdf" gives "file.pdf"; a missing or empty one gives "file.bin".
    info.name = QStringLiteral("file.") + (extension && !extension->isEmpty() ? *extension : QStringLiteral("bin"));
    ++m_nextAssetIndex;
    return Value(info.assetUrl());
}

}  // namespace

// Looks only for the store file by name and does not open it, so a true answer does not promise a
// readable library.
bool isOldLibraryFolder(const QString& folder)
{
    return !folder.isEmpty() && qbIsFile(folder + QLatin1Char('/') + oldLibraryStoreName);
}

Result<void> migrateLibraryToNG(const QString& fromUrl, const QString& toUrl)
{
    if (fromUrl.isEmpty() || toUrl.isEmpty())
        return migrationError(QStringLiteral("No library to migrate"));
    // Relative paths are taken from the current directory and made absolute once, so the check,
    // the log and the run all use the same form.
    const QString from = QDir::cleanPath(QFileInfo(fromUrl).absoluteFilePath());
    const QString to = QDir::cleanPath(QFileInfo(toUrl).absoluteFilePath());
    // Comes before the store is opened and before any folder is made.
    if (isSameOrInside(to, from)) {
        logError(QStringLiteral("Refusing to migrate a library into itself: %1"), to);
        return migrationError(QStringLiteral("The new library may not lie in the old one"));
    }
    logInfo(QStringLiteral("Migrating the old library %1 to %2"), from, to);

    Result<std::unique_ptr<OldLibraryStore>> store = OldLibraryStore::open(from + QLatin1Char('/') + oldLibraryStoreName);
    if (!store) {
        logError(QStringLiteral("Error while opening database. Please contact support if this problem persists. "
                                "Error domain: %1"), store.error().domain);
        return store.error();
    }
    // Everything is read before anything is made, so an unreadable store leaves no trace.
    Result<OldLibrary> old = readOldLibrary(**store);
    // Everything needed is in memory by now, so the store is closed before the writing starts, and
    // also when reading failed.
    store.value().reset();
    if (!old) {
        logError(QStringLiteral("Cannot read the old library: ") + old.error().message);
        return old.error();
    }
    // Holds a reference into `old`, which is declared earlier and so outlives it.
    Migration migration(from, to, *old);
    Result<void> result = migration.run();
    if (!result)
        logError(QStringLiteral("The migration to %1 failed: %2"), to, result.error().message);
    return result;
}

std::int64_t currentUnixTime()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The uids "a", none, "b", "a" give {"a": 1, "b": 1}. The outcome is an object in every case,
// never null, so a document without tags gets an empty set.
Value uidSetDictionary(const std::optional<QList<std::optional<QString>>>& uids)
{
    Value set{Value::Dictionary{}};
    if (!uids)
        return set;
    for (const std::optional<QString>& uid : *uids)
        if (uid)
            set.insert(*uid, 1);
    return set;
}
