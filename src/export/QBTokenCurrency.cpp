/*
 * Shows a currency code as itself, as a name or as a symbol, depending on the option. Values that
 * are not strings go to the base class. The menu entries are produced by rendering a sample code
 * through the same method, so a change to the rendering shows up in the menu too.
 */
#include "export/QBTokenCurrency.h"

#include "platform/foundation/Formatters.h"
#include "platform/foundation/Localization.h"

std::optional<QString> QBTokenCurrency::stringForValue(const Value& value, const std::optional<QString>& option) const
{
    if (!value.isString())
        return QBToken::stringForValue(value, option);
    const QString code = value.stringValue();
    const QString chosen = option.value_or(QString());
    // The locale's name or symbol; a code it does not know stays the code.
    if (chosen == currencyCodeOption || chosen == QLatin1String("currency"))
        return currencyName(code).value_or(code);
    if (chosen == currencySymbolOption || chosen == QLatin1String("currencySymbol"))
        return currencySymbol(code).value_or(code);
    // Reached without an option, for "default" and for an unrecognised one.
    return code;
}

std::optional<QList<TokenOption>> QBTokenCurrency::options(const TokenSettings& settings) const
{
    const Value sample = sampleValue(settings);
    const auto entry = [&](const QString& id, const char* format) {
        // The format is translated before the placeholder is replaced, so the lookup key stays
        // "Name: %@" whatever the sample.
        return TokenOption{id, lc(QString::fromLatin1(format)).replace(QStringLiteral("%@"), stringForValue(sample, id).value_or(QString()))};
    };
    return QList<TokenOption>{entry(QStringLiteral("default"), "Default: %@"), entry(currencyCodeOption, "Name: %@"),
        entry(currencySymbolOption, "Symbol: %@")};
}

Value QBTokenCurrency::sampleValue(const TokenSettings&) const
{
    return Value(QStringLiteral("EUR"));
}

QStringList QBTokenCurrency::kindChain() const
{
    return { QStringLiteral("QBTokenCurrency"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenCurrency::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenCurrency>(std::move(title), std::move(key), std::move(option));
}
