/*
 * Turns library entities into nested Value dictionaries or a property list stream, and fills a
 * document from such a dictionary. The outward dictionaries go through objectFor(), where a
 * Builder carries the transformer and the choice between keeping and dropping nulls;
 * writePlistObject() produces the plist form of a document without building a dictionary first.
 * Both outward paths must therefore be changed together when a key is added. fromJSONObject() goes
 * the other way and admits asset files only through allowedLocalFile(). The one state shared
 * between calls is the export file name lookup, which is guarded by a mutex.
 */
#include "model/QBDocumentApi.h"

#include "model/BankEntity.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>

#include <exception>

namespace {

QMutex& lookupMutex()
{
    static QMutex mutex;
    return mutex;
}

// The single stored lookup, handed out by reference. Callers hold lookupMutex() for as long as
// they use the reference.
QBDocumentApi::ExportFileNameLookup& exportFileNameLookup()
{
    static QBDocumentApi::ExportFileNameLookup lookup;
    return lookup;
}

// Returns a copy made under the lock, so the lookup itself runs after the mutex is released. A
// slow lookup blocks nobody, and one that calls setExportFileNameLookup() does not deadlock.
QBDocumentApi::ExportFileNameLookup currentExportFileNameLookup()
{
    QMutexLocker lock(&lookupMutex());
    return exportFileNameLookup();
}

// Only a null string becomes a null value. An empty string that is not null stays a text, so its
// key survives in the forms without nulls.
Value text(const QString& value)
{
    return value.isNull() ? Value() : Value(value);
}

Value flag(const std::optional<bool>& value)
{
    return value ? Value(*value) : Value();
}

Value decimal(const std::optional<Decimal>& value)
{
    return value ? Value(*value) : Value();
}

Value date(const QDateTime& value)
{
    return value.isValid() ? Value(value) : Value();
}

// Puts each transformed value into its dictionary; the forms without nulls leave them out right
// away rather than copying the whole object again to strip them.
struct Builder {
    const QBDocumentApi::Transformer& t;
    bool keepNulls;

