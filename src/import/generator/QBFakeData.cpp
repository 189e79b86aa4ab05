/*
 * Builds a sample library on disk in one pass, and later turns the script answer saved beside it
 * into PDF renderings. The two halves share no objects: fake.json carries the requests from
 * generateFakeData() to createFakePDFFiles(), which wraps each of them in a FakePdfOperation.
 * Generation writes the transaction file first and fake.json last, so the requests never exist
 * without the records they belong to. A rendering looks up its document by uid in a private
 * context, hops to the main queue to store the asset, and saves to the parent context. A stop flag
 * shared by the renderings and a final cleanup operation decides whether fake.json is removed.
 */
#include "import/generator/QBFakeData.h"

#include "import/QBImportController.h"
#include "import/einvoice/JavascriptEInvoiceAPI.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/SyncInfoFile.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Installed.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/QBPrivateManagedObjectContext.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <atomic>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Fake"));
    return instance;
}

// The slot is a function-local static, so it exists at the first call, whether that comes from
// setRenderer() or from a running operation, and both see the same one.
Installed<FakePdfOperation::Renderer>& installedRenderer()
{
    static Installed<FakePdfOperation::Renderer> installed;
    return installed;
}

// The field names in records that carry day numbers and amounts (file names of the attributes).
QString fileFieldName(const QString& attribute)
{
    // The first matching pair wins. An attribute without a pair has the same name in the file, so
    // it is returned unchanged.
    for (const auto& [internal, file] : syncFieldNamePairs())
        if (internal == attribute)
            return file;
    return attribute;
}

const QSet<QString>& recordDateFields()
{
    // Built on first use and kept. The two timestamps are left out by their attribute names,
    // before the mapping to file names, so normalizedFakeRecord() does not turn them into day
    // numbers.
    static const QSet<QString> fields = [] {
        QSet<QString> set;
        for (const QString& key : syncDateKeys())
            if (key != QLatin1String("dateCreated") && key != QLatin1String("dateUpdated"))
                set.insert(fileFieldName(key));
        return set;
    }();
    return fields;
}

const QSet<QString>& recordNumberFields()
{
    static const QSet<QString> fields = [] {
        QSet<QString> set;
        for (const QString& key : syncNumberKeys())
            set.insert(fileFieldName(key));
        return set;
    }();
    return fields;
}

}  // namespace

JavascriptFakeAPI::JavascriptFakeAPI() : JavascriptApi(QStringLiteral("dump03")) {}

JavascriptFakeAPI::JavascriptFakeAPI(const QString& name, ScriptLoader loader) : JavascriptApi(name, std::move(loader)) {}

std::optional<Value::Dictionary> JavascriptFakeAPI::generateFakeDataWithCount(qint64 count)
{
    // The script receives its arguments by position: first the count, then the language code.
    return call(m_methodName, {Value(std::int64_t(count)), Value(JavascriptEInvoiceAPI::languageCode())});
}

Value normalizedFakeRecord(const Value& record)
{
    if (!record.isDictionary())
        return record;
    // A copy is edited, since the record is const. The loop replaces values and adds or removes no
    // keys, so the iterator stays valid.
    Value::Dictionary fields = record.dictionaryValue();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const Value& value = it.value();
        if (recordNumberFields().contains(it.key())) {
            // A text such as "119.00" becomes the Decimal 119.00; one that does not parse stays a
            // text. A real 19.99 is first printed with 15 digits as "19.99" and then parsed.
            // Integers are left alone.
            if (value.isString()) {
                if (const std::optional<Decimal> amount = Decimal::parse(value.stringValue()))
                    it.value() = Value(*amount);
            } else if (value.isReal()) {
                // Through the shortest text that reads back as the same double, never its
                // binary expansion.
                if (const std::optional<Decimal> amount = Decimal::parse(QString::number(value.realValue(), 'g', 15)))
                    it.value() = Value(*amount);
            }
        } else if (recordDateFields().contains(it.key()) && value.isString()) {
            // Noon keeps the moment well away from midnight, where clock changes in some time
            // zones skip or repeat an hour. An impossible date such as "2024-02-30" is invalid and
            // stays as text.
            const QDate date = QDate::fromString(value.stringValue(), Qt::ISODate);
            if (date.isValid())
                it.value() = Value(std::int64_t(days(QDateTime(date, QTime(12, 0), userTimeZone()))));
        }
    }
    return Value(fields);
}

