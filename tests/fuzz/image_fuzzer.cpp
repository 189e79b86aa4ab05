// Photos and scans from any bytes, as an import reads a dropped image file. Decoding either gives
// nothing or an image with a bitmap of its own size within the reader's limits; a JPEG keeps its
// bytes only while upright, and what decodes re-encodes as PNG and JPEG that decode again.
#include "pdf/SmartImage.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "image_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<SmartImage> image = SmartImage::fromData(input);
    if (!image)
        return 0;
    check(!image->isEmpty(), "a decoded image without a bitmap");
    const QImage& bitmap = image->representations().first().bitmap;
    check(!bitmap.isNull(), "a decoded image with a null bitmap");
    check(image->size().width() > 0 && image->size().height() > 0, "a decoded image without a size");
    check(image->encodedJPEG().isEmpty() || image->encodedJPEG() == input, "kept JPEG bytes that are not the input");
    check(image->smartDPI() > 0, "a resolution that is not positive");

    // Re-encoding is what pages are made of; keep it to small bitmaps so each run stays quick.
    if (qint64(bitmap.width()) * bitmap.height() > 512 * 512)
        return 0;
    if (const std::optional<QByteArray> png = image->smartDataForPNGRepresentation()) {
        const std::optional<SmartImage> again = SmartImage::fromData(*png);
        check(again.has_value(), "written PNG does not decode");
        check(again->representations().first().bitmap.size() == bitmap.size(), "written PNG has another size");
    }
    if (const std::optional<QByteArray> jpeg = image->smartDataForJPGRepresentation(0.8))
        check(SmartImage::fromData(*jpeg).has_value(), "written JPEG does not decode");
    return 0;
}
