#pragma once

#include "pdf/SmartFoundFont.h"
#include "pdf/SmartFoundItem.h"
#include "pdf/SmartFoundSize.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The text found on one page: its runs with their boxes, in the coordinate space of `size`
// (origin top left, y downwards). A page whose `items` is absent found no text at all; an empty
// `items` list found text without runs.
struct SmartFoundPage {
    std::optional<SmartFoundSize> size = std::nullopt;
    std::optional<QList<SmartFoundItem>> items = std::nullopt;
    std::optional<QList<SmartFoundFont>> fonts = std::nullopt;
    std::optional<double> dpi = std::nullopt;

    // The page read from its JSON form (SmartFoundCoding.h); nothing, with a warning logged,
    // when the bytes are no such JSON object or a value has the wrong type anywhere.
    static std::optional<SmartFoundPage> from(const QByteArray& jsonData);
    // The JSON form: pretty is indented with sorted keys; compact writes "/" as "\/". Nothing,
    // with a warning logged, when a number is not finite.
    std::optional<QByteArray> toData(bool pretty = false) const;
    // toData() as text, "{}" when there is none.
    QString toString(bool pretty = false) const;
};
