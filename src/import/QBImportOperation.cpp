/*
 * Turns one input, be it bytes in memory, a local file, a web address or a document's own stored
 * PDF, into a PDF, reads its values and stores both as a DocumentEntity with its files. main()
 * opens a private context, mainImport() does the work and hands back an error message or nothing,
 * and finishRun() saves or undoes the result, counts it in the session and posts the
 * notifications. Asset files are written on a background queue while values are read;
 * storedAsset() claims those writes later and removeUnusedAssets() deletes the unclaimed ones.
 * Cancellation is polled between the steps.
 */
#include "import/QBImportOperation.h"

#include "import/ImportPopulate.h"
#include "import/JavascriptFeaturesAPI.h"
#include "import/PDFTextRecognizer.h"
#include "import/convert/QBInputConversion.h"
#include "import/einvoice/JavascriptEInvoiceAPI.h"
#include "import/analyze/QBClassifier.h"
#include "import/analyze/QBPDFDocument.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBGlobal.h"
#include "model/SenderEntity.h"
#include "model/SourceEntity.h"
#include "model/library/AssetStore.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBUserDefaults.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Installed.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "platform/foundation/QBTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <exception>
#include <future>
#include <sys/xattr.h>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Import"));
    return instance;
}

// In milliseconds. Atomic, so that setTrashDelay() may run while an import on another thread reads
// the value in finishRun().
std::atomic<long long> g_trashDelayMs{2000};

// Holds what setRecognizer() installs until setUpConversion() picks it up. The static sits inside
// the function, so it is built on first use and does not depend on the order in which globals are
// initialised.
Installed<QBImportOperation::Recognizer>& recognizer()
{
    static Installed<QBImportOperation::Recognizer> installed;
    return installed;
}

// The file's comment (the "user.xdg.comment" extended attribute); empty when it has none.
QString fileComment(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    char buffer[4096];
    // A comment longer than the buffer makes getxattr fail with -1 instead of cutting it off, so
    // it reads as no comment, just like a missing attribute. The value carries no terminating
    // zero, which is why the size is passed on to fromUtf8().
    const ssize_t size = ::getxattr(name.constData(), "user.xdg.comment", buffer, sizeof(buffer));
    return size > 0 ? QString::fromUtf8(buffer, size).trimmed() : QString();
}

// ASCII letters of the text; digits, accents, blanks and punctuation do not count.
qsizetype asciiLetterCount(const QString& text)
{
    qsizetype count = 0;
    for (const QChar c : text)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            ++count;
    return count;
}

// No answer from the script and an answer without a text string both give an empty string.
// mainImport() therefore counts 0 letters in either case and treats the PDF as one without text.
QString extractedText(const std::optional<Value::Dictionary>& result)
{
    if (!result)
        return QString();
    const Value& info = result->value(QStringLiteral("info"));
    const Value& text = info.value(QStringLiteral("text"));
    return text.isString() ? text.stringValue() : QString();
}

// Whether the PDF may carry an embedded e-invoice: it names embedded or associated files, or
// keeps objects in object streams where such names may hide. Others are no e-invoices.
bool mayCarryEInvoice(const QByteArray& pdf)
{
    // A plain byte search that does not parse the PDF, so a hit is only a hint: "/AF" also matches
    // a longer name that begins with it. checkPdf() takes the closer look afterwards in
    // setUpConversion().
    return pdf.contains("/EmbeddedFile") || pdf.contains("/AF") || pdf.contains("/ObjStm");
}

const QString didImportItem = QStringLiteral("NOTIFICATION_didImportItem");
const QString shouldSelectDocumentEntity = QStringLiteral("NOTIFICATION_shouldSelectDocumentEntity");
const QString shouldUpdateDocumentList = QStringLiteral("NOTIFICATION_shouldUpdateDocumentList");

}  // namespace

QBImportOperation::QBImportOperation() = default;

// One asset handed to the background queue. The operation's list and the queued block share it, so
// the result can be waited for from either lifetime.
struct QBImportOperation::PendingAsset {
    QByteArray data;
    std::optional<QString> name;
    QString type;
    std::promise<std::optional<QString>> promise;
    // Has to stay below promise: members are initialised in the order of declaration, and this one
    // calls promise.get_future().
    std::shared_future<std::optional<QString>> url = promise.get_future().share();
};

QBImportOperation::~QBImportOperation()
{
    // Waits for writes that are still under way before their files can be removed. After a run
    // that went through finishRun() the list is empty and this does nothing.
    removeUnusedAssets();
    logger().verbose(QStringLiteral("dealloc QBImportOperation"));
}

std::chrono::milliseconds QBImportOperation::trashDelay()
{
    return std::chrono::milliseconds(g_trashDelayMs.load());
}

