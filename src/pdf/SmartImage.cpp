/*
 * Turns encoded pictures or bitmaps into an image with a size in points, and that image back into
 * PNG, JPEG or JPEG 2000 bytes. fromData() sends HEIF data through SmartImageHEIF and other data
 * through QImageReader; both paths end in fromBitmap(), which settles the size. The encoders and
 * the rotation take their bitmap from smartCGImage(), so further representations do not reach
 * their output. The JPEG bytes in m_jpeg stand beside the bitmap and have to go when the
 * representations change.
 */
#include "pdf/SmartImage.h"

#include "pdf/SmartImageHEIF.h"
#include "platform/foundation/VelLogger.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <cmath>

namespace {

std::optional<QByteArray> encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The default of -1 leaves the quality to the format's writer, as the PNG calls do.
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return data;
}

// Lays the picture on white, since JPEG has no alpha channel; the result is RGB32 in either case.
QImage onWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    // A newly made QImage does not know the source's resolution, so it is copied by hand.
    flat.setDotsPerMeterX(image.dotsPerMeterX());
    flat.setDotsPerMeterY(image.dotsPerMeterY());
    // ARGB32 keeps colours unmultiplied by alpha, as the formula below needs; premultiplied values
    // would count alpha twice.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(flat.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int a = qAlpha(in[x]);
            // Weighted mean of the colour and white; the added 127 makes the integer division
            // round to nearest. Black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127, alpha
            // 0 gives 255 and alpha 255 gives c itself.
            const auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            out[x] = qRgb(mix(qRed(in[x])), mix(qGreen(in[x])), mix(qBlue(in[x])));
        }
    }
    return flat;
}

QImage inSRGB(const QImage& image)
{
    // Without a valid colour space there is nothing to convert from, so the pixel values stay and
    // callers that tag the result declare them to be sRGB.
    if (!image.colorSpace().isValid() || image.colorSpace() == QColorSpace(QColorSpace::SRgb))
        return image;
    return image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
}

int jpegQuality(double quality)
{
    // NaN and infinity have no rounded integer, so they are caught before lround().
    if (!std::isfinite(quality))
        return 0;
    // 0.85 becomes 85 and 1.7 is held at 100. Negative values end at 0, so they cannot reach
    // encode() as its "use the default" value.
    return static_cast<int>(std::clamp(std::lround(quality * 100), 0L, 100L));
}

// Only reports: the callers ignore the result and go on with jpegQuality(). NaN fails both
// comparisons and is reported too.
bool checkQuality(double quality)
{
    if (quality > 0 && quality <= 1)
        return true;
    logWarn(QStringLiteral("Only values between >0 and <=1 allowed, received ") + QString::number(quality));
    return false;
}

// Quality of the JPEG a HEIF photo is carried as: as good as a phone camera's own JPEGs.
constexpr int heifJPEGQuality = 92;

}  // namespace

SmartImage SmartImage::fromBitmap(const QImage& bitmap, std::optional<QSizeF> size)
{
    QSizeF points;
    if (size) {
        points = *size;
    } else {
        // Qt counts dots per metre, and 0.0254 metres are an inch: 11811 is about 300 dpi, so 600
        // pixels become 600 * 72 / 300 = 144 points. Each axis falls back to 72 on its own.
        const double dpiX = bitmap.dotsPerMeterX() > 0 ? bitmap.dotsPerMeterX() * 0.0254 : 72.0;
        const double dpiY = bitmap.dotsPerMeterY() > 0 ? bitmap.dotsPerMeterY() * 0.0254 : 72.0;
        points = QSizeF(bitmap.width() * 72.0 / dpiX, bitmap.height() * 72.0 / dpiY);
    }
    // A null bitmap leaves an image with a size but no representation, so isEmpty() holds for it.
    SmartImage image(points);
    if (!bitmap.isNull())
        image.m_representations.append(Representation{bitmap, points});
    return image;
}

