/*
 * Fills a newly inserted object with its identity and defaults, and gives subclasses typed access
 * to attributes by key. The typed put functions turn a missing value (null text, invalid date,
 * empty optional) into a null PropertyValue and meet in setValueLogged(). That calls the virtual
 * setValueForKey(), so a subclass that overrides it sees these writes too. The setters here return
 * nothing, so a caller learns of a failure only from the log.
 */
#include "model/BaseEntity.h"

#include "platform/foundation/Identifiers.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"

#include <QDateTime>

void BaseEntity::awakeFromInsert()
{
    ManagedObject::awakeFromInsert();
    // One reading of the clock serves both dates, so an object that had neither starts with
    // dateCreated equal to dateUpdated.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (dateCreated().isNull())
        setDateCreated(now);
    if (dateUpdated().isNull())
        setDateUpdated(now);
    if (uid().isNull())
        setUid(uuidShort());
    if (!archived().has_value())
        setArchived(false);
    if (title().isNull())
        setTitle(QStringLiteral(""));
}

void BaseEntity::setKVOPrimitiveValue(const PropertyValue& value, const QString& key)
{
    // The property is looked up once, for the reading and for the setting.
    const PropertyDescription* property = entity() ? entity()->propertyNamed(key) : nullptr;
    const std::optional<PropertyValue> computed = computedValueForKey(key);
    // A computed value wins over the stored one. For a key the entity does not know, the current
    // value is null, so the call goes on to setObservedValue(), whose error is logged.
    const PropertyValue current = computed ? *computed : property ? primitiveValue(property) : PropertyValue();
    // A null current value never counts as equal, so writing null over null still goes through the
    // observed setter.
    if (!current.isNull() && current == value)
        return;
    auto set = property ? setObservedValue(property, value) : setObservedValue(key, value);
    if (!set)
        logError(QStringLiteral("exception for setKVOPrimitiveValue. key=%1, value=%2, exception=%3"), key, value.description(), set.error().message);
}

void BaseEntity::setSilentPrimitiveValue(const PropertyValue& value, const QString& key)
{
    auto set = setPrimitiveValue(key, value);
    if (!set)
        logError(QStringLiteral("exception for setSilentPrimitiveValue. key=%1, value=%2, exception=%3"), key, value.description(), set.error().message);
}

void BaseEntity::setSyncValue(const PropertyValue& value, const QString& key)
{
    // The comparison makes no exception for null, unlike the one in setKVOPrimitiveValue().
    const PropertyValue current = valueForKey(key);
    if (current == value)
        return;
    auto set = setValueForKey(key, value);
    if (!set)
        VelLog::sharedObject()->logFatal(set.error().message, __FILE__, __func__, __LINE__, QString());
}

std::optional<bool> BaseEntity::boolFor(const QString& key) const
{
    // Nothing is converted: a value of another kind gives an empty optional, the same answer as an
    // unset attribute. decimalFor() and integerFor() follow the same rule.
    const Value v = attributeValue(key);
    return v.isBool() ? std::optional<bool>(v.boolValue()) : std::nullopt;
}

std::optional<::Decimal> BaseEntity::decimalFor(const QString& key) const
{
    const Value v = attributeValue(key);
    return v.isDecimal() ? std::optional<::Decimal>(v.decimalValue()) : std::nullopt;
}

std::optional<qint64> BaseEntity::integerFor(const QString& key) const
{
    const Value v = attributeValue(key);
    return v.isInteger() ? std::optional<qint64>(v.integerValue()) : std::nullopt;
}

QDateTime BaseEntity::dateFor(const QString& key) const { return attributeValue(key).dateValue(); }

void BaseEntity::setValueLogged(const QString& key, const PropertyValue& value)
{
    if (auto r = setValueForKey(key, value); !r)
        logWarn(QStringLiteral("Cannot set %1 of %2: %3"), key, objectURI(), r.error().message);
}

void BaseEntity::putText(const QString& key, const QString& value)
{
    // A null text clears the attribute, while an empty but non-null text is stored as a text.
    setValueLogged(key, value.isNull() ? PropertyValue() : PropertyValue(value));
}

void BaseEntity::putBool(const QString& key, std::optional<bool> value)
{
    setValueLogged(key, value ? PropertyValue(*value) : PropertyValue());
}

void BaseEntity::putDecimal(const QString& key, const std::optional<::Decimal>& value)
{
    setValueLogged(key, value ? PropertyValue(*value) : PropertyValue());
}

void BaseEntity::putInteger(const QString& key, std::optional<qint64> value)
{
    setValueLogged(key, value ? PropertyValue(static_cast<long long>(*value)) : PropertyValue());
}

void BaseEntity::putDate(const QString& key, const QDateTime& value)
{
    setValueLogged(key, value.isValid() ? PropertyValue(value) : PropertyValue());
}

void BaseEntity::putData(const QString& key, const QByteArray& value)
{
    setValueLogged(key, value.isNull() ? PropertyValue() : PropertyValue(value));
}

void BaseEntity::putObject(const QString& key, ManagedObject* object) { setValueLogged(key, PropertyValue(object)); }
