/*
 * Points the inherited amount token at the net figures; lookup, formatting, menu and sample stay
 * those of the base.
 */
#include "export/QBTokenNet.h"

QString QBTokenNet::amountKeyPath(const std::optional<QString>& option) const
{
    return option == QStringLiteral("original") ? QStringLiteral("net") : QStringLiteral("netNormalized");
}

QStringList QBTokenNet::kindChain() const
{
    return { QStringLiteral("QBTokenNet"), QStringLiteral("QBTokenAmount"), QStringLiteral("QBToken")};
}

// The inherited version would build a QBTokenAmount, which reads the gross paths.
std::shared_ptr<QBToken> QBTokenNet::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenNet>(std::move(title), std::move(key), std::move(option));
}