    // With keepNulls a null value is stored under its key, so a reader finds the key even when the
    // entity has nothing for it. Otherwise the key is left out.
    void put(Value::Dictionary& into, const QString& key, const Value& value) const
    {
        if (keepNulls || !value.isNull())
            into.insert(key, value);
    }
};

// The entity must not be null. The id and title are transformed here and the callers then
// transform the finished dictionary, so a transformer sees the inner values before their
// container.
Value titledObject(const BaseEntity* entity, const Builder& b)
{
    const QBDocumentApi::Transformer& t = b.t;
    Value::Dictionary object;
    b.put(object, QStringLiteral("id"), t(text(entity->uid())));
    b.put(object, QStringLiteral("title"), t(text(entity->title())));
    return Value(std::move(object));
}

Value documentObject(const DocumentEntity* document, const Builder& b)
{
    const QBDocumentApi::Transformer& t = b.t;
    using A = DocumentEntityAmounts;
    using X = DocumentEntityAccessors;
    Value::Dictionary object;
    const QString uid = document->uid();
    // A document without a uid gets a generated id for this output only. It is not written back to
    // the document, and it does not pass through the transformer.
    b.put(object, QStringLiteral("id"), Value(uid.isEmpty() ? uuidShort() : uid));
    b.put(object, QStringLiteral("isConfirmed"), t(flag(document->confirmed())));
    // The paid state is derived from the payment date and given as the number 1 or 0, not as a
    // boolean. fromJSONObject() does not read it back; there the payment date alone decides.
    b.put(object, QStringLiteral("isPaid"), t(Value(document->paymentDate().isValid() ? 1 : 0)));
    b.put(object, QStringLiteral("isMarked"), t(flag(document->inbox())));
    b.put(object, QStringLiteral("isCredit"), t(flag(document->credit())));
    b.put(object, QStringLiteral("title"), t(text(document->title())));
    b.put(object, QStringLiteral("reference"), t(text(document->name())));
    b.put(object, QStringLiteral("notes"), t(text(document->notes())));
    b.put(object, QStringLiteral("text"), t(text(document->content())));
    const CategoryEntity* category = document->category();
    b.put(object, QStringLiteral("category"), t(category ? titledObject(category, b) : Value()));
    const SenderEntity* sender = document->sender();
    // Transformed once and stored under two names. When reading, fromJSONObject() takes "provider"
    // if that key exists and "contact" otherwise.
    const Value provider = t(sender ? titledObject(sender, b) : Value());
    b.put(object, QStringLiteral("provider"), provider);
    b.put(object, QStringLiteral("contact"), provider);
    Value::Array tags;
    for (const TagEntity* tag : document->tags())
        if (Value element = t(titledObject(tag, b)); b.keepNulls || !element.isNull())
            tags.append(std::move(element));
    // A document without tags still hands an empty array to the transformer, so with asIs or
    // forPlist the key is present even in the forms without nulls.
    b.put(object, QStringLiteral("tags"), t(Value(std::move(tags))));
    b.put(object, QStringLiteral("date"), t(date(document->date())));
    b.put(object, QStringLiteral("datePayment"), t(date(document->paymentDate())));
    const QDateTime created = document->dateCreated();
    b.put(object, QStringLiteral("dateAdded"), t(Value(created.isValid() ? created : QDateTime::currentDateTime())));

    // The normalized figures stand beside the default currency code here, while "amountsOriginal"
    // below holds the document's own figures beside its own currency code. Only the values inside
    // are transformed; the two dictionaries and the tax details array are stored as they are.
    Value::Dictionary amounts;
    b.put(amounts, QStringLiteral("net"), t(decimal(A::netNormalized(document))));
    b.put(amounts, QStringLiteral("gross"), t(decimal(A::amountNormalized(document))));
    b.put(amounts, QStringLiteral("tax"), t(decimal(A::taxNormalized(document))));
    b.put(amounts, QStringLiteral("currency"), t(text(document->defaultCurrencyCode())));
    b.put(amounts, QStringLiteral("exchangeRate"), t(decimal(document->exchangeRate())));
    b.put(object, QStringLiteral("amounts"), Value(std::move(amounts)));

    Value::Dictionary original;
    b.put(original, QStringLiteral("net"), t(decimal(A::net(document))));
    b.put(original, QStringLiteral("gross"), t(decimal(document->gross())));
    b.put(original, QStringLiteral("tax"), t(decimal(document->tax())));
    b.put(original, QStringLiteral("currency"), t(text(document->currencyCode())));
    Value::Array taxDetails;
    for (const TaxValueEntity* taxValue : document->taxValues()) {
        Value::Dictionary detail;
        b.put(detail, QStringLiteral("percent"), t(decimal(taxValue->percent())));
        b.put(detail, QStringLiteral("value"), t(decimal(taxValue->amount())));
        taxDetails.append(Value(std::move(detail)));
    }
    b.put(original, QStringLiteral("taxDetails"), Value(std::move(taxDetails)));
    b.put(object, QStringLiteral("amountsOriginal"), Value(std::move(original)));

    b.put(object, QStringLiteral("iban"), t(text(X::ibanDefault(document))));
    b.put(object, QStringLiteral("assetUrl"), t(text(X::qzAsset(document))));
    b.put(object, QStringLiteral("assetUrlOriginal"), t(text(X::qzAssetOriginal(document))));
    const QBDocumentApi::ExportFileNameLookup lookup = currentExportFileNameLookup();
    b.put(object, QStringLiteral("exportFileName"), t(lookup ? text(lookup(document)) : Value()));
    return Value(std::move(object));
}

// The plist form of a document written straight into a property list, key by key in the order
// the dictionary of toPlistObject() holds them: decimals as their text, nulls left out, and the
// caller's extra entries merged in where their keys fall.
class PlistObjectWriter {
public:
    // Keeps references to the stream and the extra entries, so both must outlive the writer.
    // m_next starts at the first extra entry and only moves forward, which is why one writer
    // serves exactly one object.
    PlistObjectWriter(PlistXmlStream& out, const Value::Dictionary& extra)
        : m_out(out), m_extra(extra), m_next(extra.cbegin())
    {
    }

