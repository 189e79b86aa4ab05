#pragma once

// The result of re-encoding an image under a compression preset: the image to use, the byte
// count of the encoding chosen for it and which encoding that was.

#include "pdf/SmartImage.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>

enum class SmartImageMetaMode { undefined, png, jpg, jpg2000, tiff };

// The case name: "undefined", "png", "jpg", "jpg2000", "tiff".
QString caseName(SmartImageMetaMode mode);

struct SmartImageMeta {
    // The count of an image for which nothing was encoded.
    static constexpr std::int64_t notEncoded = std::numeric_limits<std::int64_t>::max();

    SmartImage image;
    std::int64_t count = notEncoded;
    SmartImageMetaMode mode = SmartImageMetaMode::undefined;

    // "SmartImageMeta(count: 1234, mode: jpg)"
    QString description() const;
};

template <>
struct std::hash<SmartImageMetaMode> {
    std::size_t operator()(SmartImageMetaMode mode) const noexcept { return std::hash<int>()(int(mode)); }
};
