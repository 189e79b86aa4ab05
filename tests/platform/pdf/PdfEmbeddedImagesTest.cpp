/*
 * Builds small one-page PDFs in memory, extracts the images embedded in them and checks the
 * decoded pictures, the bytes passed on undecoded and the logged warnings. The tests make their
 * bytes with pdfWithImages and hand them to extract, which loads the file and gathers what the
 * callback and the log receive. A refused image leaves the page's result ok and shows only as a
 * warning, so the refusal test looks at both lists. The shared log is global state: extract
 * replaces it for the duration of one call and puts the earlier one back.
 */
#include "platform/pdf/PdfEmbeddedImages.h"

#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogHandler.h"
#include "support/PdfBytes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <mutex>

namespace {

// A one-page PDF whose page resources hold the given XObjects (name → object text; a stream's
// data follows "stream"). Extra objects are numbered from 10 on, in order.
struct XObject {
    QByteArray name;
    QByteArray dictionary;  // inner text of the stream dictionary, without /Length
    QByteArray data;
    // When false, the dictionary text is written as the complete object and data is ignored.
    bool stream = true;
};

// Objects 1 to 3 are the catalog, the page tree and the page; the XObjects follow from 4. Only six
// of them fit before the extra objects, since a seventh would take number 10 and shift every
// reference to an extra object.
QByteArray pdfWithImages(const QList<XObject>& xobjects, const QList<QByteArray>& extraObjects = {},
                         bool resourcesOnTree = false)
{
    // An object's place in this list, counted from 1, is the number the references use, so the
    // order of the appends below matters.
    QList<QByteArray> objects;
    QByteArray names;
    for (int i = 0; i < xobjects.size(); ++i)
        names += "/" + xobjects[i].name + " " + QByteArray::number(4 + i) + " 0 R ";
    const QByteArray resources = "<< /XObject << " + names + ">> >>";
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    // With resourcesOnTree the resources stand on the page tree node and the page has none of its
    // own, so they can reach the page only by inheritance.
    objects.append("<< /Type /Pages /Kids [3 0 R] /Count 1 " + (resourcesOnTree ? "/Resources " + resources : QByteArray()) + " >>");
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " +
                   (resourcesOnTree ? QByteArray() : "/Resources " + resources) + " >>");
    // The length is computed from the data, so even data that is not valid for its filter sits in
    // a correctly delimited stream.
    for (const XObject& x : xobjects)
        objects.append(x.stream ? "<< " + x.dictionary + " /Length " + QByteArray::number(x.data.size()) + " >>\nstream\n" +
                                      x.data + "\nendstream"
                                : x.dictionary);
    // Fills the unused numbers up to 9. With two XObjects, 4 and 5 are taken and 6 to 9 become
    // null, so the first extra object is 10.
    while (objects.size() < 9)
        objects.append("null");
    objects.append(extraObjects);
    return testsupport::pdfFromObjects(objects, {"1.5"});
}

// qCompress puts a four-byte length in front of the zlib stream. FlateDecode expects the bare
// stream, so those bytes are cut off.
QByteArray flate(const QByteArray& data) { return qCompress(data, 9).mid(4); }

// JPEG loses detail, so a decoded copy need not match the picture's pixels; the test compares its
// size, or the encoded bytes themselves.
QByteArray jpegOf(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return data;
}

// Keeps the text of warnings and drops messages of every other level. The mutex guards the list,
// and extract takes the same lock when it reads the list out.
class WarningRecorder : public VelLogHandler {
public:
    void logLevel(VelLogLevel level, const char*, const char*, unsigned, const QString&, const QString& message) override
    {
        std::lock_guard lock(mutex);
        if (level == VelLogLevel::Warning)
            warnings.append(message);
    }
    std::mutex mutex;
    QStringList warnings;
};

// What one run produced. The result carries the load error if the PDF could not be opened,
// otherwise the outcome of the extraction.
struct Extracted {
    Result<void> result;
    // In the order in which the callback was called, with the XObject's name first.
    QList<std::pair<QString, EmbeddedImage>> images;
    QStringList warnings;
};

// Runs load and extraction for page 0 under a log of its own. There is no early return between the
// two calls of setSharedObject, so a PDF that fails to load also gets the earlier log restored; a
// new return in between would leak the recorder into later tests.
Extracted extract(const QByteArray& pdf)
{
    const std::shared_ptr<VelLog> previous = VelLog::sharedObject();
    auto log = std::make_shared<VelLog>(QString());
    log->setEchoToStandardError(false);
    auto recorder = std::make_shared<WarningRecorder>();
    log->addLogHandler(recorder);
    // Must happen before the load, so that warnings from loading are recorded as well as those
    // from extraction.
    VelLog::setSharedObject(log);
    Extracted out{Result<void>::success(), {}, {}};
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(pdf);
    if (!file) {
        out.result = file.error();
    } else {
        out.result = PdfEmbeddedImages::extractImagesFromPage(
            *file.value(), 0, [&](const EmbeddedImage& image, const QString& name) { out.images.append({name, image}); });
    }
    VelLog::setSharedObject(previous);
    std::lock_guard lock(recorder->mutex);
    out.warnings = recorder->warnings;
    return out;
}

