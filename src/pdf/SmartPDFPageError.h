#pragma once

#include "platform/foundation/Error.h"

#include <QString>

#include <optional>

// Failures of drawing a page into a bitmap. They travel as an Error of the domain
// smartPDFPageErrorDomain whose code is the case and whose message is the case's name.
enum class SmartPDFPageError {
    cannotCreateBitmap,
    cannotGetPageAndContext,
    couldNotOpenPageDictionary,
    couldNotReadResources,
    cannotCopyData,
};

inline const QString smartPDFPageErrorDomain = QStringLiteral("SmartPDFPageError");

QString caseName(SmartPDFPageError error);
Error makeError(SmartPDFPageError error);
// The case of an error of this domain; nothing for any other error.
std::optional<SmartPDFPageError> smartPDFPageError(const Error& error);
