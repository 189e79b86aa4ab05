// Embedded images of PDF pages from any bytes. Loading and extraction must never crash, run
// away in memory or hand over an image beyond the bitmap limits.
#include "platform/pdf/PdfEmbeddedImages.h"
#include "platform/pdf/PdfFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Result<std::shared_ptr<const PdfFile>> file =
        PdfFile::load(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!file)
        return 0;
    const int pages = std::min(file.value()->pageCount(), 4);
    for (int page = 0; page < pages; ++page) {
        const Result<void> result = PdfEmbeddedImages::extractImagesFromPage(
            *file.value(), page, [](const EmbeddedImage& image, const QString&) {
                if (image.kind == EmbeddedImage::Kind::image &&
                    (image.image.isNull() || qint64(image.image.width()) * image.image.height() > PdfFile::maxBitmapPixels))
                    std::abort();
                if (image.kind == EmbeddedImage::Kind::data && image.data.size() > PdfEmbeddedImages::maxEncodedBytes)
                    std::abort();
            });
        (void)result.ok();
    }
    return 0;
}
