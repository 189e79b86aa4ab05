/*
 * Formats dates for display and reads typed text back into the start of a day. Display uses a
 * formatter made on first use by the virtual setupFormatter(), which is how a subclass changes the
 * style. Reading tries three sources in turn, from strict to loose: a complete date, up to three
 * typed numbers, then the installed date finder. Text that none of them understands gives a null
 * value, not an error.
 */
#include "model/QBShortDateTransformer.h"

#include "model/QBModelDefaults.h"
#include "model/QBParserServices.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Formatters.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/QBRegexMatch.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"

#include <QDate>

namespace {

// 0 stands for a group that is missing or matched no digits.
int groupNumber(const QBRegexMatch& match, const QString& name)
{
    const std::optional<QString> text = match[name];
    return text && !text->isEmpty() ? toInt(*text) : 0;
}

// The date of the typed numbers, or nothing.
std::optional<QDateTime> dateFromNumbers(const QString& text, const QDateTime& now, bool monthFirst)
{
    // Separators are optional and the first group is greedy: "0504" becomes the single number 504,
    // which later fails as a day. The pattern has no end anchor, so text after the numbers is
    // ignored.
    static const std::shared_ptr<const QBRegex> numbers = QBRegex::regexWithPattern(
        QStringLiteral("^\\s*(?<first>\\d+)\\s*[,\\-\\\\'`./]?\\s*(?<second>\\d*)\\s*[,\\-\\\\'`./]?\\s*(?<third>\\d*)"),
        QBRegex::defaultOptions, true);
    const std::optional<QBRegexMatch> match = numbers->firstMatchInString(text);
    if (!match)
        return std::nullopt;
    const int first = groupNumber(*match, QStringLiteral("first"));
    const int second = groupNumber(*match, QStringLiteral("second"));
    int third = groupNumber(*match, QStringLiteral("third"));

    const QDate today = now.toTimeZone(userTimeZone()).date();
    const int currentYear = today.year();
    // Short years land between 79 years back and 20 years ahead. In 2025, 45 gives 2045, while 46
    // first gives 2046 and then drops to 1946.
    if (third >= 1 && third <= 100) {
        third += 100 * (currentYear / 100);
        if (third - 100 * (currentYear / 100) > currentYear % 100 + 20)
            third -= 100;
    }
    if (first < 1)
        return std::nullopt;

    int day = first;
    int month = today.month();
    int year = currentYear;
    // Stays false for a lone day, so that day remains in the current month and is not moved to the
    // previous year.
    bool withoutYear = false;
    if (second != 0) {
        day = monthFirst ? second : first;
        month = monthFirst ? first : second;
        withoutYear = third < 1;
        if (!withoutYear)
            year = third;
    }
    // A day or month outside its range is no date (31.2., 12.13.).
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    QDateTime date(QDate(year, month, day), QTime(12, 0), userTimeZone());
    // On 10 March 2025 a day-first "5.4" means 5 April 2025, 26 days ahead, so it becomes 5 April
    // 2024.
    if (withoutYear && daysSince(date, now) >= 8) {
        // Checked again because 29 February may not exist in the year before.
        if (!QDate::isValid(year - 1, month, day))
            return std::nullopt;
        date = QDateTime(QDate(year - 1, month, day), QTime(12, 0), userTimeZone());
    }
    return date;
}

}  // namespace

QBShortDateTransformer::QBShortDateTransformer() = default;
// Defined here, where DateFormatter is complete; the header only declares it, and the unique_ptr
// needs the full type to delete it.
QBShortDateTransformer::~QBShortDateTransformer() = default;

std::unique_ptr<DateFormatter> QBShortDateTransformer::setupFormatter() const
{
    return std::make_unique<DateFormatter>(DateFormatter::Style::Short, DateFormatter::Style::None);
}

Value QBShortDateTransformer::transformedValue(const Value& value) const
{
    if (!value.isDate() || !value.dateValue().isValid())
        return Value(QString(""));
    // Cannot move to the constructor, where the virtual call would not reach a subclass's
    // override.
    if (!m_formatter)
        m_formatter = setupFormatter();
    if (!m_formatter || !m_formatter->isValid())
        return Value(QString(""));
    return Value(m_formatter->format(value.dateValue()));
}

std::optional<QDateTime> QBShortDateTransformer::dateFromString(const QString& text, const QDateTime& now, bool monthFirst)
{
    if (text.isNull())
        return std::nullopt;
    std::optional<QDateTime> date =
        qbDateFromHumanString(text, monthFirst ? DateOrder::MonthDayYear : DateOrder::DayMonthYear);
    // Only runs when the complete-date reading failed, so the guessing of a missing month or year
    // does not override a full date.
    if (!date)
        date = dateFromNumbers(text, now, monthFirst);
    if (!date)
        date = QBParserServices::findDate(text, monthFirst);
    if (!date)
        return std::nullopt;
    return dayStart(*date);
}

Result<Value> QBShortDateTransformer::reverseTransformedValue(const Value& value) const
{
    if (value.isNull())
        return Value();
    // A value that is already a date skips the text reading and just loses its time of day.
    if (value.isDate())
        return Value(dayStart(value.dateValue()));
    const std::optional<QDateTime> date = dateFromString(
        toString(value), QDateTime::currentDateTime(), QBModelDefaults::boolForKey(QStringLiteral("DateFormatMDY")));
    return date ? Value(*date) : Value();
}
