#include "model/QBDecimalTransformer.h"

#include "model/QBModelAssert.h"
#include "platform/foundation/Formatters.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/QBRegexMatch.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Whether the digit groups between one kind of separator have the form of grouped thousands:
// one to three digits first, then groups of exactly three.
bool isGroupedThousands(const QStringList& parts)
{
    if (parts.size() < 2 || parts.first().isEmpty() || parts.first().size() > 3)
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts.at(i).size() != 3)
            return false;
    return true;
}

}  // namespace

const NumberFormatter& QBDecimalTransformer::formatter() const
{
    // One formatter per format and locale, made on first use and never changed.
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<NumberFormatter>> formatters;
    const QLocale locale;
    const QString pattern = myFormatString();
    const QString key = pattern + QLatin1Char('|') + locale.name();
    QMutexLocker locker(&mutex);
    std::shared_ptr<NumberFormatter>& entry = formatters[key];
    if (!entry)
        entry = std::make_shared<NumberFormatter>(pattern, locale);
    return *entry;
}

std::optional<QString> QBDecimalTransformer::formattedText(const Value& value) const
{
    qbModelAssert(value.isDecimal(), QStringLiteral("Only decimals supported"),
                  "[value isKindOfClass:[NSDecimalNumber class]]");
    if (!value.isNumber() && !value.isBool())
        return std::nullopt;
    const std::optional<Decimal> number = toDecimalNumber(value);
    if (!number)
        return std::nullopt;
    return formatter().format(*number);
}

Value QBDecimalTransformer::transformedValue(const Value& value) const
{
    if (value.isNull())
        return Value(QString(""));
    const std::optional<QString> text = formattedText(value);
    return text ? Value(*text) : Value();
}

std::optional<Decimal> QBDecimalTransformer::decimalFromString(const QString& typed)
{
    // Every kind of white space goes, so grouping with non-breaking spaces (pasted from a PDF, or
    // the French and Swiss forms) reads like grouping with blanks.
    const QString text = stripAllBlanks(typed);
    if (text.isEmpty())
        return std::nullopt;
    static const std::shared_ptr<const QBRegex> numberPattern =
        QBRegex::regexWithPattern(QStringLiteral("[\\+\\-]?[\\d\\'\\,\\.]+"), QBRegex::defaultOptions, true);
    const std::optional<QBRegexMatch> match = numberPattern->firstMatchInString(text);
    if (!match)
        return std::nullopt;
    const QString found = match->stringValue();
    QString number = found;
    number.remove(QLatin1Char('\''));

    // A separator that occurs several times, each between groups of three digits, groups
    // thousands; then every separator is a grouping one.
    QString digits = number;
    const QChar sign = !digits.isEmpty() && (digits[0] == QLatin1Char('+') || digits[0] == QLatin1Char('-')) ? digits[0] : QChar();
    if (!sign.isNull())
        digits.remove(0, 1);
    const qsizetype lastSeparator = std::max(digits.lastIndexOf(QLatin1Char('.')), digits.lastIndexOf(QLatin1Char(',')));
    if (lastSeparator >= 0 && digits.count(digits[lastSeparator]) > 1) {
        const QChar separator = digits[lastSeparator];
        const QChar other = separator == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.');
        if (!digits.contains(other) && isGroupedThousands(digits.split(separator))) {
            digits.remove(separator);
            return toDecimalNumber(QString(sign.isNull() ? QString() : QString(sign)) + digits);
        }
    }

    number.replace(QLatin1Char(','), QLatin1Char('.'));
    if (number.count(QLatin1Char('.')) > 1) {
        const qsizetype last = number.lastIndexOf(QLatin1Char('.'));
        QString whole = number.left(last);
        whole.remove(QLatin1Char('.'));
        number = QStringLiteral("%1.%2").arg(whole, number.mid(last + 1));
    }
    const Decimal result = qzDecimalNumberWithString(number);
    if (result.isNaN())
        return std::nullopt;
    return result;
}

Result<Value> QBDecimalTransformer::reverseTransformedValue(const Value& value) const
{
    if (value.isNull())
        return Value();
    qbModelAssert(value.isString(), QStringLiteral("Only strings supported"), "[value isKindOfClass:[NSString class]]");
    const std::optional<Decimal> number = decimalFromString(toString(value));
    return number ? Value(*number) : Value();
}
