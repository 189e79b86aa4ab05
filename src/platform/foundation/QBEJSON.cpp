/*
 * Converts values to and from JSON by walking dictionaries and arrays recursively. When writing, a
 * leaf is offered to the registered types in turn, and the first that claims it wraps it in a
 * one-key object. When reading, that key finds the type by name and the type rebuilds the value.
 * The byte and text entry points put the JSON writer or parser around these two walks.
 * jsonObject() is a separate conversion that uses no registered types and cannot be reversed.
 */
#include "platform/foundation/QBEJSON.h"

#include "platform/foundation/Dates.h"
#include "platform/foundation/Json.h"

#include <cmath>

// ---- QBEJSONDateTime

QString QBEJSONDateTime::name() const
{
    return QStringLiteral("$dt");
}

bool QBEJSONDateTime::isKindOf(const Value& value) const
{
    return value.isDate();
}

Value QBEJSONDateTime::toJSON(const Value& value) const
{
    return ISO8601String(value.dateValue());
}

std::optional<Value> QBEJSONDateTime::fromJSON(const Value& json) const
{
    if (!json.isString())
        return std::nullopt;
    const std::optional<QDateTime> date = qbDateFromJSONString(json.stringValue());
    if (!date)
        return std::nullopt;
    return Value(*date);
}

// ---- QBEJSONDecimal

QString QBEJSONDecimal::name() const
{
    return QStringLiteral("$dn");
}

bool QBEJSONDecimal::isKindOf(const Value& value) const
{
    return value.isDecimal();
}

Value QBEJSONDecimal::toJSON(const Value& value) const
{
    return value.decimalValue().toString();
}

std::optional<Value> QBEJSONDecimal::fromJSON(const Value& json) const
{
    // A text that is no number reads as the NaN decimal, as the platform's decimal-from-text
    // does; that is also how the NaN decimal itself ("NaN") comes back.
    if (json.isString())
        return Value(Decimal::fromString(json.stringValue()));
    // A plain number is accepted besides text, so {"$dn": 12} reads as the decimal 12. A real is
    // refused, since it falls through to the empty answer.
    if (json.isDecimal())
        return json;
    if (json.isInteger())
        return Value(Decimal(json.integerValue()));
    return std::nullopt;
}

// ---- QBEJSONBytes

QString QBEJSONBytes::name() const
{
    return QStringLiteral("$by");
}

bool QBEJSONBytes::isKindOf(const Value& value) const
{
    return value.isData();
}

Value QBEJSONBytes::toJSON(const Value& value) const
{
    return QString::fromLatin1(value.dataValue().toBase64());
}

std::optional<Value> QBEJSONBytes::fromJSON(const Value& json) const
{
    if (!json.isString())
        return std::nullopt;
    const QString text = json.stringValue();
    // After this check toLatin1() changes no character, so the decoder judges the text exactly as
    // it was given.
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
    }
    // Without the abort option Qt skips characters outside the alphabet and returns whatever is
    // left. With it, one stray character makes the whole text unreadable. "AQIDBA==" gives the
    // four bytes 1, 2, 3, 4.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return Value(*decoded);
}

// ---- QBEJSON

QBEJSON::QBEJSON()
{
    registerType(std::make_shared<QBEJSONDateTime>());
    registerType(std::make_shared<QBEJSONDecimal>());
    registerType(std::make_shared<QBEJSONBytes>());
}

QBEJSON& QBEJSON::ejson()
{
    static QBEJSON shared;
    return shared;
}

// A replacement takes over the old type's position, which matters because the position decides who
// is offered a value first. The name is read before the pointer is moved away.
void QBEJSON::registerType(std::shared_ptr<const QBEJSONType> type)
{
    const QString name = type->name();
    for (auto& registered : m_types) {
        if (registered->name() == name) {
            registered = std::move(type);
            return;
        }
    }
    m_types.append(std::move(type));
}

const QBEJSONType* QBEJSON::typeNamed(const QString& name) const
{
    for (const auto& type : m_types) {
        if (type->name() == name)
            return type.get();
    }
    return nullptr;
}

