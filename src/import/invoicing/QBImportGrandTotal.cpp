/*
 * Turns GrandTotal invoice records into documents, with one queued operation per record.
 * importOpenedFiles() sorts opened paths into record lists and handed-over files;
 * importFromGrandTotal() puts what the operations share into a Batch and queues importRecord() for
 * the entries. That step finds the document by uid or creates it from the PDF the record points
 * to, then writes amounts, dates and taxes in a private context and saves to the parent. Asset
 * storing, exchange rates and the list refresh go through the main queue. A cancelled operation
 * sets the batch's stop flag, which ends further queuing.
 */
#include "import/invoicing/QBImportGrandTotal.h"

#include "import/QBImportController.h"
#include "import/QBImportSession.h"
#include "import/analyze/QBProcessFile.h"
#include "import/analyze/QBProcessFileError.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "model/library/QBLibraryUI.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <memory>

namespace QBImportGrandTotal {

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("GrandTotal"));
    return instance;
}

void alert(const QString& message)
{
    QBLibraryUI::shared().presentError(QBBillvaneLibraryBase::qbErrorWithMessage(message));
}

// Text, integers and decimals count as amounts. A real gives nothing, so a binary fraction never
// enters an amount this way.
std::optional<Decimal> decimalOf(const Value& value)
{
    if (value.isString())
        return Decimal::parse(value.stringValue());
    if (value.isInteger() || value.isDecimal())
        return value.decimalValue();
    return std::nullopt;
}

// A missing key and a value of another type both give an empty string, so callers need a single
// check for empty.
QString textOf(const Value::Dictionary& record, const QString& key)
{
    const Value value = record.value(key);
    return value.isString() ? value.stringValue() : QString();
}

// The canonical path has links and ".." resolved, which makes two spellings of one file
// comparable. It is empty when the file vanishes after the isFile() check, hence the second test.
std::optional<QString> canonicalFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return canonical;
}

// What the operations of one import share: the session and the stop flag.
struct Batch {
    std::shared_ptr<QBImportSession> session;
    // Atomic, because operations set it while importFromGrandTotal() may still be in its loop
    // reading it.
    std::atomic<bool> stop = false;
    // Filled before the first operation is queued and only read afterwards, so it needs no lock.
    QStringList handedOverFiles;
};

// The url comes from the record, so it is not opened directly: handedOverFile() must first match
// it to a file that was opened together with the records.
std::optional<QByteArray> readHandedOverPdf(const QString& url, const QStringList& handedOverFiles)
{
    const std::optional<QString> file = handedOverFile(url, handedOverFiles);
    if (!file) {
        logger().warn(QStringLiteral("Data at %1 not found: %2"), url, QStringLiteral("not a file handed over with the records"));
        return std::nullopt;
    }
    QFile in(*file);
    if (!in.open(QIODevice::ReadOnly)) {
        logger().warn(QStringLiteral("Data at %1 not found: %2"), url, in.errorString());
        return std::nullopt;
    }
    return in.readAll();
}

// Nothing comes back when the access object is no QBBillvaneLibrary, when the library is closed,
// or when storing fails. The closed check shares a main queue block with the store, so other main
// queue work cannot come between them.
std::optional<QString> storeAsset(const std::shared_ptr<QBLibraryAccess>& access, const QByteArray& data,
                                  const QString& name, const QString& type)
{
    std::optional<QString> answer;
    const auto library = std::dynamic_pointer_cast<QBBillvaneLibrary>(access);
    if (!library)
        return std::nullopt;
    DispatchQueue::main().sync([&] {
        if (!library->isClosed())
            answer = library->assetStoreLocally(data, name, type);
    });
    return answer;
}