TEST(PdfEmbeddedImagesTest, decodesRawImagesWithTheirColourSpaces)
{
    // 8-bit RGB, Flate: 100 pixels wide, rows of 300 bytes.
    QByteArray rgb;
    // Two rows of 100 pixels, 600 bytes in all. The length is given explicitly because the middle
    // byte is zero: taken as a C string, the pixel would end after its first byte.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 100; ++x)
            rgb += QByteArray::fromRawData("\xff\x00\x80", 3);
    // 1-bit grey of width 10: rows of 2 bytes; Decode [1 0] inverts.
    const QByteArray bits = QByteArray::fromHex("ff00" "0000");
    // Indexed over RGB with two entries.
    const QByteArray indexed = QByteArray::fromHex("0001");
    // The indexed image's bytes 0 and 1 pick the table entries ff0000 and 00ff00, so its pixels
    // are red and green. The CMYK pixel has full magenta and nothing else, which gives red 255,
    // green 0, blue 255.
    const Extracted e = extract(pdfWithImages({
        {"Rgb", "/Type /XObject /Subtype /Image /Width 100 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", flate(rgb)},
        {"Bits", "/Subtype /Image /Width 10 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]", bits},
        {"Idx", "/Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] /BitsPerComponent 8", indexed},
        {"Cmyk", "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8", QByteArray::fromHex("00ff0000")},
        {"Form", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m"},
    }));
    ASSERT_TRUE(e.result.ok());
    EXPECT_TRUE(e.warnings.isEmpty()) << e.warnings.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(e.images.size(), 4);  // the form is skipped silently
    // Looked up by name, so this test does not depend on the order in which the images arrive.
    QHash<QString, QImage> byName;
    for (const auto& [name, image] : e.images) {
        EXPECT_EQ(image.kind, EmbeddedImage::Kind::image) << name.toStdString();
        byName[name] = image.image;
    }
    EXPECT_EQ(byName[QStringLiteral("Rgb")].size(), QSize(100, 2));
    // The last pixel of the last row, at bytes 597 to 599, comes out wrong if the row length is
    // miscalculated.
    EXPECT_EQ(byName[QStringLiteral("Rgb")].pixel(99, 1), qRgb(255, 0, 128));
    EXPECT_EQ(byName[QStringLiteral("Bits")].size(), QSize(10, 2));
    EXPECT_EQ(qGray(byName[QStringLiteral("Bits")].pixel(0, 0)), 0);      // bit 1, inverted
    EXPECT_EQ(qGray(byName[QStringLiteral("Bits")].pixel(9, 0)), 255);    // bit 0 of the second byte
    EXPECT_EQ(byName[QStringLiteral("Idx")].pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(byName[QStringLiteral("Idx")].pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(byName[QStringLiteral("Cmyk")].pixel(0, 0), qRgb(255, 0, 255));
}

TEST(PdfEmbeddedImagesTest, jpegIsDecodedWithAColourSpaceAndPassedOnWithout)
{
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(qRgb(20, 120, 220));
    const QByteArray jpeg = jpegOf(picture);
    // A and B hold the same JPEG and differ only in the colour space. C uses JPXDecode and D holds
    // bytes that no JPEG decoder accepts; both are handed over as data even though they name a
    // colour space.
    const Extracted e = extract(pdfWithImages({
        {"A", "/Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg},
        {"B", "/Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 /Filter /DCTDecode", jpeg},
        {"C", "/Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", QByteArray::fromHex("0000000c6a5020200d0a")},
        {"D", "/Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", "not a jpeg"},
    }));
    ASSERT_TRUE(e.result.ok());
    ASSERT_EQ(e.images.size(), 4);
    // The indexes rely on the images arriving in the order A, B, C, D.
    EXPECT_EQ(e.images[0].second.kind, EmbeddedImage::Kind::image);
    EXPECT_EQ(e.images[0].second.image.size(), QSize(16, 8));
    EXPECT_EQ(e.images[1].second.kind, EmbeddedImage::Kind::data);
    // Equal to the input byte for byte: the JPEG is passed on without being encoded again.
    EXPECT_EQ(e.images[1].second.data, jpeg);
    EXPECT_EQ(e.images[2].second.kind, EmbeddedImage::Kind::data);
    EXPECT_EQ(e.images[3].second.kind, EmbeddedImage::Kind::data);
}

TEST(PdfEmbeddedImagesTest, badValuesAreRefusedBeforeDecoding)
{
    const QByteArray pixel = QByteArray::fromHex("ffffff");
    // Each row breaks one image and names the exact warning. Width 4294967297 is 2^32 + 1, which
    // becomes 1 when cut to 32 bits; 30000 x 30000 RGB needs 2.7 billion bytes, more than a signed
    // 32-bit number holds. The 2 x 2 RGB image needs 12 bytes and gets 3. An index limit of 3
    // calls for four entries, 12 bytes, where the table has 3.
    const struct {
        const char* dictionary;
        QByteArray data;
        const char* warning;
    } cases[] = {
        {"/Subtype /Image /ImageMask true /Width 1 /Height 1 /BitsPerComponent 1 /Filter /FlateDecode", flate("\x80"), "Error noColorSpace([FlateDecode])"},
        {"/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1", "\x80", "Error noColorSpace"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /CalRGB /BitsPerComponent 8", pixel, "Error unkownColorSpace(CalRGB)"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/DeviceN [/A] /DeviceGray 1 0 R] /BitsPerComponent 8", pixel, "Error unkownColorSpace(DeviceN)"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 256 <00>] /BitsPerComponent 8", "\x00", "Error corruptColorSpace"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed [/DeviceN [/A] /DeviceGray 1 0 R] 1 <0000>] /BitsPerComponent 8", "\x00", "Error unkownColorSpace(DeviceN)"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 <ff0000>] /BitsPerComponent 8", "\x03", "Error corruptColorSpace"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 5] /BitsPerComponent 8", "\x00", "Error noLookupTable"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/ICCBased 10 0 R] /BitsPerComponent 8", pixel, "Error unkownColorSpace(CalGray)"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [1 1] >>] /BitsPerComponent 8", pixel, "Error corruptColorSpace"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace 7 /BitsPerComponent 8", pixel, "Error corruptColorSpace"},
        {"/Subtype /Image /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixel, "Error cannotReadSize"},
        {"/Subtype /Image /Width 1.5 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixel, "Error cannotReadSize"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB", pixel, "Error cannotReadBitsPerComponent"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 7", pixel, "Error cannotConstructImage"},
        {"/Subtype /Image /Width -3 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixel, "Error cannotConstructImage"},
        // Sizes whose product overflows or that no bitmap may have.
        {"/Subtype /Image /Width 4294967297 /Height 4294967297 /ColorSpace /DeviceRGB /BitsPerComponent 16", pixel, "Error cannotConstructImage"},
        {"/Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixel, "Error cannotConstructImage"},
        // Too little data for the size.
        {"/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixel, "Error cannotConstructImage"},
        // A small stream that unpacks to far more than its size needs.
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", flate(QByteArray(50'000'000, '\0')), "Error cannotCopyData"},
        {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", "broken flate data", "Error cannotCopyData"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary);
        // Becomes object 10, which the ICCBased row refers to. Its alternate space is the name
        // that row expects in the warning.
        const QByteArray icc = "<< /N 1 /Alternate /CalGray /Length 4 >>\nstream\nabcd\nendstream";
        const Extracted e = extract(pdfWithImages(
            {{"Bad", c.dictionary, c.data},
             {"Good", "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", pixel}},
            {icc}));
        ASSERT_TRUE(e.result.ok());
        // The other image of the page is still read.
        ASSERT_EQ(e.images.size(), 1);
        EXPECT_EQ(e.images[0].first, QStringLiteral("Good"));
        // Exactly one warning: the bad image is reported once and the good one not at all.
        ASSERT_EQ(e.warnings.size(), 1) << e.warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(e.warnings[0], QString::fromLatin1(c.warning));
    }
}

TEST(PdfEmbeddedImagesTest, pageLevelFailures)
{
    // No XObject dictionary: no image, no error.
    const Extracted none = extract(pdfWithImages({}));
    EXPECT_TRUE(none.result.ok());
    EXPECT_TRUE(none.images.isEmpty());

    // Resources inherited from the page tree count as the page's own: the loader hands every
    // page the attributes it inherits.
    const Extracted inherited = extract(pdfWithImages(
        {{"Im", "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", QByteArray(1, '\0')}}, {}, true));
    ASSERT_TRUE(inherited.result.ok());
    EXPECT_EQ(inherited.images.size(), 1);

    // Loaded directly because extract only asks for page 0.
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(pdfWithImages({}));
    ASSERT_TRUE(file.ok());
    // The only page has index 0, so 1 is just past the end. Unlike a bad image, a bad page index
    // fails the whole call.
    const Result<void> outside = PdfEmbeddedImages::extractImagesFromPage(*file.value(), 1, [](auto&, auto&) {});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().domain, pdfReadErrorDomain);
    EXPECT_EQ(outside.error().code, int(PDFReadError::couldNotGetPageReference));
}

}  // namespace
