#pragma once

#include "platform/foundation/TextCheckingResult.h"

#include <QRectF>
#include <QString>

#include <optional>

// The text forms of rectangles and ranges that found elements and page lines store: a rectangle
// as "{{x, y}, {width, height}}", a range as "{location, length}", numbers in their shortest
// exact form ("{{10, 700.5}, {42, 12}}", "{3, 5}").

QString stringFromRect(const QRectF& rect);
QString stringFromRange(const TextRange& range);

// The rectangle or range of such a text; nothing when the text is not one. Blanks around the
// numbers are allowed; a range has no negative parts.
std::optional<QRectF> rectFromString(const QString& text);
std::optional<TextRange> rangeFromString(const QString& text);
