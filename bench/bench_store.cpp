// The object store against raw SQLite on the work of a library: generated documents with senders,
// categories, tags and tax values are inserted and saved; the store is opened cold and every
// document that is not archived is fetched sorted by date; one sender's documents are fetched;
// the visible documents are counted; one field of 1,000 documents is changed and saved.
//
// The reference does the same work with prepared statements on a file of the same schema: it
// writes the same rows, and reads the same rows into plain structs (texts as QString, dates and
// flags as integers, amounts as their text, as the store keeps them).
//
// The cold reads run in a process of their own (this program started again with --read), so
// "cold" means a new process with nothing loaded, and resident memory is measured from that
// process's start. Memory per document excludes the documents' texts (their UTF-16 bytes).
//
// bench_store            5,000 documents
// bench_store --full     100,000 documents

#include "BenchLibrary.h"
#include "BenchSupport.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/LibraryModel.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Decimal.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/SqlPredicate_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <malloc.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// One generated document in the plain form that both writers read. Amounts are decimal texts;
// sender, category and tags are positions in the lists each writer builds, not database keys.
struct Doc {
    QString uid, title, reference, notes, filePath, currency, metaData, content;
    // A paymentDate of 0 stands for none, and both writers then leave the field without a value.
    qint64 created = 0, date = 0, paymentDate = 0;  // msecs
    bool archived = false, confirmed = false, credit = false, inbox = false;
    QString gross, tax, net;
    int sender = 0, category = 0;
    std::vector<int> tags;
    std::vector<std::pair<QString, QString>> taxes;  // percent, amount
};

// Senders, categories and tags are only counted here. Each writer makes them itself under the same
// titles, "Sender 0", "Category 0", "tag0" and so on, so a position means the same thing in both
// files.
struct DataSet {
    int senders = 0, categories = 30, tags = 50;
    std::vector<Doc> docs;
};

