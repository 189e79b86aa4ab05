#pragma once

#include "platform/foundation/Error.h"

#include <QString>

// Why a library folder cannot be opened. The position of each case is the code of its error.
enum class DocumentReadError {
    shouldNotOpen = 0,         // an old single-store library; a migration has been offered instead
    invalidFormat = 1,         // no folder, info.json missing or unreadable, empty workspace id, wrong type
    newerVersionRequired = 2,  // written by a newer format (apiVersion 3 or higher)
};

// The domain of the errors below. Errors of this domain are always shown to the user, the
// invalid-format case included, so a library that does not open always says why.
inline const QString documentReadErrorDomain = QStringLiteral("DocumentReadError");

// The error object of a case: its domain, its position as code and a message of its own.
Error documentReadErrorObject(DocumentReadError reason);
