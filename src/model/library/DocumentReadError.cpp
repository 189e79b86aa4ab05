/*
 * Turns the reason why a library was not opened into an Error with a localized message for the
 * user.
 */
#include "model/library/DocumentReadError.h"

#include "platform/foundation/Localization.h"

Error documentReadErrorObject(DocumentReadError reason)
{
    QString message;
    // A new reason needs its own case here, or its message stays empty.
    switch (reason) {
    case DocumentReadError::shouldNotOpen:
        message = lc(QStringLiteral("This library has the old format and was not opened. It can be migrated to the current format."));
        break;
    case DocumentReadError::invalidFormat:
        message = lc(QStringLiteral("This folder is not a library that can be read: its info.json is missing or damaged."));
        break;
    case DocumentReadError::newerVersionRequired:
        message = lc(QStringLiteral("This library was written by a newer version of Vanteo. Please update the application to open it."));
        break;
    }
    // The enumerator's number becomes the error code, so reordering the reasons changes the codes.
    return Error::inDomain(documentReadErrorDomain, static_cast<int>(reason), message);
}
