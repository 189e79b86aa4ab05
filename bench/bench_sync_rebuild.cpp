// Rebuilding a new machine's store from the library folder: another machine's transaction files
// hold N change records (documents with values, categories and tags, 1000 records a file); the
// new machine opens the library, and its first sync builds the store. Default N 10,000; --full
// 100,000. Besides the time it reports the longest turn of the main queue while the sync ran
// (what an open window would feel) and the memory peak. BENCH_STALLS=1 lists every turn above
// 30 ms on stderr; BENCH_KEEP=1 keeps the library and store for a look afterwards.

#include "BenchSupport.h"

#include "model/DocumentEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLog.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStore.h"
#include "sync/SyncDataObserverCRDT.h"
#include "sync/SyncServices.h"
#include "sync/SyncTransaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

const QString otherClient = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");

Value record(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value v{Value::Dictionary{}};
    for (const auto& [key, value] : entries)
        v.insert(QString::fromLatin1(key), value);
    return v;
}

// The records of another machine: a few categories and tags, then documents.
QList<Value> changeRecords(int count)
{
    QList<Value> records;
    for (int i = 0; i < 20 && records.size() < count; ++i)
        records.append(record({{"_id", QStringLiteral("cat%1").arg(i)}, {"_type", "category"}, {"_v", 1},
                               {"title", QStringLiteral("Category %1").arg(i)}}));
    for (int i = 0; i < 50 && records.size() < count; ++i)
        records.append(record({{"_id", QStringLiteral("tag%1").arg(i)}, {"_type", "tag"}, {"_v", 1},
                               {"title", QStringLiteral("tag %1").arg(i)}}));
    for (int i = 0; records.size() < count; ++i) {
        Value tags{Value::Dictionary{}};
        tags.insert(QStringLiteral("tag%1").arg(i % 50), 1);
        tags.insert(QStringLiteral("tag%1").arg((i + 7) % 50), 1);
        records.append(record({{"_id", QStringLiteral("doc%1").arg(i)},
                               {"_type", "doc"},
                               {"_v", 1},
                               {"created", qint64(1704067200) + i},
                               {"title", QStringLiteral("Receipt %1").arg(i)},
                               {"reference", QStringLiteral("R-%1").arg(i)},
                               {"notes", QStringLiteral("paid by card")},
                               {"gross", Value(*Decimal::parse(QStringLiteral("%1.%2").arg(i % 1000).arg(i % 100)))},
                               {"currency", "EUR"},
                               {"date", qint64(19723 + i % 365)},
                               {"category", QStringLiteral("cat%1").arg(i % 20)},
                               {"tags", tags}}));
    }
    return records;
}

bool writeFiles(const QString& libraryFolder, const QList<Value>& records)
{
    const QString transactions = QDir(libraryFolder).filePath(QStringLiteral("transactions"));
    std::int64_t number = 0;
    for (qsizetype first = 0; first < records.size(); first += 1000, ++number) {
        const Result<QByteArray> bytes = encodeTransaction(records.mid(first, 1000), 1704067200 + number);
        const Result<QString> file = transactionFileUrl(transactions, otherClient, number, false);
        if (!bytes || !file || !writeTransactionFile(*file, *bytes))
            return false;
    }
    return true;
}

