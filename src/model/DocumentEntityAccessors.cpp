/*
 * Derives what lists, inspectors and observers show of a document from its stored attributes. The
 * functions take the document as a pointer and give an empty answer or do nothing when it is null.
 * The split between receipt and plain document, made by documentType(), decides most of the read
 * accessors. The second half keeps tables that map each derived key to the keys it depends on;
 * derivedKeyDependencies() merges them with those of the amounts and relations helpers. A new
 * derived value therefore needs both its function and its table entry.
 */
#include "model/DocumentEntityAccessors.h"

#include "model/BankEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/DocumentTypeEntity.h"
#include "model/QBLibraryAccess.h"
#include "model/QBModelDefaults.h"
#include "model/QBShortDateTransformer.h"
#include "model/SenderEntity.h"
#include "model/library/AssetInfo.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/QBRegexMatch.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QMimeDatabase>

#include <array>

namespace {

// The MIME type of a well-formed asset URL ("asset:///client/index/name?t=...&s=...&d=..."), as
// the asset store reads it; nothing when the text is no asset URL.
std::optional<QString> assetMimeType(const QString& text)
{
    // The type comes from the URL text alone; no file is opened to find it.
    const std::optional<AssetInfo> info = assetInfoFromAssetUrl(text);
    if (!info)
        return std::nullopt;
    return info->type;
}

// Gives an empty URL unless the text is an asset URL and a library belongs to the document's
// context; only then is the library asked for the file.
QUrl assetFileUrl(const DocumentEntity* document, const QString& text)
{
    if (!document || !assetMimeType(text))
        return QUrl();
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::libraryForContext(document->managedObjectContext());
    return library ? library->fileUrlForAssetUrl(text) : QUrl();
}

void storeAssetText(DocumentEntity* document, const QString& key, const QString& text, const QString& logPrefix)
{
    if (!document)
        return;
    // A text without the "asset:" prefix is reported but still stored. Null is no error: it clears
    // the attribute.
    if (!text.isNull() && !text.startsWith(QLatin1String("asset:")))
        logError(logPrefix + text);
    // The observed setter keeps quiet when the same text is stored again, so observers hear only
    // of real changes.
    document->setKVOPrimitiveValue(text.isNull() ? PropertyValue() : PropertyValue(text), key);
}

}  // namespace

DocumentEntity* DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(ManagedObjectContext* context)
{
    DocumentEntity* document = DocumentEntity::makeWithMOC(context);
    // Repeating the defaults is harmless when insertion has already applied them, since each step
    // fills only what is missing.
    if (document)
        awakeFromInsert(document);
    return document;
}

void DocumentEntityAccessors::awakeFromInsert(DocumentEntity* document)
{
    if (!document)
        return;
    // Tests for empty and not only null, so an empty text is replaced by the default too.
    if (document->currencyCode().isEmpty())
        DocumentEntityAmounts::setCurrencyCode(document, document->defaultCurrencyCode());
    static const std::array<QString, 7> flags = {
        QStringLiteral("busy"),   QStringLiteral("archived"),  QStringLiteral("rotation"), QStringLiteral("inbox"),
        QStringLiteral("credit"), QStringLiteral("confirmed"), QStringLiteral("ocr")};
    // Only null is replaced, so a yes that was set earlier survives. The write is observed, unlike
    // the primitive read before it.
    for (const QString& name : flags)
        if (document->primitiveValueForKey(name).isNull())
            document->setKVOPrimitiveValue(PropertyValue(false), name);
}

// Finds the default type by its fixed uid and creates it on first need, so that documents of one
// context share a single type object.
DocumentTypeEntity* DocumentEntityAccessors::defaultDocumentType(ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    const std::optional<QList<ManagedObject*>> found = context->qzFetch(
        DocumentTypeEntity::entityName(), Predicate::withFormat(QStringLiteral("uid == %@"), {PropertyValue(defaultDocumentTypeUid)}));
    if (!found)
        return nullptr;  // the fetch error is logged; making a second type now could duplicate it
    // Should several types carry the uid, the first one fetched is used and no further one is
    // made.
    if (!found->isEmpty())
        return dynamic_cast<DocumentTypeEntity*>(found->first());
    DocumentTypeEntity* type = DocumentTypeEntity::makeWithMOC(context);
    if (!type)
        return nullptr;
    // Replaces the random uid given on insertion. Without it the query above would not find this
    // type next time and would create another.
    type->setUid(defaultDocumentTypeUid);
    type->setName(QStringLiteral("document"));
    type->setTitle(lc(QStringLiteral("documenttype.default")));
    return type;
}

