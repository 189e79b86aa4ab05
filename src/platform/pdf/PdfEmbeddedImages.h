#pragma once

// The images a PDF page carries as image objects (XObjects of subtype Image in the page's
// resources), read without drawing the page: each is decoded into a bitmap, or handed over as
// its still-encoded bytes when it is JPEG or JPEG 2000 data that cannot be decoded with its
// colour space.
//
// Every value read from the file is checked before it is used: sizes, bits per component,
// colour-space parts and lookup tables, and the length of the data. Decoded data may not grow
// beyond what the image's size needs, so a small stream cannot unpack into gigabytes, and no
// bitmap beyond PdfFile::maxBitmapPixels is made.

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/pdf/PdfFile.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

// One image of a page: a decoded bitmap, or its bytes still JPEG or JPEG 2000 encoded.
struct EmbeddedImage {
    enum class Kind { image, data };
    Kind kind = Kind::image;
    QImage image;     // for Kind::image
    QByteArray data;  // for Kind::data
};

// Failures of reading the page's structure.
enum class PDFReadError {
    couldNotOpenPage,
    couldNotGetPageReference,
    couldNotOpenPageDictionary,
    couldNotReadResources,
    cannotCopyData,
};

// Failures of decoding one image.
enum class RawDecodingError {
    noColorSpace,
    unkownColorSpace,
    cannotConstructImage,
    cannotReadSize,
    cannotReadBitsPerComponent,
    corruptColorSpace,
    noLookupTable,
};

inline const QString pdfReadErrorDomain = QStringLiteral("PDFReadError");
inline const QString rawDecodingErrorDomain = QStringLiteral("RawDecodingError");

QString caseName(PDFReadError error);
QString caseName(RawDecodingError error);
// Errors of the two domains: the code is the case, the message the case name followed by the
// payload ("noColorSpace([FlateDecode])", "unkownColorSpace(DeviceN)").
Error makeError(PDFReadError error, const QString& payload = {});
Error makeError(RawDecodingError error, const QString& payload = {});

class PdfEmbeddedImages {
public:
    PdfEmbeddedImages() = delete;

    // The most bytes one image's encoded data may have.
    static constexpr qint64 maxEncodedBytes = 256 * 1024 * 1024;

    using Handler = std::function<void(const EmbeddedImage& image, const QString& name)>;

    // Calls the handler for every image object of the page, in the order of the names in the
    // page's XObject dictionary. An image that cannot be read is logged as a warning ("Error "
    // and the error's message) and skipped. Fails, before any image is handed over, when the
    // page is not in the file (couldNotGetPageReference), has no dictionary
    // (couldNotOpenPageDictionary) or no Resources dictionary, its own or inherited from the
    // page tree (couldNotReadResources).
    static Result<void> extractImagesFromPage(const PdfFile& file, int page, const Handler& handler);
};