// The reference: the same records, as JSON, inserted into a SQLite table in one transaction.
double referenceSeconds(const QString& path, const QList<Value>& records)
{
    QList<QByteArray> json;
    json.reserve(records.size());
    for (const Value& r : records)
        json.append(writeJson(r).valueOr(QByteArray()));
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return -1;
    const double elapsed = bench::seconds([&] {
        sqlite3_exec(db, "CREATE TABLE records (id TEXT, type TEXT, body TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO records (id, type, body) VALUES (?, ?, ?)", -1, &s, nullptr);
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QByteArray id = records[i].value(QStringLiteral("_id")).stringValue().toUtf8();
            const QByteArray type = records[i].value(QStringLiteral("_type")).stringValue().toUtf8();
            sqlite3_bind_text(s, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, type.constData(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, json[i].constData(), static_cast<int>(json[i].size()), SQLITE_STATIC);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    });
    sqlite3_close(db);
    return elapsed;
}

// Runs the main queue until `done`, as a window's event loop would; answers the longest time in
// ms that one turn of it was busy (a turn returns after 5 ms unless one task holds it longer),
// which is the longest the window could not draw or answer input.
double spinUntil(const std::function<bool()>& done)
{
    double longest = 0;
    while (!done()) {
        const double turn = 1000 * bench::seconds([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        if (qEnvironmentVariableIsSet("BENCH_STALLS") && turn > 30)
            std::fprintf(stderr, "turn of %.1f ms\n", turn);
        longest = std::max(longest, turn);
        QThread::usleep(200);
    }
    return longest;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = bench::fullRun(argc, argv) ? 100000 : 10000;

    QTemporaryDir base;
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
        base.setAutoRemove(false);
        std::fprintf(stderr, "kept in %s\n", qPrintable(base.path()));
    }
    setPrivateFolderRoot(base.filePath(QStringLiteral("private")));
    VelLog::sharedObject()->setMinimumLevel(qEnvironmentVariableIsSet("BENCH_LOG") ? VelLogLevel::Info : VelLogLevel::Error);
    auto defaults = std::make_shared<QBUserDefaults>();
    defaults->setBool(true, QStringLiteral("SyncIgnoreFileChanges"));
    defaults->setBool(true, QStringLiteral("SyncIgnoreTimeInterval"));
    QBUserDefaults::setStandard(defaults);
    installSyncEngine();

    const QString folder = base.filePath(QStringLiteral("Tax.billvane"));
    const QList<Value> records = changeRecords(count);
    if (!QBBillvaneLibrary::createNewLibraryWithUrl(folder) || !writeFiles(folder, records)) {
        std::fprintf(stderr, "the library could not be written\n");
        return 1;
    }

    std::shared_ptr<QBBillvaneLibrary> library;
    qsizetype documents = 0;
    double stall = 0;
    const double rebuilding = bench::seconds([&] {
        library = QBBillvaneLibrary::make();
        library->setFileURL(folder);
        if (!library->read(folder)) {
            library.reset();
            return;
        }
        library->makeWindowControllers();
        auto* engine = dynamic_cast<SyncDataObserverCRDT*>(library->sync());
        stall = spinUntil([&] {
            return library->import()->importQueue().operationCount() == 0 && engine->syncQueue().operationCount() == 0;
        });
        documents = library->moc()->qzCount(DocumentEntity::entityName());
    });
    if (!library || documents == 0) {
        std::fprintf(stderr, "the store was not built\n");
        return 1;
    }
    // The search index takes in the new documents' texts behind the sync, on the store's own thread.
    const double indexing = bench::seconds([&] { library->moc()->firstPersistentStore()->waitForBackgroundWork(); });
    std::fprintf(stderr, "(the search index caught up %.1f s after the sync)\n", indexing);
    library->close();

    bench::figure("rebuild from remote records", rebuilding, "s");
    bench::figure("rebuild from " + std::to_string(count) + " remote records", rebuilding, "s");
    bench::figure("remote records applied per second", count / rebuilding, "records/s");
    bench::figure("documents built", static_cast<double>(documents), "documents");
    bench::figure("longest main-thread stall", stall, "ms");
    const double reference = referenceSeconds(base.filePath(QStringLiteral("reference.sqlite")), records);
    bench::figure("reference: records inserted into a SQLite table", reference, "s");
    bench::ratio("rebuild to reference", rebuilding, reference);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    bench::figure("memory peak", static_cast<double>(usage.ru_maxrss) / 1024.0, "MiB");
    return 0;
}
