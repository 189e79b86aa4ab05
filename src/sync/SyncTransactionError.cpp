/*
 * Converts between the refusal cases and the general Error, whose integer code is the enumerator's
 * value, so reordering the cases changes the codes.
 */
#include "sync/SyncTransactionError.h"

QString caseName(SyncTransactionError error)
{
    switch (error) {
    case SyncTransactionError::invalidChecksum:
        return QStringLiteral("invalidChecksum");
    case SyncTransactionError::invalidHeader:
        return QStringLiteral("invalidHeader");
    case SyncTransactionError::dataCorruption:
        return QStringLiteral("dataCorruption");
    case SyncTransactionError::missingData:
        return QStringLiteral("missingData");
    }
    return {};
}

Error makeError(SyncTransactionError error, const QString& detail)
{
    QString message = caseName(error);
    if (!detail.isEmpty())
        message += QLatin1Char('(') + detail + QLatin1Char(')');
    return Error::inDomain(syncTransactionErrorDomain, static_cast<int>(error), message);
}

std::optional<SyncTransactionError> syncTransactionError(const Error& error)
{
    // missingData serves as the upper bound because it is the last enumerator; a case added after
    // it has to take its place here, or its errors would not be recognised.
    if (error.domain != syncTransactionErrorDomain || error.code < 0
        || error.code > static_cast<int>(SyncTransactionError::missingData))
        return std::nullopt;
    return static_cast<SyncTransactionError>(error.code);
}