Value QBEJSON::serializableObject(const Value& value) const
{
    Value result;
    if (value.isDictionary()) {
        Value::Dictionary serialised;
        const Value::Dictionary& dictionary = value.dictionaryValue();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (it.value().isNull())
                continue;
            // The result is tested again because a NaN turns into null only during the conversion:
            // {"a": NaN, "b": 1} is written as {"b": 1}.
            Value element = serializableObject(it.value());
            if (!element.isNull())
                serialised.insert(it.key(), std::move(element));
        }
        result = Value(std::move(serialised));
    } else if (value.isArray()) {
        Value::Array serialised;
        serialised.reserve(value.size());
        for (const Value& element : value.arrayValue()) {
            // Only the source element is tested here, so a NaN that becomes null keeps its place:
            // [null, NaN, 1] is written as [null, 1].
            if (!element.isNull())
                serialised.append(serializableObject(element));
        }
        result = Value(std::move(serialised));
    } else {
        result = value;
        // The first type that claims the value wins. What its toJSON() returns goes in as it is,
        // without another pass, so it must already be something JSON can hold.
        for (const auto& type : m_types) {
            if (type->isKindOf(value)) {
                result = Value(Value::Dictionary{{type->name(), type->toJSON(value)}});
                break;
            }
        }
    }
    // This comes after the types have had their turn, so a registered type that claims reals could
    // still wrap a NaN. An infinite real passes through and is left for writeJson() to refuse.
    if (result.isReal() && std::isnan(result.realValue()))
        return Value();
    return result;
}

std::optional<Value> QBEJSON::deserializableObject(const Value& value) const
{
    if (value.isDictionary()) {
        const Value::Dictionary& dictionary = value.dictionaryValue();
        // The size is tested first because an empty dictionary has no first key. {"$dn": "12.5"}
        // becomes the decimal 12.5, while {"$dn": "12.5", "x": 1} is read as an ordinary
        // dictionary.
        if (dictionary.size() == 1 && dictionary.firstKey().startsWith(QLatin1Char('$'))) {
            const QBEJSONType* type = typeNamed(dictionary.firstKey());
            if (!type)
                return std::nullopt;
            // The content goes to the type unread, so typed objects nested inside it are not
            // turned back into values here.
            return type->fromJSON(dictionary.first());
        }
        Value::Dictionary read;
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            if (std::optional<Value> element = deserializableObject(it.value()))
                read.insert(it.key(), std::move(*element));
        }
        return Value(std::move(read));
    }
    if (value.isArray()) {
        Value::Array read;
        read.reserve(value.size());
        for (const Value& element : value.arrayValue()) {
            if (std::optional<Value> readElement = deserializableObject(element))
                read.append(std::move(*readElement));
        }
        return Value(std::move(read));
    }
    return value;
}

Result<QByteArray> QBEJSON::toJSONData(const Value& value) const
{
    return writeJson(serializableObject(value));
}

Result<QString> QBEJSON::toJSON(const Value& value) const
{
    Result<QByteArray> data = toJSONData(value);
    if (!data)
        return data.error();
    return QString::fromUtf8(data.value());
}

std::optional<Value> QBEJSON::fromJSON(const QByteArray& data) const
{
    // A parse failure and a typed object that cannot be read give the same empty answer, so a
    // caller cannot tell them apart. A JSON null at the top is different: it comes back as a null
    // value.
    Result<Value> parsed = parseJson(data);
    if (!parsed)
        return std::nullopt;
    return deserializableObject(parsed.value());
}

std::optional<Value> QBEJSON::fromJSON(const QString& text) const
{
    return fromJSON(text.toUtf8());
}

// ---- jsonObject

Value jsonObject(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Dictionary: {
        Value::Dictionary converted;
        const Value::Dictionary& dictionary = value.dictionaryValue();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
            converted.insert(it.key(), jsonObject(it.value()));
        return Value(std::move(converted));
    }
    case Value::Type::Array: {
        Value::Array converted;
        converted.reserve(value.size());
        for (const Value& element : value.arrayValue())
            converted.append(jsonObject(element));
        return Value(std::move(converted));
    }
    case Value::Type::Date:
        return ISO8601String(value.dateValue());
    case Value::Type::Decimal:
        return value.decimalValue().toString();
    case Value::Type::Bool:
        return value.boolValue() ? 1.0 : 0.0;
    case Value::Type::Integer: {
        // Only integers a double holds exactly become doubles; a larger one keeps its digits.
        constexpr std::int64_t exact = std::int64_t(1) << 53;
        const std::int64_t i = value.integerValue();
        // 9007199254740992 (2^53) becomes a double. 9007199254740993 would round to its neighbour,
        // so it stays an integer.
        if (i >= -exact && i <= exact)
            return static_cast<double>(i);
        return value;
    }
    case Value::Type::Null:
    case Value::Type::Real:
    case Value::Type::String:
        return value;
    case Value::Type::Data:
        return QStringLiteral("ERROR:%1").arg(value.description());
    }
    // Each case above returns. Leaving out a default lets the compiler warn when a new value type
    // is not handled.
    return value;
}