    // The key is claimed before the value is looked at, so an extra entry under this key is
    // written even when the document has no text for it. The other typed writers below follow the
    // same pattern.
    void text(const QString& key, const QString& value)
    {
        if (claim(key) && !value.isNull())
            entry(key, Value(value));
    }
    void decimal(const QString& key, const std::optional<Decimal>& value)
    {
        if (claim(key) && value)
            entry(key, Value(value->toString()));
    }
    void flag(const QString& key, const std::optional<bool>& value)
    {
        if (claim(key) && value)
            entry(key, Value(*value));
    }
    void date(const QString& key, const QDateTime& value)
    {
        if (claim(key) && value.isValid())
            entry(key, Value(value));
    }
    void value(const QString& key, const Value& value)
    {
        if (claim(key))
            entry(key, value);
    }
    // A dictionary or array of the object itself; `write` fills it. False when an extra entry
    // took its place (nothing was opened).
    bool beginDictionary(const QString& key)
    {
        if (!claim(key))
            return false;
        m_out.key(key);
        m_out.beginDictionary();
        return true;
    }
    bool beginArray(const QString& key)
    {
        if (!claim(key))
            return false;
        m_out.key(key);
        m_out.beginArray();
        return true;
    }
    // Belongs to a beginDictionary() or beginArray() that returned true. After a false nothing was
    // opened, and calling this would close the surrounding container instead.
    void end() { m_out.end(); }
    // The {"id", "title"} dictionary of a related object, as an element or under a key.
    void titled(const BaseEntity* entity)
    {
        m_out.beginDictionary();
        nested(QStringLiteral("id"), entity->uid());
        nested(QStringLiteral("title"), entity->title());
        m_out.end();
    }
    // A missing entity leaves the key out, but only after the claim, so an extra entry can still
    // supply the key. The overload without a key does no such test and needs a real entity.
    void titled(const QString& key, const BaseEntity* entity)
    {
        if (!claim(key) || !entity)
            return;
        m_out.key(key);
        titled(entity);
    }
    // An entry of a nested dictionary (no extra entries there).
    void nested(const QString& key, const QString& value)
    {
        // Bypasses claim(), because the extra entries belong to the outer object. An extra
        // "currency", for example, is never mistaken for the one inside "amounts".
        if (value.isNull())
            return;
        m_out.entry(key, Value(value));
    }
    void nested(const QString& key, const std::optional<Decimal>& value)
    {
        if (!value)
            return;
        m_out.entry(key, Value(value->toString()));
    }
    // The extra entries after the object's last key.
    void finish()
    {
        for (; m_next != m_extra.cend(); ++m_next)
            entry(m_next.key(), m_next.value());
    }

private:
    // Writes the extra entries before `key`; false when one of them has this key.
    bool claim(const QString& key)
    {
        // Works only if keys are claimed in ascending order, the order in which the extra entries
        // are iterated. With extras "customer" and "date", claiming "contact" writes nothing and
        // returns true; claiming "date" first writes "customer", then the extra "date", and
        // returns false so that the document's own date is skipped.
        for (; m_next != m_extra.cend() && m_next.key() < key; ++m_next)
            entry(m_next.key(), m_next.value());
        // An extra entry wins over the document's value. One that is null wins as well: entry()
        // writes nothing for it, yet the key counts as taken, so a null extra removes the key from
        // the output.
        if (m_next != m_extra.cend() && m_next.key() == key) {
            entry(m_next.key(), m_next.value());
            ++m_next;
            return false;
        }
        return true;
    }
    void entry(const QString& key, const Value& value)
    {
        // Nulls have no place in this form, not even among the extra entries.
        if (value.isNull())
            return;
        m_out.entry(key, value.isDecimal() ? Value(value.decimalValue().toString()) : value);
    }