Result<void> generateFakeData(const QString& folder, JavascriptFakeAPI* api)
{
    // A plain file of this name is refused, an empty folder is accepted. Hidden and system entries
    // count as content, so a folder holding a single dot file is refused as well.
    const QFileInfo existing(folder);
    if (existing.exists()
        && (!existing.isDir() || !QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))) {
        logger().warn(QStringLiteral("Not generating test data over an existing item"));
        return Error::withMessage(lc(QStringLiteral("A file or folder of this name is already there. Please choose another name or location.")));
    }
    // Succeeds also when the folder is already there, which is how an empty existing folder gets
    // through.
    if (!QDir().mkpath(folder))
        return Error::withMessage(lc(QStringLiteral("The library folder could not be created.")));

    const QDir dir(folder);
    // The client identifier goes into the info file, names the folders under transactions and
    // assets, and is passed on for the transaction file's path. These uses must keep the same
    // value.
    const QString workspaceId = newIdentifier();
    const QString clientId = newIdentifier();
    if (!createInfoFile(dir.filePath(QStringLiteral("info.json")), workspaceId, clientId))
        return Error::withMessage(lc(QStringLiteral("The library folder could not be created.")));
    {
        // A failed flush is logged and generation goes on, unlike a failure to write the info file
        // or the transaction file, which ends it with an error.
        QBBillvaneSettings settings(dir.filePath(QStringLiteral("Settings.plist")),
                                    Value::Dictionary{{QStringLiteral("QBDefaultCurrency"), Value(QStringLiteral("EUR"))}});
        // The defaults are not written; the currency is stored so the file holds both entries.
        settings.setObject(Value(QStringLiteral("EUR")), QStringLiteral("QBDefaultCurrency"));
        settings.setTaxRates({Value(Decimal::fromString(u"19")), Value(Decimal::fromString(u"7"))});
        if (const Result<void> flushed = settings.flush(); !flushed)
            logger().error(QStringLiteral("Error writing settings: ") + flushed.error().message);
    }
    const QString transactions = dir.filePath(QStringLiteral("transactions/") + clientId);
    QDir().mkpath(transactions);
    QDir().mkpath(dir.filePath(QStringLiteral("assets/") + clientId));

    // Declared outside the condition so that a bridge made here lives until the function returns;
    // api then points to it or to the caller's object, which is not owned.
    std::unique_ptr<JavascriptFakeAPI> ownApi;
    if (!api) {
        ownApi = std::make_unique<JavascriptFakeAPI>();
        api = ownApi.get();
    }
    const std::optional<Value::Dictionary> answer = api->generateFakeDataWithCount(fakeDocumentCount);
    if (!answer)
        return Result<void>::success();
    const Value items = answer->value(QStringLiteral("items"));
    if (!items.isArray())
        return Result<void>::success();

    QList<Value> records;
    records.reserve(items.arrayValue().size());
    for (const Value& item : items.arrayValue())
        records.append(normalizedFakeRecord(item));

    const Result<QString> file = transactionFileUrl(dir.filePath(QStringLiteral("transactions")), clientId, 0, false);
    if (!file) {
        logger().error(QStringLiteral("Error writing changes: ") + file.error().message);
        return file.error();
    }
    const Result<QByteArray> bytes = encodeTransaction(records, QDateTime::currentSecsSinceEpoch());
    if (!bytes) {
        logger().error(QStringLiteral("Error writing changes: ") + bytes.error().message);
        return bytes.error();
    }
    // Each failure up to here and in this write returns before fake.json is created, so no
    // rendering requests are left behind for documents that were never written.
    if (const Result<void> written = writeTransactionFile(file.value(), bytes.value()); !written) {
        logger().error(QStringLiteral("Error writing changes: ") + written.error().message);
        return written.error();
    }
    JsonWriteOptions pretty;
    pretty.layout = JsonWriteOptions::Layout::Pretty;
    // The script's answer is written as it came, not the normalized records. createFakePDFFiles()
    // reads just its "pdf" entry.
    const Result<QByteArray> json = writeJson(Value(*answer), pretty);
    if (!json) {
        logger().error(QStringLiteral("Error writing changes: ") + json.error().message);
        return json.error();
    }
    // Not being able to open this file does not fail the call: the records are already written,
    // and without the file no renderings are queued.
    QFile fake(dir.filePath(fakeFileName));
    if (fake.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fake.write(json.value());
    return Result<void>::success();
}

void openLibraryInApp(const QString& folder, std::function<void(bool opened)> completion)
{
    QBLibraryController* controller = QBLibraryController::shared();
    if (!controller) {
        // Without a controller the completion runs before this function returns, so callers must
        // be ready for an immediate answer.
        if (completion)
            completion(false);
        return;
    }
    controller->openDocumentWithContentsOfURL(
        QUrl::fromLocalFile(folder), true,
        [completion](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
            if (completion)
                completion(document != nullptr);
        });
}

