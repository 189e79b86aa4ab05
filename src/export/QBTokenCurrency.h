#pragma once

#include "export/QBToken.h"

// A currency code at the token key: the code itself ("default"), the currency's name in the
// user's language ("NSLocaleCurrencyCode") or its symbol ("NSLocaleCurrencySymbol"). The
// platform's stored values of those two options, "currency" and "currencySymbol", are read too.
class QBTokenCurrency : public QBToken {
public:
    using QBToken::QBToken;
    std::optional<QString> stringForValue(const Value& value, const std::optional<QString>& option) const override;
    std::optional<QList<TokenOption>> options(const TokenSettings& settings = {}) const override;
    Value sampleValue(const TokenSettings& settings = {}) const override;

    static inline const QString currencyCodeOption = QStringLiteral("NSLocaleCurrencyCode");
    static inline const QString currencySymbolOption = QStringLiteral("NSLocaleCurrencySymbol");

protected:
    QStringList kindChain() const override;
    std::shared_ptr<QBToken> make(std::optional<QString> title, std::optional<QString> key,
                                  std::optional<QString> option) const override;
};