    PlistXmlStream& m_out;
    const Value::Dictionary& m_extra;
    Value::Dictionary::const_iterator m_next;
};

// The calls below stand in ascending key order because claim() depends on it. A new key has to go
// in its sorted place; put elsewhere, extra entries would come out in the wrong order or fail to
// replace it. The nested keys are sorted too, to match the dictionary form.
void writeDocumentPlistObject(PlistXmlStream& out, const DocumentEntity* document,
                              const QBDocumentApi::PlistObjectOptions& options)
{
    using A = DocumentEntityAmounts;
    using X = DocumentEntityAccessors;
    PlistObjectWriter w(out, options.extra);
    out.beginDictionary();
    if (!document) {
        // The empty dictionary of no object, with the extra entries.
        w.finish();
        out.end();
        return;
    }
    if (w.beginDictionary(QStringLiteral("amounts"))) {
        w.nested(QStringLiteral("currency"), document->defaultCurrencyCode());
        w.nested(QStringLiteral("exchangeRate"), document->exchangeRate());
        w.nested(QStringLiteral("gross"), A::amountNormalized(document));
        w.nested(QStringLiteral("net"), A::netNormalized(document));
        w.nested(QStringLiteral("tax"), A::taxNormalized(document));
        w.end();
    }
    if (w.beginDictionary(QStringLiteral("amountsOriginal"))) {
        w.nested(QStringLiteral("currency"), document->currencyCode());
        w.nested(QStringLiteral("gross"), document->gross());
        w.nested(QStringLiteral("net"), A::net(document));
        w.nested(QStringLiteral("tax"), document->tax());
        // Goes straight to the stream since it lies inside "amountsOriginal". The array is written
        // even without tax values, as in documentObject().
        out.key(QStringLiteral("taxDetails"));
        out.beginArray();
        for (const TaxValueEntity* taxValue : document->taxValues()) {
            out.beginDictionary();
            w.nested(QStringLiteral("percent"), taxValue->percent());
            w.nested(QStringLiteral("value"), taxValue->amount());
            out.end();
        }
        out.end();
        w.end();
    }
    w.text(QStringLiteral("assetUrl"), X::qzAsset(document));
    w.text(QStringLiteral("assetUrlOriginal"), X::qzAssetOriginal(document));
    w.titled(QStringLiteral("category"), document->category());
    const SenderEntity* sender = document->sender();
    // The same sender appears again under "provider" further down, each time at the sorted place
    // of its key.
    w.titled(QStringLiteral("contact"), sender);
    w.date(QStringLiteral("date"), document->date());
    w.date(QStringLiteral("dateAdded"), document->dateCreated().isValid() ? document->dateCreated()
                                                                         : QDateTime::currentDateTime());
    w.date(QStringLiteral("datePayment"), document->paymentDate());
    // Without a lookup the key is still claimed with a null text, which writes nothing for the
    // document but puts an extra "exportFileName" at this position.
    if (const QBDocumentApi::ExportFileNameLookup lookup = currentExportFileNameLookup())
        w.text(QStringLiteral("exportFileName"), lookup(document));
    else
        w.text(QStringLiteral("exportFileName"), QString());
    w.text(QStringLiteral("iban"), X::ibanDefault(document));
    const QString uid = document->uid();
    w.text(QStringLiteral("id"), uid.isEmpty() ? uuidShort() : uid);
    w.flag(QStringLiteral("isConfirmed"), document->confirmed());
    w.flag(QStringLiteral("isCredit"), document->credit());
    w.flag(QStringLiteral("isMarked"), document->inbox());
    w.value(QStringLiteral("isPaid"), Value(document->paymentDate().isValid() ? 1 : 0));
    w.text(QStringLiteral("notes"), document->notes());
    w.titled(QStringLiteral("provider"), sender);
    w.text(QStringLiteral("reference"), document->name());
    if (w.beginArray(QStringLiteral("tags"))) {
        for (const TagEntity* tag : document->tags())
            w.titled(tag);
        w.end();
    }
    // A text given in the options replaces the stored content, and document->content() is then not
    // called at all. A null text given there leaves the key out.
    w.text(QStringLiteral("text"), options.text ? *options.text : document->content());
    w.text(QStringLiteral("title"), document->title());
    w.finish();
    out.end();
}

Value asIs(const Value& value)
{
    return value;
}

// Property lists know integers and reals but no decimal type, so a decimal travels as its text and
// keeps its digits.
Value forPlist(const Value& value)
{
    return value.isDecimal() ? Value(value.decimalValue().toString()) : value;
}

// Unreadable text and values of other kinds give an invalid date, not an error. The caller decides
// what that means: no payment date, or the current time for "dateAdded".
QDateTime dateFrom(const Value& value)
{
    if (value.isDate())
        return value.dateValue();
    if (value.isString())
        return qbDateFromJSONString(value.stringValue()).value_or(QDateTime());
    return QDateTime();
}

QString textFrom(const Value& value)
{
    return value.isNull() ? QString() : toString(value);
}

// The category or sender an API value names: by id, else found or made by its cleaned title.
ManagedObject* relatedObject(ManagedObjectContext* context, const QString& entityName, const Value& value)
{
    if (value.isDictionary()) {
        const QString id = textFrom(value[QStringLiteral("id")]);
        const QString title = collapse(strip(textFrom(value[QStringLiteral("title")])));
        // An id that matches an existing object settles the matter and the title is ignored. If
        // the fetch fails or finds nothing, the call below receives both the title and the id.
        if (!id.isEmpty()) {
            const std::optional<QList<ManagedObject*>> found = context->qzFetch(
                entityName, Predicate::withFormat(QStringLiteral("%K == %@"),
                                                  {PropertyValue(QStringLiteral("uid")), PropertyValue(id)}));
            if (found && !found->isEmpty())
                return found->first();
        }
        return DocumentEntityRelations::managedObjectWithEntityName(context, entityName, title, id);
    }
    // A bare string is taken as the title and passed on without the cleaning that dictionary
    // titles get above. Values of any other kind, null included, are passed on as a null title.
    if (value.isString())
        return DocumentEntityRelations::managedObjectWithEntityName(context, entityName, value.stringValue());
    return DocumentEntityRelations::managedObjectWithEntityName(context, entityName, QString());
}

// Reads the asset a record hands over ({"url": ..., "uti": ...}) and stores it; an error only
// when the url is refused or the bytes cannot be stored.
Result<void> readAsset(DocumentEntity* document, const Value& asset, bool original,
                       const QBDocumentApi::ReadOptions& options)
{
    const QString key = original ? QStringLiteral("assetOriginal") : QStringLiteral("asset");
    const Result<QString> path = QBDocumentApi::allowedLocalFile(textFrom(asset[QStringLiteral("url")]), options);
    if (!path) {
        logWarn(QStringLiteral("The file of \"%1\" is not read: %2"), key, path.error().message);
        return Error::withMessage(QStringLiteral("The file of \"%1\" is not read: %2").arg(key, path.error().message));
    }
    // Opens the canonical path that passed the check, not the address in the record. Problems with
    // opening, an empty file or a missing storeAsset only end this asset, and the import reports
    // no error for them.
    QFile file(path.value());
    if (!file.open(QIODevice::ReadOnly)) {
        logWarn(QStringLiteral("The file of \"%1\" cannot be read"), key);
        return Result<void>::success();
    }
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return Result<void>::success();
    if (!options.storeAsset) {
        logWarn(QStringLiteral("The file of \"%1\" is not stored: no asset store"), key);
        return Result<void>::success();
    }
    const QString mime = Vel::mimeForUTI(textFrom(asset[QStringLiteral("uti")]));
    const Result<void> stored = options.storeAsset(document, data, QStringLiteral("unnamed"), mime, original);
    if (!stored)
        return Error::withMessage(QStringLiteral("The file of \"%1\" cannot be stored: %2").arg(key, stored.error().message));
    return Result<void>::success();
}

// Expects a path that is already canonical; only the folder is resolved here.
bool isInside(const QString& path, const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // A folder that does not exist resolves to an empty text. Without this test the prefix would
    // become "/" and every absolute path would count as inside.
    if (canonical.isEmpty())
        return false;
    // The closing slash keeps the comparison to whole folder names: "/data/in" must not admit
    // "/data/inbox/a.pdf". The root folder already ends in a slash and does not get a second one.
    return path.startsWith(canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/'));
}

}  // namespace

namespace {

// Chooses the form by the entity's actual type. No entity, or one of another type, gives an empty
// dictionary rather than null, so callers can treat the result as a dictionary in every case.
Value objectFor(const BaseEntity* entity, const Builder& builder)
{
    if (!entity)
        return Value(Value::Dictionary());
    if (const auto* document = dynamic_cast<const DocumentEntity*>(entity))
        return documentObject(document, builder);
    if (dynamic_cast<const CategoryEntity*>(entity) || dynamic_cast<const SenderEntity*>(entity) ||
        dynamic_cast<const TagEntity*>(entity))
        return titledObject(entity, builder);
    return Value(Value::Dictionary());
}

}  // namespace

Value QBDocumentApi::toObjectWithTransformer(const BaseEntity* entity, const Transformer& transformer)
{
    return objectFor(entity, Builder{transformer, true});
}

Value QBDocumentApi::toDictionary(const BaseEntity* entity)
{
    return toObjectWithTransformer(entity, asIs);
}

Value QBDocumentApi::toPlistObject(const BaseEntity* entity)
{
    // Builder holds only a reference to the transformer, so a single static one is made on first
    // use and shared by later calls.
    static const Transformer transformer = forPlist;
    return objectFor(entity, Builder{transformer, false});
}

// Leaves nulls out like the plist form, but decimals stay decimals and are not turned into text.
Value QBDocumentApi::toJSONObject(const BaseEntity* entity)
{
    static const Transformer transformer = asIs;
    return objectFor(entity, Builder{transformer, false});
}

void QBDocumentApi::writePlistObject(PlistXmlStream& out, const DocumentEntity* document,
                                     const PlistObjectOptions& options)
{
    writeDocumentPlistObject(out, document, options);
}

// An empty function switches the "exportFileName" entry off. A conversion that has already taken
// its copy finishes with the previous lookup.
void QBDocumentApi::setExportFileNameLookup(ExportFileNameLookup lookup)
{
    QMutexLocker lock(&lookupMutex());
    exportFileNameLookup() = std::move(lookup);
}

Result<QString> QBDocumentApi::allowedLocalFile(const QString& url, const ReadOptions& options)
{
    if (url.trimmed().isEmpty())
        return Error::withMessage(QStringLiteral("no file is named."));
    QString path;
    if (url.startsWith(QLatin1Char('/'))) {
        path = url;
    } else {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || !parsed.isLocalFile() || !(parsed.host().isEmpty() || parsed.host() == QLatin1String("localhost")))
            return Error::withMessage(
                QStringLiteral("only local files handed over with the record are read, not \"%1\" addresses.")
                    .arg(parsed.scheme().isEmpty() ? QStringLiteral("relative") : parsed.scheme()));
        path = parsed.toLocalFile();
    }
    const QFileInfo info(path);
    // Resolves symbolic links and ".." before anything is compared, so "/in/../other/a.pdf" is
    // judged as "/other/a.pdf" and not as a file in "/in". The result is empty when the file does
    // not exist, and folders are refused by the isFile() test.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return Error::withMessage(QStringLiteral("the file does not exist."));
    // The allowed files are resolved the same way, so two spellings of one file match. With both
    // lists in the options empty, no file is accepted.
    for (const QString& allowed : options.allowedFiles)
        if (QFileInfo(allowed).canonicalFilePath() == canonical)
            return canonical;
    for (const QString& folder : options.allowedFolders)
        if (isInside(canonical, folder))
            return canonical;
    return Error::withMessage(QStringLiteral("the file was not handed over with the record."));
}

