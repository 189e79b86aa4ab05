/*
 * Shows an id whole or shortened to its end. A value that is not a string is left to the base
 * class, and the two menu entries are rendered from a fixed sample id.
 */
#include "export/QBTokenUID.h"

#include "platform/foundation/Localization.h"

std::optional<QString> QBTokenUID::stringForValue(const Value& value, const std::optional<QString>& option) const
{
    if (!value.isString())
        return QBToken::stringForValue(value, option);
    const QString text = value.stringValue();
    // A missing or unknown option falls through to the whole id. The sample's short form is
    // "d4027e"; an id of six characters or fewer is returned as it is.
    if (option == QStringLiteral("short"))
        return text.size() > 6 ? text.right(6) : text;
    return text;
}

std::optional<QList<TokenOption>> QBTokenUID::options(const TokenSettings& settings) const
{
    const Value sample = sampleValue(settings);
    const auto entry = [&](const QString& id, const char* format) {
        return TokenOption{id, lc(QString::fromLatin1(format)).replace(QStringLiteral("%@"), stringForValue(sample, id).value_or(QString()))};
    };
    return QList<TokenOption>{entry(QStringLiteral("long"), "Long: %@"), entry(QStringLiteral("short"), "Short: %@")};
}

Value QBTokenUID::sampleValue(const TokenSettings&) const
{
    return Value(QStringLiteral("08105834d80b4c6c9cf5027b6cd4027e"));
}

QStringList QBTokenUID::kindChain() const
{
    return { QStringLiteral("QBTokenUID"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenUID::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenUID>(std::move(title), std::move(key), std::move(option));
}
