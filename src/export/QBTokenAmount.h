#pragma once

#include "export/QBToken.h"

// The gross amount of the whole object: in the library's default currency ("normalized", the
// default) or in the document's own currency ("original"), with grouping and two fraction
// digits in the locale's separators. Net and tax are its subclasses.
class QBTokenAmount : public QBToken {
public:
    using QBToken::QBToken;
    std::optional<QString> stringForValue(const Value& value, const std::optional<QString>& option) const override;
    std::optional<QList<TokenOption>> options(const TokenSettings& settings = {}) const override;
    Value sampleValue(const TokenSettings& settings = {}) const override;
    std::optional<QString> transformedObject(const TokenObject& object) const override;

    // The key path of the amount for an option.
    virtual QString amountKeyPath(const std::optional<QString>& option) const;
    // "#,##0.00" in the current locale; the empty text for no number.
    static QString amountText(const Value& value);

protected:
    QStringList kindChain() const override;
    std::shared_ptr<QBToken> make(std::optional<QString> title, std::optional<QString> key,
                                  std::optional<QString> option) const override;
};