bool DocumentEntityAccessors::qzIsDocument(const DocumentEntity* document)
{
    return document && document->documentType();
}

void DocumentEntityAccessors::setQzIsDocument(DocumentEntity* document, bool isDocument)
{
    if (!document)
        return;
    // Turning the document into a receipt just clears the type. If defaultDocumentType() gives
    // null, the same null is written and the document counts as a receipt.
    document->setDocumentType(isDocument ? defaultDocumentType(document->managedObjectContext()) : nullptr);
}

bool DocumentEntityAccessors::qzReadIsReceipt(const DocumentEntity* document)
{
    return document && !document->documentType();
}

bool DocumentEntityAccessors::qzIsCredit(const DocumentEntity* document)
{
    return document && document->credit().value_or(false);
}

void DocumentEntityAccessors::setQzIsCredit(DocumentEntity* document, bool isCredit)
{
    if (!document)
        return;
    // Credit and debit exist only for receipts, so either choice first removes the document type.
    document->setDocumentType(nullptr);
    document->setCredit(isCredit);
}

// Has three outcomes: null for a plain document, the stored flag for a receipt, and the number 0
// for a receipt whose flag is unset.
Value DocumentEntityAccessors::qzReadIsCredit(const DocumentEntity* document)
{
    if (!qzReadIsReceipt(document))
        return Value();
    const std::optional<bool> credit = document->credit();
    return credit ? Value(*credit) : Value(0);
}

QString DocumentEntityAccessors::qzReadCurrencyCode(const DocumentEntity* document)
{
    // qzReadIsReceipt() is false for a null document, so it guards the access as well as the kind.
    // The read accessors below rely on the same check.
    return qzReadIsReceipt(document) ? document->currencyCode() : QString();
}

QDateTime DocumentEntityAccessors::qzReadPaymentDate(const DocumentEntity* document)
{
    return qzReadIsReceipt(document) ? document->paymentDate() : QDateTime();
}

std::optional<Decimal> DocumentEntityAccessors::qzReadGross(const DocumentEntity* document)
{
    return qzReadIsReceipt(document) ? document->gross() : std::nullopt;
}

std::optional<Decimal> DocumentEntityAccessors::qzReadNet(const DocumentEntity* document)
{
    // Asks the amounts helper for the net instead of reading the stored attribute as gross and tax
    // do.
    return qzReadIsReceipt(document) ? DocumentEntityAmounts::net(document) : std::nullopt;
}

std::optional<Decimal> DocumentEntityAccessors::qzReadTax(const DocumentEntity* document)
{
    return qzReadIsReceipt(document) ? document->tax() : std::nullopt;
}

bool DocumentEntityAccessors::qzIsDeleted(const DocumentEntity* document)
{
    return document && document->rotation().value_or(false);
}

void DocumentEntityAccessors::setQzIsDeleted(DocumentEntity* document, bool isDeleted)
{
    if (!document)
        return;
    // Set in both directions: after setQzIsDeleted(document, false) the document is no longer
    // deleted but is archived.
    document->setArchived(true);
    document->setRotation(isDeleted);
}

QString DocumentEntityAccessors::qzAsset(const DocumentEntity* document)
{
    return document ? document->filePath() : QString();
}

void DocumentEntityAccessors::setQzAsset(DocumentEntity* document, const QString& assetUrl)
{
    storeAssetText(document, QStringLiteral("filePath"), assetUrl, QStringLiteral("Invalid qzAsset URL: "));
}

QString DocumentEntityAccessors::qzAssetOriginal(const DocumentEntity* document)
{
    return document ? document->originalFilePath() : QString();
}

void DocumentEntityAccessors::setQzAssetOriginal(DocumentEntity* document, const QString& assetUrl)
{
    storeAssetText(document, QStringLiteral("originalFilePath"), assetUrl,
                   QStringLiteral("Invalid qzAssetOriginal URL: "));
}

QUrl DocumentEntityAccessors::qzAssetFileUrl(const DocumentEntity* document)
{
    return document ? assetFileUrl(document, document->filePath()) : QUrl();
}