// The result depends on count alone: the seed is fixed and the numbers are taken with a plain
// modulo, not with a distribution class, whose results may differ between standard libraries.
// Adding, removing or moving a call of random() changes all values drawn after it, and with them
// the data being measured.
DataSet generate(int count)
{
    DataSet data;
    // About 200 documents for each sender, and at least 10 senders: 5,000 documents give 25
    // senders, 100,000 give 500.
    data.senders = std::max(10, count / 200);
    std::mt19937 random(20250101);
    const qint64 base = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    const QString words[] = {QStringLiteral("Rechnung"), QStringLiteral("Hotel"), QStringLiteral("Taxi"),
                             QStringLiteral("Büro"),     QStringLiteral("Summe"), QStringLiteral("MwSt"),
                             QStringLiteral("Betrag"),   QStringLiteral("Datum"), QStringLiteral("Kunde")};
    data.docs.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Doc& d = data.docs[static_cast<std::size_t>(i)];
        // The padded running number keeps the uids distinct whatever the random half is; document
        // 42 starts with "00000042x".
        d.uid = QStringLiteral("%1x%2").arg(i, 8, 10, QLatin1Char('0')).arg(random() % 100000000, 8, 10, QLatin1Char('0'));
        d.sender = static_cast<int>(random() % static_cast<unsigned>(data.senders));
        d.category = static_cast<int>(random() % static_cast<unsigned>(data.categories));
        d.title = QStringLiteral("Invoice %1 of sender %2").arg(i).arg(d.sender);
        d.reference = QStringLiteral("RE-2024-%1").arg(i, 6, 10, QLatin1Char('0'));
        if (i % 5 == 0)
            d.notes = QStringLiteral("Paid by card, see statement %1").arg(i % 97);
        d.filePath = QStringLiteral("asset:///k3mnq7x2p4r8s6t1v9w0y5z3ab/%1/invoice-%2.pdf?t=application%2Fpdf&s=%3&d=")
                         .arg(i)
                         .arg(i)
                         .arg(20000 + i % 5000) +
                     QString(43, QLatin1Char('A' + i % 26));
        d.currency = QStringLiteral("EUR");
        d.metaData = QStringLiteral("fingerprint%1").arg(d.sender % 97, 2, 10, QLatin1Char('0'));
        QString text;
        // The text starts at word i % 9 and breaks the line after each twelfth word, so documents
        // i and i + 9 have the same text of 220 words.
        for (int w = 0; w < 220; ++w)
            text += words[(i + w) % 9] + QLatin1Char(w % 12 == 11 ? '\n' : ' ');
        d.content = text;
        d.created = base + qint64(i) * 60000;
        // The dates run backwards over 1,500 days while the documents are made, so fetching by
        // date cannot simply follow the order of insertion. Document 1501 lies one day before the
        // base, plus 3 seconds. The qint64 is needed: 1,499 days are about 130 billion
        // milliseconds, far beyond an int.
        d.date = base - qint64(i % 1500) * 86400000 + (i % 7) * 1000;
        if (i % 3 == 0)
            d.paymentDate = d.date + 7 * 86400000LL;
        // One document in ten is archived, so 4,500 of 5,000 are visible to the fetches and counts
        // of the read phase.
        d.archived = i % 10 == 0;
        d.confirmed = i % 2 == 0;
        d.credit = i % 7 == 0;
        d.inbox = i % 13 == 0;
        // Gives 500 to 200,499 cents, that is 5.00 to 2,004.99.
        const int cents = 500 + static_cast<int>(random() % 200000);
        d.gross = ::Decimal::fromParts(false, static_cast<unsigned __int128>(cents), -2).toString();
        // The factor is 0.19 / 1.19, the share of a 19 % tax in a gross amount. A gross of 119.00
        // gives 18.999999935, rounded to 19, and leaves a net of 100.
        const ::Decimal tax = (::Decimal::fromParts(false, static_cast<unsigned __int128>(cents), -2) *
                               *::Decimal::parse(u"0.159663865"))
                                  .rounded(2, ::Decimal::RoundingMode::Plain);
        d.tax = tax.toString();
        // Subtracting the rounded tax, instead of computing the net on its own, keeps net + tax
        // equal to gross to the cent.
        d.net = (*::Decimal::parse(d.gross) - tax).toString();
        d.taxes.push_back({QStringLiteral("19"), d.tax});
        // Every fourth document has a second tax row, so 5,000 documents bring 6,250 of them.
        if (i % 4 == 0)
            d.taxes.push_back({QStringLiteral("7"), QStringLiteral("0.70")});
        // Gives 0, 1 or 2 tags. The step of 17 is smaller than the 50 tags, so the two tags of a
        // document always differ: document 50 gets tags 0 and 17.
        for (int t = 0; t < i % 3; ++t)
            d.tags.push_back((i + t * 17) % data.tags);
    }
    return data;
}

// --- ours ------------------------------------------------------------------------------------

