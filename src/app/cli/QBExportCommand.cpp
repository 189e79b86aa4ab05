/*
 * Turns script-style arguments into a plan and the plan into bytes. plan() checks the arguments,
 * gathers what it needs from the first open library and installs the currency lookup. serialise()
 * then needs just the plan and a context: it fetches the objects, completes document items with
 * the library's values and writes the chosen format. performDefaultImplementation() runs both on
 * the library's own context and saves the file if one is named. The shared state is a table of
 * reader currencies, guarded by a mutex, in which serialise() enters its context while it reads.
 */
#include "app/cli/QBExportCommand.h"

#include "export/DocumentTokenObject.h"
#include "export/ExportFileNames.h"
#include "export/ExportFormats.h"
#include "export/QBToken.h"

#include "model/BaseEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/QBDocumentApi.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/WorkspaceRelatedEntity.h"
#include "model/QBLibraryAccess.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/QBBillvaneSettings.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBEJSON.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

#include <QHash>

#include <exception>
#include <mutex>

namespace {

QString envelopeType(const QString& entityName)
{
    if (entityName == CategoryEntity::entityName())
        return QStringLiteral("categories");
    if (entityName == SenderEntity::entityName())
        return QStringLiteral("providers");
    if (entityName == TagEntity::entityName())
        return QStringLiteral("tags");
    // Documents get no type of their own: plan() then leaves the envelope as the context gave it.
    return QString();
}

// The document date attributes the bounds may compare: our own key constants. The caller's text
// only picks one of them and never reaches the predicate itself.
const QString& dateKeyDate()
{
    // A static, so that the pointers handed out by dateKeys() and dateKey() stay valid after the
    // call.
    static const QString key = QStringLiteral("date");
    return key;
}

const QList<const QString*>& dateKeys()
{
    static const QString paymentDate = QStringLiteral("paymentDate");
    static const QString dateCreated = QStringLiteral("dateCreated");
    static const QString dateUpdated = QStringLiteral("dateUpdated");
    static const QString importGroupDate = QStringLiteral("importGroupDate");
    static const QList<const QString*> keys{&dateKeyDate(), &paymentDate, &dateCreated, &dateUpdated, &importGroupDate};
    return keys;
}

// Joins the conditions with AND. With "paid" set and a "from" date on the default attribute, the
// result asks for: not archived, paymentDate not nil, and date at or after "from".
PredicatePtr documentPredicate(const Value::Dictionary& arguments, const QString& dateKey)
{
    QList<PredicatePtr> parts{Predicate::withFormat(QStringLiteral("(archived <> TRUE)"))};
    if (arguments.value(QStringLiteral("paid")).boolValue(false))
        parts.append(Predicate::withFormat(QStringLiteral("paymentDate != nil")));
    if (arguments.value(QStringLiteral("confirmed")).boolValue(false))
        parts.append(Predicate::withFormat(QStringLiteral("confirmed == TRUE")));
    if (arguments.value(QStringLiteral("mark")).boolValue(false))
        parts.append(Predicate::withFormat(QStringLiteral("inbox == TRUE")));
    const Value to = arguments.value(QStringLiteral("to"));
    // A bound that is not a date value adds no condition, so text has to be turned into a date
    // before it gets here.
    if (to.isDate())
        parts.append(Predicate::withFormat(QStringLiteral("%K <= %@"), {PropertyValue(dateKey), PropertyValue(to.dateValue())}));
    const Value from = arguments.value(QStringLiteral("from"));
    if (from.isDate())
        parts.append(Predicate::withFormat(QStringLiteral("%K >= %@"), {PropertyValue(dateKey), PropertyValue(from.dateValue())}));
    return Predicate::andPredicate(parts);
}

// The default currency of the contexts an export reads on a worker: they belong to no library
// the model can find (no parent, no window), so the plan hands it over.
std::mutex& readerMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<const ManagedObjectContext*, QString>& readerCurrencies()
{
    static QHash<const ManagedObjectContext*, QString> currencies;
    return currencies;
}

// The library layer's answer, and for an export's own context the plan's.
void installReaderCurrencyLookup()
{
    // One function serves the whole process, so it has to answer for both kinds of context. The
    // reader table is asked first, and its lock is released before the library layer is called.
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext* context) -> QString {
        {
            std::lock_guard lock(readerMutex());
            const auto found = readerCurrencies().constFind(context);
            if (found != readerCurrencies().constEnd())
                return *found;
        }
        // A context without a library, or a library without settings, gives an empty currency and
        // no error.
        const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::libraryForContext(context);
        if (!library || !library->settings())
            return QString();
        return library->settings()->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue();
    });
}

