/*
 * Renders an amount as localised text with two fraction digits. Both entry points ask the virtual
 * amountKeyPath for the path that belongs to the option, look the value up there and pass it to
 * amountText, so a subclass that overrides that one method reads another amount without touching
 * lookup or formatting. The formatters are shared by all calls and guarded by a lock.
 */
#include "export/QBTokenAmount.h"

#include "platform/foundation/Formatters.h"
#include "platform/foundation/ValueConversions.h"

#include <QHash>
#include <QLocale>

#include <memory>
#include <mutex>

QString QBTokenAmount::amountText(const Value& value)
{
    // Text made of digits is not parsed: a value that is not already a number, or is NaN, ends as
    // empty text, so the callers return a present but empty string.
    const std::optional<Decimal> number = value.isNumber() ? toDecimalNumber(value) : std::nullopt;
    if (!number || number->isNaN())
        return QString();
    // One formatter per locale, kept: making one loads locale data.
    static std::mutex lock;
    static QHash<QString, std::shared_ptr<NumberFormatter>> formatters;
    std::shared_ptr<NumberFormatter> formatter;
    {
        const QLocale locale;
        std::lock_guard guard(lock);
        // The slot refers into the hash and a later insertion may move it, so the pointer is
        // copied out under the lock; formatting then runs without holding it.
        std::shared_ptr<NumberFormatter>& slot = formatters[locale.name()];
        if (!slot)
            slot = std::make_shared<NumberFormatter>(QStringLiteral("#,##0.00"), locale);
        formatter = slot;
    }
    return formatter->format(*number);
}

QString QBTokenAmount::amountKeyPath(const std::optional<QString>& option) const
{
    return option == QStringLiteral("original") ? QStringLiteral("gross") : QStringLiteral("amountNormalized");
}

std::optional<QString> QBTokenAmount::stringForValue(const Value& value, const std::optional<QString>& option) const
{
    return amountText(ValueTokenObject::valueAtKeyPath(value, amountKeyPath(option)));
}

std::optional<QString> QBTokenAmount::transformedObject(const TokenObject& object) const
{
    // The path comes from the option alone, not from the token's key: without an option, even a
    // token keyed "gross" reads amountNormalized.
    return amountText(object.valueForKeyPath(amountKeyPath(option())));
}

std::optional<QList<TokenOption>> QBTokenAmount::options(const TokenSettings& settings) const
{
    return QList<TokenOption>{{QStringLiteral("normalized"), settings.defaultCurrencyCode},
        {QStringLiteral("original"), QStringLiteral("Original")}};
}

Value QBTokenAmount::sampleValue(const TokenSettings&) const
{
    const Value amount(Decimal::fromString(u"1234.56"));
    Value::Dictionary sample;
    // Filling all six keys lets the net and tax tokens inherit this sample.
    for (const char* key : {"gross", "amountNormalized", "net", "netNormalized", "tax", "taxNormalized"})
        sample.insert(QString::fromLatin1(key), amount);
    return Value(std::move(sample));
}

QStringList QBTokenAmount::kindChain() const
{
    return { QStringLiteral("QBTokenAmount"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenAmount::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenAmount>(std::move(title), std::move(key), std::move(option));
}
