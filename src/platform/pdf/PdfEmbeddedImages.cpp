/*
 * Collects the image XObjects of one PDF page and hands each to a handler, either as a decoded
 * picture or as its still encoded JPEG or JPEG 2000 bytes. extractImagesFromPage finds the page's
 * resources under the qpdf lock and sends every XObject through imageFromXObject. There the last
 * filter picks the path: encoded formats are copied out, and raw samples go through colorSpace,
 * streamData and decodeRawImage to a QImage. Sizes and stream lengths are checked against limits
 * before pixels are allocated. Failures travel as Error values, and one unreadable image is logged
 * and skipped while the rest of the page goes on.
 */
#include "platform/pdf/PdfEmbeddedImages.h"

#include "platform/foundation/VelLogger.h"
#include "platform/pdf/PdfFile_p.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QBuffer>
#include <QImageReader>

#include <array>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace {

// ------------------------------------------------------------------------------------------
// Colour spaces, reduced to what decoding needs: how many components a sample has and how a
// sample becomes an RGB pixel.

struct ColorSpace {
    // The family decides which of the fields below count: base, highestIndex and lookup are set
    // for indexed only, whitePoint and range are read for lab only.
    enum class Family { gray, rgb, cmyk, indexed, lab };
    Family family = Family::gray;
    // Between 1 and 4 in every space built here; decodeRawImage and pixelOf keep their components
    // in arrays of four and rely on that.
    int components = 1;
    // Indexed: the base space and its table of (highest index + 1) × base components bytes.
    std::shared_ptr<ColorSpace> base;
    int highestIndex = 0;
    QByteArray lookup;
    // Lab: white point and the ranges of a* and b*.
    std::array<double, 3> whitePoint{0.9505, 1.0, 1.089};
    std::array<double, 4> range{-100, 100, -100, 100};
};

using ColorSpaceResult = std::variant<ColorSpace, Error>;

// The count must fit what pixelOf reads for the family: 1 for gray, 3 for rgb, 4 for cmyk.
ColorSpace deviceSpace(ColorSpace::Family family, int components)
{
    ColorSpace space;
    space.family = family;
    space.components = components;
    return space;
}

Error rawError(RawDecodingError e, const QString& payload = {}) { return makeError(e, payload); }

// All or nothing: one item that is not a finite number discards the whole array, so callers need
// to check only the length. An empty array gives an empty vector, not nothing.
std::optional<std::vector<double>> numbers(QPDFObjectHandle array)
{
    if (!array.isArray())
        return std::nullopt;
    std::vector<double> out;
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.isNumber())
            return std::nullopt;
        const double v = item.getNumericValue();
        if (!std::isfinite(v))
            return std::nullopt;
        out.push_back(v);
    }
    return out;
}

// Accepts both forms a filter entry can take, a single name or an array of names, and drops the
// leading slash, so "/DCTDecode" becomes "DCTDecode". Array items that are not names are skipped,
// and any other value gives an empty list.
QStringList names(QPDFObjectHandle value)
{
    QStringList out;
    if (value.isName()) {
        out.append(QString::fromStdString(value.getName()).mid(1));
    } else if (value.isArray()) {
        for (int i = 0; i < value.getArrayNItems(); ++i)
            if (value.getArrayItem(i).isName())
                out.append(QString::fromStdString(value.getArrayItem(i).getName()).mid(1));
    }
    return out;
}

// Thrown by the bounded buffer when decoded data outgrows its limit.
struct TooLarge : std::runtime_error {
    TooLarge() : std::runtime_error("stream data too large") {}
};

// The end of a qpdf pipeline that gathers the output in memory. The limit is tested before each
// append, so a small stream that unpacks to a huge one stops early instead of filling memory.
class BoundedBuffer : public Pipeline {
public:
    explicit BoundedBuffer(qint64 limit) : Pipeline("bounded buffer", nullptr), m_limit(limit) {}
    void write(unsigned char const* data, size_t len) override
    {
        if (qint64(m_data.size()) + qint64(len) > m_limit)
            throw TooLarge();
        m_data.append(reinterpret_cast<const char*>(data), qsizetype(len));
    }
    // There is no next pipeline to pass the end on to, and the data is complete once the last
    // write returns.
    void finish() override {}
    // Moves the bytes out, so it is meant to be called once, after the stream has been piped.
    QByteArray take() { return std::move(m_data); }

private:
    qint64 m_limit;
    QByteArray m_data;
};

