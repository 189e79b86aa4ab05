// Frames as devices deliver them become the page's pixels: depths, line art, padded lines,
// unknown heights and three-pass colour.

#include "app/scanner/VelScanPage.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using Format = VelScanFrame::Format;

VelScanFrame frame(Format format, int depth, int pixels, int bytesPerLine, int lines, QByteArray data)
{
    VelScanFrame f;
    f.format = format;
    f.depth = depth;
    f.pixelsPerLine = pixels;
    f.bytesPerLine = bytesPerLine;
    f.lines = lines;
    f.data = std::move(data);
    return f;
}

QByteArray host16(std::initializer_list<quint16> values)
{
    QByteArray bytes;
    for (quint16 v : values)
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    return bytes;
}

// The grey values of the image, row by row.
QList<int> grey(const QImage& image)
{
    QList<int> values;
    const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x)
            values.append(g.constScanLine(y)[x]);
    return values;
}

struct GreyCase {
    const char* name;
    VelScanFrame frame;
    int width;
    int height;
    QList<int> pixels;
};

TEST(ScanPage, GreyFramesOfEveryDepthAndShape)
{
    const QList<GreyCase> cases = {
        {"8 bit", frame(Format::Gray, 8, 3, 3, 2, QByteArray("\x00\x80\xff\x10\x20\x30", 6)), 3, 2, {0, 128, 255, 16, 32, 48}},
        // A set bit is black, the first pixel in the most significant bit; 10 pixels need 2 bytes.
        {"line art", frame(Format::Gray, 1, 10, 2, 1, QByteArray("\x81\x40", 2)), 10, 1,
         {0, 255, 255, 255, 255, 255, 255, 0, 255, 0}},
        // Host byte order, reduced to the high byte.
        {"16 bit", frame(Format::Gray, 16, 2, 4, 1, host16({0x12ff, 0xfe01})), 2, 1, {0x12, 0xfe}},
        // Two pixels in lines of four bytes: the padding is no pixel.
        {"padded lines", frame(Format::Gray, 8, 2, 4, 2, QByteArray("\x01\x02\xee\xee\x03\x04\xee\xee", 8)), 2, 2, {1, 2, 3, 4}},
        // A hand scanner: the height is what arrived, and an incomplete last line is dropped.
        {"unknown height", frame(Format::Gray, 8, 2, 2, -1, QByteArray("\x01\x02\x03\x04\x05", 5)), 2, 2, {1, 2, 3, 4}},
        // More lines announced than arrived: only those that did.
        {"short read", frame(Format::Gray, 8, 2, 2, 5, QByteArray("\x07\x08", 2)), 2, 1, {7, 8}},
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QImage image = velAssembleScanPage({c.frame}, &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        EXPECT_EQ(grey(image), c.pixels);
    }
}

TEST(ScanPage, ColourFromOneFrameOrThreePassesInAnyOrder)
{
    const QImage rgb = velAssembleScanPage(
        {frame(Format::RGB, 8, 2, 7, 1, QByteArray("\x10\x20\x30\x40\x50\x60\x99", 7))});
    ASSERT_FALSE(rgb.isNull());
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(rgb.pixel(1, 0), qRgb(0x40, 0x50, 0x60));

    const QImage rgb16 = velAssembleScanPage({frame(Format::RGB, 16, 1, 6, 1, host16({0xa000, 0xb0ff, 0xc001}))});
    ASSERT_FALSE(rgb16.isNull());
    EXPECT_EQ(rgb16.pixel(0, 0), qRgb(0xa0, 0xb0, 0xc0));

    // Green, blue, red: each band lands in its own channel.
    const QImage passes = velAssembleScanPage({frame(Format::Green, 8, 2, 2, 1, QByteArray("\x01\x02", 2)),
                                               frame(Format::Blue, 8, 2, 2, 1, QByteArray("\x03\x04", 2)),
                                               frame(Format::Red, 8, 2, 3, 1, QByteArray("\x05\x06\xff", 3))});
    ASSERT_FALSE(passes.isNull());
    EXPECT_EQ(passes.pixel(0, 0), qRgb(5, 1, 3));
    EXPECT_EQ(passes.pixel(1, 0), qRgb(6, 2, 4));
}

TEST(ScanPage, FramesThatMakeNoPageAreRefused)
{
    const struct {
        const char* name;
        QList<VelScanFrame> frames;
    } cases[] = {
        {"no frame", {}},
        {"depth 4", {frame(Format::Gray, 4, 2, 1, 1, QByteArray(1, '\0'))}},
        {"line shorter than its pixels", {frame(Format::RGB, 8, 4, 6, 1, QByteArray(6, '\0'))}},
        {"no whole line", {frame(Format::Gray, 8, 4, 4, -1, QByteArray(3, '\0'))}},
        {"a band missing", {frame(Format::Red, 8, 1, 1, 1, "a"), frame(Format::Green, 8, 1, 1, 1, "b")}},
        {"a band twice", {frame(Format::Red, 8, 1, 1, 1, "a"), frame(Format::Red, 8, 1, 1, 1, "b"),
                          frame(Format::Blue, 8, 1, 1, 1, "c")}},
        {"bands of different widths", {frame(Format::Red, 8, 1, 1, 1, "a"), frame(Format::Green, 8, 2, 2, 1, "bb"),
                                       frame(Format::Blue, 8, 1, 1, 1, "c")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(velAssembleScanPage(c.frames, &error).isNull());
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