QUrl DocumentEntityAccessors::qzAssetOriginalFileUrl(const DocumentEntity* document)
{
    return document ? assetFileUrl(document, document->originalFilePath()) : QUrl();
}

// Tells two failures apart: "bin" when there is no asset URL to read a type from, and a null text
// when the MIME database has no suffix for the type. The type application/pdf gives "pdf".
QString DocumentEntityAccessors::qzAssetOriginalPathExtension(const DocumentEntity* document)
{
    const std::optional<QString> type = document ? assetMimeType(document->originalFilePath()) : std::nullopt;
    if (!type)
        return QStringLiteral("bin");
    const QMimeType mime = QMimeDatabase().mimeTypeForName(*type);
    if (!mime.isValid() || mime.preferredSuffix().isEmpty())
        return QString();
    return mime.preferredSuffix();
}

// The checks run from most to least specific and the first match wins: age in the unpaid list,
// duplicate, unconfirmed, then unpaid. A null name means no image.
QString DocumentEntityAccessors::qzConfirmedImageName(const DocumentEntity* document, const QString& currentNodeUid,
                                                      const QDateTime& now)
{
    if (!document)
        return QString();
    bool duplicate = false;
    if (currentNodeUid == notPaidNodeUid) {
        // In the unpaid list only the age counts: 10 days give ListUnpaid, 11 to 14 give
        // ListUnpaidOrange, and 15 or more give ListUnpaidRed. Confirmation and status code are
        // not looked at.
        const qint64 age = daysSince(now, document->date());
        if (age >= 15)
            return QStringLiteral("ListUnpaidRed");
        if (age < 11)
            return QStringLiteral("ListUnpaid");
        return QStringLiteral("ListUnpaidOrange");
    }
    // A duplicate is marked only in the recent list; elsewhere the same status code falls through
    // to the checks below.
    if (currentNodeUid == recentNodeUid)
        duplicate = document->statusCode() == duplicateStatusCode;
    if (duplicate)
        return QStringLiteral("ListDuplicate");
    // An empty optional does not equal false, so a document with an unset flag is not shown as
    // unconfirmed.
    if (document->confirmed() == false)
        return QStringLiteral("ListUnconfirmed");
    if (!QBModelDefaults::boolForKey(QStringLiteral("showPayment")))
        return QString();
    // Plain documents need no payment, and a valid payment date means paid; neither gets a mark.
    if (document->documentType() || document->paymentDate().isValid())
        return QString();
    return QStringLiteral("ListUnpaid");
}

QImage DocumentEntityAccessors::qzConfirmedImage(const DocumentEntity* document)
{
    if (!document)
        return QImage();
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::libraryForContext(document->managedObjectContext());
    // Without a library the node uid is null, and the name is chosen from the document's own
    // state.
    const QString name = qzConfirmedImageName(document, library ? library->currentTreeObjectUid() : QString());
    return name.isNull() ? QImage() : statusImage(name);
}

QString DocumentEntityAccessors::flagImageName(const DocumentEntity* document)
{
    return document && document->inbox().value_or(false) ? QStringLiteral("ListStar") : QString();
}

QString DocumentEntityAccessors::creditImageName(const DocumentEntity* document)
{
    if (!document)
        return QString();
    // Comes before the credit flag because a plain document may still carry one, and it should
    // show as a document.
    if (document->documentType())
        return QStringLiteral("ListDocument");
    return qzIsCredit(document) ? QStringLiteral("ListCredit") : QStringLiteral("ListDebit");
}

QImage DocumentEntityAccessors::statusImage(const QString& name)
{
    // The slash check keeps the name inside the images folder of the resources. A name with no
    // matching resource gives a null image, which callers must expect.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QImage();
    return QImage(QStringLiteral(":/model/images/%1.png").arg(name));
}

DocumentEntityAccessors::ListTitle DocumentEntityAccessors::attributedTitle(const DocumentEntity* document)
{
    ListTitle title;
    if (!document)
        return title;
    if (!document->taxValues().isEmpty())
        title.badges.append(QStringLiteral("TAX"));
    if (document->ocr().value_or(false))
        title.badges.append(QStringLiteral("OCR"));
    // The sender wins as soon as one is set, even if its title is empty; the document's title is
    // used only without a sender.
    if (const SenderEntity* sender = document->sender())
        title.text = sender->title();
    else
        title.text = document->title();
    return title;
}

