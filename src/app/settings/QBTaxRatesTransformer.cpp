/*
 * Converts between a list of VAT rates and the text a user edits. Both directions work on Value:
 * an array becomes text, and text becomes an array of decimals in the order found.
 */
#include "app/settings/QBTaxRatesTransformer.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/ValueConversions.h"

#include <QRegularExpression>

QString QBTaxRatesTransformer::textForRates(const Value::Array& rates)
{
    QStringList parts;
    for (const Value& rate : rates)
        parts.append(::toString(rate) + QLatin1Char('%'));
    return parts.join(QStringLiteral(", "));
}

// Anything that is not an array, null included, shows as an empty text.
Value QBTaxRatesTransformer::transformedValue(const Value& value) const
{
    if (!value.isArray())
        return Value(QString());
    return Value(textForRates(value.arrayValue()));
}

// Empty or non-string input gives a null Value, while text without digits, such as "abc", gives an
// empty array.
Result<Value> QBTaxRatesTransformer::reverseTransformedValue(const Value& value) const
{
    const QString text = value.isString() ? value.stringValue() : QString();
    if (text.isEmpty())
        return Value();
    // A comma counts as decimal only with a digit right after it: "7,5" is one number, "19, 7" is
    // two. A minus sign is not matched, so "-5" reads as 5.
    static const QRegularExpression number(QStringLiteral("\\d+([,\\.]\\d+)?"));
    Value::Array rates;
    for (auto match = number.globalMatch(text); match.hasNext();) {
        QString digits = match.next().captured(0);
        digits.replace(QLatin1Char(','), QLatin1Char('.'));
        const Decimal rate = qzDecimalNumberWithString(digits);
        if (!rate.isNaN())
            rates.append(Value(rate));
    }
    return Value(rates);
}

void registerTaxRatesTransformer()
{
    QBValueTransformer::registerValueTransformer(QStringLiteral("QBTaxRatesTransformer"),
                                                 [] { return std::make_unique<QBTaxRatesTransformer>(); });
}
