#pragma once

#include <QString>

// The text as a pattern that matches exactly the text, in ICU syntax, with or without free
// spacing: ASCII letters, digits and "_" stand for themselves, the other printable ASCII
// characters are escaped with a backslash ("#" included, so free spacing leaves it alone), and
// every other character (the blank, controls, everything beyond ASCII) is written as "\x{...}",
// so free spacing never takes it for pattern white space.
QString escapedPatternForString(const QString& text);
