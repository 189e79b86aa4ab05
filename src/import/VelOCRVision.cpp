/*
 * Runs the OCR engine on an image's bitmap and hands the recognised lines to a callback as one
 * page of text boxes in the image's points. The callback runs before perform() returns true;
 * without a bitmap, or when recognition fails, perform() returns false and never calls it.
 */
#include "import/VelOCRVision.h"

#include "platform/foundation/VelLogger.h"
#include "platform/ocr/OcrEngine.h"

#include <cmath>

bool VelOCRVision::perform(const SmartImage& image, const std::function<void(SmartFoundPage)>& completionBlock)
{
    logInfo(QStringLiteral("Apple Vision OCR: start"));
    const std::optional<QImage> bitmap = image.smartCGImage();
    if (!bitmap || bitmap->isNull())
        return false;
    const QSizeF size = image.size();

    OcrOptions options;
    // A resolution below 70, zero included, is replaced by 300.
    options.dpi = image.smartDPI() >= 70 ? image.smartDPI() : 300;
    const Result<OcrPage> recognized = OcrEngine::recognize(*bitmap, options);
    if (!recognized) {
        logWarn(QStringLiteral("Apple Vision OCR error after perform ") + recognized.error().message);
        return false;
    }

    // Boxes go from pixels to the image's points through their share of the image, measured
    // from the lower left as normalised boxes are, then flipped to a top-left origin.
    const double pixelWidth = recognized->imageSize.width();
    const double pixelHeight = recognized->imageSize.height();
    const double width = std::trunc(size.width());
    const double height = std::trunc(size.height());
    QList<SmartFoundItem> items;
    for (const OcrLine& line : recognized->lines) {
        if (line.text.isEmpty())
            continue;
        const double nx = line.box.left() / pixelWidth;
        const double nw = (line.box.width()) / pixelWidth;
        const double nh = (line.box.height()) / pixelHeight;
        const double ny = 1.0 - (line.box.top() + line.box.height()) / pixelHeight;
        const double h = nh * height;
        SmartFoundItem item;
        item.box = SmartFoundBox{nx * width, size.height() - ny * height - h, nw * width, h};
        item.text = line.text;
        item.cf = line.confidence;
        items.append(item);
    }
    logInfo(QStringLiteral("Apple Vision OCR: found items.length = %1"), items.size());

    SmartFoundPage page;
    page.size = SmartFoundSize::from(size);
    page.items = std::move(items);
    // An image without text still gets this call, with an empty item list.
    completionBlock(std::move(page));
    logInfo(QStringLiteral("Apple Vision OCR: end"));
    return true;
}
