/*
 * Specialises the amount token by changing the path it reads, its kind names and the type it
 * makes; everything else is inherited.
 */
#pragma once

#include "export/QBTokenAmount.h"

// The net amount ("net" or "netNormalized").
class QBTokenNet : public QBTokenAmount {
public:
    using QBTokenAmount::QBTokenAmount;
    QString amountKeyPath(const std::optional<QString>& option) const override;

protected:
    QStringList kindChain() const override;
    std::shared_ptr<QBToken> make(std::optional<QString> title, std::optional<QString> key,
                                  std::optional<QString> option) const override;
};
