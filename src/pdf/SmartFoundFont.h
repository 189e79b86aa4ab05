#pragma once

#include <QString>

#include <optional>

// A font of found content, with its style flags.
struct SmartFoundFont {
    std::optional<QString> name = std::nullopt;
    std::optional<double> size = std::nullopt;
    std::optional<bool> bold = std::nullopt;
    std::optional<bool> caps = std::nullopt;
    std::optional<bool> italic = std::nullopt;
    std::optional<bool> mono = std::nullopt;
    std::optional<bool> serif = std::nullopt;
    std::optional<bool> underline = std::nullopt;
};
