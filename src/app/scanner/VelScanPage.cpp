/*
 * Converts raw scanner lines into a QImage and a QImage into PNG bytes. velAssembleScanPage()
 * checks every frame first, then either copies a lone grey or RGB frame or interleaves three
 * single-colour frames into one RGB image. Both paths read through sample8(), which hides the bit
 * depth but does no bounds checking; it relies on checkFrame() and linesOf() for that. Nothing is
 * kept between calls, and a failure is a null image plus a message if the caller asked for one.
 */
#include "app/scanner/VelScanPage.h"

#include <QBuffer>

#include <cstring>

namespace {

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

int samplesPerPixel(VelScanFrame::Format format)
{
    return format == VelScanFrame::Format::RGB ? 3 : 1;
}

// The `index`-th sample of a line reduced to 8 bits; line art turns a set bit into black.
inline uchar sample8(const uchar* line, int index, int depth, bool grayLineArt)
{
    // At depth 1, index 10 is read from byte 1 with a shift of 5, so the leftmost pixel is the top
    // bit.
    switch (depth) {
    case 1: {
        const bool set = (line[index / 8] >> (7 - index % 8)) & 1;
        if (grayLineArt)
            return set ? 0 : 255;
        return set ? 255 : 0;
    }
    case 16: {
        quint16 value;
        // Copied because the byte buffer need not be aligned for a quint16. The value is in host
        // order, so the shift yields the high byte on any machine: 0x12FF becomes 0x12.
        std::memcpy(&value, line + 2 * index, sizeof value);
        return uchar(value >> 8);
    }
    default:
        return line[index];
    }
}

// The number of whole lines the frame holds.
int linesOf(const VelScanFrame& frame)
{
    // 1050 bytes at 100 per line make 10 whole lines. An announced height of 8 then gives 8, while
    // 20 or -1 gives 10, so callers never read past the data.
    const int available = frame.bytesPerLine > 0 ? int(frame.data.size() / frame.bytesPerLine) : 0;
    return frame.lines < 0 ? available : std::min(frame.lines, available);
}

bool checkFrame(const VelScanFrame& frame, QString* error)
{
    // Must stay in step with sample8(), whose default case would read any other depth as 8 bits.
    if (frame.depth != 1 && frame.depth != 8 && frame.depth != 16)
        return fail(error, QStringLiteral("unsupported depth %1").arg(frame.depth));
    if (frame.pixelsPerLine <= 0 || frame.bytesPerLine <= 0)
        return fail(error, QStringLiteral("empty lines"));
    // Computed in 64 bits and rounded up to bytes: 10 line-art pixels need 2 bytes, 2550 RGB
    // pixels at depth 8 need 7650.
    const qint64 bits = qint64(frame.pixelsPerLine) * samplesPerPixel(frame.format) * frame.depth;
    if ((bits + 7) / 8 > frame.bytesPerLine)
        return fail(error, QStringLiteral("lines of %1 bytes cannot hold %2 pixels").arg(frame.bytesPerLine).arg(frame.pixelsPerLine));
    if (linesOf(frame) <= 0)
        return fail(error, QStringLiteral("no complete line"));
    return true;
}

}  // namespace

QImage velAssembleScanPage(const QList<VelScanFrame>& frames, QString* error)
{
    if (frames.isEmpty()) {
        fail(error, QStringLiteral("no frame"));
        return {};
    }
    for (const VelScanFrame& frame : frames) {
        if (!checkFrame(frame, error))
            return {};
    }
    const VelScanFrame& first = frames.first();
    // A lone red, green or blue frame does not qualify and ends below as a page with a missing
    // colour.
    if (frames.size() == 1 && (first.format == VelScanFrame::Format::Gray || first.format == VelScanFrame::Format::RGB)) {
        const int width = first.pixelsPerLine;
        const int height = linesOf(first);
        const bool gray = first.format == VelScanFrame::Format::Gray;
        QImage image(width, height, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        if (image.isNull()) {
            fail(error, QStringLiteral("the page is too large"));
            return {};
        }
        const auto* bytes = reinterpret_cast<const uchar*>(first.data.constData());
        for (int y = 0; y < height; ++y) {
            // Steps by the scanner's line length, not the width, which is what skips the padding.
            // The output row is fetched separately because QImage pads its own rows to 4 bytes.
            const uchar* line = bytes + qint64(y) * first.bytesPerLine;
            uchar* out = image.scanLine(y);
            const int count = width * (gray ? 1 : 3);
            for (int i = 0; i < count; ++i)
                out[i] = sample8(line, i, first.depth, gray);
        }
        return image;
    }

    // Three single-colour frames, in any order, each once.
    const VelScanFrame* bands[3] = {nullptr, nullptr, nullptr};
    for (const VelScanFrame& frame : frames) {
        int band = -1;
        switch (frame.format) {
        case VelScanFrame::Format::Red:
            band = 0;
            break;
        case VelScanFrame::Format::Green:
            band = 1;
            break;
        case VelScanFrame::Format::Blue:
            band = 2;
            break;
        case VelScanFrame::Format::Gray:
        case VelScanFrame::Format::RGB:
            break;
        }
        // A grey or RGB frame among several, or a colour seen twice, is refused. More than three
        // frames therefore always fail here.
        if (band < 0 || bands[band]) {
            fail(error, QStringLiteral("the frames are no red, green and blue"));
            return {};
        }
        bands[band] = &frame;
    }
    if (!bands[0] || !bands[1] || !bands[2]) {
        fail(error, QStringLiteral("a colour frame is missing"));
        return {};
    }
    const int width = bands[0]->pixelsPerLine;
    int height = linesOf(*bands[0]);
    for (const VelScanFrame* band : bands) {
        if (band->pixelsPerLine != width) {
            fail(error, QStringLiteral("the colour frames differ in width"));
            return {};
        }
        // The shortest band sets the height: 100, 100 and 98 lines make a page of 98, so no band
        // is read beyond its end.
        height = std::min(height, linesOf(*band));
    }
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull()) {
        fail(error, QStringLiteral("the page is too large"));
        return {};
    }
    // Each pass fills every third byte of a row, and only all three together cover the image.
    // Depth and line length are taken per band, so they may differ between colours.
    for (int c = 0; c < 3; ++c) {
        const VelScanFrame& band = *bands[c];
        const auto* bytes = reinterpret_cast<const uchar*>(band.data.constData());
        for (int y = 0; y < height; ++y) {
            const uchar* line = bytes + qint64(y) * band.bytesPerLine;
            uchar* out = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[3 * x + c] = sample8(line, x, band.depth, false);
        }
    }
    return image;
}

QByteArray velEncodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}
