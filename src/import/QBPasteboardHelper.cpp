#include "import/QBPasteboardHelper.h"

#include "import/QBImportController.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Pasteboard"));
    return log;
}

std::atomic<int> sizeWaitInterval{500};

bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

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

void QBMemoryPasteboard::setData(const QString& type, const QByteArray& data)
{
    if (!m_types.contains(type))
        m_types.append(type);
    m_data.insert(type, data);
}

bool QBMemoryPasteboard::setPlist(const QString& type, const Value& value)
{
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
    setData(QBPasteboardHelper::uriListType, (uris.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

void QBMemoryPasteboard::addPromisedFile(const QString& name, const QByteArray& bytes)
{
    m_promised.append({name, bytes});
    Value::Array names;
    for (const auto& [promisedName, unused] : m_promised)
        names.push_back(Value(promisedName));
    setPlist(QBPasteboardHelper::promiseType, Value(names));
}

void QBMemoryPasteboard::requestPromisedFiles(const QString& folder) const
{
    for (const auto& [promisedName, bytes] : m_promised) {
        QFile file(QDir(folder).filePath(QFileInfo(promisedName).fileName()));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

QBPasteboardImports::~QBPasteboardImports() = default;

// --- Types --------------------------------------------------------------------------------------

const QStringList& QBPasteboardHelper::supportedTypes()
{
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
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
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
            if (url.isValid())
                urls.append(url);
        }
    }
    return urls;
}

bool QBPasteboardHelper::promisedPathPasses(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isReadable())
        return false;
    QString rest = path;
    for (int count = 0; count < 10 && rest.size() > 2; ++count) {
        const int slash = rest.lastIndexOf(QLatin1Char('/'));
        const QString component = slash < 0 ? rest : rest.mid(slash + 1);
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

Result<Value> QBPasteboardHelper::moneyMoneyRecord(const Value::Dictionary& transaction)
{
    const auto value = [&](const char* key) -> const Value* {
        const auto found = transaction.constFind(QString::fromLatin1(key));
        return found == transaction.constEnd() ? nullptr : &found.value();
    };
    const auto required = [&](const char* key) -> Result<Value> {
        const Value* found = value(key);
        if (!found || found->isNull())
            return Error::withMessage(QStringLiteral("The transaction has no %1.").arg(QString::fromLatin1(key)));
        return *found;
    };
    const auto text = [&](const char* key) {
        const Value* found = value(key);
        return found && found->isString() ? found->stringValue() : QString();
    };

    const Value* amountValue = value("amount");
    if (!amountValue || !amountValue->isNumber())
        return Error::withMessage(QStringLiteral("The transaction has no amount."));
    // The number is read exactly: a real through its shortest text, so 12345.67 stays 12345.67.
    const Decimal amount = exactDecimal(*amountValue);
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
    const QString idText = !id ? QString() : id->isString() ? id->stringValue() : exactDecimal(*id).toString();
    record[QStringLiteral("id")] = Value(QStringLiteral("MoneyMoney-%1").arg(idText));
    record[QStringLiteral("date")] = *booking;
    record[QStringLiteral("datePayment")] = *valueDate;
    record[QStringLiteral("title")] = Value(text("purpose"));
    record[QStringLiteral("notes")] = Value(text("comment"));
    Value::Dictionary amounts;
    amounts[QStringLiteral("gross")] = Value(amount.abs().toString());
    amounts[QStringLiteral("currency")] = *currency;
    record[QStringLiteral("amountsOriginal")] = Value(amounts);
    record[QStringLiteral("iban")] = Value(text("accountNumber"));
    record[QStringLiteral("isCredit")] = Value(amount > Decimal());
    record[QStringLiteral("tags")] = Value(Value::Array{Value(QStringLiteral("MoneyMoney"))});
    if (const Value* name = value("name"); name && !name->isNull())
        record[QStringLiteral("provider")] = *name;
    if (const Value* category = value("category"); category && category->isString()) {
        const QStringList parts = category->stringValue().split(QLatin1Char('\\'));
        record[QStringLiteral("category")] = Value(parts.last());
    }
    return Value(record);
}

// --- Reading ------------------------------------------------------------------------------------

namespace {

std::optional<Value> plistOf(const QBPasteboard& pasteboard, const QString& type)
{
    const QByteArray bytes = pasteboard.data(type);
    if (bytes.isEmpty())
        return std::nullopt;
    Result<Value> value = readPlist(bytes);
    if (!value) {
        logger().warn(QStringLiteral("Pasteboard: %1 is unreadable: %2").arg(type, value.error().message));
        return std::nullopt;
    }
    return std::move(*value);
}

// A flavour-3 item as this library may import it. Files named inside it are followed only when
// this process wrote the pasteboard; the source library's asset names mean nothing here.
Value importableItem(const Value& item, bool own)
{
    if (!item.isDictionary())
        return item;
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

bool QBPasteboardHelper::handlePasteboard(const QBPasteboard& pasteboard, QBBillvaneLibraryBase* library)
{
    return handlePasteboard(pasteboard, importsOf(library));
}

bool QBPasteboardHelper::handlePasteboard(const QBPasteboard& pasteboard,
                                          const std::shared_ptr<QBPasteboardImports>& imports)
{
    if (!imports)
        return false;
    logger().info(QStringLiteral("Available Pasteboard Types for %1: %2")
                      .arg(pasteboard.name(), pasteboard.types().join(QStringLiteral(", "))));
    auto session = std::make_shared<QBImportSession>();
    session->setSelectAfterImport(true);
    session->setManualMode(true);
    session->setHandedOverDirectly(true);

    if (pasteboard.hasType(flavour3Type)) {
        const std::optional<Value> envelope = plistOf(pasteboard, flavour3Type);
        if (!envelope || !envelope->isDictionary())
            return false;
        if (envelope->value(QStringLiteral("id")).stringValue() == imports->databaseURLString())
            return true;
        const bool own = pasteboard.writtenByThisProcess();
        if (!own)
            logger().info(QStringLiteral("Pasteboard: documents from another program are imported without their files"));
        const Value items = envelope->value(QStringLiteral("items"));
        if (items.isArray()) {
            for (const Value& item : items.arrayValue())
                imports->addImportWithJSON(importableItem(item, own), session);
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
                    logger().warn(QStringLiteral("Error on import of MoneyMoney transaction %1\n\nError: %2")
                                      .arg(id.isString() ? id.stringValue() : exactDecimal(id).toString(),
                                           record.error().message));
                    continue;
                }
                imports->addImportWithJSON(*record, session);
            }
        }
        return true;
    }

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

bool QBPasteboardHelper::handleStandardPasteboard(const QBPasteboard& pasteboard, QBPasteboardImports& imports)
{
    auto session = std::make_shared<QBImportSession>();
    session->setSelectAfterImport(true);
    for (const QString& type : {pdfType, tiffType, pngType, jpegType}) {
        if (!pasteboard.hasType(type))
            continue;
        const QByteArray data = pasteboard.data(type);
        if (data.isEmpty())
            continue;
        imports.addImportWithData(data, type, session);
        return true;
    }
    return false;
}

bool QBPasteboardHelper::handlePasteboard(const QBPasteboard& pasteboard, QBPasteboardImports& imports,
                                          const FilesHandler& handler)
{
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
        imports.setImportFolderObserver(nullptr);
        const QString folder = qbNewEmptyTempFolder();
        if (folder.isEmpty())
            return false;
        logger().info(QStringLiteral("Pasteboard: Start listening to changes at %1").arg(folder));
        auto delivered = std::make_shared<QSet<QString>>();
        auto observer = std::make_unique<DirectoryObserver>([folder, handler, delivered](const QString&) {
            // Everything now in the folder that passes and was not handed on yet.
            QStringList found;
            const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QFileInfo& entry : entries)
                found.append(entry.absoluteFilePath());
            logger().info(QStringLiteral("Pasteboard: Originally found files %1").arg(found.join(QStringLiteral(", "))));
            DispatchQueue::main().async([found, handler, delivered] {
                QList<QVariant> items;
                for (const QString& path : found) {
                    if (!delivered->contains(path) && promisedPathPasses(path)) {
                        delivered->insert(path);
                        items.append(path);
                    }
                }
                if (items.isEmpty())
                    return;
                logger().info(QStringLiteral("Pasteboard: Finally handle files %1").arg(items.size()));
                handler(items);
            });
        });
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
    return [weak](const QList<QVariant>& items) {
        for (const QVariant& item : items) {
            if (item.canConvert<QUrl>() && item.metaType() == QMetaType::fromType<QUrl>()) {
                const QUrl url = item.toUrl();
                if (!url.isLocalFile()) {
                    if (const auto& imports = weak)
                        imports->addImportFromURL(url);
                    continue;
                }
            }
            const QUrl file = qzFileURL(item);
            if (!file.isValid() || !file.isLocalFile())
                continue;
            const QString path = file.toLocalFile();
            DispatchQueue::global().async([weak, path] {
                std::int64_t size = qbFileSize(path);
                while (size > 0) {
                    logger().info(QStringLiteral("File size is %1, waiting another second...").arg(size));
                    QThread::msleep(static_cast<unsigned long>(sizeWaitInterval.load()));
                    const std::int64_t next = qbFileSize(path);
                    if (next <= size)
                        break;
                    size = next;
                }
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
    sizeWaitInterval = milliseconds;
}

// --- A library's imports -------------------------------------------------------------------------

namespace {

class LibraryImports : public QBPasteboardImports {
public:
    explicit LibraryImports(QBBillvaneLibraryBase* library)
        : m_library(library)
    {
    }

    QBImportController* controller() const
    {
        return m_library ? dynamic_cast<QBImportController*>(m_library->import()) : nullptr;
    }

    QString databaseURLString() const override
    {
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
    void addImportWithData(const QByteArray& data, const QString& uti,
                           const std::shared_ptr<QBImportSession>& session) override
    {
        if (QBImportController* import = controller())
            import->addImportWithData(data, uti, session);
    }
    void addImportFromURL(const QUrl& url) override
    {
        if (QBImportController* import = controller()) {
            auto session = std::make_shared<QBImportSession>();
            session->setManualMode(true);
            session->setHandedOverDirectly(true);
            import->addImportFromURL(url, session);
        }
    }
    void importFiles(const QStringList& paths) override
    {
        if (QBImport* import = m_library ? m_library->import() : nullptr)
            import->importFiles(paths);
    }
    void setImportFolderObserver(std::unique_ptr<DirectoryObserver> observer) override
    {
        // One promise drop is watched at a time, for the whole program; the watch ends with the
        // library it delivers to.
        static auto* current = new std::unique_ptr<DirectoryObserver>();
        current->reset();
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
    return std::make_shared<LibraryImports>(library);
}