// Applies to runs that finish from now on. A file whose removal finishRun() has already scheduled
// keeps the delay it was given.
void QBImportOperation::setTrashDelay(std::chrono::milliseconds delay)
{
    g_trashDelayMs.store(delay.count());
}

void QBImportOperation::setRecognizer(Recognizer recognizer)
{
    ::recognizer().set(std::move(recognizer));
}

// Waits until the block has run, which is why callers here may capture locals by reference. The
// main thread must not be waiting for this import meanwhile, or neither would go on.
void QBImportOperation::onMain(const std::function<void()>& block) const
{
    DispatchQueue::main().sync(block);
}

// Tests m_uti, the type of the current m_data, which changes when the conversion has produced a
// PDF. Without a type the answer is no.
bool QBImportOperation::conformsToUTITypes(const QStringList& types) const
{
    if (m_uti.isEmpty())
        return false;
    for (const QString& type : types)
        if (Vel::uti(m_uti, type))
            return true;
    return false;
}

void QBImportOperation::lookUpLibraryState()
{
    if (m_lookedUp)
        return;
    // Set before anything can fail, so a missing or closed library is asked once a run and not
    // again at each call. clearWorkingState() resets it for the next run.
    m_lookedUp = true;
    const std::shared_ptr<QBBillvaneLibrary> library = std::dynamic_pointer_cast<QBBillvaneLibrary>(this->library());
    if (!library)
        return;
    // One visit to the main thread a run: the asset store (its files are written on this side,
    // so that documents of the queue store them side by side) and what value reading needs.
    onMain([&] {
        // m_assetStore then stays null. Nothing is stored early, assetStoreLocally() returns
        // nothing, and mainImport() turns that into a failed run.
        if (library->isClosed())
            return;
        m_assetStore = library->sharedAssetStore();
        if (QBBillvaneSettings* settings = library->settings()) {
            m_taxRates = settings->taxRatesForAnalyze();
            m_defaultCurrency = settings->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue();
        }
    });
}

std::shared_ptr<AssetStore> QBImportOperation::assetStore()
{
    lookUpLibraryState();
    return m_assetStore;
}

// The direct way to store, on the calling thread. storedAsset() falls back to it for bytes that
// were not written early.
std::optional<QString> QBImportOperation::assetStoreLocally(const QByteArray& data, const std::optional<QString>& name,
                                                           const QString& type)
{
    const std::shared_ptr<AssetStore> store = assetStore();
    if (!store) {
        logWarn(QStringLiteral("Error storing"));
        return std::nullopt;
    }
    return store->storeLocally(data, name, type);
}

// Returns at once; the writes go on in the background. Each asset is also put in m_pendingAssets,
// where storedAsset() finds it by its bytes, name and type. An asset nobody claims there is
// deleted at the end of the run.
void QBImportOperation::startStoringAssets(const QList<std::pair<QByteArray, QString>>& dataAndTypes,
                                           const std::optional<QString>& name)
{
    const std::shared_ptr<AssetStore> store = assetStore();
    if (!store || dataAndTypes.isEmpty())
        return;  // the storage step stores (and reports) them itself
    std::vector<std::shared_ptr<PendingAsset>> batch;
    for (const auto& [data, type] : dataAndTypes) {
        auto asset = std::make_shared<PendingAsset>();
        asset->data = data;
        asset->name = name;
        asset->type = type;
        batch.push_back(asset);
        m_pendingAssets.push_back(asset);
    }
    // One after another, so that the assets of a run take their indexes in order.
    DispatchQueue::global().async([store, batch] {
        // The block owns its references to the store and the batch and does not use the operation,
        // so it needs nothing that clearWorkingState() drops.
        for (const std::shared_ptr<PendingAsset>& asset : batch) {
            std::optional<QString> url;
            try {
                url = store->storeLocally(asset->data, asset->name, asset->type);
            } catch (const std::exception& exception) {
                logWarn(QStringLiteral("Error storing asset ") + QString::fromUtf8(exception.what()));
            }
            // Fulfilled after a failed write too, with an empty address. Without this a caller in
            // storedAsset() or removeUnusedAssets() would wait forever, as m_pendingAssets keeps
            // the promise alive.
            asset->promise.set_value(url);
        }
    });
}

// Claims an early write if type, name and bytes all match, and otherwise stores the data now. When
// recognition has replaced the PDF, for example, the new bytes match no entry and are written
// here. An early write that failed gives an empty result and is not tried again.
std::optional<QString> QBImportOperation::storedAsset(const QByteArray& data, const std::optional<QString>& name,
                                                     const QString& type)
{
    for (auto it = m_pendingAssets.begin(); it != m_pendingAssets.end(); ++it) {
        const PendingAsset& asset = **it;
        if (asset.type != type || asset.name != name || asset.data != data)
            continue;
        // Waits for the background write. The address is copied before the erase, which may
        // destroy the asset it comes from.
        const std::optional<QString> url = asset.url.get();
        // Taking the entry off the list is what keeps its file: removeUnusedAssets() deletes the
        // files of those that remain.
        m_pendingAssets.erase(it);
        return url;
    }
    return assetStoreLocally(data, name, type);
}

