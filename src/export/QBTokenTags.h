#pragma once

#include "export/QBToken.h"

// The titles of the tags at the token key, each once, sorted case-insensitively in the user's
// language and joined with blanks.
class QBTokenTags : public QBToken {
public:
    using QBToken::QBToken;
    std::optional<QString> stringForValue(const Value& value, const std::optional<QString>& option) const override;
    Value sampleValue(const TokenSettings& settings = {}) const override;

protected:
    QStringList kindChain() const override;
    std::shared_ptr<QBToken> make(std::optional<QString> title, std::optional<QString> key,
                                  std::optional<QString> option) const override;
};
