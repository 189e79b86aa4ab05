#pragma once

#include "pdf/SmartFoundBox.h"

#include <QString>

#include <optional>

// A value found in the text of a page, with its place and score.
struct SmartFoundFeature {
    std::optional<SmartFoundBox> box = std::nullopt;
    std::optional<double> score = std::nullopt;
    std::optional<QString> string = std::nullopt;
    std::optional<QString> type = std::nullopt;
};
