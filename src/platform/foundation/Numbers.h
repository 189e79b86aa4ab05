#pragma once

#include "platform/foundation/Decimal.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The number helpers of the base framework: reading amounts from text, rounding, the VAT
// formulas, amounts as integer hundredths and the fixed text forms used in exports. A NaN
// operand, the "not a number" of Decimal, gives NaN from every helper that answers a Decimal.

// The plain form with a point as decimal separator ("19", "7.5", "-0.25", "1e-3"; white space
// around it allowed); NaN for anything else, a comma or a blank inside included.
Decimal qzDecimalNumberWithString(QStringView text);

// The same reading, as nothing instead of NaN for a text that is not a number.
std::optional<Decimal> toDecimalNumber(QStringView text);
std::optional<Decimal> toDecimalNumber(const QString& text);

// dividend ÷ divisor, rounded to 38 significant digits; NaN for a zero divisor (it never fails
// any other way).
Decimal qb_decimalNumberByDividingBy(const Decimal& dividend, const Decimal& divisor);

// Rounded to `places` fraction digits in the given mode; the one-argument form rounds Plain
// (halves away from zero).
Decimal decimalNumberByRoundingToDecimalPlaces(const Decimal& value, int places,
                                               Decimal::RoundingMode mode);
Decimal decimalNumberByRoundingToDecimalPlaces(const Decimal& value, int places);

// Rounded to two fraction digits, halves away from zero (commercial rounding: 0.125 gives 0.13,
// -0.125 gives -0.13).
Decimal twoDigits(const Decimal& value);

// The tax contained in a gross amount at a rate in percent: gross × rate ÷ (100 + rate),
// unrounded (38 significant digits). NaN for a rate of -100.
Decimal taxFromGrossWithRate(const Decimal& gross, const Decimal& rate);

// The rate in percent at which a gross amount contains the given tax: tax × 100 ÷ (gross − tax),
// unrounded. NaN when the tax equals the gross.
Decimal rateFromGrossWithTax(const Decimal& gross, const Decimal& tax);

// The net amount that carries the given tax at a rate in percent: tax × 100 ÷ rate, unrounded.
// NaN for a rate of 0.
Decimal netFromTaxWithRate(const Decimal& tax, const Decimal& rate);

// The amount as a signed count of hundredths: rounded to two places (as twoDigits), times 100.
// Nothing for NaN and for amounts beyond the 64-bit range.
std::optional<std::int64_t> amountIntegerValue(const Decimal& value);

// The exact amount of a count of hundredths (amount integer ÷ 100).
Decimal decimalNumberWithAmountInteger(std::int64_t hundredths);

// The amount as export text: a point (or a comma) as decimal separator, no grouping, a leading
// "-" when negative, at least two fraction digits and every further digit the value has, so
// nothing is cut off ("12.50", "-0.05", "1000.00", "0.125"). "NaN" for NaN.
QString stringValueWithPeriod(const Decimal& value);
QString stringValueWithComma(const Decimal& value);

// A rate as one component of a key path: its plain text with "_" in place of the point, so the
// same for equal rates and free of dots ("19", "7_5", "-2_5"; 19.00 gives "19"). "NaN" for NaN.
QString key(const Decimal& rate);
