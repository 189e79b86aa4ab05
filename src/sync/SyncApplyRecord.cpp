/*
 * Turns one received record into a typed list of field changes and touches no store while doing
 * so. checkRemoteRecord() reads the identity, decides whether the kind is one to apply, then walks
 * the keys and skips each, notes it as unknown, or converts it to a value, relation or member
 * field. The conversion helpers return nothing for a value of the wrong type, and one such value
 * refuses the whole record, while an unknown key is merely noted. nonDocumentChangesFirst() works
 * apart from this and only orders a batch.
 */
#include "sync/SyncApplyRecord.h"

#include "sync/SyncRemotePositions.h"
#include "sync/SyncSchema.h"

#include "platform/foundation/Dates.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/QZStringMapper.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectModel.h"

#include <QDateTime>
#include <QTimeZone>

#include <limits>

namespace {

using namespace syncrecord;

const QString baseEntityName = QStringLiteral("BaseEntity");

// Identity and per-machine bookkeeping: never set from a record.
bool isForbiddenKey(const QString& key)
{
    // One of these keys refuses the whole record, even when its value is null.
    return key == QLatin1String("uid") || key == QLatin1String("index") || key == QLatin1String("color") ||
           key == QLatin1String("keyValueData");
}

bool isSetField(const QString& key)
{
    // The to-many relations a record may change, member by member. Other to-many relations are
    // passed over without a note.
    return key == QLatin1String("tags") || key == QLatin1String("taxValues") || key == QLatin1String("banks");
}

bool isPlaceholderRelation(const QString& key)
{
    // The to-one relations a record may set, by the uid of the other object.
    return key == QLatin1String("category") || key == QLatin1String("sender") || key == QLatin1String("documentType");
}

QString typeName(const Value& value)
{
    // Used for the refusal reasons only. Real and Decimal share one word because the sender wrote
    // a number in both cases.
    switch (value.type()) {
    case Value::Type::Null: return QStringLiteral("null");
    case Value::Type::Bool: return QStringLiteral("boolean");
    case Value::Type::Integer: return QStringLiteral("integer");
    case Value::Type::Real:
    case Value::Type::Decimal: return QStringLiteral("number");
    case Value::Type::String: return QStringLiteral("text");
    case Value::Type::Date: return QStringLiteral("date");
    case Value::Type::Data: return QStringLiteral("data");
    case Value::Type::Array: return QStringLiteral("array");
    case Value::Type::Dictionary: return QStringLiteral("object");
    }
    return QStringLiteral("value");
}

// An amount from a JSON number (its own digits) or decimal text.
std::optional<Decimal> amountFrom(const Value& value)
{
    if (value.isInteger())
        return Decimal(value.integerValue());
    if (value.isDecimal()) {
        const Decimal d = value.decimalValue();
        // NaN is a decimal value here but not an amount, so it counts as a wrong type.
        return d.isNaN() ? std::nullopt : std::optional<Decimal>(d);
    }
    if (value.isString())
        return Decimal::parse(value.stringValue());
    return std::nullopt;
}

// "created"/"updated": Unix seconds, whole or with a fraction.
std::optional<QDateTime> dateFromSeconds(const Value& value)
{
    std::optional<std::int64_t> ms;
    if (value.isInteger()) {
        const std::int64_t s = value.integerValue();
        // Checked before multiplying, because signed overflow is undefined. The division rounds
        // toward zero, so a value that passes at either end still fits after * 1000; 1700000000
        // becomes 1700000000000.
        if (s > std::numeric_limits<std::int64_t>::max() / 1000 || s < std::numeric_limits<std::int64_t>::min() / 1000)
            return std::nullopt;
        ms = s * 1000;
    } else if (value.isDecimal() && !value.decimalValue().isNaN()) {
        // Shifting the decimal point keeps the fraction without going through floating point: 12.5
        // seconds become 12500 milliseconds.
        ms = value.decimalValue().scaledByPowerOf10(3).toInt64();
    }
    if (!ms)
        return std::nullopt;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(*ms, QTimeZone::utc());
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

std::optional<bool> booleanFrom(const Value& value)
{
    if (value.isBool())
        return value.boolValue();
    // Accepts 0 and 1 as well as real booleans; 2 or the text "true" gives nothing.
    if (value.isInteger() && (value.integerValue() == 0 || value.integerValue() == 1))
        return value.integerValue() == 1;
    return std::nullopt;
}

// Checks that the number fits the attribute's width and returns it unchanged, never cut down:
// 40000 is turned away for Integer16, whose maximum is 32767, but passes for Integer32. Integer64
// needs no check.
std::optional<Value> integerFrom(const Value& value, AttributeType type)
{
    if (!value.isInteger())
        return std::nullopt;
    const std::int64_t i = value.integerValue();
    if (type == AttributeType::Integer16 && (i < std::numeric_limits<std::int16_t>::min() ||
                                             i > std::numeric_limits<std::int16_t>::max()))
        return std::nullopt;
    if (type == AttributeType::Integer32 && (i < std::numeric_limits<std::int32_t>::min() ||
                                             i > std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return value;
}

// The attribute's value from the record's value; nothing when it is not of the attribute's type.
std::optional<Value> attributeValueFrom(const AttributeDescription& attribute, const QString& key,
                                        const QString& fileName, const Value& value)
{
    // Must come before the date branch below: these two fields count seconds, and a Date attribute
    // reaching that branch would have the same number read as days.
    if (fileName == QLatin1String("created") || fileName == QLatin1String("updated")) {
        const auto date = dateFromSeconds(value);
        return date ? std::optional<Value>(Value(*date)) : std::nullopt;
    }
    if (syncNumberKeys().contains(key) || attribute.type() == AttributeType::Decimal) {
        // A key listed as a number whose attribute is not Decimal is a mismatch between the list
        // and the model, and gives nothing instead of a guess.
        if (attribute.type() != AttributeType::Decimal)
            return std::nullopt;
        const auto amount = amountFrom(value);
        return amount ? std::optional<Value>(Value(*amount)) : std::nullopt;
    }
    if (syncDateKeys().contains(key) || attribute.type() == AttributeType::Date) {
        // Days are whole numbers, so a fraction or a date text is turned away.
        if (attribute.type() != AttributeType::Date || !value.isInteger())
            return std::nullopt;
        const QDateTime date = dateFromDays(value.integerValue());
        return date.isValid() ? std::optional<Value>(Value(date)) : std::nullopt;
    }
    switch (attribute.type()) {
    case AttributeType::Boolean: {
        const auto b = booleanFrom(value);
        return b ? std::optional<Value>(Value(*b)) : std::nullopt;
    }
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return integerFrom(value, attribute.type());
    case AttributeType::Double:
        return value.isNumber() ? std::optional<Value>(value) : std::nullopt;
    case AttributeType::String:
        return value.isString() ? std::optional<Value>(value) : std::nullopt;
    // Decimal and Date have returned above and stand here to complete the switch. Binary has no
    // accepted form, so any value for it other than null refuses the record.
    case AttributeType::Decimal:
    case AttributeType::Date:
    case AttributeType::Binary:
        return std::nullopt;
    }
    return std::nullopt;
}

// Works on a copy of the check, so a refused result still carries the identity and the fields
// gathered so far. Callers must look at the status before using the record.
SyncRecordCheck refused(SyncRecordCheck check, const QString& reason)
{
    check.status = SyncRecordCheck::Status::refused;
    check.reason = reason;
    return check;
}

}  // namespace

SyncRecordCheck checkRemoteRecord(const Value& element, const QZStringMapper& kinds, const QZStringMapper& fields,
                                  const ManagedObjectModel& model)
{
    SyncRecordCheck check;
    if (!element.isDictionary())
        return refused(check, QStringLiteral("not an object"));
    const Value::Dictionary& dict = element.dictionaryValue();
    const Value& id = element[idKey];
    const Value& type = element[typeKey];
    if (dict.isEmpty() || !id.isString() || !type.isString() || id.stringValue().isEmpty() ||
        type.stringValue().isEmpty())
        return refused(check, QStringLiteral("no text _id and _type"));

    SyncApplyRecord& record = check.record;
    record.uid = id.stringValue();
    record.type = type.stringValue();
    // This uid belongs to the read positions, so no ordinary record may claim it.
    if (record.uid == SyncRemotePositions::readPositionsUid)
        return refused(check, QStringLiteral("a reserved _id"));
    record.entity = kinds.toInternal(record.type);
    // A malformed version or deletion mark does not refuse the record: a version that is not an
    // integer counts as 0, and only a boolean true marks a deletion, not the number 1.
    record.version = element[versionKey].isInteger() ? element[versionKey].integerValue() : 0;
    record.deleted = element[deletedKey].isBool() && element[deletedKey].boolValue();

    // Set ahead of the tests below, so each early return reports a well-formed record that is
    // simply not applied, with its identity filled in.
    check.status = SyncRecordCheck::Status::ignored;
    if (record.entity == QLatin1String("SourceEntity"))
        return check;
    const auto& rows = syncFieldsByEntity();
    const auto row = rows.constFind(record.entity);
    const EntityDescription* entity = model.entityNamed(record.entity);
    // The kind needs both a row in the field table and a concrete entity in the model; an abstract
    // entity cannot have objects of its own.
    if (row == rows.constEnd() || !entity || entity->isAbstract())
        return check;
    check.status = SyncRecordCheck::Status::accepted;
    // A deletion needs only the identity. Its other keys are not looked at, so even a forbidden
    // one does not refuse it.
    if (record.deleted)
        return check;

    // Records that the key is present, even if its value is null.
    record.hasUpdated = dict.contains(QStringLiteral("updated"));
    // value() returns a copy, which this const reference keeps alive to the end of the function.
    // Without a base row it is an empty set.
    const QSet<QString>& baseRow = rows.value(baseEntityName);
    for (auto it = dict.constBegin(); it != dict.constEnd(); ++it) {
        const QString& fileName = it.key();
        const Value& value = it.value();
        const QString key = fields.toInternal(fileName);
        // Both names are tested because the mapping can change the first character. This also
        // skips the record's own _id and _type.
        if (fileName.startsWith(QLatin1Char('_')) || key.startsWith(QLatin1Char('_')) || key == QLatin1String("source"))
            continue;
        if (isForbiddenKey(key))
            return refused(check, QStringLiteral("sets %1").arg(key));
        // A key must be listed for the base entity or for this one. The internal name is noted,
        // not the one from the file, and the record stays accepted.
        if (!baseRow.contains(key) && !row->contains(key)) {
            check.unknownKeys.append(key);
            continue;
        }
        // Known keys that are deliberately not applied, hence skipped before they could be noted
        // as unknown.
        if (key == QLatin1String("documents") || key == QLatin1String("document"))
            continue;
        const PropertyDescription* property = entity->propertyNamed(key);
        if (!property) {
            check.unknownKeys.append(key);
            continue;
        }

        SyncApplyField field;
        field.key = key;
        field.fileName = fileName;
        if (const RelationshipDescription* relation = property->asRelationship()) {
            if (relation->isToMany()) {
                // Null for a whole set field changes nothing.
                if (!isSetField(key) || value.isNull())
                    continue;
                if (!value.isDictionary())
                    return refused(check, QStringLiteral("%1 is %2, not an object of members").arg(key, typeName(value)));
                field.kind = SyncApplyField::Kind::members;
                const Value::Dictionary& members = value.dictionaryValue();
                for (auto m = members.constBegin(); m != members.constEnd(); ++m) {
                    if (m.key().isEmpty())
                        return refused(check, QStringLiteral("%1 names a member without uid").arg(key));
                    // Null takes a member out and anything else puts it in: {"A": true, "B": null}
                    // gives A with true and B with false. Even {"A": false} gives true.
                    field.members.append({m.key(), !m.value().isNull()});
                }
                record.fields.append(field);
                continue;
            }
            if (!isPlaceholderRelation(key)) {
                // A to-one relation no record names (a document's file objects are per machine).
                check.unknownKeys.append(key);
                continue;
            }
            // A null is still appended, with no related uid, so it stays distinct from a key the
            // record does not mention.
            field.kind = SyncApplyField::Kind::relation;
            if (!value.isNull()) {
                if (!value.isString() || value.stringValue().isEmpty())
                    return refused(check, QStringLiteral("%1 is %2, not a uid").arg(key, typeName(value)));
                field.relatedUid = value.stringValue();
            }
            record.fields.append(field);
            continue;
        }

        const AttributeDescription* attribute = property->asAttribute();
        field.kind = SyncApplyField::Kind::value;
        // The property was looked up under the mapped key; from here the field carries the date
        // attribute's name. The conversion goes by the file name, so it still reads seconds.
        if (fileName == QLatin1String("created"))
            field.key = QStringLiteral("dateCreated");
        else if (fileName == QLatin1String("updated"))
            field.key = QStringLiteral("dateUpdated");
        // For null the field is appended without a converted value and no type check is made.
        if (!value.isNull()) {
            const auto converted = attributeValueFrom(*attribute, field.key, fileName, value);
            if (!converted)
                return refused(check, QStringLiteral("%1 is %2, not of its type").arg(key, typeName(value)));
            field.value = PropertyValue(*converted);
        }
        record.fields.append(field);
    }
    return check;
}

// Moves documents behind everything else and keeps the order within both groups: doc1, tag1, doc2,
// tag2 becomes tag1, tag2, doc1, doc2. Objects a document refers to thus come earlier in the list
// than the document.
QList<Value> nonDocumentChangesFirst(const QList<Value>& records)
{
    QList<Value> ordered;
    QList<Value> documents;
    ordered.reserve(records.size());
    for (const Value& r : records) {
        const Value& type = r[typeKey];
        // Compares the type as written in the record, not the mapped entity name. Elements without
        // a text type stay in the first group, so nothing is dropped here.
        if (type.isString() && type.stringValue() == QLatin1String("doc"))
            documents.append(r);
        else
            ordered.append(r);
    }
    ordered.append(documents);
    return ordered;
}
