#pragma once

#include "pdf/SmartFoundBox.h"
#include "pdf/SmartFoundFont.h"

#include <QString>

#include <optional>

// One run of found text with the rectangle it covers. `cf` is the confidence (0 to 1) of
// recognised text; `bl` is carried unchanged.
struct SmartFoundItem {
    std::optional<SmartFoundBox> box = std::nullopt;
    std::optional<SmartFoundFont> font = std::nullopt;
    std::optional<QString> text = std::nullopt;
    std::optional<double> bl = std::nullopt;
    std::optional<double> cf = std::nullopt;
};
