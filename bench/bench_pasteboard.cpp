// Copying documents: the pasteboard filled with 1,000 (and with --full also 10,000) generated
// documents with recognised text and a PDF each, as Copy in the document list does. Prints the
// time of the fill, each form's bytes, and the time of the file list a drop target asks for. The
// copy is timed once the store has finished its own work on the generated documents.
//
// bench_pasteboard          1,000 documents
// bench_pasteboard --full   1,000 and 10,000 documents
#include "BenchLibrary.h"
#include "BenchOpenLibrary.h"
#include "BenchSupport.h"

#include "export/QBExportServices.h"
#include "import/QBPasteboardHelper.h"
#include "model/DocumentEntityAccessors.h"
#include "pdf/PdfFixtures.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/UndoManager.h"
#include "sync/SyncServices.h"

#include <QGuiApplication>
#include <QUrl>

#include <cstdio>

namespace {

QList<DocumentEntity*> firstDocuments(ManagedObjectContext* moc, int count)
{
    FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
    request.sortDescriptors = {SortDescriptor(QStringLiteral("date"), false)};
    request.fetchLimit = count;
    QList<DocumentEntity*> list;
    if (auto fetched = moc->executeFetchRequest(request))
        for (ManagedObject* object : *fetched)
            list.append(entityCast<DocumentEntity>(object));
    return list;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const QList<int> sizes = full ? QList<int>{1000, 10000} : QList<int>{1000};

    installSyncEngine();
    installExportServices();
    const std::unique_ptr<bench::OpenLibrary> open = bench::openNewLibrary();
    QBBillvaneLibrary* library = open->library.get();
    ManagedObjectContext* moc = library->moc().get();

    // Each document has its own small PDF in the library's assets.
    const int largest = sizes.last();
    if (UndoManager* undo = moc->undoManager())
        undo->disableUndoRegistration();
    const double generating = bench::seconds([&] {
        bench::generate(moc, largest, 100, 20, 50, [library](ManagedObjectContext*, DocumentEntity* d, int i) {
            const QByteArray pdf = fixtures::pdf({fixtures::textPage({QByteArray("Beleg ") + QByteArray::number(i)})});
            if (const std::optional<QString> asset = library->assetStoreLocally(
                    pdf, QStringLiteral("Beleg %1.pdf").arg(i), QStringLiteral("application/pdf")))
                DocumentEntityAccessors::setQzAsset(d, *asset);
        });
    });
    if (UndoManager* undo = moc->undoManager())
        undo->enableUndoRegistration();
    QCoreApplication::processEvents();
    std::fprintf(stderr, "(generated %d documents in %.1f s)\n", largest, generating);
    // After the saves, the store takes the generated texts into its search index and copies its
    // log back into the file, on a thread of its own; waiting for that here keeps the set-up's
    // aftermath out of the timed copy.
    const double settling = bench::seconds([&] { moc->firstPersistentStore()->waitForBackgroundWork(); });
    std::fprintf(stderr, "(the store's own work after the saves took %.1f s more)\n", settling);

    const QStringList forms = {QBPasteboardHelper::flavour1Type, QBPasteboardHelper::flavour2Type,
                               QBPasteboardHelper::flavour3Type, QBPasteboardHelper::internalType,
                               QBPasteboardHelper::promiseType, QBPasteboardHelper::textType};
    for (const int size : sizes) {
        const QList<DocumentEntity*> selection = firstDocuments(moc, size);
        if (selection.size() != size) {
            std::fprintf(stderr, "cannot fetch %d documents\n", size);
            return 1;
        }
        QBPasteboardMimeData mime;
        const double fill = bench::seconds([&] { QBPasteboardHelper::fillPasteboard(mime, selection); });
        bench::figure("fill " + std::to_string(size), fill * 1000, "ms");
        for (const QString& form : forms)
            bench::figure(form.toStdString() + " " + std::to_string(size), double(mime.data(form).size()), "bytes");
        QByteArray uris;
        const double list = bench::seconds([&] { uris = mime.data(QBPasteboardHelper::uriListType); });
        if (QBPasteboardHelper::filePaths(uris).size() != size) {
            std::fprintf(stderr, "the file list holds %lld of %d files\n",
                         static_cast<long long>(QBPasteboardHelper::filePaths(uris).size()), size);
            return 1;
        }
        bench::figure("uri-list " + std::to_string(size), list * 1000, "ms");
        bench::figure("uri-list " + std::to_string(size) + " size", double(uris.size()), "bytes");
    }
    return 0;
}
