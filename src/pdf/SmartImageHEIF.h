#pragma once

// HEIF pictures (HEIC photos of phones, and the other kinds libheif reads) decoded through
// libheif. Only this file pair includes libheif's header.

#include <QByteArray>
#include <QImage>

#include <optional>

namespace SmartImageHEIF {

// Pictures larger than this many pixels are refused before decoding.
inline constexpr qint64 maxPixels = 100'000'000;

// True when the bytes start like a HEIF file that libheif can read.
bool isHEIF(const QByteArray& data);

// The primary picture, turned and mirrored as the file says (so a photo is upright), with its
// colour profile; nothing when the data does not decode or the picture is too large.
std::optional<QImage> decode(const QByteArray& data);

}  // namespace SmartImageHEIF
