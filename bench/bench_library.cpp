// Opening a library up to the point where its document list could be shown: the library folder
// is checked, the sync engine starts, the per-machine store opens, the library loads (busy
// documents, count, settings defaults, helpers), and the visible documents are fetched sorted by
// date, newest first, as the list shows them.
//
// The library is made beforehand with the store directly: N documents with a title, a date, an
// amount and a currency, every tenth archived, saved in batches.
//
// bench_library            2,000 documents
// bench_library --full     100,000 documents

#include "BenchSupport.h"

#include "export/QBExportServices.h"
#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/SyncInfoFile.h"
#include "model/library/SyncStatus.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Files.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/SortDescriptor.h"
#include "sync/SyncServices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Fills the store the library will open with `count` documents.
bool fill(const QString& storePath, int count)
{
    QBCoreData stack(storePath);
    const std::shared_ptr<ManagedObjectContext> context = stack.moc();
    if (!context)
        return false;
    context->setUndoManager(nullptr);
    const QDateTime start(QDate(2020, 1, 1), QTime(12, 0));
    for (int i = 0; i < count; ++i) {
        DocumentEntity* document = DocumentEntity::makeWithMOC(context.get());
        document->setTitle(QStringLiteral("Receipt %1").arg(i));
        document->setDate(start.addDays(i % 1500));
        document->setGross(Decimal::parse(QStringLiteral("%1.%2").arg(i % 997).arg(i % 100, 2, 10, QLatin1Char('0'))));
        document->setCurrencyCode(QStringLiteral("EUR"));
        document->setArchived(i % 10 == 0);
        document->setBusy(false);
        if ((i + 1) % 5000 == 0 && !context->qzSaveAndHandleError())
            return false;
    }
    return context->qzSaveAndHandleError();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = bench::fullRun(argc, argv) ? 100000 : 2000;
    QTemporaryDir root;
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    installSyncEngine();
    installExportServices();

    const QString folder = root.filePath(QStringLiteral("Bench.billvane"));
    if (!QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok()) {
        std::fprintf(stderr, "cannot create the library\n");
        return 1;
    }
    const std::optional<SyncInfoFile> info = readInfoFile(QDir(folder).filePath(QStringLiteral("info.json")));
    const QString storePath = localStorageUrl(info->workspaceId, libraryUrlString(folder)) + QStringLiteral("/database.sqlite");
    // A status of the current generation, so the engine keeps the store it finds.
    qbMakeDirs(QFileInfo(storePath).absolutePath());
    createSyncStatus(QFileInfo(storePath).absolutePath() + QStringLiteral("/status.json"), libraryUrlString(folder));
    if (!fill(storePath, count)) {
        std::fprintf(stderr, "cannot fill the store\n");
        return 1;
    }

    std::shared_ptr<QBBillvaneLibrary> library;
    qsizetype shown = 0;
    const double seconds = bench::seconds([&] {
        library = QBBillvaneLibrary::make();
        library->setFileURL(folder);
        if (!library->read(folder).ok())
            return;
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
        request.predicate = Predicate::withFormat(QStringLiteral("(archived <> TRUE) AND (rotation <> TRUE)"));
        request.sortDescriptors = {SortDescriptor(QStringLiteral("date"), false)};
        const auto visible = library->moc()->executeFetchRequest(request);
        shown = visible ? visible->size() : -1;
    });
    if (!library || !library->moc() || shown != count - (count + 9) / 10) {
        std::fprintf(stderr, "the library did not open as expected (%lld documents shown)\n", static_cast<long long>(shown));
        return 1;
    }
    bench::figure("library size", count, "documents");
    bench::figure("open library", seconds * 1000.0, "ms");
    library->close();
    return 0;
}
