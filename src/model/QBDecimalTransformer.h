#pragma once

#include "model/QBValueTransformer.h"

#include "platform/foundation/Decimal.h"

#include <optional>

class NumberFormatter;

// Decimal numbers as text in the user's locale ("#,##0.00": grouping and two fraction digits)
// and typed text back as decimals. The typed text may carry a currency, a sign, blanks,
// apostrophes, points and commas; when one kind of separator occurs several times between
// groups of three digits ("1.000.000", "1,000,000") those are grouping separators, otherwise the
// last separator is the decimal separator, so a single separator always is ("1.234" is 1.234,
// "12,5" is 12.5, "1.234,56" and "1,234.56" are 1234.56).
class QBDecimalTransformer : public QBValueTransformer {
public:
    // Null gives the empty text; a value that is no number gives null.
    Value transformedValue(const Value& value) const override;
    // Null (nothing readable) or a decimal.
    Result<Value> reverseTransformedValue(const Value& value) const override;

    // The positive number format of the formatter.
    virtual QString myFormatString() const { return QStringLiteral("#,##0.00"); }

    // The decimal in typed text, or nothing.
    static std::optional<Decimal> decimalFromString(const QString& text);

protected:
    // The shared formatter of this format in the user's current locale.
    const NumberFormatter& formatter() const;
    // The formatted text of a number value; nothing when the value is no number.
    std::optional<QString> formattedText(const Value& value) const;
};