// Call it while m_assetStore is still set, since the store translates an asset address into a file
// path. Calling it again is harmless, because the list is emptied first.
void QBImportOperation::removeUnusedAssets()
{
    std::vector<std::shared_ptr<PendingAsset>> pending;
    pending.swap(m_pendingAssets);
    for (const std::shared_ptr<PendingAsset>& asset : pending) {
        // The write has to be over before the file can be removed; otherwise the file could appear
        // after this clean-up and stay behind.
        const std::optional<QString> url = asset->url.get();
        if (!url || !m_assetStore)
            continue;
        // No document refers to it: the file goes, its index stays used.
        if (const std::optional<QString> file = m_assetStore->fileUrlForAssetUrl(url); file && !QFile::remove(*file))
            logWarn(QStringLiteral("Could not remove the unused asset %1"), *file);
    }
}

// Names the input for the session's failure list: the address first, then the title of the
// document being updated, then the type of the raw data. It reads m_doc, so finishRun() calls it
// before deleting the document or clearing the state.
QString QBImportOperation::itemDescription() const
{
    if (!m_url.isEmpty())
        return m_url.isLocalFile() ? m_url.toLocalFile() : m_url.toString();
    if (m_objectID)
        return m_doc && !m_doc->title().isEmpty() ? m_doc->title() : lc(QStringLiteral("Unknown"));
    return QStringLiteral("data (%1)").arg(m_importUTI);
}

void QBImportOperation::clearWorkingState()
{
    // Comes before the store is released, because finding the files to delete needs it.
    removeUnusedAssets();
    m_assetStore.reset();
    m_lookedUp = false;
    m_taxRates.clear();
    m_defaultCurrency.clear();
    // The pointer was obtained through m_privateMOC, so it is cleared before the context is let
    // go. Whoever needs the document after this must have copied its ID.
    m_doc = nullptr;
    m_privateMOC.reset();
    m_data.clear();
    m_originalData.clear();
    m_uti.clear();
    m_originalUTI.clear();
    m_originalFilePath.clear();
}

// The early returns leave nothing to undo, as no document, placeholder or asset exists yet. Once
// the private context is there, each way out passes through finishRun().
void QBImportOperation::main()
{
    if (isCancelled())
        return;
    const std::shared_ptr<QBLibraryAccess> library = this->library();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    if (!moc) {
        logger().warn(QStringLiteral("Error during import: %1"), QStringLiteral("library.moc note found"));
        return;
    }
    m_privateMOC = moc->qzPrivateMOC();
    if (!m_privateMOC) {
        logger().warn(QStringLiteral("Error during import: %1"), QStringLiteral("subMoc was not created"));
        return;
    }
    // Results of an earlier run must not leak into this one: finishRun() decides by these flags
    // whether to delete the document, count a duplicate or trash a file.
    m_createdDoc = false;
    m_wasDuplicate = false;
    m_unsupported = false;
    m_placeholderKey.reset();
    m_trashPath.clear();

    std::optional<QString> error;
    // An exception becomes an ordinary failure message, so that finishRun() still clears the busy
    // mark, gives back the placeholder and removes unclaimed files.
    try {
        error = mainImport();
    } catch (const std::exception& exception) {
        error = QString::fromUtf8(exception.what());
        if (error->isEmpty())
            error = QStringLiteral("Exception during import");
    } catch (...) {
        error = QStringLiteral("Exception during import");
    }
    finishRun(error);
}