std::shared_ptr<ManagedObjectContext> insertOurs(const DataSet& data, const QString& path)
{
    // Everything below stays unsaved in this context until the single save at the end. The
    // senders, categories and tags come first because the documents refer to them by pointer.
    auto context = bench::openContext(path);
    ManagedObjectContext* c = context.get();
    // The order matters here and in the two lists below: entry i has to be the object that Doc
    // means by position i.
    std::vector<SenderEntity*> senders;
    for (int i = 0; i < data.senders; ++i) {
        SenderEntity* s = SenderEntity::makeWithMOC(c);
        s->setTitle(QStringLiteral("Sender %1").arg(i));
        senders.push_back(s);
    }
    std::vector<CategoryEntity*> categories;
    for (int i = 0; i < data.categories; ++i)
        categories.push_back(CategoryEntity::makeWithMOC(c, QStringLiteral("Category %1").arg(i), false, QString()));
    std::vector<TagEntity*> tags;
    for (int i = 0; i < data.tags; ++i) {
        TagEntity* t = TagEntity::makeWithMOC(c);
        t->setTitle(QStringLiteral("tag%1").arg(i));
        tags.push_back(t);
    }
    for (const Doc& d : data.docs) {
        DocumentEntity* doc = DocumentEntity::makeWithMOC(c);
        doc->setUid(d.uid);
        doc->setTitle(d.title);
        doc->setName(d.reference);
        // Documents without notes keep the field unset, matching the NULL that the reference
        // writes.
        if (!d.notes.isEmpty())
            doc->setNotes(d.notes);
        doc->setArchived(d.archived);
        doc->setDateCreated(QDateTime::fromMSecsSinceEpoch(d.created, Qt::UTC));
        doc->setDateUpdated(QDateTime::fromMSecsSinceEpoch(d.created, Qt::UTC));
        doc->setDate(QDateTime::fromMSecsSinceEpoch(d.date, Qt::UTC));
        if (d.paymentDate)
            doc->setPaymentDate(QDateTime::fromMSecsSinceEpoch(d.paymentDate, Qt::UTC));
        doc->setConfirmed(d.confirmed);
        doc->setCredit(d.credit);
        doc->setInbox(d.inbox);
        doc->setFilePath(d.filePath);
        doc->setCurrencyCode(d.currency);
        doc->setGross(::Decimal::parse(d.gross));
        doc->setAmount(::Decimal::parse(d.gross));
        doc->setNet(::Decimal::parse(d.net));
        doc->setTax(::Decimal::parse(d.tax));
        doc->setMetaData(d.metaData);
        doc->setContent(d.content);
        doc->setOcr(true);
        doc->setSender(senders[static_cast<std::size_t>(d.sender)]);
        doc->setCategory(categories[static_cast<std::size_t>(d.category)]);
        for (int t : d.tags)
            doc->addTagsObject(tags[static_cast<std::size_t>(t)]);
        for (const auto& [percent, amount] : d.taxes) {
            // Tax values are attached from their own side by setting the document, as the
            // reference fills the document column of the tax row.
            TaxValueEntity* v = TaxValueEntity::makeWithMOC(c);
            v->setPercent(::Decimal::parse(percent));
            v->setAmount(::Decimal::parse(amount));
            v->setDocument(doc);
        }
    }
    // The caller times this whole function, so the save is part of its figure; the separate time
    // only serves the detail line below.
    const double saving = bench::seconds([&] {
        auto saved = context->save();
        if (!saved) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(saved.error().message));
            std::exit(1);
        }
    });
    if (qEnvironmentVariableIsSet("BENCH_STORE_DETAIL"))
        std::printf("(of which the save: %.3f s)\n", saving);
    // The context goes back to the caller so that destroying it, with all its objects, falls
    // outside the measured time.
    return context;
}

// --- reference -------------------------------------------------------------------------------

sqlite3* openRaw(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    // The store's schema keeps its search index through triggers that fold texts with the
    // store's own function; the reference writes through them as the store does.
    registerFoldFunction(db);
    return db;
}

// For statements that return no rows. A failure ends the program, so callers need no check.
void exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, message);
        std::exit(1);
    }
}

// Returns a compiled statement, or ends the program. The caller owns the statement and has to
// finalize it before closing the database.
sqlite3_stmt* prepare(sqlite3* db, const QString& sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), sqlite3_errmsg(db));
        std::exit(1);
    }
    return s;
}