QString DocumentEntityAccessors::iban(const DocumentEntity* document)
{
    // The IBAN lives in the countryString attribute, so a change of either shows in the other. The
    // dependency table names that key for "iban".
    return document ? document->countryString() : QString();
}

void DocumentEntityAccessors::setIban(DocumentEntity* document, const QString& iban)
{
    if (document)
        document->setCountryString(iban);
}

BankEntity* DocumentEntityAccessors::bank(const DocumentEntity* document)
{
    if (!document)
        return nullptr;
    const QList<BankEntity*> banks = document->banks();
    // Only the first bank counts, and a document without banks gives null, which ibanDefault()
    // turns into a null text.
    return banks.isEmpty() ? nullptr : banks.first();
}

QString DocumentEntityAccessors::ibanDefault(const DocumentEntity* document)
{
    const BankEntity* found = bank(document);
    return found ? found->iban() : QString();
}

// Decided by the credit flag and the gross alone: true for a debit with a gross above zero. A
// gross of 0, a negative one or a missing one gives false.
bool DocumentEntityAccessors::hasBankPaymentData(const DocumentEntity* document)
{
    if (!document || qzIsCredit(document))
        return false;
    const std::optional<Decimal> gross = document->gross();
    // NaN is excluded before the comparison, so the answer does not depend on how Decimal orders
    // it.
    return gross && !gross->isNaN() && *gross > Decimal(0);
}

qint64 DocumentEntityAccessors::referenceNumber(const DocumentEntity* document)
{
    if (!document)
        return 0;
    const QString name = strip(document->name());
    if (name.isEmpty())
        return 0;
    // The prefix is lazy and the suffix may hold no digit, so the last run of digits is taken
    // without its leading zeros. "RE-0042a" splits into "RE-", "00", "42" and "a" and gives 42;
    // "2024-015" gives 15. For "000" the number part keeps one digit and the result is 0, as it is
    // for a name without digits.
    static const std::shared_ptr<const QBRegex> pattern = QBRegex::regexWithPattern(
        QStringLiteral("^(?<prefix>.*?)(?<zeros>0*)(?<number>\\d+)(?<suffix>[^\\d]*)$"), QBRegex::defaultOptions, true);
    const std::optional<QBRegexMatch> match = pattern->firstMatchInString(name);
    if (!match)
        return 0;
    return toInt(Value(match->stringForGroupName(QStringLiteral("number")).value_or(QString())));
}

QDateTime DocumentEntityAccessors::significantDate(const DocumentEntity* document)
{
    if (!document)
        return QDateTime();
    // The payment date is used only when the setting is on and the date is valid. Otherwise the
    // document date is returned, which may itself be invalid.
    if (QBModelDefaults::boolForKey(QStringLiteral("PaymentDateSignificant")) && document->paymentDate().isValid())
        return document->paymentDate();
    return document->date();
}

int DocumentEntityAccessors::year(const DocumentEntity* document)
{
    // Taken from the creation date of the record, not from the date printed on the document; a
    // null document gives 0.
    return document ? yearOfCommonEra(document->dateCreated()) : 0;
}

QString DocumentEntityAccessors::dateString(const DocumentEntity* document)
{
    if (!document)
        return QString();
    const QDateTime date = document->date();
    // An invalid date is handed over as a null value, so the transformer decides what text stands
    // for no date.
    return QBShortDateTransformer().transformedValue(date.isValid() ? Value(date) : Value()).stringValue();
}

QString DocumentEntityAccessors::cellShortDateString(const DocumentEntity* document)
{
    return document ? timeAgoInWords(document->dateCreated()) : QString();
}

QUrl DocumentEntityAccessors::originalSourceFileURL(const DocumentEntity* document)
{
    if (!document)
        return QUrl();
    const QUrl url(document->urlString());
    // Web addresses and empty texts give an empty URL, since only the "file" scheme can be opened
    // as a local source.
    return url.scheme() == QLatin1String("file") ? url : QUrl();
}