// Keeps a context in the reader table for the life of this object. The removal matters because the
// table is keyed by address: a later context at the same address would otherwise get the old
// currency.
struct ReaderRegistration {
    const ManagedObjectContext* context;
    ReaderRegistration(const ManagedObjectContext* reading, const QString& currency) : context(reading)
    {
        std::lock_guard lock(readerMutex());
        readerCurrencies().insert(context, currency);
    }
    ~ReaderRegistration()
    {
        std::lock_guard lock(readerMutex());
        readerCurrencies().remove(context);
    }
};

}  // namespace

QStringList QBExportCommand::entityNames()
{
    return {DocumentEntity::entityName(), CategoryEntity::entityName(), SenderEntity::entityName(), TagEntity::entityName()};
}

QStringList QBExportCommand::dateTypes()
{
    QStringList names;
    for (const QString* key : dateKeys())
        names.append(*key);
    return names;
}

const QString* QBExportCommand::dateKey(const QString& dateType)
{
    for (const QString* key : dateKeys())
        if (*key == dateType)
            return key;
    return nullptr;
}

// Refuses in this order: no open library, an entity that cannot be exported, an unknown date
// attribute.
Result<QBExportCommand::Plan> QBExportCommand::plan() const
{
    // The filters only, never document content.
    QStringList described;
    for (auto it = m_arguments.constBegin(); it != m_arguments.constEnd(); ++it)
        described.append(QStringLiteral("%1=%2").arg(it.key(), it.value().description()));
    logInfo(QStringLiteral("Export Script: %1"), described.join(QStringLiteral(", ")));

    QBLibraryController* controller = QBLibraryController::shared();
    // A missing controller and one with nothing open end alike: library and context stay null and
    // the caller gets the same message.
    const QList<std::shared_ptr<QBBillvaneLibrary>> open = controller ? controller->documents() : QList<std::shared_ptr<QBBillvaneLibrary>>();
    const std::shared_ptr<QBBillvaneLibrary> library = open.isEmpty() ? nullptr : open.first();
    const std::shared_ptr<ManagedObjectContext> context = library ? library->moc() : nullptr;
    if (!context)
        return Error::withMessage(lc(QStringLiteral("No library is open.")));

    Plan plan;
    plan.entityName = m_arguments.value(QString()).stringValue(DocumentEntity::entityName());
    if (!entityNames().contains(plan.entityName))
        return Error::withMessage(lc(QStringLiteral("Cannot export \"%1\": only documents, categories, contacts and tags can be exported.")).arg(plan.entityName));
    // The attribute names a key of the documents; only their date attributes are compared.
    const QString dateType = m_arguments.value(QStringLiteral("dateType")).stringValue(dateKeyDate());
    // Checked whatever the entity is, though only documents use it, so a misspelt dateType fails
    // for tags as well.
    const QString* key = dateKey(dateType);
    if (!key)
        return Error::withMessage(lc(QStringLiteral("Unknown date attribute \"%1\"; use one of: %2.")).arg(dateType, dateTypes().join(QStringLiteral(", "))));
    // For categories, contacts and tags the predicate stays null, which leaves their fetch
    // unfiltered.
    if (plan.entityName == DocumentEntity::entityName()) {
        plan.predicate = documentPredicate(m_arguments, *key);
        VelLogger::shared().verbose(QStringLiteral("Request %1").arg(plan.predicate->description()));
    }
    plan.envelope = context->apiEnvelope();
    if (const QString type = envelopeType(plan.entityName); !type.isEmpty())
        plan.envelope.insert(QStringLiteral("type"), Value(type));
    plan.format = m_arguments.value(QStringLiteral("format")).stringValue();
    // Copied now, because a worker's context leads to no library that could be asked later.
    // Without settings both stay empty, and document items then carry no currency.
    if (const QBBillvaneSettings* settings = library->settings()) {
        plan.defaultCurrency = settings->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue();
        plan.exportPattern = settings->objectForKeyedSubscript(QStringLiteral("exportPattern")).dataValue();
    }
    plan.file = qzFilePath(m_arguments.value(QStringLiteral("file")).stringValue());
    // Has to be in place before serialise() reads: its registration helps only a lookup that asks
    // the reader table.
    installReaderCurrencyLookup();
    return plan;
}

namespace {

// A document's item with the library's values the plan carries, so that it reads the same on
// whichever context and thread it was made.
Value withLibraryValues(Value item, const DocumentEntity* document, const QBExportCommand::Plan& plan)
{
    // Categories, contacts and tags come with a null document, from the cast in serialise(), and
    // pass through unchanged.
    if (!document || !item.isDictionary())
        return item;
    Value::Dictionary object = item.dictionaryValue();
    // Missing amounts, or amounts that are no dictionary, start out empty, so the currency has a
    // place to go.
    Value::Dictionary amounts = object.value(QStringLiteral("amounts")).isDictionary()
                                    ? object.value(QStringLiteral("amounts")).dictionaryValue()
                                    : Value::Dictionary();
    // An unknown currency is taken out of the item, not written as empty text.
    if (plan.defaultCurrency.isEmpty())
        amounts.remove(QStringLiteral("currency"));
    else
        amounts.insert(QStringLiteral("currency"), Value(plan.defaultCurrency));
    object.insert(QStringLiteral("amounts"), Value(amounts));
    // Without a pattern there is nothing to render, and the file name torso is made from no value.
    const std::optional<QString> rendered = plan.exportPattern.isEmpty()
                                                ? std::nullopt
                                                : QBToken::filePathForObject(DocumentTokenObject(*document), plan.exportPattern);
    // The shared table settles the name for the document's uid, so the item carries the table's
    // answer and not the bare result of the pattern.
    object.insert(QStringLiteral("exportFileName"),
                  Value(sharedExportFileNameTable().promisedFileName(document->uid(), promisedFileNameTorso(rendered))));
    return Value(object);
}

}  // namespace