// The stream's bytes with every general filter undone, at most `limit` of them; nothing when
// the data cannot be had.
std::optional<QByteArray> streamData(QPDFObjectHandle stream, qpdf_stream_decode_level_e level, qint64 limit,
                                     bool* filtered = nullptr)
{
    BoundedBuffer buffer(limit);
    bool attempted = false;
    try {
        // TooLarge and qpdf's own exceptions end in the same empty result as a plain false, so
        // callers cannot tell an oversized stream from a damaged one. The two last arguments keep
        // qpdf's warnings quiet and tell it that no retry follows.
        if (!stream.pipeStreamData(&buffer, &attempted, 0, level, true, false))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (filtered)
        *filtered = attempted;
    return buffer.take();
}

// Declared ahead because indexed and ICC spaces contain another space and call back into this
// function. Callers from outside leave depth at 0; each nested call adds one.
ColorSpaceResult colorSpace(QPDFObjectHandle object, int depth = 0);

// Reads [/Indexed base hival lookup]. An error in the base space is passed on unchanged, so the
// log names the real cause.
ColorSpaceResult indexedColorSpace(QPDFObjectHandle array, int depth)
{
    if (array.getArrayNItems() < 4)
        return rawError(RawDecodingError::corruptColorSpace);
    ColorSpaceResult base = colorSpace(array.getArrayItem(1), depth + 1);
    if (std::holds_alternative<Error>(base))
        return base;
    ColorSpace baseSpace = std::get<ColorSpace>(base);
    // An indexed base is refused, which also means pixelOf recurses one level at most.
    if (baseSpace.family == ColorSpace::Family::indexed)
        return rawError(RawDecodingError::corruptColorSpace);
    QPDFObjectHandle hival = array.getArrayItem(2);
    // With at most 256 entries an index fits in one byte, and the table size computed below stays
    // small.
    if (!hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255)
        return rawError(RawDecodingError::corruptColorSpace);
    QPDFObjectHandle table = array.getArrayItem(3);
    QByteArray lookup;
    if (table.isString()) {
        const std::string bytes = table.getStringValue();
        lookup = QByteArray(bytes.data(), qsizetype(bytes.size()));
    } else if (table.isStream()) {
        // The largest useful table has 256 entries of 4 components, 1024 bytes; twice that leaves
        // room for padding.
        const std::optional<QByteArray> data = streamData(table, qpdf_dl_generalized, 256 * 4 * 2);
        if (!data)
            return rawError(RawDecodingError::corruptColorSpace);
        lookup = *data;
    } else {
        return rawError(RawDecodingError::noLookupTable);
    }
    ColorSpace space;
    space.family = ColorSpace::Family::indexed;
    space.components = 1;
    space.highestIndex = int(hival.getIntValue());
    // A table shorter than its entries need is refused rather than read beyond its end.
    if (lookup.size() < qsizetype(space.highestIndex + 1) * baseSpace.components)
        return rawError(RawDecodingError::corruptColorSpace);
    // pixelOf reads the table without a bounds check of its own and depends on the size test
    // above: highest index 255 over an RGB base needs 256 × 3 = 768 bytes. Surplus bytes are kept
    // but not read.
    space.lookup = lookup;
    space.base = std::make_shared<ColorSpace>(std::move(baseSpace));
    return space;
}

// Reduces an ICC profile to its number of components. The profile and the alternate space are
// examined only to refuse damaged ones; neither changes the space that is returned.
ColorSpaceResult iccColorSpace(QPDFObjectHandle array, int depth)
{
    if (array.getArrayNItems() < 2)
        return rawError(RawDecodingError::corruptColorSpace);
    QPDFObjectHandle stream = array.getArrayItem(1);
    if (!stream.isStream())
        return rawError(RawDecodingError::corruptColorSpace);
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle n = dict.getKey("/N");
    if (!n.isInteger())
        return rawError(RawDecodingError::corruptColorSpace);
    // The profile is unpacked just to see that it can be read within 16 MiB, and the bytes are
    // dropped at once.
    if (!streamData(stream, qpdf_dl_generalized, 16 * 1024 * 1024))
        return rawError(RawDecodingError::corruptColorSpace);
    QPDFObjectHandle alternate = dict.getKey("/Alternate");
    if (!alternate.isNull()) {
        ColorSpaceResult alt = colorSpace(alternate, depth + 1);
        if (std::holds_alternative<Error>(alt))
            return alt;
        // The alternate must describe the same samples as the profile, so a three-component
        // profile with a DeviceGray alternate is refused.
        if (std::get<ColorSpace>(alt).components != n.getIntValue())
            return rawError(RawDecodingError::corruptColorSpace);
    }
    // The samples are read as the device space of as many components; the profile's finer
    // corrections play no part in what recognition and page images need.
    ColorSpace space;
    switch (n.getIntValue()) {
    case 1:
        space.family = ColorSpace::Family::gray;
        break;
    case 3:
        space.family = ColorSpace::Family::rgb;
        break;
    case 4:
        space.family = ColorSpace::Family::cmyk;
        break;
    default:
        return rawError(RawDecodingError::corruptColorSpace);
    }
    // The cast cannot lose anything, as only 1, 3 and 4 get past the switch.
    space.components = int(n.getIntValue());
    return space;
}

ColorSpaceResult labColorSpace(QPDFObjectHandle array)
{
    if (array.getArrayNItems() < 2 || !array.getArrayItem(1).isDictionary())
        return rawError(RawDecodingError::corruptColorSpace);
    QPDFObjectHandle dict = array.getArrayItem(1);
    const std::optional<std::vector<double>> white = numbers(dict.getKey("/WhitePoint"));
    // Every white point coordinate must be positive, as labToRgb scales X, Y and Z by them; a zero
    // would blank that axis.
    if (!white || white->size() != 3 || (*white)[0] <= 0 || (*white)[1] <= 0 || (*white)[2] <= 0)
        return rawError(RawDecodingError::corruptColorSpace);
    ColorSpace space;
    space.family = ColorSpace::Family::lab;
    space.components = 3;
    space.whitePoint = {(*white)[0], (*white)[1], (*white)[2]};
    if (dict.hasKey("/BlackPoint")) {
        // The black point is checked for its form only; the conversion does not use it.
        const std::optional<std::vector<double>> black = numbers(dict.getKey("/BlackPoint"));
        if (!black || black->size() != 3)
            return rawError(RawDecodingError::corruptColorSpace);
    }
    if (dict.hasKey("/Range")) {
        const std::optional<std::vector<double>> range = numbers(dict.getKey("/Range"));
        // Equal bounds are allowed and pin that axis to one value; reversed bounds are refused.
        // Without a /Range the default of -100 to 100 stays for both axes.
        if (!range || range->size() != 4 || (*range)[0] > (*range)[1] || (*range)[2] > (*range)[3])
            return rawError(RawDecodingError::corruptColorSpace);
        space.range = {(*range)[0], (*range)[1], (*range)[2], (*range)[3]};
    }
    return space;
}

// Turns a colour space object into a ColorSpace. A bare name must be one of the three device
// spaces and an array must begin with its family name; any other family gives unkownColorSpace
// with that name as payload, so the log shows what was met.
ColorSpaceResult colorSpace(QPDFObjectHandle object, int depth)
{
    // A colour space nested this deep is a loop of references.
    if (depth > 4)
        return rawError(RawDecodingError::corruptColorSpace);
    QString family;
    if (object.isName()) {
        family = QString::fromStdString(object.getName()).mid(1);
        if (family == QLatin1String("DeviceGray"))
            return deviceSpace(ColorSpace::Family::gray, 1);
        if (family == QLatin1String("DeviceRGB"))
            return deviceSpace(ColorSpace::Family::rgb, 3);
        if (family == QLatin1String("DeviceCMYK"))
            return deviceSpace(ColorSpace::Family::cmyk, 4);
        return rawError(RawDecodingError::unkownColorSpace, family);
    }
    if (!object.isArray() || object.getArrayNItems() < 1 || !object.getArrayItem(0).isName())
        return rawError(RawDecodingError::corruptColorSpace);
    family = QString::fromStdString(object.getArrayItem(0).getName()).mid(1);
    if (family == QLatin1String("Indexed"))
        return indexedColorSpace(object, depth);
    if (family == QLatin1String("ICCBased"))
        return iccColorSpace(object, depth);
    if (family == QLatin1String("Lab"))
        return labColorSpace(object);
    return rawError(RawDecodingError::unkownColorSpace, family);
}

// ------------------------------------------------------------------------------------------
// Samples to pixels.

QRgb labToRgb(const ColorSpace& space, double L, double a, double b)
{
    // The inverse of the CIE Lab curve: a cube above 6/29 and a straight line below, which meet at
    // that point. For L 100 with a and b 0, fy is 1 and X, Y and Z are the white point itself,
    // which with the default white point comes out as RGB 255, 255, 255.
    const auto f = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    const double fy = (L + 16) / 116;
    const double X = space.whitePoint[0] * f(fy + a / 500);
    const double Y = space.whitePoint[1] * f(fy);
    const double Z = space.whitePoint[2] * f(fy - b / 200);
    const auto gamma = [](double c) {
        // Lab reaches colours that sRGB cannot show. Without the clamp their channels would leave
        // 0 to 255 and wrap round inside qRgb.
        c = std::clamp(c, 0.0, 1.0);
        return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    };
    const double r = gamma(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
    const double g = gamma(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
    const double bl = gamma(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
    return qRgb(int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(bl * 255)));
}

// The pixel of components already mapped to 0 ... 1 (Lab: to its own ranges).
QRgb pixelOf(const ColorSpace& space, const double* c)
{
    const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    switch (space.family) {
    case ColorSpace::Family::gray:
        return qRgb(byte(c[0]), byte(c[0]), byte(c[0]));
    case ColorSpace::Family::rgb:
        return qRgb(byte(c[0]), byte(c[1]), byte(c[2]));
    case ColorSpace::Family::cmyk: {
        // Plain subtraction without an ink profile: each channel is (1 - ink) × (1 - black). No
        // cyan with black 0.5 gives red 0.5, which is stored as 128.
        const double k = c[3];
        return qRgb(byte((1 - c[0]) * (1 - k)), byte((1 - c[1]) * (1 - k)), byte((1 - c[2]) * (1 - k)));
    }
    case ColorSpace::Family::lab:
        return labToRgb(space, c[0], c[1], c[2]);
    case ColorSpace::Family::indexed: {
        // Here c[0] is a table index, not a fraction. Samples above the highest index, or shifted
        // there by a Decode array, are clamped so that the lookup stays inside the table.
        const int index = std::clamp(int(std::lround(c[0])), 0, space.highestIndex);
        const ColorSpace& base = *space.base;
        double baseComponents[4] = {0, 0, 0, 0};
        for (int i = 0; i < base.components; ++i) {
            const double v = uchar(space.lookup[index * base.components + i]) / 255.0;
            // Table bytes span the base space's own ranges. For a Lab base a byte of 255 means L
            // 100 in the first place, and the upper end of its range in the other two.
            baseComponents[i] = base.family == ColorSpace::Family::lab
                                    ? (i == 0 ? v * 100 : base.range[(i - 1) * 2] + v * (base.range[(i - 1) * 2 + 1] - base.range[(i - 1) * 2]))
                                    : v;
        }
        return pixelOf(base, baseComponents);
    }
    }
    return qRgb(0, 0, 0);
}

// The default Decode ranges of a colour space.
std::vector<double> defaultDecode(const ColorSpace& space, int bpc)
{
    switch (space.family) {
    case ColorSpace::Family::indexed:
        // Makes the mapping in decodeRawImage the identity: with 4 bits the range is 0 to 15 and
        // the largest sample is 15, so sample 7 stays index 7.
        return {0, double((1 << bpc) - 1)};
    case ColorSpace::Family::lab:
        return {0, 100, space.range[0], space.range[1], space.range[2], space.range[3]};
    case ColorSpace::Family::gray:
    case ColorSpace::Family::rgb:
    case ColorSpace::Family::cmyk:
        break;
    }
    // Gray, rgb and cmyk get zeros for both bounds; decodeRawImage sets the upper ones to 1
    // afterwards.
    return std::vector<double>(size_t(space.components) * 2, 0.0);
}

// Unpacks samples row by row, maps each through its Decode range and writes the pixel. The caller
// must have limited bpc to 1, 2, 4, 8 or 16 and the size to the bitmap limits, as neither is
// checked again here.
Result<QImage> decodeRawImage(const QByteArray& data, QPDFObjectHandle dict, const ColorSpace& space, int width,
                              int height, int bpc, const std::vector<double>& decodeEntry)
{
    const int n = space.components;
    // Every row starts on a byte boundary, so its bits are rounded up: 10 pixels of one 1-bit
    // component take 2 bytes. Data that is too short is an error, while extra bytes at the end are
    // ignored.
    const qint64 bytesPerRow = (qint64(width) * bpc * n + 7) / 8;
    if (data.size() < bytesPerRow * height)
        return rawError(RawDecodingError::cannotConstructImage);

    std::vector<double> decode = defaultDecode(space, bpc);
    if (space.family != ColorSpace::Family::indexed && space.family != ColorSpace::Family::lab)
        for (int i = 0; i < n; ++i)
            decode[size_t(i) * 2 + 1] = 1.0;
    // A Decode array of the wrong length is ignored, not read beyond its end.
    if (decodeEntry.size() == size_t(n) * 2)
        decode = decodeEntry;
    Q_UNUSED(dict);

    // Gray images take one byte per pixel instead of four. The write at the end of the loop
    // depends on this choice for the size of a pixel.
    const bool gray = space.family == ColorSpace::Family::gray;
    QImage image(width, height, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull())
        return rawError(RawDecodingError::cannotConstructImage);
    const double maxValue = double((qint64(1) << bpc) - 1);
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData());
    double c[4];
    for (int y = 0; y < height; ++y) {
        const uchar* row = bytes + bytesPerRow * y;
        // QImage may pad its rows, so the target row comes from scanLine and is not computed from
        // the width.
        uchar* out = image.scanLine(y);
        qint64 bit = 0;
        for (int x = 0; x < width; ++x) {
            for (int i = 0; i < n; ++i) {
                quint32 v = 0;
                if (bpc == 8) {
                    v = row[bit / 8];
                } else if (bpc == 16) {
                    // 16-bit samples are stored high byte first. Bit is a multiple of 16 here, so
                    // both bytes are whole.
                    v = quint32(row[bit / 8]) << 8 | row[bit / 8 + 1];
                } else {
                    // Samples are packed from the high bit down. With 2 bits at bit offset 4 the
                    // shift is 8 - 2 - 4 = 2. Because 1, 2 and 4 divide 8, a sample never crosses
                    // into the next byte.
                    const int shift = 8 - bpc - int(bit % 8);
                    v = (row[bit / 8] >> shift) & ((1u << bpc) - 1);
                }
                bit += bpc;
                const double dmin = decode[size_t(i) * 2], dmax = decode[size_t(i) * 2 + 1];
                // Maps 0 to dmin and the largest sample to dmax. A Decode of [1 0] therefore
                // inverts: a 1-bit sample of 1 gives 1 + 1 × (0 - 1) / 1 = 0.
                c[i] = dmin + v * (dmax - dmin) / maxValue;
            }
            if (gray)
                out[x] = uchar(std::lround(std::clamp(c[0], 0.0, 1.0) * 255));
            else
                reinterpret_cast<QRgb*>(out)[x] = pixelOf(space, c);
        }
    }
    return image;
}

// A JPEG decoded with the image's colour space; nothing when it does not decode or its size is
// beyond a page bitmap.
std::optional<QImage> decodeJpeg(const QByteArray& data, const ColorSpace& space)
{
    if (space.family == ColorSpace::Family::indexed || space.family == ColorSpace::Family::lab)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // The size comes from the header, so an oversized picture is refused before its pixels are
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > PdfFile::maxBitmapSide || size.height() > PdfFile::maxBitmapSide ||
        qint64(size.width()) * size.height() > PdfFile::maxBitmapPixels)
        return std::nullopt;
    // Qt counts this limit in MiB: four bytes per pixel of the largest bitmap, plus one for the
    // division's remainder. The setting is static in QImageReader and so holds for the whole
    // process.
    reader.setAllocationLimit(int(std::min<qint64>(PdfFile::maxBitmapPixels * 4 / (1024 * 1024) + 1, 1 << 20)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

using XObjectResult = std::variant<std::monostate, EmbeddedImage, Error>;

// Answers with one of three things: nothing for an object that is not an image, such as a form,
// which the caller passes over silently; an image; or an error to log. Images nested inside a form
// are not looked for.
XObjectResult imageFromXObject(QPDFObjectHandle object)
{
    if (!object.isStream())
        return std::monostate();
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image")
        return std::monostate();

    const QStringList filters = names(dict.getKey("/Filter"));
    // Filters are listed in the order in which they are undone, so the last one names the format
    // of the picture itself.
    const QString last = filters.isEmpty() ? QString() : filters.last();
    const bool jpeg = last == QLatin1String("DCTDecode");
    const bool jpeg2000 = last == QLatin1String("JPXDecode");

    if (jpeg || jpeg2000) {
        // Encoded bytes pass through as they are; only a chain of filters before them is undone.
        bool filtered = false;
        std::optional<QByteArray> bytes;
        if (filters.size() == 1)
            bytes = streamData(object, qpdf_dl_none, PdfEmbeddedImages::maxEncodedBytes, &filtered);
        if (!bytes || bytes->isEmpty())
            return makeError(PDFReadError::cannotCopyData);
        if (jpeg && dict.hasKey("/ColorSpace")) {
            // An unreadable colour space or a failed decode is no error for a JPEG: the encoded
            // bytes are handed on below instead. JPEG 2000 data always takes that way.
            ColorSpaceResult space = colorSpace(dict.getKey("/ColorSpace"));
            if (std::holds_alternative<ColorSpace>(space))
                if (std::optional<QImage> decoded = decodeJpeg(*bytes, std::get<ColorSpace>(space)))
                    return EmbeddedImage{EmbeddedImage::Kind::image, *decoded, {}};
        }
        return EmbeddedImage{EmbeddedImage::Kind::data, {}, *bytes};
    }

    // The payload lists the filters, which gives messages such as "noColorSpace([FlateDecode])";
    // without a /Filter there is no payload.
    if (!dict.hasKey("/ColorSpace"))
        return makeError(RawDecodingError::noColorSpace,
                         filters.isEmpty() && !dict.getKey("/Filter").isName() && !dict.getKey("/Filter").isArray()
                             ? QString()
                             : QLatin1Char('[') + filters.join(QStringLiteral(", ")) + QLatin1Char(']'));
    ColorSpaceResult spaceResult = colorSpace(dict.getKey("/ColorSpace"));
    if (std::holds_alternative<Error>(spaceResult))
        return std::get<Error>(spaceResult);
    const ColorSpace& space = std::get<ColorSpace>(spaceResult);

    QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
    if (!w.isInteger() || !h.isInteger())
        return makeError(RawDecodingError::cannotReadSize);
    QPDFObjectHandle bpcObject = dict.getKey("/BitsPerComponent");
    if (!bpcObject.isInteger())
        return makeError(RawDecodingError::cannotReadBitsPerComponent);
    const long long width = w.getIntValue(), height = h.getIntValue(), bpc = bpcObject.getIntValue();
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        return makeError(RawDecodingError::cannotConstructImage);
    // The sides are tested before the product, so width × height is formed only from sides already
    // within the limit.
    if (width <= 0 || height <= 0 || width > PdfFile::maxBitmapSide || height > PdfFile::maxBitmapSide ||
        width * height > PdfFile::maxBitmapPixels)
        return makeError(RawDecodingError::cannotConstructImage);
    std::vector<double> decode;
    // An array that cannot be read becomes an empty one, which decodeRawImage ignores for its
    // length and replaces with the default ranges.
    if (dict.hasKey("/Decode"))
        decode = numbers(dict.getKey("/Decode")).value_or(std::vector<double>());

    // The decoded data may hold what the size needs and a little padding, no more.
    const qint64 needed = (width * bpc * space.components + 7) / 8 * height;
    // More data than the allowance ends as cannotCopyData, less than needed as
    // cannotConstructImage from decodeRawImage. A 100 pixel wide RGB image at 8 bits needs 300
    // bytes per row.
    const std::optional<QByteArray> data = streamData(object, qpdf_dl_generalized, needed + 4096);
    if (!data)
        return makeError(PDFReadError::cannotCopyData);
    Result<QImage> image = decodeRawImage(*data, dict, space, int(width), int(height), int(bpc), decode);
    if (!image)
        return image.error();
    return EmbeddedImage{EmbeddedImage::Kind::image, image.value(), {}};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new case lacks its name. A value
// outside the enum gives an empty string.
QString caseName(PDFReadError error)
{
    switch (error) {
    case PDFReadError::couldNotOpenPage:
        return QStringLiteral("couldNotOpenPage");
    case PDFReadError::couldNotGetPageReference:
        return QStringLiteral("couldNotGetPageReference");
    case PDFReadError::couldNotOpenPageDictionary:
        return QStringLiteral("couldNotOpenPageDictionary");
    case PDFReadError::couldNotReadResources:
        return QStringLiteral("couldNotReadResources");
    case PDFReadError::cannotCopyData:
        return QStringLiteral("cannotCopyData");
    }
    return {};
}

// The texts repeat the enumerators letter by letter, "unkownColorSpace" included, and become part
// of the error messages.
QString caseName(RawDecodingError error)
{
    switch (error) {
    case RawDecodingError::noColorSpace:
        return QStringLiteral("noColorSpace");
    case RawDecodingError::unkownColorSpace:
        return QStringLiteral("unkownColorSpace");
    case RawDecodingError::cannotConstructImage:
        return QStringLiteral("cannotConstructImage");
    case RawDecodingError::cannotReadSize:
        return QStringLiteral("cannotReadSize");
    case RawDecodingError::cannotReadBitsPerComponent:
        return QStringLiteral("cannotReadBitsPerComponent");
    case RawDecodingError::corruptColorSpace:
        return QStringLiteral("corruptColorSpace");
    case RawDecodingError::noLookupTable:
        return QStringLiteral("noLookupTable");
    }
    return {};
}

// The code is the enumerator's number, so reordering the enum changes the codes that callers see.
// A payload follows the name in parentheses.
Error makeError(PDFReadError error, const QString& payload)
{
    return Error::inDomain(pdfReadErrorDomain, int(error),
                           caseName(error) + (payload.isEmpty() ? QString() : QLatin1Char('(') + payload + QLatin1Char(')')));
}

Error makeError(RawDecodingError error, const QString& payload)
{
    return Error::inDomain(rawDecodingErrorDomain, int(error),
                           caseName(error) + (payload.isEmpty() ? QString() : QLatin1Char('(') + payload + QLatin1Char(')')));
}

// Page counts from 0. An error is returned only when the page or its resources cannot be read; a
// page without XObjects succeeds without a call of the handler.
Result<void> PdfEmbeddedImages::extractImagesFromPage(const PdfFile& file, int page, const Handler& handler)
{
    QList<std::pair<QString, EmbeddedImage>> found;
    {
        // Held until all qpdf handles of the block are gone, since they belong to the shared
        // document. Found images are copied into plain Qt values that outlive the lock.
        std::lock_guard lock(pdf_detail::qpdfMutex());
        const PdfFileInternals::Members& m = PdfFileInternals::of(file);
        if (page < 0 || size_t(page) >= m.pages.size())
            return makeError(PDFReadError::couldNotGetPageReference);
        try {
            QPDFObjectHandle pageObject = m.pages[size_t(page)];
            if (!pageObject.isDictionary())
                return makeError(PDFReadError::couldNotOpenPageDictionary);
            // Resources the page inherits from the page tree are its resources as well.
            QPDFObjectHandle resources = QPDFPageObjectHelper(pageObject).getAttribute("/Resources", false);
            if (!resources.isDictionary())
                return makeError(PDFReadError::couldNotReadResources);
            QPDFObjectHandle xobjects = resources.getKey("/XObject");
            if (!xobjects.isDictionary())
                return Result<void>::success();
            // The keys come from a sorted set, so the handler sees images in the order of their
            // names, not in the order the page draws them.
            for (const std::string& key : xobjects.getKeys()) {
                XObjectResult result;
                // An exception from one object becomes that object's error; caught only by the
                // outer block, it would lose the images already found.
                try {
                    result = imageFromXObject(xobjects.getKey(key));
                } catch (const std::exception&) {
                    result = makeError(PDFReadError::cannotCopyData);
                }
                if (const Error* error = std::get_if<Error>(&result))
                    logWarn(QStringLiteral("Error ") + error->message);
                else if (const EmbeddedImage* image = std::get_if<EmbeddedImage>(&result))
                    found.append({QString::fromStdString(key).mid(1), *image});
            }
        } catch (const std::exception&) {
            return makeError(PDFReadError::couldNotOpenPageDictionary);
        }
    }
    // The handler runs outside the library lock, so it may read the file again.
    for (const auto& [name, image] : found)
        handler(image, name);
    return Result<void>::success();
}