void createFakePDFFiles(QBImportController& controller, const QString& libraryPath)
{
    // An empty path would make QDir stand for the current directory, and a fake.json lying there
    // would be picked up.
    if (libraryPath.isEmpty())
        return;
    const QString path = QDir(libraryPath).filePath(fakeFileName);
    if (!QFileInfo(path).isFile())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const Result<Value> parsed = parseJson(file.readAll());
    file.close();
    if (!parsed || !parsed.value().isDictionary())
        return;
    const Value requests = parsed.value().dictionaryValue().value(QStringLiteral("pdf"));
    if (!requests.isArray())
        return;
    // The whole list is checked before anything is queued. A single entry that is not a dictionary
    // drops all requests, so a malformed file never leads to a partial run.
    for (const Value& request : requests.arrayValue())
        if (!request.isDictionary())
            return;

    const std::shared_ptr<QBLibraryAccess> library = controller.library();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    if (!moc)
        return;
    logger().verbose(QStringLiteral("%1 PDF requests of generated documents").arg(requests.arrayValue().size()));

    // The renderings wait for what the queue holds now: the library's first sync, which brings
    // the generated documents into the store.
    OperationQueue& queue = controller.importQueue();
    // The snapshot is taken before the renderings are added, so they wait for earlier work but not
    // for one another.
    const std::vector<std::shared_ptr<Operation>> pending = queue.operations();
    // Atomic, because completion blocks and the cleanup may run on different threads. It is shared
    // by pointer since this function returns long before they do.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<Operation>> renderings;
    for (const Value& request : requests.arrayValue()) {
        auto operation = std::make_shared<FakePdfOperation>(library, moc, request.dictionaryValue());
        for (const std::shared_ptr<Operation>& before : pending)
            operation->addDependency(before);
        // The block is stored in the operation itself. A strong pointer here would make the
        // operation own itself and never be released.
        std::weak_ptr<Operation> weak = operation;
        operation->setCompletionBlock([weak, stopped] {
            if (const auto self = weak.lock(); self && self->isCancelled())
                *stopped = true;
        });
        renderings.push_back(operation);
    }
    // Removes the file once every rendering has run; a stopped one leaves it for the next opening.
    auto cleanup = std::make_shared<BlockOperation>([path, stopped](BlockOperation& self) {
        if (self.isCancelled() || *stopped)
            return;
        QFile::remove(path);
    });
    // The dependencies are set before anything is queued, so the cleanup cannot start ahead of the
    // renderings.
    for (const std::shared_ptr<Operation>& operation : renderings)
        cleanup->addDependency(operation);
    for (const std::shared_ptr<Operation>& operation : renderings)
        queue.addOperation(operation);
    queue.addOperation(cleanup);
}

// The library is held weakly, so a waiting rendering does not keep it alive; the context is held
// strongly.
FakePdfOperation::FakePdfOperation(std::weak_ptr<QBLibraryAccess> library, std::shared_ptr<ManagedObjectContext> moc,
                                   Value::Dictionary pdfInfo)
    : m_library(std::move(library)), m_moc(std::move(moc)), m_pdfInfo(std::move(pdfInfo))
{
}

void FakePdfOperation::setRenderer(Renderer renderer)
{
    installedRenderer().set(std::move(renderer));
}

void FakePdfOperation::main()
{
    if (isCancelled() || !m_moc)
        return;
    const QString uid = m_pdfInfo.value(QStringLiteral("id")).stringValue();
    if (uid.isEmpty())
        return;
    const std::shared_ptr<QBPrivateManagedObjectContext> context = m_moc->qzPrivateMOC();
    if (!context)
        return;
    // The document is looked up when the operation runs, not when it is queued, because the
    // generated records may not have been in the store at that time.
    const auto found = context->qzFetch(DocumentEntity::entityName(),
                                        Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(uid)}));
    DocumentEntity* document = found && !found->isEmpty() ? dynamic_cast<DocumentEntity*>(found->first()) : nullptr;
    // A filler only: a document that has its PDF keeps it.
    if (!document || !document->filePath().isEmpty())
        return;

    // A copy is taken, so a setRenderer() call from elsewhere cannot change the function during
    // the rendering.
    const Renderer renderer = installedRenderer().get();
    const std::optional<QByteArray> pdf = renderer ? renderer(m_pdfInfo) : JavascriptEInvoiceAPI().pdfFromJson(m_pdfInfo);
    // Cancellation is checked again after the slow step and before the asset is stored, so a
    // rendering stopped by then leaves no file behind.
    if (!pdf || pdf->isEmpty() || isCancelled())
        return;

    const auto library = std::dynamic_pointer_cast<QBBillvaneLibrary>(m_library.lock());
    if (!library)
        return;
    std::optional<QString> asset;
    // The check and the store run in one block on the main queue, so no other main queue work can
    // close the library between them. The captures by reference hold because sync() waits for the
    // block.
    DispatchQueue::main().sync([&] {
        if (!library->isClosed())
            asset = library->assetStoreLocally(*pdf, QStringLiteral("fake.pdf"), QStringLiteral("application/pdf"));
    });
    if (!asset)
        return;
    // The document gets its path after the asset exists, and didStore() turns true only once the
    // save has succeeded.
    document->setFilePath(*asset);
    if (const Result<void> saved = context->qzSaveToParent(); !saved)
        logger().warn(QStringLiteral("Error saving privateMoc: ") + saved.error().message);
    else
        m_stored = true;
}