Result<void> QBDocumentApi::fromJSONObject(DocumentEntity* document, const Value& object, const ReadOptions& options)
{
    if (!document)
        return Error::withMessage(QStringLiteral("No document to read into."));
    using A = DocumentEntityAmounts;
    QStringList refused;
    try {
        ManagedObjectContext* context = document->managedObjectContext();
        // These plain fields are set on every read, whether or not the record has the key. Tags,
        // category, sender and IBAN further down are touched only when their key is present.
        document->setTitle(textFrom(object[QStringLiteral("title")]));
        document->setNotes(textFrom(object[QStringLiteral("notes")]));
        document->setName(textFrom(object[QStringLiteral("reference")]));

        A::setDayDate(document, dateFrom(object[QStringLiteral("date")]));
        document->setPaymentDate(dateFrom(object[QStringLiteral("datePayment")]));
        QDateTime added = dateFrom(object[QStringLiteral("dateAdded")]);
        if (!added.isValid())
            added = QDateTime::currentDateTime();
        // One date serves as both the creation and the update date, so a freshly read document
        // does not look as if it had been edited later.
        document->setDateUpdated(added);
        document->setDateCreated(added);

        document->setConfirmed(toBool(object[QStringLiteral("isConfirmed")]));
        document->setInbox(toBool(object[QStringLiteral("isMarked")]));
        document->setCredit(toBool(object[QStringLiteral("isCredit")]));

        // A value that is no dictionary is replaced by an empty one, so the lookups below have a
        // dictionary to work on.
        const Value amounts = object[QStringLiteral("amounts")].isDictionary() ? object[QStringLiteral("amounts")]
                                                                               : Value(Value::Dictionary());
        const Value original = object[QStringLiteral("amountsOriginal")].isDictionary()
                                   ? object[QStringLiteral("amountsOriginal")]
                                   : Value(Value::Dictionary());
        A::setCurrencyCode(document, textFrom(original[QStringLiteral("currency")]));
        A::setGross(document, toDecimalNumber(original[QStringLiteral("gross")]));
        A::setTax(document, toDecimalNumber(original[QStringLiteral("tax")]));
        document->setExchangeRate(toDecimalNumber(amounts[QStringLiteral("exchangeRate")]));
        // Comes after the currency code is set, because the test asks the document. For a foreign
        // currency the record's own gross in "amounts" is taken over last; for the default
        // currency it is ignored. The net and tax in "amounts" are not read at all.
        if (!A::isDefaultCurrency(document)) {
            if (const std::optional<Decimal> amount = toDecimalNumber(amounts[QStringLiteral("gross")]))
                document->setAmount(amount);
        }
        for (const Value& detail : original[QStringLiteral("taxDetails")].arrayValue()) {
            TaxValueEntity* taxValue = TaxValueEntity::makeWithMOC(context);
            if (!taxValue)
                continue;
            taxValue->setPercent(toDecimalNumber(detail[QStringLiteral("percent")]));
            taxValue->setAmount(toDecimalNumber(detail[QStringLiteral("value")]));
            document->addTaxValuesObject(taxValue);
        }

        if (object.contains(QStringLiteral("tags"))) {
            QStringList titles;
            // Tags may be plain strings or dictionaries: ["Car", {"title": "Tax"}] gives the
            // titles "Car" and "Tax". The id of a tag is not used.
            for (const Value& tag : object[QStringLiteral("tags")].arrayValue())
                titles.append(tag.isString() ? tag.stringValue() : textFrom(tag[QStringLiteral("title")]));
            DocumentEntityRelations::useTags(document, titles);
        }
        if (object.contains(QStringLiteral("category")))
            document->setCategory(dynamic_cast<CategoryEntity*>(
                relatedObject(context, CategoryEntity::entityName(), object[QStringLiteral("category")])));
        // The presence of the key decides, not its value: a "provider" that is null still keeps
        // "contact" from being read.
        const QString senderKey =
            object.contains(QStringLiteral("provider")) ? QStringLiteral("provider") : QStringLiteral("contact");
        if (object.contains(senderKey))
            document->setSender(
                dynamic_cast<SenderEntity*>(relatedObject(context, SenderEntity::entityName(), object[senderKey])));
        if (object.contains(QStringLiteral("iban"))) {
            if (BankEntity* bank = BankEntity::makeWithMOC(context)) {
                bank->setIban(textFrom(object[QStringLiteral("iban")]));
                document->addBanksObject(bank);
            }
        }
        // The addresses are set before the files are read, so whatever storeAsset records on the
        // document comes later and is not overwritten here.
        DocumentEntityAccessors::setQzAsset(document, textFrom(object[QStringLiteral("assetUrl")]));
        DocumentEntityAccessors::setQzAssetOriginal(document, textFrom(object[QStringLiteral("assetUrlOriginal")]));
        // A refused file does not stop the other one; each message is collected and returned at
        // the end.
        for (const bool isOriginal : {false, true}) {
            const QString key = isOriginal ? QStringLiteral("assetOriginal") : QStringLiteral("asset");
            if (!object.contains(key))
                continue;
            const Result<void> read = readAsset(document, object[key], isOriginal, options);
            if (!read)
                refused.append(read.error().message);
        }
    } catch (const std::exception& exception) {
        // An exception ends the reading and is logged, while the fields set before it keep their
        // new values.
        VelLog::sharedObject()->logFatal(exception, __FILE__, __func__, __LINE__, QString());
    }
    // Placed after the try block so that both flags are cleared even when an exception cut the
    // reading short.
    document->setBusy(false);
    document->setArchived(false);
    // An error here concerns asset files only and does not undo anything: the document keeps the
    // fields read from the record. With two refused files the message has two lines.
    if (!refused.isEmpty())
        return Error::withMessage(refused.join(QLatin1Char('\n')));
    return Result<void>::success();
}
