// Library folder figures: storing assets, rebuilding the duplicate cache, and writing and decoding
// transaction files of change records.
//   bench_sync          100 assets of 200 KB, cache of 5,000 documents, 10,000 change records
//   bench_sync --full   1,000 assets of 200 KB, cache of 100,000 documents, 100,000 change records

#include "BenchSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/VelLog.h"
#include "platform/store/ManagedObjectContext.h"
#include "model/library/AssetInfo.h"
#include "model/library/AssetStore.h"
#include "model/library/DuplicateCache.h"
#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Identifiers.h"
#include "sync/SyncLocalWriter.h"
#include "sync/SyncTransaction.h"

#include <QFile>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

// Times asset storing, duplicate cache rebuilding and the writing and decoding of change records,
// all inside one temporary folder, and reports each as a figure. The stages run in a fixed order
// and share the status and its keeper: the client id goes into the asset URLs and names the
// transactions folder, and the keeper serves both the asset store and the writer. Each stage's
// result is counted against the number put in, and a mismatch ends the run with 1 before that
// stage's figures are reported.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int assets = full ? 1000 : 100;
    const int documents = full ? 100000 : 5000;

    // Declared ahead of the keeper, stores and writer, so it is destroyed after them and the
    // folder is deleted only once they are gone.
    QTemporaryDir dir;
    setPrivateFolderRoot(dir.filePath(QStringLiteral("private")));
    VelLog::sharedObject()->setEchoToStandardError(false);

    // --- Storing assets ---------------------------------------------------------------------
    SyncStatus status;
    status.localClientId = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
    status.libraryUrl = QStringLiteral("file:///bench");
    auto keeper = std::make_shared<SyncStatusKeeper>(dir.filePath(QStringLiteral("status.json")), status);
    AssetStore store(dir.filePath(QStringLiteral("library/assets")), keeper);
    // The array starts uninitialized because the loop below sets every one of its 204,800 bytes.
    QByteArray content(200 * 1024, Qt::Uninitialized);
    // The cast keeps the low byte of i * 7, so the pattern repeats every 256 bytes: index 37 gives
    // 259, stored as 3.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    int stored = 0;
    const double storing = bench::seconds([&] {
        for (int i = 0; i < assets; ++i) {
            // The first two bytes carry the asset's number, low byte first, so no two assets have
            // the same content: number 300 gives 44 and 1. Two bytes tell 65,536 assets apart,
            // well above the 1,000 of a full run.
            content[0] = static_cast<char>(i);
            content[1] = static_cast<char>(i >> 8);
            if (store.storeLocally(content, QStringLiteral("scan.pdf"), QStringLiteral("application/pdf")))
                ++stored;
        }
        // The wait is part of the timed block, so status writes still pending after the last asset
        // count towards the storing time.
        keeper->waitUntilWritten();
    });
    if (stored != assets) {
        std::fprintf(stderr, "stored %d of %d assets\n", stored, assets);
        return 1;
    }
    bench::figure("store " + std::to_string(assets) + " assets of 200 KB", storing, "s");
    bench::figure("store one asset of 200 KB", storing * 1000 / assets, "ms");

    // --- Rebuilding the duplicate cache -----------------------------------------------------
    QBCoreData stack(dir.filePath(QStringLiteral("store/database.sqlite")));
    std::shared_ptr<ManagedObjectContext> moc = stack.moc();
    moc->setNotificationCenter(nullptr);
    for (int i = 0; i < documents; ++i) {
        auto* doc = moc->insertNewObject<DocumentEntity>();
        const QByteArray bytes = QByteArray::number(i);
        // Each document takes two asset numbers, 2 * i and 2 * i + 1, so none is used twice. The
        // suffixes keep the two contents apart as well: document 12 gets "12pdf" and "12orig". The
        // check after the rebuild relies on this when it expects two keys per document.
        doc->setFilePath(assetUrl(status.localClientId, 2 * i, AssetContent::fromData(bytes + "pdf", QStringLiteral("application/pdf"), QStringLiteral("doc.pdf"))));
        doc->setOriginalFilePath(assetUrl(status.localClientId, 2 * i + 1, AssetContent::fromData(bytes + "orig", QStringLiteral("image/jpeg"), QStringLiteral("scan.jpg"))));
        doc->setRotation(false);
    }
    if (!moc->save()) {
        std::fprintf(stderr, "saving the documents failed\n");
        return 1;
    }
    // A fresh stack reads the documents from the store, as an opened library does.
    QBCoreData reopened(dir.filePath(QStringLiteral("store/database.sqlite")));
    std::shared_ptr<ManagedObjectContext> fresh = reopened.moc();
    fresh->setNotificationCenter(nullptr);
    DuplicateCache cache;
    const double rebuilding = bench::seconds([&] { cache.rebuild(*fresh); });
    if (cache.count() != 2 * documents) {
        std::fprintf(stderr, "the cache holds %lld keys, not %d\n", static_cast<long long>(cache.count()), 2 * documents);
        return 1;
    }
    bench::figure("rebuild duplicate cache of " + std::to_string(documents) + " documents", rebuilding, "s");

    // The share of reading asset URLs in the rebuild.
    QStringList urls;
    // The URLs are built before the timer starts, so only reading them is measured.
    for (int i = 0; i < 2 * documents; ++i)
        urls.append(assetUrl(status.localClientId, i, AssetContent::fromData(QByteArray::number(i), QStringLiteral("application/pdf"), QStringLiteral("doc.pdf"))));
    // Counts the URLs that yield both an info and a key. One that fails either step is left out,
    // and the comparison after the loop then ends the run.
    qsizetype keys = 0;
    const double parsing = bench::seconds([&] {
        for (const QString& url : urls)
            if (const std::optional<AssetInfo> info = assetInfoFromAssetUrl(url))
                keys += assetDuplicateKey(*info) ? 1 : 0;
    });
    if (keys != urls.size())
        return 1;
    // Seconds for the whole list become microseconds per URL: 0.05 s for 10,000 URLs is 5 us.
    bench::figure("read one asset URL", parsing * 1e6 / urls.size(), "us");

    // --- Writing and decoding change records ------------------------------------------------
    // Records as a document's edit makes them: a dozen fields of texts, flags, amounts and days.
    const int changes = full ? 100000 : 10000;
    QList<Value> records;
    records.reserve(changes);
    for (int i = 0; i < changes; ++i) {
        Value::Dictionary record;
        record.insert(QStringLiteral("_id"), Value(QStringLiteral("d%1").arg(i)));
        record.insert(QStringLiteral("_type"), Value("doc"));
        record.insert(QStringLiteral("_v"), Value(i + 1));
        record.insert(QStringLiteral("title"), Value(QStringLiteral("Rechnung %1 / Stadtwerke").arg(i)));
        // The amount is put together as text, so the sign comes from the whole number: record 12
        // gets -12.45, but record 0 gets 0.45.
        record.insert(QStringLiteral("gross"), Value(Decimal::fromString(QString::number(-(i % 100000)) + QStringLiteral(".45"))));
        record.insert(QStringLiteral("net"), Value(Decimal::fromString(QString::number(i % 9000) + QStringLiteral(".10"))));
        record.insert(QStringLiteral("currency"), Value("EUR"));
        record.insert(QStringLiteral("date"), Value(19797 + i % 365));
        record.insert(QStringLiteral("created"), Value(1704067200LL + i));
        record.insert(QStringLiteral("star"), Value(i % 2 == 0));
        record.insert(QStringLiteral("hide"), Value(false));
        record.insert(QStringLiteral("contact"), Value(QStringLiteral("s%1").arg(i % 50)));
        record.insert(QStringLiteral("tags"), Value(Value::Dictionary{{QStringLiteral("t%1").arg(i % 7), Value(1)}}));
        records.append(Value(std::move(record)));
    }
    const QString changesFolder = dir.filePath(QStringLiteral("library/transactions/") + status.localClientId);
    SyncLocalWriter writer(*keeper, keeper->queue(), changesFolder);
    const double writing = bench::seconds([&] {
        writer.writeChanges(records, 1710000000);
        writer.waitUntilWritten();
    });
    // If no file is found, the empty name makes the open below fail, so both cases end in the same
    // message.
    const Result<QString> file = numberedFileUrl(changesFolder, 0, true);
    QFile written(file ? *file : QString());
    if (!written.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the transaction file was not written\n");
        return 1;
    }
    // Read before the timer starts, so the decoding figure leaves out disk access.
    const QByteArray bytes = written.readAll();
    qsizetype decodedRecords = 0;
    const double decoding = bench::seconds([&] {
        const Result<SyncTransaction> decoded = decodeTransaction(bytes);
        // A failed decode gives -1, which can never equal the number of changes, so the check
        // below catches it together with a wrong count.
        decodedRecords = decoded ? decoded->records.size() : -1;
    });
    if (decodedRecords != changes) {
        std::fprintf(stderr, "decoded %lld of %d records\n", static_cast<long long>(decodedRecords), changes);
        return 1;
    }
    bench::figure("write " + std::to_string(changes) + " change records as one transaction file", writing, "s");
    bench::figure("decode " + std::to_string(changes) + " change records", decoding, "s");
    bench::figure("transaction file of " + std::to_string(changes) + " change records", bytes.size() / 1e6, "MB");

    // The same records as many small files, one per batch of 10, as a user's edits make them.
    const int batches = changes / 10;
    // Batch i takes records i * 10 to i * 10 + 9, so batch 3 writes 30 to 39. The single wait at
    // the end covers all batches, which makes the figure an average per file.
    const double smallWriting = bench::seconds([&] {
        for (int i = 0; i < batches; ++i)
            writer.writeChanges(records.mid(i * 10, 10), 1710000000 + i);
        writer.waitUntilWritten();
    });
    bench::figure("write one transaction file of 10 change records", smallWriting * 1000 / batches, "ms");
    // Drops the path into the temporary folder, which is deleted when main returns.
    setPrivateFolderRoot(QString());
    return 0;
}