// Settles the run in a fixed order: cancelled, failed, nothing to store, stored. Cancellation
// comes first, so an error that turns up in a cancelled run is not reported to the session.
void QBImportOperation::finishRun(const std::optional<QString>& error)
{
    removeUnusedAssets();
    const std::shared_ptr<QBImportSession> session = m_importSession;
    const std::shared_ptr<QBBillvaneLibrary> library = std::dynamic_pointer_cast<QBBillvaneLibrary>(this->library());
    // Takes back the key that isDuplicate() registered. If it stayed after a run that kept no
    // document, the next import of the same contents would count as a duplicate.
    const auto releaseContents = [&] {
        if (m_placeholderKey && library)
            library->duplicatesCache().forgetPlaceholder(*m_placeholderKey);
        m_placeholderKey.reset();
    };

    if (isCancelled()) {
        // Only what this run made goes; a document that was there before stays, no longer busy.
        if (m_doc) {
            if (m_createdDoc)
                m_privateMOC->qzDeleteObject(m_doc);
            else
                m_doc->setBusy(false);
            (void)m_privateMOC->qzSaveToParent();
        }
        releaseContents();
        clearWorkingState();
        return;
    }

    // Filled only when the save succeeded. Both values are copies, since the document pointer is
    // gone after clearWorkingState() and the block queued below runs later.
    std::optional<ObjectID> keptID;
    QString keptUID;
    std::optional<QString> failure = error;
    if (!failure && m_doc) {
        m_doc->setBusy(false);
        m_doc->setStatusMessage(QString());
        const Result<void> saved = m_privateMOC->qzSaveToParent();
        if (saved) {
            keptID = m_doc->objectID();
            keptUID = m_doc->uid();
        } else {
            // From here a failed save takes the same path as an error from mainImport().
            failure = lc(QStringLiteral("The document could not be saved in the library."));
        }
    }

    if (failure) {
        logger().warn(QStringLiteral("Error during import: %1"), *failure);
        const QString title = m_doc && !m_doc->title().isEmpty() ? m_doc->title() : lc(QStringLiteral("Unknown"));
        const QString line = QStringLiteral("%1: %2").arg(title, *failure);
        if (session) {
            session->appendFailure(itemDescription(), *failure);
            // The queued block holds the session weakly: a session that has gone by then needs no
            // message, and the block should not keep it alive.
            std::weak_ptr<QBImportSession> weakSession = session;
            OperationQueue::main().addOperation([weakSession, line] {
                if (const auto s = weakSession.lock())
                    s->appendErrorMessage(line);
            });
        }
        if (m_doc) {
            if (m_createdDoc) {
                // Only a document made by this run is removed. One that existed before keeps its
                // place and just loses the busy mark and the status text; the save that follows
                // passes either change on.
                m_privateMOC->qzDeleteObject(m_doc);
            } else {
                m_doc->setBusy(false);
                m_doc->setStatusMessage(QString());
            }
        }
        (void)m_privateMOC->qzSaveToParent();
        releaseContents();
        clearWorkingState();
        return;
    }

    // No error and no saved document means mainImport() ended before it had one, as with a
    // duplicate or an unsupported file type.
    if (!keptID) {
        // A quiet end: nothing to store.
        if (m_unsupported && session)
            session->appendFailure(itemDescription(), lc(QStringLiteral("Unsupported file type")));
        if (m_wasDuplicate && session)
            session->incrementDuplicateCount();
        // The key a duplicate run found belongs to an earlier import and has to stay registered.
        // Other quiet ends give back what they set.
        if (!m_wasDuplicate)
            releaseContents();
        clearWorkingState();
        return;
    }

    if (session)
        session->incrementImportCount();
    // Lets go of the key without forgetting it in the cache, so the imported contents remain known
    // there.
    m_placeholderKey.reset();

    // Set at the very end of mainImport(), and only for a local file whose new document this run
    // created in a session that deletes after import. By now the document is saved, so the source
    // can go.
    const QString trashPath = m_trashPath;
    const std::shared_ptr<QBLibraryAccess> access = this->library();
    clearWorkingState();

    const ObjectID id = *keptID;
    const bool select = session && session->selectAfterImport() && !keptUID.isEmpty();
    QVariantMap info;
    info.insert(QStringLiteral("docID"), id.uriRepresentation());
    info.insert(QStringLiteral("docUID"), keptUID.isEmpty() ? QVariant() : QVariant(keptUID));
    std::weak_ptr<QBLibraryAccess> weakLibrary = access;
    // The library is held weakly and the session strongly, because the session is passed as the
    // sender of the notification and has to live until then.
    OperationQueue::main().addOperation([weakLibrary, id, info, select, keptUID, session] {
        if (const auto lib = weakLibrary.lock()) {
            // The document is looked up again by its ID in the library's own context, as the
            // object used so far belonged to the private one. This comes before the notification,
            // so observers are told after the update was asked for.
            if (QBExchangeRateUpdater* exchange = lib->exchange())
                if (const auto moc = lib->moc())
                    if (const Result<ManagedObject*> found = moc->existingObjectWithID(id); found)
                        if (auto* document = dynamic_cast<DocumentEntity*>(*found))
                            exchange->updateExchangeRateForDocument(document);
        }
        NotificationCenter::defaultCenter().post(didImportItem, session.get(), info);
        if (select)
            NotificationCenter::defaultCenter().post(shouldSelectDocumentEntity, nullptr,
                                                     QVariantMap{{QStringLiteral("uid"), keptUID}});
    });

    if (!trashPath.isEmpty()) {
        // The path is captured by value, because the operation may be gone when the delay is over.
        DispatchQueue::main().asyncAfter(trashDelay(), [trashPath] {
            try {
                QBTrash::trashImportedFile(trashPath);
            } catch (const std::exception&) {
                logger().warn(QStringLiteral("Not able to trash file at URL: %1"), QUrl::fromLocalFile(trashPath).toString());
            }
        });
    }
}