Result<QByteArray> QBExportCommand::serialise(const Plan& plan, ManagedObjectContext& context)
{
    try {
        // Entered before the fetch and removed when the try block is left, by return or by
        // exception, so the context is known exactly while items are built.
        const ReaderRegistration reading(&context, plan.defaultCurrency);
        // A failed fetch counts as no objects.
        const QList<ManagedObject*> objects = context.qzFetch(plan.entityName, plan.predicate).value_or(QList<ManagedObject*>());
        VelLogger::shared().verbose(QStringLiteral("Result %1").arg(objects.size()));

        Value::Dictionary envelope = plan.envelope;
        Value::Array items;
        // Room for one item per object. The loops skip an object that is not a BaseEntity, so
        // fewer may be added.
        items.reserve(objects.size());
        QByteArray data;
        // The cast gives null for an entity that is not a document, which makes
        // withLibraryValues() return its item as it is.
        const auto item = [&plan](BaseEntity* entity, bool forPlist) {
            const Value object = forPlist ? QBDocumentApi::toPlistObject(entity) : QBDocumentApi::toJSONObject(entity);
            return withLibraryValues(object, dynamic_cast<const DocumentEntity*>(entity), plan);
        };
        // Formats other than the two names compared here, an empty one included, end in the
        // property list branch.
        if (plan.format == QStringLiteral("json")) {
            // The same objects and writer as the export's JSON file, inside the envelope.
            for (ManagedObject* object : objects)
                if (auto* entity = dynamic_cast<BaseEntity*>(object))
                    items.append(jsonObject(item(entity, false)));
            envelope.insert(QStringLiteral("items"), Value(std::move(items)));
            const Result<QByteArray> written = ExportJson::data(jsonObject(Value(envelope)));
            if (!written)
                return written.error();
            data = *written;
        } else if (plan.format == QStringLiteral("ejson")) {
            for (ManagedObject* object : objects)
                if (auto* entity = dynamic_cast<BaseEntity*>(object))
                    items.append(item(entity, false));
            envelope.insert(QStringLiteral("items"), Value(std::move(items)));
            const Result<QByteArray> written = QBEJSON::ejson().toJSONData(Value(envelope));
            if (!written)
                return written.error();
            data = *written;
        } else {
            // Property lists have their own object form, hence the true; both JSON branches ask
            // for the JSON form.
            for (ManagedObject* object : objects)
                if (auto* entity = dynamic_cast<BaseEntity*>(object))
                    items.append(item(entity, true));
            envelope.insert(QStringLiteral("items"), Value(std::move(items)));
            const Result<QByteArray> written = writePlist(Value(envelope));
            if (!written) {
                logError(QStringLiteral("PList Error %1"), written.error().message);
                return written.error();
            }
            data = *written;
        }
        return data;
    } catch (const std::exception& exception) {
        // An exception becomes an ordinary error here, so that callers on any thread have one kind
        // of failure to handle.
        logError(QStringLiteral("Export failed: %1"), QString::fromUtf8(exception.what()));
        return Error::withMessage(QString::fromUtf8(exception.what()));
    }
}

Result<QByteArray> QBExportCommand::performDefaultImplementation() const
{
    const Result<Plan> planned = plan();
    if (!planned)
        return planned.error();
    QBLibraryController* controller = QBLibraryController::shared();
    // No null checks are needed: plan() has just succeeded, which proves that there is a
    // controller, a first library and its context. Nothing may close that library between the two
    // calls.
    const std::shared_ptr<ManagedObjectContext> context = controller->documents().first()->moc();
    const Result<QByteArray> data = serialise(*planned, *context);
    if (!data)
        return data;
    if (!planned->file.isEmpty()) {
        // Unlike a script, the command line has to say when the file is not there.
        if (const Result<void> saved = writeFileAtomically(planned->file, *data); !saved)
            return Error::withMessage(lc(QStringLiteral("Cannot write %1: %2")).arg(planned->file, saved.error().message));
    }
    // The bytes are returned even when they were also saved; the caller decides whether to print
    // them.
    return data;
}
