/*
 * Supplies the tax paths to the inherited rendering, which calls amountKeyPath for both its
 * lookups; without "original" the normalised figure is read.
 */
#include "export/QBTokenTax.h"

QString QBTokenTax::amountKeyPath(const std::optional<QString>& option) const
{
    return option == QStringLiteral("original") ? QStringLiteral("tax") : QStringLiteral("taxNormalized");
}

// Lists the kinds from the most specific to the base.
QStringList QBTokenTax::kindChain() const
{
    return { QStringLiteral("QBTokenTax"), QStringLiteral("QBTokenAmount"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenTax::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenTax>(std::move(title), std::move(key), std::move(option));
}