// Empties what a new scan fills in: amounts, tax values, date, currency, banks and text. Sender,
// category, tags and payment date are not touched here.
void DocumentEntityAccessors::resetForRescan(DocumentEntity* document)
{
    if (!document)
        return;
    DocumentEntityAmounts::setGross(document, std::nullopt);
    document->setNet(std::nullopt);
    DocumentEntityAmounts::removeAllTaxValues(document);
    // Reset to an explicit no, like the default of a new document, and not to unset.
    document->setOcr(false);
    DocumentEntityAmounts::setDate(document, QDateTime());
    DocumentEntityAmounts::setCurrencyCode(document, QString());
    document->setBanks({});
    document->setContent(QString());
}

QList<DocumentEntity*> DocumentEntityAccessors::qzFilterReceipts(const QList<ManagedObject*>& objects)
{
    QList<DocumentEntity*> receipts;
    // Keeps the input order. The cast gives null for null pointers and for objects of other
    // classes, so both are dropped along with the typed documents.
    for (ManagedObject* object : objects)
        if (auto* document = dynamic_cast<DocumentEntity*>(object); document && !document->documentType())
            receipts.append(document);
    return receipts;
}

// Lists direct dependencies only. An entry may name another derived key: qzReadGross names
// qzReadIsReceipt, which in turn names documentType. A key outside the table gives an empty list.
QStringList DocumentEntityAccessors::keyPathsForValuesAffectingValueForKey(const QString& key)
{
    static const QHash<QString, QStringList> dependencies = {
        {QStringLiteral("qzIsDocument"), {QStringLiteral("documentType")}},
        {QStringLiteral("qzReadIsReceipt"), {QStringLiteral("documentType")}},
        {QStringLiteral("qzIsCredit"), {QStringLiteral("credit")}},
        {QStringLiteral("qzReadIsCredit"), {QStringLiteral("qzReadIsReceipt"), QStringLiteral("credit")}},
        {QStringLiteral("qzReadCurrencyCode"), {QStringLiteral("qzReadIsReceipt"), QStringLiteral("currencyCode")}},
        {QStringLiteral("qzReadPaymentDate"), {QStringLiteral("qzReadIsReceipt"), QStringLiteral("paymentDate")}},
        {QStringLiteral("qzReadGross"), {QStringLiteral("qzReadIsReceipt"), QStringLiteral("gross")}},
        {QStringLiteral("qzReadNet"), {QStringLiteral("qzReadIsReceipt"), QStringLiteral("net")}},
        {QStringLiteral("qzReadTax"), {QStringLiteral("qzReadIsReceipt"), QStringLiteral("tax")}},
        {QStringLiteral("qzIsDeleted"), {QStringLiteral("rotation")}},
        {QStringLiteral("qzAsset"), {QStringLiteral("filePath")}},
        {QStringLiteral("qzAssetOriginal"), {QStringLiteral("originalFilePath")}},
        {QStringLiteral("qzAssetFileUrl"), {QStringLiteral("filePath")}},
        {QStringLiteral("qzAssetOriginalFileUrl"), {QStringLiteral("originalFilePath")}},
        {QStringLiteral("qzConfirmedImage"),
         {QStringLiteral("confirmed"), QStringLiteral("documentType"), QStringLiteral("paymentDate"),
          QStringLiteral("statusCode"), QStringLiteral("library.state.currentTreeObject")}},
        {QStringLiteral("iban"), {QStringLiteral("countryString")}},
        {QStringLiteral("referenceNumber"), {QStringLiteral("name")}},
        {QStringLiteral("significantDate"), {QStringLiteral("date"), QStringLiteral("paymentDate")}},
        {QStringLiteral("year"), {QStringLiteral("dateCreated")}},
        {QStringLiteral("originalSourceFileURL"), {QStringLiteral("urlString")}},
        {QStringLiteral("pdfFileUrl"), {QStringLiteral("filePath")}},
        {QStringLiteral("flagImage"), {QStringLiteral("inbox")}},
        {QStringLiteral("creditImage"), {QStringLiteral("credit"), QStringLiteral("documentType")}},
        {QStringLiteral("attributedTitle"),
         {QStringLiteral("title"), QStringLiteral("sender"), QStringLiteral("sender.title"), QStringLiteral("ocr"),
          QStringLiteral("taxValues"), QStringLiteral("currencyCode")}},
    };
    return dependencies.value(key);
}