// The work of one record on the import queue.
void importRecord(const BlockOperation& operation, const std::weak_ptr<QBLibraryAccess>& weakLibrary,
                  const std::shared_ptr<Batch>& batch, const Value::Dictionary& record)
{
    // Passing the cancellation on to the batch keeps the queuing loop from adding the remaining
    // records.
    if (operation.isCancelled()) {
        batch->stop = true;
        return;
    }
    // From here the library is held strongly until the record is done. A library that is already
    // gone, or a record without a usable uid, ends the work quietly.
    const std::shared_ptr<QBLibraryAccess> library = weakLibrary.lock();
    const std::shared_ptr<ManagedObjectContext> moc = library ? library->moc() : nullptr;
    const std::optional<QString> uid = uidText(record.value(QStringLiteral("uid")));
    if (!moc || !uid)
        return;
    const std::shared_ptr<QBPrivateManagedObjectContext> context = moc->qzPrivateMOC();
    if (!context)
        return;

    // Exceptions stop at this record: they are logged below, and the other operations of the
    // import go on.
    try {
        DocumentEntity* document = nullptr;
        const auto found = context->qzFetch(DocumentEntity::entityName(),
                                            Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(*uid)}));
        if (found && !found->isEmpty())
            document = dynamic_cast<DocumentEntity*>(found->first());

        // A known document gets the new group date and the duplicate status, while its PDF, title,
        // notes and tags stay. It then runs through the amounts step below like a new one.
        if (document) {
            document->setImportGroupDate(batch->session->date());
            document->setStatusCode(duplicateStatusCode);
            logger().info(QStringLiteral("Doc already exists: %1"), *uid);
        } else if (const std::optional<QByteArray> pdf =
                       readHandedOverPdf(textOf(record, QStringLiteral("url")), batch->handedOverFiles)) {
            // Only the first entry of the files list is used. Without one the text stays empty and
            // no XML asset is stored.
            QString einvoice;
            const Value::Array files = record.value(QStringLiteral("einvoices")).dictionaryValue().value(QStringLiteral("files")).arrayValue();
            if (!files.isEmpty())
                einvoice = files.first().dictionaryValue().value(QStringLiteral("content")).stringValue();

            document = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(context.get());
            if (!document)
                return;
            // This uid is what the fetch above looks for, so importing the same record again finds
            // this document instead of making a second one.
            document->setUid(*uid);
            document->setBusy(false);
            document->setArchived(false);
            document->setConfirmed(true);
            document->setCredit(true);
            document->setTitle(textOf(record, QStringLiteral("name")));
            document->setNotes(textOf(record, QStringLiteral("notes")));
            document->setImportGroupDate(batch->session->date());
            DocumentEntityRelations::useTags(document, tagTitles(record));

            // The tax rates are set before the analysis. The record's own amounts are written
            // further down, after the guesses, so they take precedence over what was read from the
            // PDF.
            QBProcessFile process;
            if (QBBillvaneSettings* settings = library->settings())
                process.setTaxRates(settings->taxRates().value_or(QList<Decimal>()));
            process.setData(*pdf);
            process.analyzePDF();
            process.storeBasicValuesForDocumentEntity(document);
            process.storeGuessesForDocumentEntity(document);

            // The XML is optional: if it cannot be stored, the document just goes without it. The
            // PDF is required, and its failure ends the record.
            if (!einvoice.isEmpty()) {
                if (const auto asset = storeAsset(library, einvoice.toUtf8(), xmlAssetName, QStringLiteral("application/xml")))
                    document->setOriginalFilePath(*asset);
            }
            const auto asset = storeAsset(library, *pdf, pdfAssetName, QStringLiteral("application/pdf"));
            // The throw skips qzSaveToParent(), so the half-filled document is not passed on to
            // the parent context.
            if (!asset)
                throw QBProcessFileError(QStringLiteral("PDF could not be stored"));
            document->setFilePath(*asset);

            const QString clientName = textOf(record, QStringLiteral("clientName"));
            if (!clientName.isEmpty())
                DocumentEntityRelations::setSenderWithTitle(document, clientName);
        }

        // Analysis can take long, so cancellation is checked again here. Returning before the save
        // keeps the changes of this record out of the parent context.
        if (operation.isCancelled()) {
            batch->stop = true;
            return;
        }
        // There is no document when the uid is new and its PDF was not among the handed-over
        // files. Such a record changes nothing in the store.
        if (document) {
            // An archived document keeps its amounts, dates and taxes, but the status and group
            // date set above are still saved. New documents were set to not archived and get the
            // record's values.
            if (!document->archived().value_or(false)) {
                DocumentEntityAmounts::setGross(document, decimalOf(record.value(QStringLiteral("grossAsString"))));
                DocumentEntityAmounts::setCurrencyCode(document, textOf(record, QStringLiteral("currency")));
                // The two dates differ when missing: without dateSent the document's day stays as
                // it is, without datePaid the payment date is cleared.
                const Value sent = record.value(QStringLiteral("dateSent"));
                if (sent.isDate())
                    DocumentEntityAmounts::setDayDate(document, sent.dateValue());
                const Value paid = record.value(QStringLiteral("datePaid"));
                document->setPaymentDate(paid.isDate() ? paid.dateValue() : QDateTime());
                // Old lines go first, or a repeated import would keep rates the record no longer
                // has. If the document holds 19 and 7 and the record lists only 19, the 7 would
                // remain.
                DocumentEntityAmounts::removeAllTaxValues(document);
                for (const Value& tax : record.value(QStringLiteral("taxes")).arrayValue()) {
                    const Value::Dictionary line = tax.dictionaryValue();
                    const std::optional<Decimal> amount = decimalOf(line.value(QStringLiteral("taxAsString")));
                    const std::optional<Decimal> rate = decimalOf(line.value(QStringLiteral("rateAsString")));
                    // A line needs both numbers. With taxAsString "19.00" and rateAsString "19"
                    // the document gets 19.00 under rate 19; a line with a missing or NaN part is
                    // skipped.
                    if (amount && rate && !amount->isNaN() && !rate->isNaN())
                        DocumentEntityAmounts::setTaxForRate(document, amount, *rate);
                }
            }
            if (const Result<void> saved = context->qzSaveToParent(); !saved)
                logger().warn(QStringLiteral("Error on GT import %1"), saved.error().message);
            // The entity belongs to the private context, so only its uid travels to the main
            // queue, where the document is fetched again from the main context. The weak pointer
            // keeps this waiting job from holding the library.
            if (library->exchange()) {
                const QString documentUid = *uid;
                const std::weak_ptr<QBLibraryAccess> weak = library;
                OperationQueue::main().addOperation([weak, documentUid] {
                    const std::shared_ptr<QBLibraryAccess> lib = weak.lock();
                    const std::shared_ptr<ManagedObjectContext> main = lib ? lib->moc() : nullptr;
                    // Checked again, because the library or its exchange object may have gone by
                    // the time the main queue gets here.
                    if (!main || !lib->exchange())
                        return;
                    const auto docs = main->qzFetch(DocumentEntity::entityName(),
                        Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(documentUid)}));
                    if (docs && !docs->isEmpty())
                        if (auto* doc = dynamic_cast<DocumentEntity*>(docs->first()))
                            lib->exchange()->updateExchangeRateForDocument(doc);
                });
            }
        }
    } catch (const QBProcessFileError& error) {
        logger().warn(QStringLiteral("Error on GT import %1"), error.message());
    } catch (const std::exception& error) {
        logger().warn(QStringLiteral("Error on GT import %1"), QString::fromUtf8(error.what()));
    }
    // Posted on the main queue after a finished record, also when an exception was caught or no
    // document was made. The early returns above skip it.
    OperationQueue::main().addOperation(
        [] { NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateDocumentList")); });
}

}  // namespace

