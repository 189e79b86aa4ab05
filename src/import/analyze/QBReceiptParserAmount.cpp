#include "import/analyze/QBReceiptParserAmount.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/VelAssert.h"

#include <memory>

namespace {

// Not preceded by a digit, comma or point; the integer part with its thousands groups (group 1);
// optionally the decimal separator (group 2) and the decimal part (group 3), a dash or two or
// more digits; not followed by a digit, comma or point. Free spacing: "\ " is a literal blank.
const QString amountPattern = QStringLiteral(
    u"(?<![[0-9]\\,\\.])(\\-?[0-9]+(?:[\\,\\.\\'\\\u2019\\ ][0-9][0-9][0-9])*)"
    u"(?: \\s* ([\\,\\.]) \\s*    ([\\-\\\u2013\\\u2014\\\u2015]|[0-9]{2,}))?(?![[0-9]\\,\\.])");

constexpr QBRegex::Options amountOptions = QBRegex::CaseInsensitive |
                                           QBRegex::AllowCommentsAndWhitespace |
                                           QBRegex::AnchorsMatchLines;

// An amount integer holds at most 9,223,372,036,854,775,807 hundredths: 17 integer digits. A
// longer digit run is not an amount; cutting it off here keeps an endless run of digits from
// being read into a number at all.
constexpr qsizetype maximumIntegerDigits = 17;

const QBRegex* amountExpression()
{
    static const std::shared_ptr<const QBRegex> expression = [] {
        auto compiled = std::make_shared<const QBRegex>(amountPattern, amountOptions);
        VEL_ASSERT(compiled->regex());
        return compiled;
    }();
    return expression.get();
}

QString withoutSeparators(const QString& integerPart)
{
    QString digits;
    digits.reserve(integerPart.size());
    for (const QChar c : integerPart) {
        switch (c.unicode()) {
        case u'.':
        case u' ':
        case u',':
        case u'\'':
        case u'\u2019':
            break;
        default:
            digits.append(c);
        }
    }
    return digits;
}

}  // namespace

Value::Dictionary QBReceiptParserAmount::Features::dictionary() const
{
    return Value::Dictionary{
        {QStringLiteral("0-stringBefore"), stringBefore},
        {QStringLiteral("0-stringAfter"), stringAfter},
        {QStringLiteral("0-stringOriginal"), stringOriginal},
    };
}

QList<QBReceiptParserAmount::Finding> QBReceiptParserAmount::findAmountInText(const QString& text,
                                                                               const Block& block) const
{
    QList<Finding> found;
    const QBRegex* expression = amountExpression();
    if (!expression->regex())
        return found;

    expression->enumerateMatchesInString(text, [&](const QBRegexMatch& match, bool&) {
        const TextRange range = match.match().range();
        const TextRange integerRange = match.match().rangeAtIndex(1);
        const TextRange decimalRange = match.match().rangeAtIndex(3);

        Features features;
        const qsizetype lineStart = range.location == 0 ? 0 : text.lastIndexOf(u'\n', range.location - 1) + 1;
        qsizetype lineEnd = text.indexOf(u'\n', range.end());
        if (lineEnd < 0)
            lineEnd = text.size();
        features.stringBefore = text.sliced(lineStart, range.location - lineStart);
        features.stringAfter = text.sliced(range.end(), lineEnd - range.end());
        features.stringOriginal = text.sliced(range.location, range.length);

        const QString integerText = withoutSeparators(text.sliced(integerRange.location, integerRange.length));
        QString decimalText = QStringLiteral("0");
        std::int64_t places = 0;
        if (decimalRange.found()) {
            if (decimalRange.length == 1) {
                places = 2;  // a dash: "12,-"
            } else {
                decimalText = text.sliced(decimalRange.location, decimalRange.length);
                places = decimalRange.length;
            }
        }

        const QStringView unsignedDigits = QStringView(integerText).sliced(integerText.startsWith(u'-') ? 1 : 0);
        if (unsignedDigits.size() >= 2 && unsignedDigits.startsWith(u'0'))
            return;
        if (unsignedDigits.size() > maximumIntegerDigits)
            return;
        // Rounding to cents with halves away from zero looks at the third decimal digit only (5
        // or more rounds up, whatever follows), so a long decimal part is cut after it; its
        // places still count every digit written.
        if (decimalText.size() > 3)
            decimalText.truncate(3);

        // Rounded to cents with halves away from zero, as amounts are rounded everywhere.
        const Decimal value = qzDecimalNumberWithString(integerText + u'.' + decimalText);
        const std::optional<std::int64_t> amountInteger = amountIntegerValue(value);
        if (!amountInteger)
            return;

        Finding finding{range, *amountInteger, places, std::move(features)};
        if (block)
            block(text, range, finding.amountInteger, finding.decimalPlaces, finding.features.dictionary());
        found.append(std::move(finding));
    });
    return found;
}
