#pragma once

#include <QString>

#include <source_location>

// A soft assertion with its own message, in the shared assertion format (message, expression,
// source file and line, function), logged as a warning; execution goes on. Answers `condition`.
bool qbModelAssert(bool condition, const QString& message, const char* expression,
                   std::source_location location = std::source_location::current());
