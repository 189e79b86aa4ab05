#pragma once

// HEIC photos for tests, made at set-up by the heif-enc tool (package libheif-examples) rather
// than kept as files of unknown origin.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace testsupport {

// True when heif-enc can be run.
bool hasHeifEncoder();

// `image` as a JPEG whose Exif orientation tag holds `orientation` (1 upright, 6 to be turned a
// quarter clockwise to show, 3 half, 8 a quarter back).
QByteArray jpegWithOrientation(const QImage& image, int orientation);

// `image` as a HEIC file made by heif-enc from a JPEG of it tagged with `orientation` (the tool
// keeps the tag as the file's own rotation). Empty when the tool fails, with `error` saying why.
QByteArray heicOf(const QImage& image, int orientation = 1, QString* error = nullptr);

}  // namespace testsupport

// Tests that need a HEIC photo skip, saying why, when heif-enc is not installed.
#define REQUIRE_HEIF_ENCODER()                                                                     \
    do {                                                                                           \
        if (!testsupport::hasHeifEncoder())                                                        \
            GTEST_SKIP() << "heif-enc was not found: install libheif-examples (scripts/install-deps)"; \
    } while (0)
