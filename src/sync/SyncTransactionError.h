#pragma once

#include "platform/foundation/Error.h"

#include <QString>

#include <optional>

// Why a transaction file was refused. They travel as an Error of the domain
// syncTransactionErrorDomain whose code is the case and whose message is the case's name, followed
// by what was found in parentheses ("invalidHeader(no line feed after the header line)").
enum class SyncTransactionError {
    invalidChecksum,  // the body's checksum differs from the header's
    invalidHeader,    // no header line, no line feed after it, or a header that does not decode
    dataCorruption,   // the body's length differs from the header's (a file still arriving or cut short)
    missingData,      // the file is empty
};

inline const QString syncTransactionErrorDomain = QStringLiteral("SyncTransactionError");

QString caseName(SyncTransactionError error);
Error makeError(SyncTransactionError error, const QString& detail = {});
// The case of an error of this domain; nothing for any other error.
std::optional<SyncTransactionError> syncTransactionError(const Error& error);
