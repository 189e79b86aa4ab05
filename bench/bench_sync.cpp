// Library folder figures: storing assets and rebuilding the duplicate cache.
//   bench_sync          100 assets of 200 KB, cache of 5,000 documents
//   bench_sync --full   1,000 assets of 200 KB, cache of 100,000 documents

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

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int assets = full ? 1000 : 100;
    const int documents = full ? 100000 : 5000;

    QTemporaryDir dir;
    setPrivateFolderRoot(dir.filePath(QStringLiteral("private")));
    VelLog::sharedObject()->setEchoToStandardError(false);

    // --- Storing assets ---------------------------------------------------------------------
    SyncStatus status;
    status.localClientId = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");
    status.libraryUrl = QStringLiteral("file:///bench");
    auto keeper = std::make_shared<SyncStatusKeeper>(dir.filePath(QStringLiteral("status.json")), status);
    AssetStore store(dir.filePath(QStringLiteral("library/assets")), keeper);
    QByteArray content(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    int stored = 0;
    const double storing = bench::seconds([&] {
        for (int i = 0; i < assets; ++i) {
            content[0] = static_cast<char>(i);
            content[1] = static_cast<char>(i >> 8);
            if (store.storeLocally(content, QStringLiteral("scan.pdf"), QStringLiteral("application/pdf")))
                ++stored;
        }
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
    for (int i = 0; i < 2 * documents; ++i)
        urls.append(assetUrl(status.localClientId, i, AssetContent::fromData(QByteArray::number(i), QStringLiteral("application/pdf"), QStringLiteral("doc.pdf"))));
    qsizetype keys = 0;
    const double parsing = bench::seconds([&] {
        for (const QString& url : urls)
            if (const std::optional<AssetInfo> info = assetInfoFromAssetUrl(url))
                keys += assetDuplicateKey(*info) ? 1 : 0;
    });
    if (keys != urls.size())
        return 1;
    bench::figure("read one asset URL", parsing * 1e6 / urls.size(), "us");
    setPrivateFolderRoot(QString());
    return 0;
}
