#pragma once

#include "export/QBToken.h"

// A date at the token key, by option: "iso" (the default, yyyy-MM-dd), "short" (the locale's
// short date), "year", "month", "day", "week", "weekday", "quarter"; a stored "relative" (dates
// near today as words) is still rendered although the menu does not offer it.
class QBTokenDate : public QBToken {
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
