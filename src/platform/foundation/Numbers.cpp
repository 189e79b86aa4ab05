/*
 * Stateless helpers over Decimal that parse and round numbers, work out taxes, convert amounts to
 * and from whole hundredths, and write numbers as text. Rates are percentages, so 19 means 19 %.
 */
#include "platform/foundation/Numbers.h"

#include <algorithm>

Decimal qzDecimalNumberWithString(QStringView text)
{
    return Decimal::fromString(text);
}

std::optional<Decimal> toDecimalNumber(QStringView text)
{
    return Decimal::parse(text);
}

std::optional<Decimal> toDecimalNumber(const QString& text)
{
    return Decimal::parse(text);
}

Decimal qb_decimalNumberByDividingBy(const Decimal& dividend, const Decimal& divisor)
{
    return dividend / divisor;
}

Decimal decimalNumberByRoundingToDecimalPlaces(const Decimal& value, int places,
                                               Decimal::RoundingMode mode)
{
    return value.rounded(places, mode);
}

Decimal decimalNumberByRoundingToDecimalPlaces(const Decimal& value, int places)
{
    return value.rounded(places, Decimal::RoundingMode::Plain);
}

Decimal twoDigits(const Decimal& value)
{
    return value.rounded(2, Decimal::RoundingMode::Plain);
}

// A gross of 119 at rate 19 gives 119 * 19 / 119 = 19.
Decimal taxFromGrossWithRate(const Decimal& gross, const Decimal& rate)
{
    // The product is exact; only the division rounds, once.
    return gross * rate / (Decimal(100) + rate);
}

// The divisor is the net amount, so gross and tax must differ: 119 and 19 give 1900 / 100 = 19.
Decimal rateFromGrossWithTax(const Decimal& gross, const Decimal& tax)
{
    return tax * Decimal(100) / (gross - tax);
}

// The rate must not be zero. A tax of 19 at rate 19 gives a net of 100.
Decimal netFromTaxWithRate(const Decimal& tax, const Decimal& rate)
{
    return tax * Decimal(100) / rate;
}

std::optional<std::int64_t> amountIntegerValue(const Decimal& value)
{
    // Rounding comes first so that no fraction is left after the shift: 12.344 becomes 12.34, then
    // 1234.
    return twoDigits(value).scaledByPowerOf10(2).toInt64();
}

Decimal decimalNumberWithAmountInteger(std::int64_t hundredths)
{
    return Decimal(hundredths).scaledByPowerOf10(-2);
}

namespace {

QString exportText(const Decimal& value, QChar separator)
{
    if (value.isNaN())
        return QStringLiteral("NaN");
    // Two places are the minimum and a larger scale is kept, so 5 gives "5.00" while 1.234 keeps
    // three places.
    QString text = value.toFixed(std::max(2, value.scale()));
    if (separator != u'.')
        text.replace(u'.', separator);
    return text;
}

}  // namespace

QString stringValueWithPeriod(const Decimal& value)
{
    return exportText(value, u'.');
}

QString stringValueWithComma(const Decimal& value)
{
    return exportText(value, u',');
}

// A rate of 7.5 gives "7_5".
QString key(const Decimal& rate)
{
    QString text = rate.toString();
    text.replace(u'.', u'_');
    return text;
}