// Makes the document's stored PDF the input in m_data and m_uti. An empty return means success;
// otherwise it is the message that fails the run. m_doc must have been looked up before.
std::optional<QString> QBImportOperation::readStoredPDF()
{
    const std::shared_ptr<QBLibraryAccess> library = this->library();
    if (!library || !m_doc)
        return lc(QStringLiteral("Did not find object to update."));
    const QString asset = m_doc->filePath();
    QUrl file;
    // Only the address is looked up on the main thread; the file itself, which may be large, is
    // read on this one.
    onMain([&] { file = library->fileUrlForAssetUrl(asset); });
    QFile stored(file.toLocalFile());
    if (file.isEmpty() || !stored.open(QIODevice::ReadOnly))
        return lc(QStringLiteral("The document's PDF file could not be read."));
    m_data = stored.readAll();
    m_uti = QBInputConversion::pdfType;
    return std::nullopt;
}

// More than a question: contents not seen before are registered under their key, and contents
// already known may refresh the document found. The key is made from the file if there is one,
// otherwise from the bytes in memory.
bool QBImportOperation::isDuplicate()
{
    const std::shared_ptr<QBBillvaneLibrary> library = std::dynamic_pointer_cast<QBBillvaneLibrary>(this->library());
    if (!library)
        return false;
    std::optional<QString> key;
    if (!m_originalFilePath.isEmpty())
        key = DuplicateCache::contentKeyOfFile(m_originalFilePath);
    else if (!m_originalData.isEmpty())
        key = DuplicateCache::contentKey(m_originalData);
    else
        return false;
    const std::optional<ObjectID> found = library->duplicatesCache().findAndSetKey(key);
    if (!found) {
        // Remembered so that finishRun() can withdraw the registration if this run keeps no
        // document.
        m_placeholderKey = key;
        return false;
    }
    // m_doc is still null at this point, since only new imports are checked, and before their
    // document is made. That leads finishRun() to its quiet end, where the duplicate is counted.
    m_wasDuplicate = true;
    const std::shared_ptr<QBImportSession> session = m_importSession;
    // A duplicate from an import with a source is counted but leaves the existing document as it
    // is: no new group date, no status and no return from the archive.
    if (session && session->sourceID())
        return true;
    // The contents are registered without a document ID, so there is no document to refresh.
    if (found->isNull())
        return true;
    const Result<ManagedObject*> existing = m_privateMOC->existingObjectWithID(*found);
    auto* document = existing ? dynamic_cast<DocumentEntity*>(*existing) : nullptr;
    if (!document)
        return true;
    // Only a manual import brings a document back from the archive. Otherwise it stays archived
    // and still gets the new group date and the duplicate status.
    if (document->archived().value_or(false) && session && session->isManualMode())
        document->setArchived(false);
    document->setImportGroupDate(session ? session->date() : QDateTime::currentDateTimeUtc());
    document->setStatusCode(DocumentEntityAccessors::duplicateStatusCode);
    (void)m_privateMOC->qzSaveToParent();
    OperationQueue::main().addOperation([] { NotificationCenter::defaultCenter().post(shouldUpdateDocumentList); });
    return true;
}

void QBImportOperation::setUpConversion(QBInputConversion& conversion) const
{
    const std::shared_ptr<QBImportSession> session = m_importSession;
    conversion.altMode = session && session->isAltMode();
    conversion.handedOverDirectly = session && session->handedOverDirectly();
    conversion.noAutomaticOCR = QBUserDefaults::standard() && QBUserDefaults::standard()->boolForKey(QStringLiteral("NoAutomaticOCR"));
    // The callbacks capture this pointer and not the operation. m_doc must therefore be set before
    // this method runs, and the conversion must not be used after the document has gone.
    DocumentEntity* document = m_doc;
    conversion.parseEInvoice = [document](const QByteArray& pdf) {
        // Ordered from cheap to costly: the byte search turns most ordinary files away before the
        // script has to look at them.
        if (pdf.isEmpty() || !mayCarryEInvoice(pdf) || !JavascriptEInvoiceAPI::checkPdf(pdf))
            return false;
        return JavascriptEInvoiceAPI().parseEInvoice(pdf, document);
    };
    conversion.pdfFromXml = [document](const QString& xml) { return JavascriptEInvoiceAPI().pdfFromXml(xml, document); };
    // Replaced only if a recognizer is installed; otherwise the conversion keeps its own setting.
    if (Recognizer recognizer = ::recognizer().get())
        conversion.recognizeText = std::move(recognizer);
}

