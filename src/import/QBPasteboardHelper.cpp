/*
 * Carries documents to and from pasteboards. fillPasteboard loads the documents in batches, finds
 * their files once and then writes one form after another, so that a form that fails is logged and
 * the others still go out. handlePasteboard takes the first form it recognises and passes records,
 * bytes, URLs or paths to a QBPasteboardImports, which LibraryImports ties to a library. Files
 * arrive late: a folder observer notices promised ones, and each path waits on a background queue
 * until it stops growing before the main queue imports it.
 */
#include "import/QBPasteboardHelper.h"

#include "export/ExportFileNames.h"
#include "import/QBImportController.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBAmountDefaultCurrencyTransformer.h"
#include "model/QBDocumentApi.h"
#include "model/QBLibraryAccess.h"
#include "model/QBShortDateTransformer.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "model/library/AssetInfo.h"
#include "model/library/AssetStore.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Vel.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Pasteboard"));
    return log;
}

// Milliseconds between two size readings of an incoming file. It is atomic because
// defaultFilesHandler reads it on a background queue while setSizeWaitIntervalForTesting may store
// a new value.
std::atomic<int> sizeWaitInterval{500};

bool isMainThread()
{
    // Without an application object no thread counts as the main one, so the answer is false.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

// Writers and readers find each other only through these strings, so changing one makes
// pasteboards written under the old name unrecognisable.
const QString QBPasteboardHelper::flavour1Type = QStringLiteral("com.ostreda.billvane.pasteboard");
const QString QBPasteboardHelper::flavour2Type = QStringLiteral("com.ostreda.billvane.pasteboard.2");
const QString QBPasteboardHelper::flavour3Type = QStringLiteral("com.ostreda.billvane.pasteboard.3");
const QString QBPasteboardHelper::internalType = QStringLiteral("de.tavrolin.billvane.pasteboard-internal");
const QString QBPasteboardHelper::uriListType = QStringLiteral("text/uri-list");
const QString QBPasteboardHelper::promiseType = QStringLiteral("NSFilesPromisePboardType");
const QString QBPasteboardHelper::promiseContentsType = QStringLiteral("NSPromiseContentsPboardType");
const QString QBPasteboardHelper::pdfType = QStringLiteral("application/pdf");
const QString QBPasteboardHelper::tiffType = QStringLiteral("image/tiff");
const QString QBPasteboardHelper::jpegType = QStringLiteral("image/jpeg");
const QString QBPasteboardHelper::pngType = QStringLiteral("image/png");
const QString QBPasteboardHelper::textType = QStringLiteral("text/plain");
const QString QBPasteboardHelper::mailType = QStringLiteral("com.apple.mail.email");
const QString QBPasteboardHelper::webUrlType = QStringLiteral("public.url");
const QString QBPasteboardHelper::moneyMoneyType = QStringLiteral("com.moneymoney-app.pasteboard");
const QString QBPasteboardHelper::grandTotalType = QStringLiteral("com.mediaatelier.GrandTotal.interchangeRecords");

// --- Pasteboards --------------------------------------------------------------------------------

QBPasteboard::~QBPasteboard() = default;

QString QBPasteboard::name() const
{
    switch (kind()) {
    case Kind::General:
        return QStringLiteral("general");
    case Kind::Drag:
        return QStringLiteral("drag");
    case Kind::Other:
        break;
    }
    return QStringLiteral("other");
}

QBMimePasteboard::QBMimePasteboard(const QMimeData* data, Kind kind, bool writtenByThisProcess)
    : m_data(data)
    , m_kind(kind)
    , m_own(writtenByThisProcess)
{
}

QStringList QBMimePasteboard::types() const
{
    // With no mime data the pasteboard offers no types and data() answers empty bytes, so the
    // readers below need no null check of their own.
    return m_data ? m_data->formats() : QStringList();
}

QByteArray QBMimePasteboard::data(const QString& type) const
{
    return m_data ? m_data->data(type) : QByteArray();
}

QBMemoryPasteboard::QBMemoryPasteboard(Kind kind, const QString& name)
    : m_kind(kind)
    , m_name(name)
{
}

QString QBMemoryPasteboard::name() const
{
    return m_name.isEmpty() ? QBPasteboard::name() : m_name;
}

// m_types names each type once, in the order of first insertion; storing a type again replaces its
// bytes and leaves its place alone.
void QBMemoryPasteboard::setData(const QString& type, const QByteArray& data)
{
    if (!m_types.contains(type))
        m_types.append(type);
    m_data.insert(type, data);
}

bool QBMemoryPasteboard::setPlist(const QString& type, const Value& value)
{
    // The bytes are stored only after the value could be written, so a false answer leaves earlier
    // data of that type as it was.
    const Result<QByteArray> written = writePlist(value);
    if (!written)
        return false;
    setData(type, *written);
    return true;
}

void QBMemoryPasteboard::setText(const QString& text)
{
    setData(QBPasteboardHelper::textType, text.toUtf8());
}

void QBMemoryPasteboard::setUris(const QStringList& uris)
{
    // Each URI ends with CR LF, the last one included. An empty list still stores one line break,
    // which uriLines reads as no entry.
    setData(QBPasteboardHelper::uriListType, (uris.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

void QBMemoryPasteboard::addPromisedFile(const QString& name, const QByteArray& bytes)
{
    m_promised.append({name, bytes});
    Value::Array names;
    // The name list is a single property list, so each added file writes it anew with all names so
    // far. The bytes stay in m_promised until requestPromisedFiles is called.
    for (const auto& [promisedName, unused] : m_promised)
        names.push_back(Value(promisedName));
    setPlist(QBPasteboardHelper::promiseType, Value(names));
}

void QBMemoryPasteboard::requestPromisedFiles(const QString& folder) const
{
    for (const auto& [promisedName, bytes] : m_promised) {
        // Only the last component of the promised name counts: "a/b.pdf" is written as "b.pdf"
        // directly in the folder. A file that cannot be opened is skipped and the rest are still
        // written.
        QFile file(QDir(folder).filePath(QFileInfo(promisedName).fileName()));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

QBPasteboardImports::~QBPasteboardImports() = default;

// --- Types --------------------------------------------------------------------------------------

const QStringList& QBPasteboardHelper::supportedTypes()
{
    // Flavours 1 and 2 are not listed, as handlePasteboard reads only flavour 3 of the three. The
    // order here does not matter; which form wins is decided in handlePasteboard.
    static const QStringList types{flavour3Type, internalType, moneyMoneyType, grandTotalType, uriListType,
                                   promiseType, promiseContentsType, pdfType, mailType, webUrlType};
    return types;
}

const QStringList& QBPasteboardHelper::supportedFileTypes()
{
    static const QStringList types{uriListType, promiseType, promiseContentsType, mailType, pdfType, webUrlType};
    return types;
}

bool QBPasteboardHelper::containsSupportedType(const QBPasteboard& pasteboard)
{
    const QStringList types = pasteboard.types();
    for (const QString& type : supportedTypes()) {
        if (types.contains(type))
            return true;
    }
    return false;
}

bool QBPasteboardHelper::containsSupportedType(const QMimeData* data)
{
    // Null data holds nothing supported. The Drag kind has no influence, because the check looks
    // at the types alone.
    return data && containsSupportedType(QBMimePasteboard(data, QBPasteboard::Kind::Drag));
}

bool QBPasteboardHelper::containsSupportedFileType(const QBPasteboard& pasteboard)
{
    const QStringList types = pasteboard.types();
    for (const QString& type : supportedFileTypes()) {
        if (types.contains(type))
            return true;
    }
    return false;
}

// --- Lists --------------------------------------------------------------------------------------

namespace {

// Splitting at line feeds and trimming copes with both LF and CR LF lists. Blank lines go, as do
// lines starting with '#', which text/uri-list reserves for comments.
QStringList uriLines(const QByteArray& uriList)
{
    QStringList lines;
    for (const QByteArray& raw : uriList.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    return lines;
}

} // namespace

QStringList QBPasteboardHelper::filePaths(const QByteArray& uriList)
{
    QStringList paths;
    for (const QString& line : uriLines(uriList)) {
        if (line == QStringLiteral("file:///") || line == QStringLiteral("/"))
            continue;
        const QUrl url(line);
        // Web addresses and other schemes end here; webUrls picks the http and https ones from the
        // same list.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Other spellings of the root, such as "file:/", show as "/" only after the conversion.
        // Without this second check the root of the file system would go on as a path to import.
        if (path.isEmpty() || path == QStringLiteral("/"))
            continue;
        paths.append(path);
    }
    return paths;
}

QList<QUrl> QBPasteboardHelper::webUrls(const QByteArray& uriList)
{
    QList<QUrl> urls;
    for (const QString& line : uriLines(uriList)) {
        if (line.startsWith(QStringLiteral("http://")) || line.startsWith(QStringLiteral("https://"))) {
            const QUrl url(line);
            // Text that starts like a web address but is no valid URL is dropped, and the
            // remaining lines are still read.
            if (url.isValid())
                urls.append(url);
        }
    }
    return urls;
}

// Decides whether a file found in the promise folder may be handed on. It must be readable, and no
// component looked at may start with a dot; the walk goes from the end upwards through at most ten
// components. "/tmp/x/a.pdf" checks "a.pdf", "x" and "tmp" and passes, "/tmp/x/.a.pdf" fails at
// once and "/tmp/.x/a.pdf" at the second step.
bool QBPasteboardHelper::promisedPathPasses(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isReadable())
        return false;
    QString rest = path;
    for (int count = 0; count < 10 && rest.size() > 2; ++count) {
        const int slash = rest.lastIndexOf(QLatin1Char('/'));
        const QString component = slash < 0 ? rest : rest.mid(slash + 1);
        // A slash at the end, or two in a row, leaves an empty component, which stops the walk
        // with a pass.
        if (component.isEmpty())
            return true;
        if (component.startsWith(QLatin1Char('.')))
            return false;
        if (slash < 0)
            break;
        rest = rest.left(slash);
    }
    return true;
}

// --- MoneyMoney ---------------------------------------------------------------------------------

namespace {

// A property-list number as a decimal; a real through its shortest text, so 12345.67 stays
// 12345.67 and never passes through a narrower float.
Decimal exactDecimal(const Value& number)
{
    if (number.isInteger())
        return Decimal(number.integerValue());
    if (number.isReal())
        return Decimal::fromDouble(number.realValue());
    return number.decimalValue();
}

} // namespace

// Turns one transaction into a record for addImportWithJSON. Amount, bookingDate, valueDate and
// currency are required and are checked before the record is begun, so the caller gets either a
// complete record or an error saying what is missing. The other fields are optional: purpose,
// comment and accountNumber become empty text when absent, while provider and category are left
// out.
Result<Value> QBPasteboardHelper::moneyMoneyRecord(const Value::Dictionary& transaction)
{
    // The pointer leads into the transaction's own dictionary, so it holds only while that stays
    // unchanged; a missing key gives null.
    const auto value = [&](const char* key) -> const Value* {
        const auto found = transaction.constFind(QString::fromLatin1(key));
        return found == transaction.constEnd() ? nullptr : &found.value();
    };
    const auto required = [&](const char* key) -> Result<Value> {
        const Value* found = value(key);
        // A key with a null value counts as missing, just like no key at all.
        if (!found || found->isNull())
            return Error::withMessage(QStringLiteral("The transaction has no %1.").arg(QString::fromLatin1(key)));
        return *found;
    };
    const auto text = [&](const char* key) {
        const Value* found = value(key);
        // A value of another type is treated as absent, not converted.
        return found && found->isString() ? found->stringValue() : QString();
    };

    const Value* amountValue = value("amount");
    // An amount given as text is refused here, so exactDecimal below sees only numbers.
    if (!amountValue || !amountValue->isNumber())
        return Error::withMessage(QStringLiteral("The transaction has no amount."));
    // The number is read exactly: a real through its shortest text, so 12345.67 stays 12345.67.
    const Decimal amount = exactDecimal(*amountValue);
    // A NaN would otherwise be written as the text of "gross" and compared with zero for
    // "isCredit".
    if (amount.isNaN())
        return Error::withMessage(QStringLiteral("The transaction's amount is no number."));

    Result<Value> booking = required("bookingDate");
    if (!booking)
        return booking.error();
    Result<Value> valueDate = required("valueDate");
    if (!valueDate)
        return valueDate.error();
    Result<Value> currency = required("currency");
    if (!currency)
        return currency.error();

    Value::Dictionary record;
    const Value* id = value("id");
    // An id may be text or a number: the number 42 and the text "42" both give "MoneyMoney-42".
    // The prefix keeps these ids apart from ids of other origins.
    const QString idText = !id ? QString() : id->isString() ? id->stringValue() : exactDecimal(*id).toString();
    record[QStringLiteral("id")] = Value(QStringLiteral("MoneyMoney-%1").arg(idText));
    record[QStringLiteral("date")] = *booking;
    record[QStringLiteral("datePayment")] = *valueDate;
    record[QStringLiteral("title")] = Value(text("purpose"));
    record[QStringLiteral("notes")] = Value(text("comment"));
    Value::Dictionary amounts;
    // The sign moves out of the amount: -8 gives the gross "8" with isCredit false, and 8 gives
    // "8" with isCredit true. Zero is no credit.
    amounts[QStringLiteral("gross")] = Value(amount.abs().toString());
    amounts[QStringLiteral("currency")] = *currency;
    record[QStringLiteral("amountsOriginal")] = Value(amounts);
    record[QStringLiteral("iban")] = Value(text("accountNumber"));
    record[QStringLiteral("isCredit")] = Value(amount > Decimal());
    record[QStringLiteral("tags")] = Value(Value::Array{Value(QStringLiteral("MoneyMoney"))});
    // The key is left out when there is no name, so the record does not carry an empty provider.
    if (const Value* name = value("name"); name && !name->isNull())
        record[QStringLiteral("provider")] = *name;
    if (const Value* category = value("category"); category && category->isString()) {
        // A nested category comes as a path with backslashes, and only its last part is kept:
        // "Office\Travel" becomes "Travel". A name without a backslash is a list of one, so last()
        // has an element in either case.
        const QStringList parts = category->stringValue().split(QLatin1Char('\\'));
        record[QStringLiteral("category")] = Value(parts.last());
    }
    return Value(record);
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

Value textOrEmpty(const QString& text)
{
    return Value(text.isNull() ? QString() : text);
}

// A missing number and NaN both become empty text. The key is still written, and a reader can tell
// "no value" from "0".
Value decimalText(const std::optional<Decimal>& number)
{
    if (!number || number->isNaN())
        return Value(QString());
    return Value(number->toString());
}

Value dateOrEmpty(const QDateTime& date)
{
    // A document without a date gets text here instead of a date value, so a reader of these forms
    // has to expect both types.
    return date.isValid() ? Value(date) : Value(QString());
}

QString fileUrlText(const QUrl& url)
{
    return url.isEmpty() ? QString() : url.toString();
}

// Flavours 1 and 2 written straight into the property list (keys in dictionary order), so that
// a large selection builds no value tree only to write it.
void streamTitleAndUid(PlistXmlStream& out, const BaseEntity* entity, const QString& titleKey, const QString& uidKey)
{
    // Both keys are written, with empty text, when the document has no such entity.
    out.entry(titleKey, textOrEmpty(entity ? entity->title() : QString()));
    out.entry(uidKey, textOrEmpty(entity ? entity->uid() : QString()));
}

// Writes one document as a dictionary. "amounts" holds the gross converted to the default
// currency, "documentAmounts" the values in the document's own currency. The stream is written in
// the order of the calls, so a new key has to be put in its sorted place by hand: "category",
// "categoryUUID", "date", "documentAmounts" and so on.
void streamFlavour1Item(PlistXmlStream& out, const DocumentEntity* document, const QString& pdfUrl)
{
    out.beginDictionary();
    out.key(QStringLiteral("amounts"));
    out.beginDictionary();
    out.entry(QStringLiteral("currency"), textOrEmpty(document->defaultCurrencyCode()));
    out.entry(QStringLiteral("gross"), decimalText(DocumentEntityAmounts::amountNormalized(document)));
    out.end();
    const CategoryEntity* category = document->category();
    out.entry(QStringLiteral("category"), textOrEmpty(category ? category->title() : QString()));
    out.entry(QStringLiteral("categoryUUID"), textOrEmpty(category ? category->uid() : QString()));
    out.entry(QStringLiteral("date"), dateOrEmpty(document->date()));
    out.key(QStringLiteral("documentAmounts"));
    out.beginDictionary();
    out.entry(QStringLiteral("currency"), textOrEmpty(document->currencyCode()));
    out.entry(QStringLiteral("gross"), decimalText(document->gross()));
    out.entry(QStringLiteral("tax"), decimalText(document->tax()));
    out.end();
    out.entry(QStringLiteral("note"), textOrEmpty(document->notes()));
    const SenderEntity* sender = document->sender();
    out.entry(QStringLiteral("provider"), textOrEmpty(sender ? sender->title() : QString()));
    out.entry(QStringLiteral("providerUUID"), textOrEmpty(sender ? sender->uid() : QString()));
    out.entry(QStringLiteral("url"), Value(pdfUrl));
    out.entry(QStringLiteral("uuid"), Value(document->uid()));
    out.end();
}

// Writes the fuller form: the converted values stand directly in "amounts", and the document's own
// currency, values and tax rates one level deeper in "original". Each begin call needs its end in
// the right place, because a missing one would move the following keys into the wrong dictionary.
// The keys are in sorted order here too.
void streamFlavour2Item(PlistXmlStream& out, const DocumentEntity* document, const QString& pdfUrl)
{
    out.beginDictionary();
    out.key(QStringLiteral("amounts"));
    out.beginDictionary();
    out.entry(QStringLiteral("currency"), textOrEmpty(document->defaultCurrencyCode()));
    out.entry(QStringLiteral("exchangeRate"), decimalText(document->exchangeRate()));
    out.entry(QStringLiteral("gross"), decimalText(DocumentEntityAmounts::amountNormalized(document)));
    out.entry(QStringLiteral("net"), decimalText(DocumentEntityAmounts::netNormalized(document)));
    out.key(QStringLiteral("original"));
    out.beginDictionary();
    out.entry(QStringLiteral("currency"), textOrEmpty(document->currencyCode()));
    out.entry(QStringLiteral("gross"), decimalText(document->gross()));
    out.entry(QStringLiteral("net"), decimalText(DocumentEntityAmounts::net(document)));
    out.entry(QStringLiteral("tax"), decimalText(document->tax()));
    // Keyed by rate: the dictionary orders the rates and keeps the last amount of a rate.
    Value::Dictionary taxDetails;
    for (const TaxValueEntity* taxValue : document->taxValues()) {
        const std::optional<Decimal> percent = taxValue->percent();
        // A tax value without a usable rate has no key to stand under and is left out. One with a
        // rate but no amount stays, with "0".
        if (!percent || percent->isNaN())
            continue;
        const std::optional<Decimal> amount = taxValue->amount();
        taxDetails.insert(percent->toString(),
                          Value(amount && !amount->isNaN() ? amount->toString() : QStringLiteral("0")));
    }
    out.entry(QStringLiteral("taxDetails"), Value(taxDetails));
    out.end();
    out.entry(QStringLiteral("tax"), decimalText(DocumentEntityAmounts::taxNormalized(document)));
    out.end();
    out.key(QStringLiteral("category"));
    out.beginDictionary();
    streamTitleAndUid(out, document->category(), QStringLiteral("title"), QStringLiteral("uuid"));
    out.end();
    out.entry(QStringLiteral("date"), dateOrEmpty(document->date()));
    out.entry(QStringLiteral("note"), textOrEmpty(document->notes()));
    // Whether the document is paid follows from this date alone: a valid one gives "paid" 1 and
    // the date, any other gives 0 and empty text.
    const QDateTime paid = document->paymentDate();
    out.key(QStringLiteral("payment"));
    out.beginDictionary();
    out.entry(QStringLiteral("date"), dateOrEmpty(paid));
    out.entry(QStringLiteral("paid"), Value(paid.isValid() ? 1 : 0));
    out.end();
    out.key(QStringLiteral("provider"));
    out.beginDictionary();
    streamTitleAndUid(out, document->sender(), QStringLiteral("title"), QStringLiteral("uuid"));
    out.end();
    out.entry(QStringLiteral("reference"), textOrEmpty(document->reference()));
    out.key(QStringLiteral("tags"));
    out.beginArray();
    for (const TagEntity* tag : document->tags())
        out.value(textOrEmpty(tag->title()));
    out.end();
    out.entry(QStringLiteral("url"), Value(pdfUrl));
    out.entry(QStringLiteral("uuid"), Value(document->uid()));
    out.end();
}

// A document's file (its PDF or its original) as the forms name it, found from its asset URL
// once for all of them.
struct AssetFile {
    QUrl url;         // the file's URL in the library; empty when the asset URL names none
    QString urlText;  // its text, empty for none
    QString path;     // its local path
    QString type;     // the MIME type the asset URL names; empty for the default type
};

// Finds the files of the documents' asset URLs, looking up each context's library once. A
// library with its own asset store finds them as it answers itself, with each client's folder
// resolved once for all its assets, and each URL is read once.
class AssetFiles {
public:
    // Fills the record as far as it gets. Text that is no asset URL leaves it empty, a context
    // without a library leaves only the type, and a library that finds no file leaves the URL, its
    // text and the path empty. Callers test the fields they need instead of an error.
    AssetFile of(const DocumentEntity* document, const QString& assetUrlText)
    {
        AssetFile file;
        // One reading of the URL tells whether it is an asset URL at all, the type it names and
        // where its file lies.
        const std::optional<AssetInfo> info = assetInfoFromAssetUrl(assetUrlText);
        if (!info)
            return file;
        // The default type says nothing particular about the content, so it is left empty and
        // assetReference determines the type from the file.
        if (info->type != assetDefaultType)
            file.type = info->type;
        Library& library = libraryOf(document->managedObjectContext());
        if (!library.access)
            return file;
        // With a locator the reading made above is used again; otherwise the library gets the URL
        // text and finds the file itself.
        if (library.locator) {
            const std::optional<QString> path = library.locator->fileFor(*info);
            file.url = path ? QUrl::fromLocalFile(*path) : QUrl();
        } else {
            file.url = library.access->fileUrlForAssetUrl(assetUrlText);
        }
        file.urlText = fileUrlText(file.url);
        if (file.url.isLocalFile())
            file.path = file.url.toLocalFile();
        return file;
    }

private:
    struct Library {
        std::shared_ptr<QBLibraryAccess> access;
        std::optional<AssetFileLocator> locator;
    };

    // Looks a context's library up once and remembers the answer, also when there is none. The
    // reference points into the hash, so it must not be kept across a call with another context,
    // whose insertion may move the entries. Contexts are known by raw pointer, which works because
    // an AssetFiles object lives only for one fillPasteboard call.
    Library& libraryOf(const ManagedObjectContext* context)
    {
        const auto known = m_libraries.find(context);
        if (known != m_libraries.end())
            return known.value();
        Library library;
        library.access = QBLibraryAccess::libraryForContext(context);
        // The cast of a null library gives null, so a context without a library passes through
        // here and is stored without a locator. The same goes for other kinds of library and for
        // one whose asset store is not there.
        if (const auto* billvane = dynamic_cast<const QBBillvaneLibrary*>(library.access.get());
            billvane && billvane->assetStore())
            library.locator = billvane->assetStore()->fileLocator();
        return m_libraries.insert(context, std::move(library)).value();
    }

    QHash<const ManagedObjectContext*, Library> m_libraries;
};

// stat follows symbolic links, so a link to a regular file counts as one. A folder, a dangling
// link and an empty path do not.
bool isRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// {"url": the file's URL, "uti": its type}, for a document pasted into another library; nothing
// when the file is missing. The type is the one the asset URL names (stored with the content),
// the content's own only where the URL names none (looking at the content costs a thousand
// times more).
std::optional<Value> assetReference(const AssetFile& file)
{
    if (!isRegularFile(file.path))
        return std::nullopt;
    QString mime = file.type;
    if (mime.isEmpty()) {
        static const QMimeDatabase mimes;
        mime = mimes.mimeTypeForFile(file.path).name();
    }
    Value::Dictionary asset;
    asset.insert(QStringLiteral("url"), Value(file.urlText));
    asset.insert(QStringLiteral("uti"), Value(Vel::utiForMIME(mime)));
    return Value(asset);
}

// A flavour-3 item: the document's API object with the files another library takes over.
void streamFlavour3Item(PlistXmlStream& out, const DocumentEntity* document, const AssetFile& pdf,
                        const AssetFile& original, std::optional<QString> text)
{
    QBDocumentApi::PlistObjectOptions options;
    // A file that is not on disk leaves its key out altogether, while flavours 1 and 2 write their
    // "url" key in any case.
    if (std::optional<Value> asset = assetReference(pdf))
        options.extra.insert(QStringLiteral("asset"), std::move(*asset));
    if (std::optional<Value> asset = assetReference(original))
        options.extra.insert(QStringLiteral("assetOriginal"), std::move(*asset));
    options.text = std::move(text);
    QBDocumentApi::writePlistObject(out, document, options);
}

// The short form of each document's date, formatted once for all documents of the same instant
// (a year's receipts share a few hundred days).
class ShortDates {
public:
    QString of(const QDateTime& date)
    {
        // An invalid date has no instant to serve as a key, so it goes past the cache.
        if (!date.isValid())
            return m_dates.transformedValue(dateOrEmpty(date)).stringValue();
        const qint64 instant = date.toMSecsSinceEpoch();
        auto known = m_known.constFind(instant);
        if (known == m_known.constEnd())
            known = m_known.insert(instant, m_dates.transformedValue(Value(date)).stringValue());
        return *known;
    }

private:
    const QBShortDateTransformer m_dates;
    QHash<qint64, QString> m_known;
};

// One line of the text form. A receipt in a foreign currency reads "<date>: <amount> (<gross>)",
// one in the default currency has no bracket, and a document that is no receipt ends after the
// colon and space.
QString summaryLine(const DocumentEntity* document, ShortDates& dates)
{
    const QString date = dates.of(document->date());
    const bool receipt = DocumentEntityAmounts::isReceipt(document);
    QString amount = receipt ? DocumentEntityAmounts::amountWithCurrencyString(document) : QString();
    QString suffix;
    if (receipt && !DocumentEntityAmounts::isDefaultCurrency(document)) {
        const QString gross = DocumentEntityAmounts::grossWithCurrencyString(document);
        if (!gross.isEmpty())
            suffix = QStringLiteral(" (%1)").arg(gross);
    }
    // The three texts are filled in by one arg() call, so a percent sign and digit inside one of
    // them is not taken for a placeholder.
    return QStringLiteral("%1: %2%3").arg(date, amount, suffix);
}

// Runs one step; a failure is logged under its name and leaves the step's type out.
void guarded(const char* step, const std::function<Result<void>()>& run)
{
    // A step may fail by returning an error or by throwing a std::exception; both end in the same
    // warning. Leaving the type out works because a step builds its form apart and sets it on the
    // pasteboard only when it is complete.
    QString failure;
    try {
        const Result<void> done = run();
        if (done)
            return;
        failure = done.error().message;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    logger().warn(QStringLiteral("Pasteboard#%1 Exception: %2"), QLatin1String(step), failure);
}

Result<void> putPlist(QMimeData& pasteboard, const QString& type, const Value& value)
{
    Result<QByteArray> written = writePlist(value);
    if (!written)
        return written.error();
    pasteboard.setData(type, *written);
    return {};
}

Result<void> putStream(QMimeData& pasteboard, const QString& type, PlistXmlStream& stream)
{
    Result<QByteArray> written = stream.finish();
    if (!written)
        return written.error();
    pasteboard.setData(type, *written);
    return {};
}

// Loads what the forms read of the documents with a few reads of the store instead of several
// per document: their rows, their tags, tax values and bank accounts, and their texts, which the
// store keeps apart until asked. Answers each document's text where it was read with the others;
// a document without one reads its own.
QList<std::optional<QString>> prefetch(const QList<DocumentEntity*>& documents)
{
    // Has the same indexes as `documents`, and each entry starts as nothing. A document without a
    // context belongs to no group below and stays that way.
    QList<std::optional<QString>> texts(documents.size());
    QHash<ManagedObjectContext*, QList<ObjectID>> byContext;
    for (const DocumentEntity* document : documents)
        if (ManagedObjectContext* context = document->managedObjectContext())
            byContext[context].append(document->objectID());
    constexpr qsizetype batchSize = 500;
    for (auto it = byContext.cbegin(); it != byContext.cend(); ++it) {
        ManagedObjectContext* context = it.key();
        // Straight from the file only where that is what the documents hold: a context with
        // unsaved changes or a parent answers with its objects, one by one anyway.
        const bool readTexts = !context->hasChanges() && !context->parentContext();
        QHash<ObjectID, QString> read;
        // 1200 documents are read as 500, 500 and 200; mid() shortens the last batch to what is
        // left.
        for (qsizetype start = 0; start < it.value().size(); start += batchSize) {
            const PredicatePtr batch =
                Predicate::withFormat(QStringLiteral("SELF IN %@"), {PropertyValue(it.value().mid(start, batchSize))});
            FetchRequest request = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
            request.predicate = batch;
            request.relationshipKeyPathsForPrefetching = {QStringLiteral("tags"), QStringLiteral("taxValues"),
                                                          QStringLiteral("banks")};
            // The fetched rows are not used here: the fetch is made so that the context holds them
            // before the forms ask. A failure therefore costs time, not data, and the run goes on.
            if (const auto fetched = context->executeFetchRequest(request); !fetched)
                logger().info(QStringLiteral("Pasteboard: the documents are read one by one: %1"), fetched.error().message);
            if (!readTexts)
                continue;
            FetchRequest textRequest = FetchRequest::fetchRequestWithEntityName(DocumentEntity::entityName());
            textRequest.predicate = batch;
            textRequest.propertiesToFetch = {QStringLiteral("content")};
            const Result<void> columns =
                context->executeColumnFetch(textRequest, [&read](const ObjectID& id, const PropertyValue* values) {
                    // Only "content" is asked for, so the text is at index 0.
                    read.insert(id, values[0].value().stringValue());
                });
            if (!columns)
                logger().info(QStringLiteral("Pasteboard: the texts are read one by one: %1"), columns.error().message);
        }
        if (read.isEmpty())
            continue;
        // Texts go back by object ID within their own context. A document selected twice gets its
        // text at both indexes, which matters because flavour 3 moves each entry out.
        for (qsizetype i = 0; i < documents.size(); ++i) {
            if (documents.at(i)->managedObjectContext() != context)
                continue;
            const auto found = read.constFind(documents.at(i)->objectID());
            if (found != read.constEnd())
                texts[i] = *found;
        }
    }
    return texts;
}

// A hard link needs no copying but exists only within one file system; elsewhere link() fails and
// the bytes are copied. Neither way replaces an existing target, so a name that is already taken
// gives false.
bool makeLinkOrCopy(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

} // namespace

QStringList QBPasteboardMimeData::formats() const
{
    QStringList list = QMimeData::formats();
    // Promised files are announced as a URI list before they exist; only reading that type makes
    // them. hasFormat goes through this list, so both give the same answer.
    if (!m_promised.isEmpty() && !list.contains(QBPasteboardHelper::uriListType))
        list.append(QBPasteboardHelper::uriListType);
    return list;
}

bool QBPasteboardMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

// Makes the promised files in a new temporary folder and answers their URLs. A file that cannot be
// made is logged and left out, so the answer may be shorter than the list of promises.
QList<QUrl> QBPasteboardMimeData::promisedUrls() const
{
    if (m_made)
        return m_urls;
    // Set before the work starts, so the files are made at most once. A run that found no folder
    // keeps its empty answer and is not repeated by later requests.
    m_made = true;
    m_folder = qbNewEmptyTempFolder();
    if (m_folder.isEmpty()) {
        logger().warn(QStringLiteral("Pasteboard: no temporary folder for the promised files"));
        return m_urls;
    }
    const QDir folder(m_folder);
    for (const PromisedFile& file : m_promised) {
        const QString name = QFileInfo(file.name).fileName();
        // The name is cut to its last component so that the target lies directly in the folder.
        // Names that leave nothing, or mean the folder itself or its parent, give no file, and
        // neither does a promise without a source.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || file.source.isEmpty())
            continue;
        const QString target = folder.filePath(name);
        if (!makeLinkOrCopy(file.source, target)) {
            logger().warn(QStringLiteral("Pasteboard: could not write the promised file %1"), name);
            continue;
        }
        m_urls.append(QUrl::fromLocalFile(target));
    }
    return m_urls;
}

QVariant QBPasteboardMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    // A URI list that was set explicitly wins. The promised files are made only when there is
    // none, and only once somebody reads the type, so copying a large selection creates no files
    // by itself.
    if (mimeType == QBPasteboardHelper::uriListType && !m_promised.isEmpty() && !QMimeData::formats().contains(mimeType)) {
        const QList<QUrl> urls = promisedUrls();
        // Callers that want URL objects get a list of them; the others get the bytes of a URI list
        // below.
        if (type.id() == QMetaType::QVariantList || type.id() == QMetaType::QUrl) {
            QVariantList list;
            for (const QUrl& url : urls)
                list.append(url);
            return list;
        }
        QByteArray bytes;
        // The encoded form has spaces and line breaks as percent codes, so a file name cannot
        // break its line apart.
        for (const QUrl& url : urls)
            bytes += url.toEncoded() + "\r\n";
        return bytes;
    }
    return QMimeData::retrieveData(mimeType, type);
}

// Puts each form of the selected documents on the pasteboard. The loading and file lookups come
// first because the forms share them; the steps then run independently, each in its own guard.
void QBPasteboardHelper::fillPasteboard(QBPasteboardMimeData& pasteboard, const QList<DocumentEntity*>& items)
{
    // Nulls are dropped before anything else, so that texts, pdfs and originals can all be read
    // with the index of `documents`.
    QList<DocumentEntity*> documents;
    for (DocumentEntity* document : items)
        if (document)
            documents.append(document);
    // Flavour 3 and the promised names both name each document's export file.
    const ExportFileNameTorsoScope torsos;
    // This comes before the loop that asks for the file paths, which would otherwise load the
    // documents' rows one by one.
    QList<std::optional<QString>> texts = prefetch(documents);
    // Every form but the text names each document's PDF; its file is found once. Flavour 3 also
    // names the original.
    QList<AssetFile> pdfs;
    QList<AssetFile> originals;
    pdfs.reserve(documents.size());
    originals.reserve(documents.size());
    AssetFiles files;
    // Counts characters only to size the buffer of flavour 3.
    qsizetype textLength = 0;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const DocumentEntity* document = documents.at(i);
        pdfs.append(files.of(document, document->filePath()));
        originals.append(files.of(document, document->originalFilePath()));
        if (texts.at(i))
            textLength += texts.at(i)->size();
    }

    // The internal object list.
    QList<ManagedObject*> objects;
    for (DocumentEntity* document : documents)
        objects.append(document);
    Value::Array uris;
    for (const QString& uri : objectURIs(objects))
        uris.push_back(Value(uri));
    if (const Result<void> written = putPlist(pasteboard, internalType, Value(uris)); !written)
        logger().warn(QStringLiteral("Pasteboard#internal %1"), written.error().message);

    guarded("1", [&]() -> Result<void> {
        PlistXmlStream out;
        // An estimate of 1024 bytes a document plus as much for the frame: 9 documents reserve
        // 10240 bytes.
        out.reserve(1024 * (documents.size() + 1));
        out.beginDictionary();
        out.key(QStringLiteral("items"));
        out.beginArray();
        for (qsizetype i = 0; i < documents.size(); ++i)
            streamFlavour1Item(out, documents.at(i), pdfs.at(i).urlText);
        out.end();
        out.end();
        return putStream(pasteboard, flavour1Type, out);
    });
    guarded("2", [&]() -> Result<void> {
        PlistXmlStream out;
        out.reserve(1536 * (documents.size() + 1));
        out.beginDictionary();
        // The frame's keys are in sorted order as well: "creator", "items", "version".
        out.entry(QStringLiteral("creator"), Value(QStringLiteral("%1 %2").arg(QStringLiteral("Billvane"), QCoreApplication::applicationVersion())));
        out.key(QStringLiteral("items"));
        out.beginArray();
        for (qsizetype i = 0; i < documents.size(); ++i)
            streamFlavour2Item(out, documents.at(i), pdfs.at(i).urlText);
        out.end();
        out.entry(QStringLiteral("version"), Value(2));
        out.end();
        return putStream(pasteboard, flavour2Type, out);
    });
    guarded("3", [&]() -> Result<void> {
        // An empty selection, or a document without a context, has no library to describe. The
        // step then ends without an error and without flavour 3.
        if (documents.isEmpty() || !documents.first()->managedObjectContext())
            return {};
        // The library's envelope with the items in their place among its keys; each item is
        // written as soon as it is made.
        const Value::Dictionary envelope = documents.first()->managedObjectContext()->apiEnvelope();
        const QString itemsKey = QStringLiteral("items");
        PlistXmlStream out;
        // About the bytes of the items without their texts, and the texts (UTF-8 of mostly
        // one byte a character, with a little escaped).
        out.reserve(3072 * (documents.size() + 1) + textLength + textLength / 8);
        bool itemsWritten = false;
        // Moves the texts out of `texts`, so it must run only once, which itemsWritten ensures,
        // and no later step may read them.
        const auto writeItems = [&] {
            out.key(itemsKey);
            out.beginArray();
            for (qsizetype i = 0; i < documents.size(); ++i)
                streamFlavour3Item(out, documents.at(i), pdfs.at(i), originals.at(i), std::move(texts[i]));
            out.end();
            itemsWritten = true;
        };
        out.beginDictionary();
        for (auto it = envelope.cbegin(); it != envelope.cend(); ++it) {
            // The documents replace whatever the envelope itself has under "items"; writing both
            // would give the dictionary the same key twice.
            if (it.key() == itemsKey)
                continue;
            // The first key that sorts behind "items" triggers the documents: from the keys "id"
            // and "version" comes "id", "items", "version".
            if (!itemsWritten && itemsKey < it.key())
                writeItems();
            out.entry(it.key(), it.value());
        }
        // Reached when no envelope key sorts behind "items", and also when the envelope is empty.
        if (!itemsWritten)
            writeItems();
        out.end();
        return putStream(pasteboard, flavour3Type, out);
    });
    guarded("file", [&]() -> Result<void> {
        QList<const DocumentEntity*> constDocuments;
        for (const DocumentEntity* document : documents)
            constDocuments.append(document);
        // The names come in the order of the documents, so one index serves names, documents and
        // pdfs.
        const QStringList names = uniquePromisedFileNamesForDocuments(constDocuments, true);
        Value::Array list;
        QList<QBPasteboardMimeData::PromisedFile> promised;
        for (qsizetype i = 0; i < names.size() && i < documents.size(); ++i) {
            list.push_back(Value(names.at(i)));
            const AssetFile& pdf = pdfs.at(i);
            // The name is listed in any case, but a file is promised only when the document's PDF
            // is a local file.
            if (pdf.url.isLocalFile())
                promised.append({pdf.path, names.at(i)});
        }
        // When the names cannot be written the step ends here, so no files are promised without
        // their list.
        if (const Result<void> written = putPlist(pasteboard, promiseType, Value(list)); !written)
            return written;
        pasteboard.setPromisedFiles(promised);
        return {};
    });
    guarded("string", [&]() -> Result<void> {
        QStringList lines;
        Decimal total;
        ShortDates dates;
        for (const DocumentEntity* document : documents) {
            lines.append(summaryLine(document, dates));
            // The amounts are converted to the default currency, which is what allows adding them
            // up. Documents without an amount are skipped, as are NaN values, since a single one
            // would turn the whole total into NaN.
            if (const std::optional<Decimal> amount = DocumentEntityAmounts::amountNormalized(document);
                amount && !amount->isNaN())
                total += *amount;
        }
        const QString totalText = QBAmountDefaultCurrencyTransformer().transformedValue(Value(total)).stringValue();
        pasteboard.setText(lines.join(QLatin1Char('\n')) + QStringLiteral("\n\nTotal: %1").arg(totalText));
        return {};
    });
}

// --- Reading ------------------------------------------------------------------------------------

namespace {

// Reads a type as a property list. No bytes and unreadable bytes both answer nothing, but only the
// second is logged.
std::optional<Value> plistOf(const QBPasteboard& pasteboard, const QString& type)
{
    const QByteArray bytes = pasteboard.data(type);
    if (bytes.isEmpty())
        return std::nullopt;
    Result<Value> value = readPlist(bytes);
    if (!value) {
        logger().warn(QStringLiteral("Pasteboard: %1 is unreadable: %2"), type, value.error().message);
        return std::nullopt;
    }
    return std::move(*value);
}

// A flavour-3 item as this library may import it. Files named inside it are followed only when
// this process wrote the pasteboard; the source library's asset names mean nothing here.
Value importableItem(const Value& item, bool own)
{
    // The import takes an array as its elements, so the files are dropped inside those too.
    if (item.isArray()) {
        Value::Array elements;
        for (const Value& element : item.arrayValue())
            elements.push_back(importableItem(element, own));
        return Value(elements);
    }
    if (!item.isDictionary())
        return item;
    // Works on a copy. An item with "title", "asset" and "assetUrl" keeps "title" and "asset" when
    // this process wrote it, and only "title" otherwise.
    Value::Dictionary dictionary = item.dictionaryValue();
    dictionary.remove(QStringLiteral("assetUrl"));
    dictionary.remove(QStringLiteral("assetUrlOriginal"));
    if (!own) {
        dictionary.remove(QStringLiteral("asset"));
        dictionary.remove(QStringLiteral("assetOriginal"));
    }
    return Value(dictionary);
}

} // namespace

namespace {

// The local files the "asset" and "assetOriginal" urls of records name.
void collectAssetFiles(const Value& records, QStringList& files)
{
    // Goes into nested arrays just as importableItem does, so the files of records inside them are
    // found too.
    if (records.isArray()) {
        for (const Value& element : records.arrayValue())
            collectAssetFiles(element, files);
        return;
    }
    if (!records.isDictionary())
        return;
    for (const QString& key : {QStringLiteral("asset"), QStringLiteral("assetOriginal")}) {
        const QUrl url(records.value(key).value(QStringLiteral("url")).stringValue());
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url.toLocalFile());
    }
}

} // namespace

bool QBPasteboardHelper::handlePasteboard(const QBPasteboard& pasteboard, QBBillvaneLibraryBase* library)
{
    // Without a library importsOf gives null, which the other overload answers with false.
    return handlePasteboard(pasteboard, importsOf(library));
}

// Tries the forms in a fixed order: flavour 3, the invoicing records, the MoneyMoney transactions,
// then files, promises and raw bytes. The first record form present decides alone, even if it
// yields nothing. True means the pasteboard was taken, not that a document was made; among the
// record forms only an unreadable flavour-3 envelope, or one that is no dictionary, gives false.
bool QBPasteboardHelper::handlePasteboard(const QBPasteboard& pasteboard,
                                          const std::shared_ptr<QBPasteboardImports>& imports)
{
    if (!imports)
        return false;
    logger().info(QStringLiteral("Available Pasteboard Types for %1: %2"), pasteboard.name(), pasteboard.types().join(QStringLiteral(", ")));
    // One batch for the record forms, marked as handed over by the user; the file and raw-byte
    // routes further down do not use it.
    auto session = std::make_shared<QBImportSession>();
    session->setSelectAfterImport(true);
    session->setManualMode(true);
    session->setHandedOverDirectly(true);

    if (pasteboard.hasType(flavour3Type)) {
        const std::optional<Value> envelope = plistOf(pasteboard, flavour3Type);
        if (!envelope || !envelope->isDictionary())
            return false;
        // The documents come from the very library they are pasted into. This counts as handled
        // with nothing to do, so pasting does not double them.
        if (envelope->value(QStringLiteral("id")).stringValue() == imports->databaseURLString())
            return true;
        const bool own = pasteboard.writtenByThisProcess();
        if (!own)
            logger().info(QStringLiteral("Pasteboard: documents from another program are imported without their files"));
        const Value items = envelope->value(QStringLiteral("items"));
        if (items.isArray()) {
            // Collected in full before the first record is queued, because the list of allowed
            // files has to be taken from all of them.
            Value::Array importable;
            for (const Value& item : items.arrayValue())
                importable.push_back(importableItem(item, own));
            // Our own copy hands its PDFs and originals over with it.
            if (own) {
                QStringList files;
                collectAssetFiles(Value(importable), files);
                // Must happen before the first addImportWithJSON, as an operation may ask the
                // session for this list as soon as it runs.
                session->setAllowedFiles(files);
            }
            for (const Value& item : importable)
                imports->addImportWithJSON(item, session);
        }
        return true;
    }
    if (pasteboard.hasType(grandTotalType)) {
        if (const std::optional<Value> records = plistOf(pasteboard, grandTotalType))
            imports->importFromGrandTotal(*records);
        return true;
    }
    if (pasteboard.hasType(moneyMoneyType)) {
        const std::optional<Value> value = plistOf(pasteboard, moneyMoneyType);
        const Value transactions = value ? value->value(QStringLiteral("transactions")) : Value();
        if (transactions.isArray()) {
            // Entries that are no dictionary or have no amount are passed over silently, and one
            // that cannot be converted is logged. In each case the loop goes on, so one bad
            // transaction does not hold up the others.
            for (const Value& transaction : transactions.arrayValue()) {
                if (!transaction.isDictionary())
                    continue;
                const Value::Dictionary& fields = transaction.dictionaryValue();
                if (!fields.contains(QStringLiteral("amount")))
                    continue;
                const Result<Value> record = moneyMoneyRecord(fields);
                if (!record) {
                    // Only the id: a transaction carries an account number and an amount.
                    const Value id = transaction.value(QStringLiteral("id"));
                    logger().warn(QStringLiteral("Error on import of MoneyMoney transaction %1\n\nError: %2"), id.isString() ? id.stringValue() : exactDecimal(id).toString(), record.error().message);
                    continue;
                }
                imports->addImportWithJSON(*record, session);
            }
        }
        return true;
    }

    // Decides which route goes first. The general and drag pasteboards try files and promises
    // before raw bytes, so that a file copied together with a picture of it is imported as the
    // file. Another pasteboard tries the raw bytes first.
    const bool standard = pasteboard.kind() != QBPasteboard::Kind::Other;
    logger().verbose(QStringLiteral("Is standard pasteboard %1").arg(standard ? QStringLiteral("YES") : QStringLiteral("NO")));
    if (!standard && handleStandardPasteboard(pasteboard, *imports))
        return true;
    if (handlePasteboard(pasteboard, *imports, defaultFilesHandler(imports)))
        return true;
    if (standard && handleStandardPasteboard(pasteboard, *imports))
        return true;
    return false;
}

// Imports the bytes of one PDF or picture. Only the first type that has data is used: a pasteboard
// offering the same page as PDF and PNG gives one document, from the PDF.
bool QBPasteboardHelper::handleStandardPasteboard(const QBPasteboard& pasteboard, QBPasteboardImports& imports)
{
    auto session = std::make_shared<QBImportSession>();
    session->setSelectAfterImport(true);
    for (const QString& type : {pdfType, tiffType, pngType, jpegType}) {
        if (!pasteboard.hasType(type))
            continue;
        const QByteArray data = pasteboard.data(type);
        // A type may be announced without any bytes; the next one then gets its turn.
        if (data.isEmpty())
            continue;
        imports.addImportWithData(data, type, session);
        return true;
    }
    return false;
}

// Reads the URI list or, failing that, asks for promised files. A list that names neither files
// nor valid web addresses falls through to the promises. The handler is called at once for a list,
// but only after this call has returned for promises.
bool QBPasteboardHelper::handlePasteboard(const QBPasteboard& pasteboard, QBPasteboardImports& imports,
                                          const FilesHandler& handler)
{
    // Only a warning; the reading goes on all the same.
    if (!isMainThread())
        logger().warn(QStringLiteral("Pasteboard: files are read off the main thread"));
    if (pasteboard.hasType(uriListType)) {
        const QByteArray list = pasteboard.data(uriListType);
        bool namesFiles = false;
        for (const QString& line : uriLines(list))
            namesFiles = namesFiles || line.startsWith(QStringLiteral("file:")) || line.startsWith(QLatin1Char('/'));
        // A list that names any file counts as files; the handler hears of it even when only
        // the root was named and nothing remains.
        if (namesFiles) {
            QList<QVariant> items;
            for (const QString& path : filePaths(list))
                items.append(path);
            handler(items);
            return true;
        }
        // Reached only when no line named a file: of a list with both, just the files are handed
        // over.
        const QList<QUrl> web = webUrls(list);
        if (!web.isEmpty()) {
            QList<QVariant> items;
            for (const QUrl& url : web)
                items.append(url);
            handler(items);
            return true;
        }
    }
    if (pasteboard.hasType(promiseType) || pasteboard.hasType(promiseContentsType)) {
        // Ends the watch of an earlier drop first, so its folder delivers nothing more even if no
        // new folder can be made below.
        imports.setImportFolderObserver(nullptr);
        const QString folder = qbNewEmptyTempFolder();
        if (folder.isEmpty())
            return false;
        logger().info(QStringLiteral("Pasteboard: Start listening to changes at %1"), folder);
        // Paths handed on so far, shared by all notifications of this folder. It is read and
        // changed only in blocks on the main queue, so it needs no lock, and the shared pointer
        // keeps it alive after this call has returned.
        auto delivered = std::make_shared<QSet<QString>>();
        auto observer = std::make_unique<DirectoryObserver>([folder, handler, delivered](const QString&) {
            // Everything now in the folder that passes and was not handed on yet.
            QStringList found;
            const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QFileInfo& entry : entries)
                found.append(entry.absoluteFilePath());
            logger().info(QStringLiteral("Pasteboard: Originally found files %1"), found.join(QStringLiteral(", ")));
            // The check and the entry in `delivered` happen together on the main queue, so two
            // notifications in quick succession cannot hand over the same file twice.
            DispatchQueue::main().async([found, handler, delivered] {
                QList<QVariant> items;
                for (const QString& path : found) {
                    // A file that does not pass is not remembered, so it is looked at again at the
                    // next change; one that was not readable yet still gets through then.
                    if (!delivered->contains(path) && promisedPathPasses(path)) {
                        delivered->insert(path);
                        items.append(path);
                    }
                }
                if (items.isEmpty())
                    return;
                logger().info(QStringLiteral("Pasteboard: Finally handle files %1"), items.size());
                handler(items);
            });
        });
        // The watch has to stand before the files are requested. A source that writes at once
        // could otherwise finish before anybody looks at the folder.
        observer->addRoot(folder);
        imports.setImportFolderObserver(std::move(observer));
        pasteboard.requestPromisedFiles(folder);
        return true;
    }
    return false;
}

QBPasteboardHelper::FilesHandler QBPasteboardHelper::defaultFilesHandler(const std::shared_ptr<QBPasteboardImports>& imports)
{
    // The handler keeps the imports: files arrive after the call that made it has returned.
    std::shared_ptr<QBPasteboardImports> weak = imports;
    // Non-local URLs are imported directly. Everything else is treated as a file and takes three
    // steps: wait on a background queue, return to the main queue, import.
    return [weak](const QList<QVariant>& items) {
        for (const QVariant& item : items) {
            // Text can be converted to a QUrl as well, hence the test for the exact type. Without
            // it a path such as "/a/b.pdf" would become a URL that is not local and be sent to the
            // web import.
            if (item.canConvert<QUrl>() && item.metaType() == QMetaType::fromType<QUrl>()) {
                const QUrl url = item.toUrl();
                if (!url.isLocalFile()) {
                    if (const auto& imports = weak)
                        imports->addImportFromURL(url);
                    continue;
                }
            }
            const QUrl file = qzFileURL(item);
            // Items that do not name a local file are skipped, and the rest go on.
            if (!file.isValid() || !file.isLocalFile())
                continue;
            const QString path = file.toLocalFile();
            // The wait sleeps, so it must not run on the main thread. Each file gets its own
            // block, and a slow one does not delay the others.
            DispatchQueue::global().async([weak, path] {
                std::int64_t size = qbFileSize(path);
                // Waits until the file stops growing: readings of 1000, 4000 and 4000 bytes take
                // two sleeps and end the loop at the third. A size that shrinks ends it too, and a
                // file that starts at 0 is passed on without waiting.
                while (size > 0) {
                    logger().info(QStringLiteral("File size is %1, waiting another second..."), size);
                    QThread::msleep(static_cast<unsigned long>(sizeWaitInterval.load()));
                    const std::int64_t next = qbFileSize(path);
                    if (next <= size)
                        break;
                    size = next;
                }
                // The import is called on the main queue again, with one path at a time, as the
                // files become ready at different moments.
                DispatchQueue::main().async([weak, path] {
                    if (const auto& imports = weak)
                        imports->importFiles(QStringList{path});
                });
            });
        }
    };
}

void QBPasteboardHelper::setSizeWaitIntervalForTesting(int milliseconds)
{
    // The new interval applies from the next sleep on, also for files that are waiting already.
    sizeWaitInterval = milliseconds;
}

// --- A library's imports -------------------------------------------------------------------------

namespace {

// Ties the reading code to one library without keeping it alive. The QPointer turns null when the
// library is destroyed, and each method checks it, so files that arrive after that are dropped
// quietly.
class LibraryImports : public QBPasteboardImports {
public:
    explicit LibraryImports(QBBillvaneLibraryBase* library)
        : m_library(library)
    {
    }

    // Null when the library is gone, and also when its import is of another class than
    // QBImportController; the calls that need the controller then do nothing.
    QBImportController* controller() const
    {
        return m_library ? dynamic_cast<QBImportController*>(m_library->import()) : nullptr;
    }

    QString databaseURLString() const override
    {
        // Empty when the library is gone or has no context.
        return m_library && m_library->moc() ? m_library->moc()->databaseURLString() : QString();
    }
    void addImportWithJSON(const Value& record, const std::shared_ptr<QBImportSession>& session) override
    {
        if (QBImportController* import = controller())
            import->addImportWithJSON(record, session);
    }
    void importFromGrandTotal(const Value&) override
    {
        logger().info(QStringLiteral("Pasteboard: invoicing records cannot be imported here"));
    }
    // A slash tells a MIME type from a type identifier: "image/png" is converted, "public.png" is
    // passed on as it is.
    void addImportWithData(const QByteArray& data, const QString& uti,
                           const std::shared_ptr<QBImportSession>& session) override
    {
        // The pasteboard names its types as MIME types; the import reads type identifiers.
        if (QBImportController* import = controller())
            import->addImportWithData(data, uti.contains(QLatin1Char('/')) ? Vel::utiForMIME(uti) : uti, session);
    }
    void addImportFromURL(const QUrl& url) override
    {
        if (QBImportController* import = controller()) {
            // Each address is a batch of its own. It is marked as handed over directly, without
            // which the session's rules do not let a URL name this machine.
            auto session = std::make_shared<QBImportSession>();
            session->setManualMode(true);
            session->setHandedOverDirectly(true);
            import->addImportFromURL(url, session);
        }
    }
    void importFiles(const QStringList& paths) override
    {
        // Goes through the QBImport interface, so here the import need not be a
        // QBImportController.
        if (QBImport* import = m_library ? m_library->import() : nullptr)
            import->importFiles(paths);
    }
    void setImportFolderObserver(std::unique_ptr<DirectoryObserver> observer) override
    {
        // One promise drop is watched at a time, for the whole program; the watch ends with the
        // library it delivers to.
        static auto* current = new std::unique_ptr<DirectoryObserver>();
        // The old watch ends first, which makes a call with null a plain stop. The holder is
        // allocated once and never deleted, so no observer is destroyed while the program's static
        // objects are torn down.
        current->reset();
        // With the library gone there is nobody to deliver to, and the observer passed in is
        // destroyed on return.
        if (!observer || !m_library)
            return;
        *current = std::move(observer);
        QObject::connect(m_library.data(), &QObject::destroyed, [] { current->reset(); });
    }

private:
    QPointer<QBBillvaneLibraryBase> m_library;
};

} // namespace

std::shared_ptr<QBPasteboardImports> QBPasteboardHelper::importsOf(QBBillvaneLibraryBase* library)
{
    if (!library)
        return nullptr;
    // Each call makes a new object. The file handlers share its ownership, so it lives until the
    // last waiting file has been dealt with.
    return std::make_shared<LibraryImports>(library);
}
