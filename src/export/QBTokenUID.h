#pragma once

#include "export/QBToken.h"

// A unique id at the token key: whole ("long", the default) or its last six characters ("short").
class QBTokenUID : public QBToken {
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
