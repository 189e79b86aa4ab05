#pragma once

#include "platform/foundation/TextCheckingResult.h"

#include <QString>

#include <optional>

// Regular-expression additions of the base framework for texts and match results.

// The text of capture group `groupNumber` of `match` in `text` (0: the whole match); nothing for
// a group the expression does not have, a group that took no part in the match, or a range
// that does not lie within the text.
std::optional<QString> inString(const TextCheckingResult& match, const QString& text,
                                qsizetype groupNumber);

// The text with every match of `pattern` (ICU syntax, no options) replaced by `replacement`, in
// which "$n" stands for capture group n and a backslash takes the next character literally.
// The compiled pattern is cached. A pattern that does not compile, or an invalid template,
// leaves the text as it is.
QString replaceRegEx(const QString& text, const QString& pattern, const QString& replacement);

// The text as a pattern that matches exactly the text, in ICU syntax, with or without free
// spacing: ASCII letters, digits and "_" stand for themselves, the other printable ASCII
// characters are escaped with a backslash ("#" included, so free spacing leaves it alone), and
// every other character (the blank, controls, everything beyond ASCII) is written as "\x{...}",
// so free spacing never takes it for pattern white space.
QString escapedPatternForString(const QString& text);
