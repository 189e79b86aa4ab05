#pragma once

#include "export/QBToken.h"

// A number at the token key (the reference counter), padded with zeros to at least as many
// digits as the option "1" to "10" asks for.
class QBTokenCounter : public QBToken {
public:
    using QBToken::QBToken;
    std::optional<QString> stringForValue(const Value& value, const std::optional<QString>& option) const override;
    std::optional<QList<TokenOption>> options(const TokenSettings& settings = {}) const override;
    Value sampleValue(const TokenSettings& settings = {}) const override;

protected:
    QStringList kindChain() const override;
    std::shared_ptr<QBToken> make(std::optional<QString> title, std::optional<QString> key,
                                  std::optional<QString> option) const override;
};
