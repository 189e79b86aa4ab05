#pragma once

// Soft assertions: a failed check is reported as a warning with the expression, the source file
// name, line, function and the call stack, and execution goes on. Both functions answer the
// checked condition, so a caller can still leave early:
//
//     if (!VEL_ASSERT(key)) return;
//     velAssertMain();

#include <source_location>

// Reports "An important assertion did fail. Please send this error." when the condition is
// false; `expression` is the text shown after "Expr:".
bool velAssert(bool condition, const char* expression,
               std::source_location location = std::source_location::current());

// Reports "Code running outside of main thread." when not called on the main thread.
bool velAssertMain(std::source_location location = std::source_location::current());

// Checks a condition and reports its text in the form "!!(condition)".
#define VEL_ASSERT(condition) velAssert(static_cast<bool>(condition), "!!(" #condition ")")