// Given an opened PDF, it saves opening the same bytes a second time. Without one it reads m_data,
// as is needed after recognition has replaced the bytes.
std::optional<Value::Dictionary> QBImportOperation::extractFeatures(const SmartPDFDocument* opened)
{
    lookUpLibraryState();
    // One bridge per import thread: the script keeps nothing from one call to the next, and a
    // fresh context for every file would cost more than reading the file's values. A bridge
    // that gave no answer is dropped, so that a script stopped halfway never reads the next file.
    thread_local std::unique_ptr<JavascriptFeaturesAPI> features;
    if (!features)
        features = std::make_unique<JavascriptFeaturesAPI>();
    std::optional<Value::Dictionary> answer =
        opened ? features->parseFeaturesFromPdfDocument(*opened, m_taxRates, m_defaultCurrency)
               : features->parseFeaturesFromPdfDocumentWithData(m_data, m_taxRates, m_defaultCurrency);
    if (!answer)
        features.reset();
    return answer;
}

// A returned message fails the run. An empty return may mean success, cancellation or a quiet end;
// finishRun() tells these apart by isCancelled(), m_doc and the flags.
std::optional<QString> QBImportOperation::mainImport()
{
    // 1. Reset.
    m_originalFilePath.clear();
    m_originalData.clear();
    m_data.clear();
    m_uti.clear();
    m_originalUTI.clear();
    m_doc = nullptr;

    // 2. An existing document.
    if (m_objectID) {
        const Result<ManagedObject*> existing = m_privateMOC->existingObjectWithID(*m_objectID);
        m_doc = existing ? dynamic_cast<DocumentEntity*>(*existing) : nullptr;
        if (!m_doc)
            return lc(QStringLiteral("Did not find object to update."));
    }

    // 3. Where the bytes come from.
    const std::shared_ptr<QBImportSession> session = m_importSession;
    bool webSource = false;
    bool reanalysis = false;
    QStringList tags;
    QString comment;
    bool checkDuplicate = false;
    // The first source that applies wins: bytes in memory, a web address, a local file, and last
    // the stored PDF of m_objectID. An ID together with one of the others means that the existing
    // document is filled from that new input.
    if (!m_importData.isEmpty() && !m_importUTI.isEmpty()) {
        m_data = m_importData;
        m_originalData = m_importData;
        m_uti = m_importUTI;
        m_originalUTI = m_importUTI;
        // Input for a document that already exists is meant for it, so its contents are not
        // compared with earlier imports.
        checkDuplicate = !m_objectID;
    } else if (m_url.isValid() && !m_url.isEmpty() && !m_url.isLocalFile()) {
        webSource = true;
    } else if (m_url.isLocalFile()) {
        const QString path = m_url.toLocalFile();
        if (!qbIsFile(path, QBGlobal::supportedUTFileTypes()) || !qbIsFile(path)) {
            logger().warn(QStringLiteral("File type not supported of %1"), QFileInfo(path).fileName());
            // No error is returned. In a new import no document exists yet, so finishRun() lists
            // the file as unsupported in the session without an error message.
            m_unsupported = true;
            return std::nullopt;
        }
        m_originalFilePath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (!m_objectID) {
            tags = qbFileTagNames(m_originalFilePath);
            // The tags of the enclosing folder count as well. A file tagged A and B in a folder
            // tagged B and C gives A, B, C, as removeDuplicates() keeps the first of equal names.
            tags += qbFileTagNames(QFileInfo(m_originalFilePath).absolutePath());
            tags.removeDuplicates();
            comment = fileComment(m_originalFilePath);
            checkDuplicate = true;
        }
    } else if (m_objectID) {
        // Analysis again: the document's own stored PDF is the input.
        if (std::optional<QString> failure = readStoredPDF())
            return failure;
        reanalysis = true;
    }
    // A recognised document stays one when it is read again: its text layer is the recognition's.
    const bool wasRecognised = reanalysis && m_doc && m_doc->ocr().value_or(false);
    // Kept to tell in step 15 whether recognition changed the PDF. QByteArray shares its data
    // until one side is modified, so this copies no bytes.
    const QByteArray storedPdf = reanalysis ? m_data : QByteArray();
    if (isCancelled())
        return std::nullopt;

    // 4. Duplicates.
    if (checkDuplicate && isDuplicate())
        return std::nullopt;

    // 5. A new document.
    if (!m_doc) {
        m_doc = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(m_privateMOC.get());
        if (!m_doc)
            return lc(QStringLiteral("Could not create a new document."));
        // From here finishRun() deletes the document if the run fails or is cancelled.
        m_createdDoc = true;
        if (session && session->sourceID())
            m_doc->setSource(dynamic_cast<SourceEntity*>(m_privateMOC->objectWithID(*session->sourceID())));
        m_doc->setGross(std::nullopt);
        if (!m_url.isEmpty()) {
            // An address whose path ends in a slash has no file name, so its host becomes the
            // title. A title found by the conversion replaces either one.
            const QString name = QFileInfo(m_url.path()).fileName();
            m_doc->setTitle(name.isEmpty() ? m_url.host() : name);
        }
        const QString notes = session ? session->notes() : QString();
        // Notes given for the session take precedence over the comment attached to the file.
        m_doc->setNotes(!notes.isEmpty() ? notes : comment);
        m_doc->setImportGroupDate(session ? session->date() : QDateTime::currentDateTimeUtc());
        m_doc->setCurrencyCode(m_doc->defaultCurrencyCode());
        if (!tags.isEmpty())
            DocumentEntityRelations::useTags(m_doc, tags);
    }

    // 6. and 7. Busy, and shown as such.
    m_doc->setBusy(true);
    if (m_doc->urlString().isEmpty() && m_originalFilePath.isEmpty() && webSource)
        m_doc->setUrlString(m_url.toString(QUrl::FullyEncoded));
    // Shown at once; the store gets it with the run's final save, which every way out makes.
    if (const Result<void> saved = m_privateMOC->qzSaveToParentLeavingCommit(); !saved)
        return lc(QStringLiteral("The document could not be saved in the library."));
    if (isCancelled())
        return std::nullopt;

    // 8. To PDF.
    QBInputConversion conversion;
    setUpConversion(conversion);
    // When a document is read again, the address and the originals are left out, so that the
    // stored PDF in data is the input and nothing is taken for a new original.
    conversion.url = reanalysis ? QUrl() : m_url;
    conversion.originalFilePath = m_originalFilePath;
    conversion.data = m_data;
    conversion.uti = m_uti;
    conversion.originalData = reanalysis ? QByteArray() : m_originalData;
    conversion.originalUTI = reanalysis ? QString() : m_originalUTI;
    // Has to follow setUpConversion(), which installs the real callback. A document read again is
    // thus not parsed as an e-invoice a second time.
    if (reanalysis)
        conversion.parseEInvoice = [](const QByteArray&) { return false; };
    if (std::optional<QString> failure = conversion.perform())
        return failure;
    m_data = conversion.data;
    m_uti = conversion.uti;
    // Otherwise m_originalData stays empty, and step 15 leaves the document's original file alone.
    if (!reanalysis) {
        m_originalData = conversion.originalData;
        m_originalUTI = conversion.originalUTI;
    }
    bool fillFromExtraction = conversion.fillFromExtraction;
    if (conversion.changes.title && !conversion.changes.title->isEmpty())
        m_doc->setTitle(*conversion.changes.title);
    if (conversion.changes.dayDate && conversion.changes.dayDate->isValid())
        m_doc->setDate(dayBillvane(*conversion.changes.dayDate));
    if (conversion.changes.urlString && !conversion.changes.urlString->isEmpty())
        m_doc->setUrlString(*conversion.changes.urlString);
    if (conversion.changes.ocr)
        m_doc->setOcr(*conversion.changes.ocr);
    // An e-invoice is tagged as one, whatever tags its file brought.
    if (conversion.changes.eInvoice)
        DocumentEntityRelations::useTags(m_doc, {QStringLiteral("e-invoice")});

    // 9. Something to store, and a PDF that opens.
    if (m_data.isEmpty())
        return lc(QStringLiteral("File has no content"));
    // Opened once for two purposes: the check here and the reading of values in step 10.
    std::shared_ptr<SmartPDFDocument> checkedPdf = SmartPDFDocument::fromData(m_data);
    if (!checkedPdf || checkedPdf->pageCount() == 0)
        return lc(QStringLiteral("The file is damaged or not a readable document."));
    // A PDF whose maker marks it as recognised (a scanner's program, or this one) holds the
    // text of a recognition.
    const bool markedRecognised = QBPDFDocument::isOCRDocument(checkedPdf->creator(), checkedPdf->producer());
    logger().info(QStringLiteral("Process %1 with uti=%2"), QFileInfo(m_url.path()).fileName(), m_importUTI.isEmpty() ? m_uti : m_importUTI);
    if (isCancelled())
        return std::nullopt;

    // The files go to the library while the values are read. Should recognition replace the PDF,
    // the one written now is the original the storage step keeps.
    const std::optional<QString> name =
        m_originalFilePath.isEmpty() ? std::nullopt : std::optional<QString>(QFileInfo(m_originalFilePath).fileName());
    const QString pdfMime = QStringLiteral("application/pdf");
    // An image turned into a PDF differs from its original, so both files are kept. A PDF that
    // passed through unchanged equals its original and is stored once.
    const bool keepsOriginal = !m_originalData.isEmpty() && m_originalData != m_data && !m_originalUTI.isEmpty();
    // Read again, the stored PDF stays the document's file unless recognition replaces it.
    QList<std::pair<QByteArray, QString>> early;
    if (!reanalysis)
        early.append({m_data, pdfMime});
    if (keepsOriginal)
        early.append({m_originalData, Vel::mimeForUTI(m_originalUTI)});
    startStoringAssets(early, name);

    // 10. Values, read from the PDF just opened.
    std::optional<Value::Dictionary> result = extractFeatures(checkedPdf.get());
    // No longer needed: recognition and the second reading work from m_data.
    checkedPdf.reset();
    if (isCancelled())
        return std::nullopt;

    // 11. Text recognition of a PDF without text.
    bool recognized = conversion.changes.ocr.value_or(false);
    if (conformsToUTITypes({QBInputConversion::pdfType})) {
        const QString letters = extractedText(result);
        logger().verbose(QStringLiteral("Result: %1 letters").arg(asciiLetterCount(letters)));
        // Fewer than 9 ASCII letters count as no text. "Rechnung 12" has 8 and goes to
        // recognition; "Rechnung Nr 12" has 10 and does not. Text in another script counts 0, and
        // so does a failed extraction.
        if (asciiLetterCount(letters) < 9 && !conversion.noAutomaticOCR) {
            conversion.data = m_data;
            conversion.uti = m_uti;
            if (std::optional<QString> failure = conversion.convertImageToPDF())
                return failure;
            if (isCancelled())
                return std::nullopt;
            // The PDF written early no longer matches m_data. Step 15 claims it as the original if
            // it is one; otherwise removeUnusedAssets() deletes it.
            m_data = conversion.data;
            m_doc->setOcr(true);
            recognized = true;
            // Called without an opened PDF on purpose, because the one read before held the bytes
            // from before recognition.
            result = extractFeatures();
        }
    }
    if (isCancelled())
        return std::nullopt;

    // 13. Content and values.
    const QString text = extractedText(result);
    // At least 9 characters of any kind, unlike the letter count above. "12.50 EUR 2024" has 3
    // ASCII letters but 14 characters, so its text is usable although it was sent to recognition.
    const bool usable = result && text.trimmed().size() > 8;
    // Content that the document already has is kept, also when the PDF was read again.
    if (usable && m_doc->content().isEmpty())
        m_doc->setContent(text);
    // The fingerprint of the content, which sender guessing compares with other documents'.
    m_doc->setMetaData(QBClassifier::tokenStringForPosition(m_doc->content()));
    if (usable && fillFromExtraction) {
        importPopulateDocWithInfo(result, m_doc);
        // The script reads a recognised PDF like any other; the text came from recognition all the same.
        if (recognized || wasRecognised || markedRecognised)
            m_doc->setOcr(true);
    }
    // An e-invoice gets its sender guessed even if no values were filled from the text. The
    // fingerprint must have been set by now, as the guess compares it.
    if ((usable && fillFromExtraction) || conversion.changes.eInvoice) {
        if (SenderEntity* sender = DocumentEntityRelations::guessSender(m_doc))
            DocumentEntityRelations::setSmartSender(m_doc, sender, false, true);
    }
    if (isCancelled())
        return std::nullopt;

    // 15. Storage. A document without its file is no import: the run fails and the source file
    // stays where it is.
    if (!reanalysis || m_data != storedPdf || m_doc->filePath().isEmpty()) {
        // Waits for the early write if the bytes are unchanged, and writes now if recognition
        // replaced them. A document read again gets here only with changed bytes or without a file
        // path.
        const std::optional<QString> pdfAsset = storedAsset(m_data, name, pdfMime);
        if (!pdfAsset)
            return lc(QStringLiteral("The document could not be stored in the library."));
        m_doc->setFilePath(*pdfAsset);
    }
    if (!webSource && !m_originalFilePath.isEmpty())
        m_doc->setUrlString(QUrl::fromLocalFile(m_originalFilePath).toString(QUrl::FullyEncoded));
    // Tested anew instead of using keepsOriginal, because recognition may have replaced m_data
    // since. A scanned PDF starts out equal to its original and differs from it here, so it ends
    // up with two files.
    if (!m_originalData.isEmpty() && m_originalData != m_data && !m_originalUTI.isEmpty()) {
        const std::optional<QString> originalAsset = storedAsset(m_originalData, name, Vel::mimeForUTI(m_originalUTI));
        if (!originalAsset)
            return lc(QStringLiteral("The document could not be stored in the library."));
        m_doc->setOriginalFilePath(*originalAsset);
    }
    m_doc->setBusy(false);
    if (isCancelled())
        return std::nullopt;

    // 17. The source file goes once the document is saved (by main()).
    if (session && session->deleteAfterImport() && !m_originalFilePath.isEmpty() && m_createdDoc)
        m_trashPath = m_originalFilePath;
    return std::nullopt;
}