std::optional<SmartImage> SmartImage::fromData(const QByteArray& data)
{
    if (SmartImageHEIF::isHEIF(data)) {
        // A phone photo: decoded upright, then carried as a JPEG, as a camera's JPEG would be.
        const std::optional<QImage> bitmap = SmartImageHEIF::decode(data);
        if (!bitmap)
            return std::nullopt;
        // No resolution is stored: 72 dpi, as phone cameras write into their JPEGs.
        const QSizeF points(bitmap->size());
        // JPEG cannot carry transparency, so this picture stays a bitmap and encodedJPEG() is
        // empty.
        if (bitmap->hasAlphaChannel())
            return fromBitmap(*bitmap, points);
        // Converted first, tagged second: setting a colour space changes no pixel values, and a
        // picture without a profile would otherwise stay untagged.
        QImage flat = inSRGB(*bitmap).convertToFormat(QImage::Format_RGB32);
        flat.setColorSpace(QColorSpace(QColorSpace::SRgb));
        SmartImage image = fromBitmap(flat, points);
        // If this encoding fails the image is still good; it just has no JPEG bytes to carry.
        if (std::optional<QByteArray> jpeg = encode(flat, "jpeg", heifJPEGQuality))
            image.m_jpeg = *jpeg;
        return image;
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A photo is shown the way its camera meant it (its orientation tag), as every viewer does.
    reader.setAutoTransform(true);
    // Format and transformation are asked before read(), while the reader still stands at the
    // start of the picture.
    const QByteArray format = reader.format();
    const QImageIOHandler::Transformations turned = reader.transformation();
    QImage bitmap = reader.read();
    if (bitmap.isNull())
        return std::nullopt;
    SmartImage image = fromBitmap(bitmap);
    // A page shows JPEG bytes as they are stored, so only an upright JPEG keeps its own bytes.
    if ((format == "jpeg" || format == "jpg") && turned == QImageIOHandler::TransformationNone)
        image.m_jpeg = data;
    return image;
}

void SmartImage::addRepresentation(Representation representation)
{
    // The size of the image stays as it is, but it no longer shows just the data it was decoded
    // from, so the stored bytes are dropped.
    m_representations.append(std::move(representation));
    m_jpeg.clear();
}

std::optional<QByteArray> SmartImage::smartDataForPNGRepresentation() const
{
    const std::optional<QImage> bitmap = smartCGImage();
    if (!bitmap)
        return std::nullopt;
    return encode(*bitmap, "png");
}

std::optional<QByteArray> SmartImage::smartDataForJPGRepresentation(double quality) const
{
    checkQuality(quality);
    const std::optional<QImage> bitmap = smartCGImage();
    if (!bitmap)
        return std::nullopt;
    return encode(onWhite(*bitmap), "jpeg", jpegQuality(quality));
}

std::optional<QByteArray> SmartImage::smartDataForJPG2000(double quality) const
{
    checkQuality(quality);
    const std::optional<QImage> bitmap = smartCGImage();
    // JPEG 2000 depends on the Qt image plugins installed, so support is asked at run time.
    if (!bitmap || !QImageWriter::supportedImageFormats().contains("jp2"))
        return std::nullopt;
    return encode(onWhite(*bitmap), "jp2", jpegQuality(quality));
}

std::optional<QByteArray> SmartImage::ciDataForPNGRepresentation() const
{
    const std::optional<QImage> bitmap = smartCGImage();
    if (!bitmap)
        return std::nullopt;
    // RGBA64 keeps transparency and gives the PNG its 16 bits per channel.
    QImage deep = inSRGB(*bitmap).convertToFormat(QImage::Format_RGBA64);
    deep.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return encode(deep, "png");
}

std::optional<QByteArray> SmartImage::ciDataForJPGRepresentation(double quality) const
{
    const std::optional<QImage> bitmap = smartCGImage();
    if (!bitmap)
        return std::nullopt;
    // Converted before blending, so the added white is sRGB white. For a transparent picture
    // onWhite() returns a new image without a colour space, hence the tag below.
    QImage flat = onWhite(inSRGB(*bitmap));
    flat.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return encode(flat, "jpeg", jpegQuality(quality));
}

std::optional<QByteArray> SmartImage::cgDataForJPGRepresentation(double quality) const
{
    const std::optional<QImage> bitmap = smartCGImage();
    if (!bitmap)
        return std::nullopt;
    return encode(onWhite(*bitmap), "jpeg", jpegQuality(quality));
}

int SmartImage::smartDPI() const
{
    if (m_representations.isEmpty() || m_size.width() == 0)
        return 72;
    // 1275 pixels over 612 points give 1275 * 72 / 612 = 150.
    const double dpi = m_representations.first().bitmap.width() * 72.0 / m_size.width();
    if (!std::isfinite(dpi))
        return 72;
    return static_cast<int>(std::round(dpi));
}

std::optional<QImage> SmartImage::smartCGImage() const
{
    if (m_representations.isEmpty() || m_representations.first().bitmap.isNull())
        return std::nullopt;
    return m_representations.first().bitmap;
}

SmartImage SmartImage::smartImageWithRotation(int degrees) const
{
    // The remainder keeps its sign, so q runs from -3 to 3: 450 leaves 90 and q = 1, while -100
    // gives q = -1.
    const int a = degrees % 360;
    const int q = a / 90;
    VelLogger::shared().verbose(QStringLiteral("level ") + QString::number(q));
    if (q == 0)
        return *this;
    int orientation = 0;
    int turns = 0;
    switch (q) {
    case 1:
    case -3:
        VelLogger::shared().verbose(QStringLiteral("right"));
        orientation = 6;
        turns = 1;
        break;
    case 2:
    case -2:
        VelLogger::shared().verbose(QStringLiteral("down"));
        orientation = 3;
        turns = 2;
        break;
    // Reached by 3 and -1, which end in the same position: one turn left, done as three turns
    // right.
    default:
        VelLogger::shared().verbose(QStringLiteral("left"));
        orientation = 8;
        turns = 3;
        break;
    }
    VelLogger::shared().verbose(QStringLiteral("orientation ") + QString::number(orientation));
    const std::optional<QImage> bitmap = smartCGImage();
    if (!bitmap)
        return *this;
    const QImage turned = bitmap->transformed(QTransform().rotate(90.0 * turns));
    // An odd number of quarter turns swaps width and height; a half turn keeps them.
    const QSizeF size = turns == 2 ? m_size : m_size.transposed();
    // The result holds one representation and no JPEG bytes, since the stored bytes would show the
    // picture unturned.
    return fromBitmap(turned, size);
}

bool SmartImage::isSameImage(const SmartImage& other) const
{
    if (m_size != other.m_size || m_representations.size() != other.m_representations.size())
        return false;
    // Copies of a QImage share a cache key, so this compares identity, not pixels: decoding the
    // same bytes twice gives two different images.
    for (qsizetype i = 0; i < m_representations.size(); ++i)
        if (m_representations[i].bitmap.cacheKey() != other.m_representations[i].bitmap.cacheKey())
            return false;
    return true;
}

QString fileSizeText(std::optional<qint64> count)
{
    const qint64 n = count.value_or(0);
    if (n == 0)
        return QStringLiteral("Zero KB");
    const qint64 magnitude = n < 0 ? -n : n;
    if (magnitude < 1000)
        return magnitude == 1 ? QStringLiteral("%1 byte").arg(n) : QStringLiteral("%1 bytes").arg(n);
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    static const Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
    const Unit* unit = &units[0];
    // The last unit that the magnitude reaches wins: 1,500,000 passes KB and MB and stops there,
    // giving "1.5 MB".
    for (const Unit& u : units)
        if (static_cast<double>(magnitude) >= u.size)
            unit = &u;
    double value = static_cast<double>(n) / unit->size;
    QString digits = QString::number(value, 'f', unit->decimals);
    // Trailing zeros go, then a bare point: "2.00" becomes "2". Without the check on decimals,
    // "10" KB would shrink to "1".
    if (unit->decimals > 0) {
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        if (digits.endsWith(QLatin1Char('.')))
            digits.chop(1);
    }
    return digits + QLatin1Char(' ') + QString::fromLatin1(unit->name);
}
