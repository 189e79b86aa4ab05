/*
 * Turns a number into decimal text, with leading zeros when the option asks for two or more
 * digits. The option menu runs each width through the same rendering with a sample number, so its
 * titles show what the token will produce.
 */
#include "export/QBTokenCounter.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"

std::optional<QString> QBTokenCounter::stringForValue(const Value& value, const std::optional<QString>& option) const
{
    if (!value.isNumber())
        return QBToken::stringForValue(value, option);
    const std::int64_t number = ::toInt(value);
    const int digits = option ? ::toInt(*option) : 0;
    // The sign is added after padding and does not count as a digit: -7 with option "3" gives
    // "-007". Longer numbers are never cut, so 12345 stays whole.
    if (digits >= 2) {
        const QString plain = QString::number(number < 0 ? -number : number);
        const QString padded = plain.rightJustified(digits, u'0');
        return number < 0 ? QStringLiteral("-") + padded : padded;
    }
    return QString::number(number);
}

std::optional<QList<TokenOption>> QBTokenCounter::options(const TokenSettings& settings) const
{
    const Value sample = sampleValue(settings);
    QList<TokenOption> all;
    for (int digits = 1; digits <= 10; ++digits) {
        // With a sample of 1, id "3" shows "001".
        const QString id = QString::number(digits);
        all.append({id, lc(QStringLiteral("%@")).replace(QStringLiteral("%@"), stringForValue(sample, id).value_or(QString()))});
    }
    return all;
}

Value QBTokenCounter::sampleValue(const TokenSettings& settings) const
{
    return Value(static_cast<long long>(settings.referenceCounter.value_or(1)));
}

QStringList QBTokenCounter::kindChain() const
{
    return { QStringLiteral("QBTokenCounter"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenCounter::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenCounter>(std::move(title), std::move(key), std::move(option));
}
