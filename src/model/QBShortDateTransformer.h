#pragma once

#include "model/QBValueTransformer.h"

#include <QDateTime>

#include <memory>
#include <optional>

class DateFormatter;

// Dates as the locale's short date and typed dates back as the start of their day. Typed text is
// read as a complete date first; otherwise as up to three numbers (day, month, year; month first
// with the user default "DateFormatMDY"), where a missing year is the current one (or the year
// before when the date would lie 8 or more days ahead) and a missing month the current one.
// A day or month out of its range gives no date from the numbers; the receipt parser's date
// finder then has the last word.
class QBShortDateTransformer : public QBValueTransformer {
public:
    QBShortDateTransformer();
    ~QBShortDateTransformer() override;

    // The date's text; the empty text for nothing or a value that is no date.
    Value transformedValue(const Value& value) const override;
    Result<Value> reverseTransformedValue(const Value& value) const override;

    // The start of the day typed in `text`, read as on `now`; nothing when the text holds no date.
    static std::optional<QDateTime> dateFromString(const QString& text, const QDateTime& now, bool monthFirst);

protected:
    virtual std::unique_ptr<DateFormatter> setupFormatter() const;

private:
    mutable std::unique_ptr<DateFormatter> m_formatter;
};
