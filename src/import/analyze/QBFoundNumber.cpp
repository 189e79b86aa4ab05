/*
 * Holds an amount as whole hundredths and turns it into a decimal, a JSON dictionary or an
 * archive. The JSON form carries the parser's judgements along with the amount, while the archive
 * keeps only the amount, its text and the debug info beyond what the base class writes. Encoding
 * and decoding must therefore agree on keys and types, and both run the base class part first.
 */
#include "import/analyze/QBFoundNumber.h"

Decimal QBFoundNumber::decimalNumber() const
{
    // Both operands are Decimal, so the cents survive: 1999 gives 19.99, where integer division
    // would give 19.
    return Decimal(m_integerValue) / Decimal(100);
}

double QBFoundNumber::validateFeature(const QString& name, double value, double factor)
{
    const double weight = value * factor;
    // Without a feature dictionary nothing is recorded, but the product is still returned: value
    // 0.5 with factor 3 gives 1.5 either way.
    if (m_features) {
        m_features->insert(QStringLiteral("1-%1-value").arg(name), value);
        m_features->insert(QStringLiteral("1-%1-factor").arg(name), factor);
        m_features->insert(QStringLiteral("1-%1-weight").arg(name), weight);
    }
    return weight;
}

Value::Dictionary QBFoundNumber::jsonObject() const
{
    Value::Dictionary json = QBFoundElement::jsonObject();
    json.insert(QStringLiteral("decimalPlaces"), Value(static_cast<long long>(m_decimalPlaces)));
    json.insert(QStringLiteral("sortWeight"), m_sortWeight);
    json.insert(QStringLiteral("places"), Value(static_cast<long long>(m_decimalPlaces)));
    json.insert(QStringLiteral("number"), decimalNumber());
    json.insert(QStringLiteral("currencyCode"), m_currencyCode.isEmpty() ? Value() : Value(m_currencyCode));
    json.insert(QStringLiteral("features"), m_features ? Value(*m_features) : Value());
    return json;
}

void QBFoundNumber::encode(KeyedArchiver& archiver) const
{
    QBFoundElement::encode(archiver);
    archiver.encodeInt64(QStringLiteral("value"), m_integerValue);
    archiver.encodeString(QStringLiteral("numberString"), m_numberString);
    archiver.encodeObject(QStringLiteral("debugInfo"), ArchiveObject(Value(debugInfo())));
}

Result<void> QBFoundNumber::decode(KeyedUnarchiver& unarchiver)
{
    Result<void> base = decodeBase(unarchiver, *this);
    if (!base)
        return base;
    Result<std::int64_t> amount = unarchiver.decodeInt64(QStringLiteral("value"));
    if (!amount)
        return amount.error();
    m_integerValue = amount.value();
    // The archive has no key for the decimal places, so a reused object must not keep its old
    // count.
    m_decimalPlaces = 0;
    Result<std::optional<QString>> text = unarchiver.decodeString(QStringLiteral("numberString"));
    if (!text)
        return text.error();
    setNumberString(text.value().value_or(QString()));
    Result<ArchiveObject> info = unarchiver.decodeObject(QStringLiteral("debugInfo"));
    if (!info)
        return info.error();
    setDebugInfo(info.value().toValue().value_or(Value()).dictionaryValue());
    return Result<void>::success();
}