QString minimumVersionRequired()
{
    return QStringLiteral("4.3");
}

const QStringList& validStatuses()
{
    static const QStringList statuses = {QStringLiteral("paid"), QStringLiteral("sent"), QStringLiteral("due")};
    return statuses;
}

bool canGetInvoices()
{
    alert(QStringLiteral("Cannot import from GrandTotal, because the app was not found"));
    return false;
}

Value::Array invoicesWithStatus(const QString& status)
{
    // An unknown status is reported first and gets its own message. A valid one leads to the alert
    // that the app was not found, and both answers are empty.
    if (!validStatuses().contains(status)) {
        alert(QStringLiteral("Error: Status not valid"));
        return {};
    }
    alert(QStringLiteral("Cannot import from GrandTotal, because the app was not found"));
    return {};
}

// Nothing means the data is no property list with an array at its top. An array without
// dictionaries gives an empty list instead, and importOpenedFiles() still counts that as a record
// file.
std::optional<Value::Array> recordsFromPropertyList(QByteArrayView data)
{
    const Result<Value> parsed = readPlist(data);
    if (!parsed || !parsed.value().isArray())
        return std::nullopt;
    Value::Array records;
    for (const Value& element : parsed.value().arrayValue())
        if (element.isDictionary())
            records.append(element);
    return records;
}

