/*
 * Turns a drawing failure into a general Error and back, using the enum's position as the code, so
 * moving a case in the enum changes its code.
 */
#include "pdf/SmartPDFPageError.h"

QString caseName(SmartPDFPageError error)
{
    switch (error) {
    case SmartPDFPageError::cannotCreateBitmap:
        return QStringLiteral("cannotCreateBitmap");
    case SmartPDFPageError::cannotGetPageAndContext:
        return QStringLiteral("cannotGetPageAndContext");
    case SmartPDFPageError::couldNotOpenPageDictionary:
        return QStringLiteral("couldNotOpenPageDictionary");
    case SmartPDFPageError::couldNotReadResources:
        return QStringLiteral("couldNotReadResources");
    case SmartPDFPageError::cannotCopyData:
        return QStringLiteral("cannotCopyData");
    }
    return {};
}

Error makeError(SmartPDFPageError error)
{
    return Error::inDomain(smartPDFPageErrorDomain, static_cast<int>(error), caseName(error));
}

std::optional<SmartPDFPageError> smartPDFPageError(const Error& error)
{
    // cannotCopyData is the upper bound because it is the last case: codes 0 to 4 pass, 5 gives
    // nothing. A case added after it needs this bound moved.
    if (error.domain != smartPDFPageErrorDomain || error.code < 0
        || error.code > static_cast<int>(SmartPDFPageError::cannotCopyData))
        return std::nullopt;
    return static_cast<SmartPDFPageError>(error.code);
}