// Looks up the number that the store's own table gives an entity; rows carry it in _ent. The name
// goes into the SQL as it stands, so it must not contain a quote. Returns -1 if the name is not
// listed.
int entityNumber(sqlite3* db, const char* name)
{
    sqlite3_stmt* s = prepare(db, QStringLiteral("SELECT number FROM _entities WHERE name = '%1'").arg(QLatin1StringView(name)));
    int n = -1;
    if (sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
}

// A null QString becomes SQL NULL, while an empty one that is not null stays an empty text. The
// length is given in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite take its own
// copy, which is needed because many callers pass a temporary. Positions start at 1.
void bindText(sqlite3_stmt* s, int i, const QString& text)
{
    if (text.isNull())
        sqlite3_bind_null(s, i);
    else
        sqlite3_bind_text16(s, i, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

// Writes the same rows into a file with the store's own schema (made by opening it empty).
void insertReference(const DataSet& data, const QString& path)
{
    // The file must already have been opened once as a store, otherwise the tables read and
    // written below do not exist.
    sqlite3* db = openRaw(path);
    const int doc = entityNumber(db, "DocumentEntity");
    const int sender = entityNumber(db, "SenderEntity");
    const int category = entityNumber(db, "CategoryEntity");
    const int tag = entityNumber(db, "TagEntity");
    const int taxValue = entityNumber(db, "TaxValueEntity");
    // One transaction around all rows, as insertOurs has one save; without it each insert would be
    // committed on its own.
    exec(db, "BEGIN IMMEDIATE");
    // All entities share one table, so they share one run of keys. With 5,000 documents the
    // senders take 1 to 25, the categories 26 to 55 and the tags 56 to 105. The first document
    // gets 106, its two tax rows 107 and 108, and the second document 109.
    qint64 key = 1;
    sqlite3_stmt* plain = prepare(db, QStringLiteral("INSERT INTO \"BaseEntity\" (_pk, _ent, uid, title, archived, "
                                                     "dateCreated, dateUpdated) VALUES (?,?,?,?,?,?,?)"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Writes one sender, category or tag and returns its key; the counter moves on only after the
    // value to return is taken. The reset makes the statement ready for the next row.
    auto addPlain = [&](int entity, const QString& title) {
        sqlite3_bind_int64(plain, 1, key);
        sqlite3_bind_int(plain, 2, entity);
        bindText(plain, 3, QStringLiteral("r%1").arg(key));
        bindText(plain, 4, title);
        sqlite3_bind_int(plain, 5, 0);
        sqlite3_bind_int64(plain, 6, now);
        sqlite3_bind_int64(plain, 7, now);
        sqlite3_step(plain);
        sqlite3_reset(plain);
        return key++;
    };
    std::vector<qint64> senders, categories, tags;
    for (int i = 0; i < data.senders; ++i)
        senders.push_back(addPlain(sender, QStringLiteral("Sender %1").arg(i)));
    for (int i = 0; i < data.categories; ++i)
        categories.push_back(addPlain(category, QStringLiteral("Category %1").arg(i)));
    for (int i = 0; i < data.tags; ++i)
        tags.push_back(addPlain(tag, QStringLiteral("tag%1").arg(i)));
    // The 25 bindings below follow this list of columns by number, so a column added in the middle
    // shifts all the numbers after it.
    sqlite3_stmt* insertDoc = prepare(
        db, QStringLiteral("INSERT INTO \"BaseEntity\" (_pk, _ent, uid, title, name, notes, archived, dateCreated, "
                           "dateUpdated, date, paymentDate, confirmed, credit, inbox, filePath, currencyCode, gross, "
                           "amount, net, tax, metaData, content, ocr, sender, category) "
                           "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    sqlite3_stmt* insertTax = prepare(db, QStringLiteral("INSERT INTO \"BaseEntity\" (_pk, _ent, uid, title, archived, "
                                                         "dateCreated, dateUpdated, percent, amount, document) "
                                                         "VALUES (?,?,?,?,?,?,?,?,?,?)"));
    sqlite3_stmt* insertTag = prepare(db, QStringLiteral("INSERT INTO \"_j_DocumentEntity_tags\" (_a, _b) VALUES (?,?)"));
    for (const Doc& d : data.docs) {
        // The key is kept aside because the tax rows below draw from the same counter, and both
        // they and the tag rows have to refer to this document.
        const qint64 pk = key++;
        sqlite3_stmt* s = insertDoc;
        sqlite3_bind_int64(s, 1, pk);
        sqlite3_bind_int(s, 2, doc);
        bindText(s, 3, d.uid);
        bindText(s, 4, d.title);
        bindText(s, 5, d.reference);
        // Passes a null string explicitly, so that missing notes are stored as NULL.
        bindText(s, 6, d.notes.isEmpty() ? QString() : d.notes);
        sqlite3_bind_int(s, 7, d.archived);
        sqlite3_bind_int64(s, 8, d.created);
        sqlite3_bind_int64(s, 9, d.created);
        sqlite3_bind_int64(s, 10, d.date);
        // A reset keeps the bound values. Without the explicit NULL a document with no payment
        // date would be written with the date of an earlier one.
        if (d.paymentDate)
            sqlite3_bind_int64(s, 11, d.paymentDate);
        else
            sqlite3_bind_null(s, 11);
        sqlite3_bind_int(s, 12, d.confirmed);
        sqlite3_bind_int(s, 13, d.credit);
        sqlite3_bind_int(s, 14, d.inbox);
        bindText(s, 15, d.filePath);
        bindText(s, 16, d.currency);
        bindText(s, 17, d.gross);
        bindText(s, 18, d.gross);
        bindText(s, 19, d.net);
        bindText(s, 20, d.tax);
        bindText(s, 21, d.metaData);
        bindText(s, 22, d.content);
        sqlite3_bind_int(s, 23, 1);
        // Turns the position in the data set into the key under which that sender was written.
        sqlite3_bind_int64(s, 24, senders[static_cast<std::size_t>(d.sender)]);
        sqlite3_bind_int64(s, 25, categories[static_cast<std::size_t>(d.category)]);
        sqlite3_step(s);
        sqlite3_reset(s);
        for (int t : d.tags) {
            sqlite3_bind_int64(insertTag, 1, pk);
            sqlite3_bind_int64(insertTag, 2, tags[static_cast<std::size_t>(t)]);
            sqlite3_step(insertTag);
            sqlite3_reset(insertTag);
        }
        for (const auto& [percent, amount] : d.taxes) {
            const qint64 tk = key++;
            sqlite3_bind_int64(insertTax, 1, tk);
            sqlite3_bind_int(insertTax, 2, taxValue);
            bindText(insertTax, 3, QStringLiteral("r%1").arg(tk));
            // Tax rows have no title; the null string is stored as NULL.
            bindText(insertTax, 4, QString());
            sqlite3_bind_int(insertTax, 5, 0);
            sqlite3_bind_int64(insertTax, 6, now);
            sqlite3_bind_int64(insertTax, 7, now);
            bindText(insertTax, 8, percent);
            bindText(insertTax, 9, amount);
            sqlite3_bind_int64(insertTax, 10, pk);
            sqlite3_step(insertTax);
            sqlite3_reset(insertTax);
        }
    }
    // The statements go before the close, because sqlite3_close refuses to close a connection that
    // still has open ones.
    sqlite3_finalize(plain);
    sqlite3_finalize(insertDoc);
    sqlite3_finalize(insertTax);
    sqlite3_finalize(insertTag);
    // The commit happens inside the time the caller measures, just as the save does on the other
    // side.
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// One document read back by the reference.
struct RawDoc {
    // Flat values only, with no links to other objects: a sender or category is just its key.
    // Dates and numbers that are NULL in the file are read as 0.
    qint64 key = 0;
    QString uid, title, name, notes, filePath, currency, metaData, gross, amount, net, tax, reference, country,
        original, url, error, status, features;
    qint64 created = 0, updated = 0, date = 0, paymentDate = 0, rateDate = 0, groupDate = 0;
    int archived = 0, confirmed = 0, credit = 0, inbox = 0, rotation = 0, busy = 0, ocr = 0;
    qint64 sender = 0, category = 0, type = 0, source = 0, index = 0, statusCode = 0;
};

// readReference goes by position: 0 is the key, 1 to 18 are texts, 19 to 24 dates, 25 to 31 small
// integers and 32 to 37 keys and other 64-bit numbers. The last three are selected but not copied
// into RawDoc. The document's content is not among them. The name "index" needs its quotes because
// it is an SQL keyword.
const char* const rawColumns =
    "_pk, uid, title, name, notes, filePath, currencyCode, metaData, gross, amount, net, tax, reference, countryString, "
    "originalFilePath, urlString, errorMessage, statusMessage, recognizedFeatures, dateCreated, dateUpdated, date, "
    "paymentDate, exchangeRateDate, importGroupDate, archived, confirmed, credit, inbox, rotation, busy, ocr, sender, "
    "category, documentType, source, \"index\", statusCode, exchangeRate, keyValueData, color";

// Keeps NULL apart from an empty text: the first gives a null QString, the second an empty one.
QString text(sqlite3_stmt* s, int i)
{
    if (sqlite3_column_type(s, i) == SQLITE_NULL)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

// The text in where is put directly behind the condition on _ent, so it has to begin with AND or
// ORDER BY. Its placeholders are filled from binds in order. The statement is compiled anew on
// each call, and that counts in the callers' timings.
std::vector<RawDoc> readReference(sqlite3* db, const QString& where, const QList<qint64>& binds, int docEntity)
{
    sqlite3_stmt* s = prepare(db, QStringLiteral("SELECT %1 FROM \"BaseEntity\" WHERE _ent = ? %2")
                                      .arg(QLatin1StringView(rawColumns), where));
    sqlite3_bind_int(s, 1, docEntity);
    // Placeholder 1 is the entity number, so the first extra value goes to 2.
    for (int i = 0; i < binds.size(); ++i)
        sqlite3_bind_int64(s, i + 2, binds[i]);
    std::vector<RawDoc> docs;
    while (sqlite3_step(s) == SQLITE_ROW) {
        RawDoc d;
        d.key = sqlite3_column_int64(s, 0);
        // The pointers stand in the order of rawColumns, so entry i takes column i + 1. The three
        // arrays below work the same way from columns 19, 25 and 32. A changed column list needs
        // the matching change here.
        QString* texts[] = {&d.uid, &d.title, &d.name, &d.notes, &d.filePath, &d.currency, &d.metaData, &d.gross,
                            &d.amount, &d.net, &d.tax, &d.reference, &d.country, &d.original, &d.url, &d.error,
                            &d.status, &d.features};
        for (int i = 0; i < 18; ++i)
            *texts[i] = text(s, i + 1);
        qint64* dates[] = {&d.created, &d.updated, &d.date, &d.paymentDate, &d.rateDate, &d.groupDate};
        for (int i = 0; i < 6; ++i)
            *dates[i] = sqlite3_column_int64(s, 19 + i);
        int* flags[] = {&d.archived, &d.confirmed, &d.credit, &d.inbox, &d.rotation, &d.busy, &d.ocr};
        for (int i = 0; i < 7; ++i)
            *flags[i] = sqlite3_column_int(s, 25 + i);
        qint64* keys[] = {&d.sender, &d.category, &d.type, &d.source, &d.index, &d.statusCode};
        for (int i = 0; i < 6; ++i)
            *keys[i] = sqlite3_column_int64(s, 32 + i);
        docs.push_back(std::move(d));
    }
    sqlite3_finalize(s);
    return docs;
}

// --- the cold reads, in a process of their own -----------------------------------------------

int readPhase(const QString& ours, const QString& reference, int count)
{
    // Never more than half the documents, so that the update loops stay within the visible list,
    // which holds nine tenths of them. From 2,000 documents on it is 1,000.
    const int thousand = std::min(1000, count / 2);
    // Reference first (its memory is given back before ours is measured).
    double refOpenFetch = 0;
    double refPredicate = 0;
    double refCount = 0;
    double refUpdate = 0;
    qint64 textBytes = 0;
    {
        // Declared outside the timed steps because the connection, the entity number and the
        // documents from the first step serve the later ones.
        sqlite3* db = nullptr;
        int docEntity = 0;
        std::vector<RawDoc> all;
        // Opening the file and looking up the entity are inside the time, as opening the context
        // is on the store's side.
        refOpenFetch = bench::seconds([&] {
            db = openRaw(reference);
            docEntity = entityNumber(db, "DocumentEntity");
            // IS NOT 1 also keeps rows whose archived is NULL; a plain <> 1 would drop them.
            all = readReference(db, QStringLiteral("AND archived IS NOT 1 ORDER BY date"), {}, docEntity);
        });
        // Takes the sender from the middle of the list sorted by date, so there has to be at least
        // one visible document.
        const qint64 someSender = all[all.size() / 2].sender;
        std::size_t found = 0;
        refPredicate = bench::seconds([&] {
            // The rows are read fully into structs before they are counted, so this is a fetch and
            // not a count.
            found = readReference(db, QStringLiteral("AND archived IS NOT 1 AND sender = ?"), {someSender}, docEntity).size();
        });
        qint64 counted = 0;
        refCount = bench::seconds([&] {
            sqlite3_stmt* s = prepare(db, QStringLiteral("SELECT COUNT(*) FROM \"BaseEntity\" WHERE _ent = ? AND archived IS NOT 1"));
            sqlite3_bind_int(s, 1, docEntity);
            if (sqlite3_step(s) == SQLITE_ROW)
                counted = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        });
        // Compiling the statement and committing are part of the time. The rows are the first in
        // date order, as in the store's update below.
        refUpdate = bench::seconds([&] {
            exec(db, "BEGIN IMMEDIATE");
            sqlite3_stmt* s = prepare(db, QStringLiteral("UPDATE \"BaseEntity\" SET confirmed = ? WHERE _pk = ?"));
            for (int i = 0; i < thousand; ++i) {
                // Writes the opposite of the value read, so each row really changes.
                sqlite3_bind_int(s, 1, all[static_cast<std::size_t>(i)].confirmed ? 0 : 1);
                sqlite3_bind_int64(s, 2, all[static_cast<std::size_t>(i)].key);
                sqlite3_step(s);
                sqlite3_reset(s);
            }
            sqlite3_finalize(s);
            exec(db, "COMMIT");
        });
        // The documents' own texts, which memory per document leaves out (UTF-16 bytes).
        sqlite3_stmt* s = prepare(db, QStringLiteral(
            "SELECT SUM(COALESCE(length(uid),0) + COALESCE(length(title),0) + COALESCE(length(name),0) + "
            "COALESCE(length(notes),0) + COALESCE(length(filePath),0) + COALESCE(length(currencyCode),0) + "
            "COALESCE(length(metaData),0)) * 2 FROM \"BaseEntity\" WHERE _ent = ? AND archived IS NOT 1"));
        // length counts characters, and times 2 that is their size in UTF-16, so "EUR" counts 6
        // bytes. The content is not in the sum, because the fetch measured below does not load it.
        // With no matching row the sum is NULL and reads as 0.
        sqlite3_bind_int(s, 1, docEntity);
        if (sqlite3_step(s) == SQLITE_ROW)
            textBytes = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        std::printf("reference found %zu of one sender, counted %lld\n", found, static_cast<long long>(counted));
    }
    // Freed memory can stay with the process. The store would then fill the pages left over from
    // the reference's documents, and the growth measured below would come out too small.
    malloc_trim(0);

    // Taken before the context is opened, so the memory per document also carries a share of what
    // the open store itself needs.
    const long before = bench::residentKilobytes();
    std::shared_ptr<ManagedObjectContext> context;
    QList<ManagedObject*> visible;
    const double openFetch = bench::seconds([&] {
        context = bench::openContext(ours);
        FetchRequest r = DocumentEntity::fetchRequest();
        r.predicate = Predicate::withFormat(QStringLiteral("(archived <> TRUE)"));
        r.sortDescriptors = {SortDescriptor(QStringLiteral("date"))};
        auto fetched = context->executeFetchRequest(r);
        if (!fetched) {
            std::fprintf(stderr, "fetch failed: %s\n", qPrintable(fetched.error().message));
            std::exit(1);
        }
        visible = fetched.value();
    });
    // Measured while the context and the fetched list are both alive and before any further query
    // adds to it.
    const long after = bench::residentKilobytes();
    // Kilobytes are turned into bytes, then the texts are taken off. For example, a growth of
    // 9,000 KB with 900,000 bytes of text over 4,500 documents gives 8,316,000 / 4,500 = 1,848
    // bytes each.
    const double perDocument = (double(after - before) * 1024.0 - double(textBytes)) / double(visible.size());

    auto* middle = dynamic_cast<DocumentEntity*>(visible[visible.size() / 2]);
    // The sender is read out here, outside the timed step, so that only the fetch itself is
    // measured.
    SenderEntity* someSender = middle->sender();
    qsizetype found = 0;
    const double predicate = bench::seconds([&] {
        auto r = context->qzFetch(DocumentEntity::entityName(),
                                  Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND sender == %@"), {someSender}));
        // A failed fetch shows up as -1 in the line printed below.
        found = r ? r->size() : -1;
    });
    qsizetype counted = 0;
    const double counting = bench::seconds([&] {
        counted = context->qzCount(DocumentEntity::entityName(), Predicate::withFormat(QStringLiteral("(archived <> TRUE)")));
    });
    // Covers both changing the objects and writing them, as the reference's time covers its
    // updates and the commit.
    const double update = bench::seconds([&] {
        for (int i = 0; i < thousand; ++i) {
            auto* d = static_cast<DocumentEntity*>(visible[i]);
            // A missing value counts as false and becomes true, so each of these documents has a
            // change to save.
            d->setConfirmed(!d->confirmed().value_or(false));
        }
        if (!context->save())
            std::exit(1);
    });
    // Reading the recognised text loads it now.
    const double content = bench::seconds([&] {
        // Asking for the size makes the text be read; the value itself is not needed. A smaller
        // library stops at its last visible document.
        for (int i = 0; i < 100 && i < visible.size(); ++i)
            static_cast<void>(static_cast<DocumentEntity*>(visible[i])->content().size());
    });
    // These two numbers can be held against the reference's line above, to see that both sides did
    // the same work. For 5,000 documents the count is 4,500.
    std::printf("store found %lld of one sender, counted %lld\n", static_cast<long long>(found),
                static_cast<long long>(counted));

    bench::figure("open and fetch visible documents sorted by date", openFetch, "s");
    bench::ratio("open and fetch visible documents sorted by date", openFetch, refOpenFetch);
    bench::figure("documents fetched", double(visible.size()), "documents");
    bench::figure("resident memory after the fetch", double(after), "KB");
    bench::figure("memory per document beyond its text", perDocument, "bytes");
    bench::figure("fetch (archived <> TRUE) AND sender == %@", predicate, "s");
    bench::ratio("fetch (archived <> TRUE) AND sender == %@", predicate, refPredicate);
    bench::figure("count visible documents", counting, "s");
    bench::ratio("count visible documents", counting, refCount);
    bench::figure("change one field of 1000 documents and save", update, "s");
    bench::ratio("change one field of 1000 documents and save", update, refUpdate);
    bench::figure("read the recognised text of 100 documents", content, "s");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The form in which this program starts itself: --read, the store's file, the reference's file
    // and the number of documents. It is handled first, so the reading process never generates any
    // data and its memory starts small.
    if (args.size() == 5 && args[1] == QLatin1StringView("--read"))
        return readPhase(args[2], args[3], args[4].toInt());

    // Besides the small and the full run, --medium gives 20,000 documents; --full wins if both are
    // given.
    const int count = bench::fullRun(argc, argv) ? 100000 : (args.contains(QStringLiteral("--medium")) ? 20000 : 5000);
    // Removes both database files when main returns, which is after the reading process has ended.
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.sqlite"));
    const QString reference = dir.filePath(QStringLiteral("reference.sqlite"));
    const DataSet data = generate(count);
    std::printf("documents: %d\n", count);

    // The reference writes into the store's own schema.
    bench::openContext(reference).reset();
    // The data is generated beforehand, so both times cover only the writing, including opening
    // the file.
    const double refInsert = bench::seconds([&] { insertReference(data, reference); });
    std::shared_ptr<ManagedObjectContext> written;
    // The context is kept in a variable outside the lambda, otherwise it would be destroyed within
    // the measured time.
    const double insert = bench::seconds([&] { written = insertOurs(data, ours); });
    const double teardown = bench::seconds([&] { written.reset(); });  // not part of the work measured
    if (qEnvironmentVariableIsSet("BENCH_STORE_DETAIL"))
        std::printf("(tearing down: %.3f s)\n", teardown);
    bench::figure("insert and save", insert, "s");
    bench::ratio("insert and save", insert, refInsert);
    // The child writes to the same output. Text still in this process's buffer would otherwise
    // appear after the child's figures when the output goes to a file or a pipe.
    std::fflush(stdout);
    malloc_trim(0);

    QProcess reader;
    // The child's figures go straight to this program's own output and error streams.
    reader.setProcessChannelMode(QProcess::ForwardedChannels);
    reader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read"), ours, reference, QString::number(count)});
    // Waits without a time limit, since a full run may take long. A child that cannot be started
    // is caught here too, as waitForFinished then returns false.
    if (!reader.waitForFinished(-1) || reader.exitCode() != 0) {
        std::fprintf(stderr, "the read phase failed\n");
        return 1;
    }
    return 0;
}