// Numbers become text so that the integer 42 and the string "42" name the same document. Other
// types, and an empty string, give nothing, and importRecord() then skips the record.
std::optional<QString> uidText(const Value& uid)
{
    QString text;
    if (uid.isString())
        text = uid.stringValue();
    else if (uid.isInteger())
        text = QString::number(uid.integerValue());
    else if (uid.isDecimal() || uid.isReal())
        text = uid.decimalValue().toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QStringList tagTitles(const Value::Dictionary& record)
{
    // The fixed tag comes first even when the record has none of its own. The text "Web,  Web
    // Design ,,Web" adds "Web" and "Web Design": runs of blanks shrink to one, empty pieces and
    // repeats are dropped. The comparison is case-sensitive, so "web" would be added beside "Web".
    QStringList titles{tagTitle};
    const QString tags = record.value(QStringLiteral("customFields")).dictionaryValue().value(QStringLiteral("tags")).stringValue();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& piece : QString(tags).replace(blanks, QStringLiteral(" ")).split(QLatin1Char(','))) {
        const QString title = piece.trimmed();
        if (!title.isEmpty() && !titles.contains(title))
            titles.append(title);
    }
    return titles;
}

std::optional<QString> handedOverFile(const QString& url, const QStringList& handedOverFiles)
{
    if (url.isEmpty())
        return std::nullopt;
    QString path;
    // File URLs and plain absolute paths are accepted. A relative path or a URL with another
    // scheme gives nothing, so no remote address is ever fetched.
    const QUrl parsed(url);
    if (parsed.isLocalFile())
        path = parsed.toLocalFile();
    else if (parsed.scheme().isEmpty() && url.startsWith(QLatin1Char('/')))
        path = url;
    else
        return std::nullopt;
    const std::optional<QString> wanted = canonicalFile(path);
    if (!wanted)
        return std::nullopt;
    // Both sides are compared in canonical form, so a link matches its target. A handed-over file
    // that has vanished gives nothing and cannot equal the wanted path, which is known to exist
    // here.
    for (const QString& handed : handedOverFiles)
        if (canonicalFile(handed) == wanted)
            return wanted;
    return std::nullopt;
}

void importFromGrandTotal(QBImportController& controller, const Value::Array& records, const QStringList& handedOverFiles)
{
    // A call from another thread is only logged; the import goes on.
    if (!DispatchQueue::main().isMain())
        logger().warn(QStringLiteral("Code running outside of main thread."));
    logger().info(QStringLiteral("Start importing %1 entries from GT"), records.size());
    auto batch = std::make_shared<Batch>();
    batch->session = std::make_shared<QBImportSession>();
    batch->handedOverFiles = handedOverFiles;
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectTreeNode"), nullptr,
                                             QVariantMap{{QStringLiteral("uid"), QStringLiteral("filter/recent")}});
    // The queued blocks hold the library weakly, so waiting records do not keep it alive.
    const std::weak_ptr<QBLibraryAccess> weakLibrary = controller.library();
    for (const Value& element : records) {
        // Operations may already run while this loop is still queuing, so the flag is read before
        // each one is added.
        if (batch->stop)
            break;
        // The record is copied into the block, since the caller's array may be gone when the
        // operation runs.
        const Value::Dictionary record = element.dictionaryValue();
        auto operation = std::make_shared<BlockOperation>(
            [weakLibrary, batch, record](BlockOperation& self) { importRecord(self, weakLibrary, batch, record); });
        controller.addOperation(operation, batch->session);
    }
}

bool importOpenedFiles(QBImportController& controller, const QStringList& paths)
{
    Value::Array records;
    QStringList handedOver;
    bool found = false;
    for (const QString& path : paths) {
        QFile file(path);
        // Stays empty for a missing, unreadable or oversized file and for one that is no record
        // list. Such paths go to the handed-over files, where canonicalFile() later rejects those
        // that do not exist.
        std::optional<Value::Array> some;
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
            // Invoice PDFs are no property list and stay handed-over files.
            if (file.size() <= plistMaxBytes)
                some = recordsFromPropertyList(file.readAll());
        }
        if (some) {
            records.append(*some);
            found = true;
        } else {
            handedOver.append(path);
        }
    }
    // The import starts after all paths are sorted, so their order does not matter: a PDF listed
    // after the property list is still found by its record. Without a record list nothing is
    // imported, and false tells the caller so.
    if (found)
        importFromGrandTotal(controller, records, handedOver);
    return found;
}

}  // namespace QBImportGrandTotal