namespace {

// Derived key -> the keys it changes with, from every table of the document's derived values.
const QHash<QString, QStringList>& derivedKeyDependencies()
{
    // Built once, on first use, and shared from then on.
    static const QHash<QString, QStringList> dependencies = [] {
        QHash<QString, QStringList> table;
        // These names must match the keys DocumentEntityAmounts knows. A derived key left out of
        // both lists here is missing from the merged table, so observers are not told about it.
        const QStringList derived = {
            QStringLiteral("defaultCurrency"), QStringLiteral("net"), QStringLiteral("amountNormalized"),
            QStringLiteral("netNormalized"), QStringLiteral("taxNormalized"), QStringLiteral("signedAmountNormalized"),
            QStringLiteral("grossMagic"), QStringLiteral("grossString"), QStringLiteral("netString"),
            QStringLiteral("taxString"), QStringLiteral("amountString"), QStringLiteral("grossWithCurrencyString"),
            QStringLiteral("grossWithAllCurrenciesString"), QStringLiteral("netWithCurrencyString"),
            QStringLiteral("taxWithCurrencyString"), QStringLiteral("amountWithCurrencyString"), QStringLiteral("dayDate")};
        for (const QString& key : derived)
            table.insert(key, DocumentEntityAmounts::keyPathsForValuesAffectingValueForKey(key));
        // Repeats the keys of the table above; an entry added there takes effect for observers
        // only when it is named here too.
        const QStringList accessors = {
            QStringLiteral("qzIsDocument"), QStringLiteral("qzReadIsReceipt"), QStringLiteral("qzIsCredit"),
            QStringLiteral("qzReadIsCredit"), QStringLiteral("qzReadCurrencyCode"), QStringLiteral("qzReadPaymentDate"),
            QStringLiteral("qzReadGross"), QStringLiteral("qzReadNet"), QStringLiteral("qzReadTax"),
            QStringLiteral("qzIsDeleted"), QStringLiteral("qzAsset"), QStringLiteral("qzAssetOriginal"),
            QStringLiteral("qzAssetFileUrl"), QStringLiteral("qzAssetOriginalFileUrl"), QStringLiteral("qzConfirmedImage"),
            QStringLiteral("iban"), QStringLiteral("referenceNumber"), QStringLiteral("significantDate"),
            QStringLiteral("year"), QStringLiteral("originalSourceFileURL"), QStringLiteral("pdfFileUrl"),
            QStringLiteral("flagImage"), QStringLiteral("creditImage"), QStringLiteral("attributedTitle")};
        for (const QString& key : accessors)
            table.insert(key, DocumentEntityAccessors::keyPathsForValuesAffectingValueForKey(key));
        table.insert(QStringLiteral("qzTagsAsCommaSeparatedString"),
                     DocumentEntityRelations::keyPathsForValuesAffectingTagsString());
        return table;
    }();
    return dependencies;
}

}  // namespace

QStringList DocumentEntityAccessors::keyPathsAffectingDerivedKey(const QString& key)
{
    // Gives the direct dependencies only; following the chain from key to key is left to
    // derivedKeysAffectedByKeys() or to the caller.
    return derivedKeyDependencies().value(key);
}

// Works out the closure of the dependency table: starting from the changed keys, it adds derived
// keys until a full pass finds no new one.
QSet<QString> DocumentEntityAccessors::derivedKeysAffectedByKeys(const QSet<QString>& changedKeys)
{
    const QHash<QString, QStringList>& dependencies = derivedKeyDependencies();
    QSet<QString> affected;
    // Holds the changed keys and the derived keys found so far. A changed key gets into the result
    // only if it is derived and one of its own dependencies is reached.
    QSet<QString> reached = changedKeys;
    bool grew = true;
    // Passes are repeated because a hash has no useful order. With documentType changed,
    // qzReadGross may be visited before qzReadIsReceipt is reached and is then caught in the next
    // pass. Each repetition needs a new key from a finite table, so the loop ends even if entries
    // form a cycle.
    while (grew) {
        grew = false;
        for (auto it = dependencies.begin(); it != dependencies.end(); ++it) {
            if (affected.contains(it.key()))
                continue;
            for (const QString& dependency : it.value()) {
                if (reached.contains(dependency)) {
                    affected.insert(it.key());
                    // Marking the derived key as reached is what lets keys that depend on it
                    // follow, in this pass or the next.
                    reached.insert(it.key());
                    grew = true;
                    break;
                }
            }
        }
    }
    return affected;
}
