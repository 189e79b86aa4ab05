#pragma once

// The engine's image: a size in points with one or more bitmap representations, each with its
// own size in points (a bitmap of 600 pixels shown 200 points wide has 216 dpi). Copies share
// their bitmaps. The encodings and turns below are the image additions the engine uses for
// re-encoding, recognition pictures and thumbnails.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

class SmartImage {
public:
    struct Representation {
        QImage bitmap;
        QSizeF size;  // in points
    };

    // An image without representations, of zero size.
    SmartImage() = default;
    // An image without representations of the given size.
    explicit SmartImage(QSizeF size) : m_size(size) {}

    // An image of one bitmap. Without a size, the bitmap's own resolution gives it (72 dpi
    // when it has none).
    static SmartImage fromBitmap(const QImage& bitmap, std::optional<QSizeF> size = std::nullopt);
    // An image decoded from encoded data (PNG, JPEG, TIFF, HEIC, ...); nothing when it does
    // not decode. The bytes of a JPEG are kept (encodedJPEG()) so pages made from it can carry
    // them unchanged; an opaque HEIF photo is carried as a JPEG made from it.
    static std::optional<SmartImage> fromData(const QByteArray& data);

    QSizeF size() const { return m_size; }
    void setSize(QSizeF size) { m_size = size; }
    const QList<Representation>& representations() const { return m_representations; }
    void addRepresentation(Representation representation);
    bool isEmpty() const { return m_representations.isEmpty(); }

    // The JPEG data this image was decoded from, while it shows exactly that data.
    const QByteArray& encodedJPEG() const { return m_jpeg; }

    // Encodings: the first representation's bitmap as PNG, JPEG (quality above 0 and at most
    // 1; another value logs a warning and is used as it is; transparency goes onto white) or
    // JPEG 2000. Nothing when the image has no bitmap or the encoding fails.
    std::optional<QByteArray> smartDataForPNGRepresentation() const;
    std::optional<QByteArray> smartDataForJPGRepresentation(double quality) const;
    std::optional<QByteArray> smartDataForJPG2000(double quality) const;
    // The same through the colour-managed path: sRGB, PNG with 16 bits per channel, JPEG on
    // white. No quality check.
    std::optional<QByteArray> ciDataForPNGRepresentation() const;
    std::optional<QByteArray> ciDataForJPGRepresentation(double quality) const;
    std::optional<QByteArray> cgDataForJPGRepresentation(double quality) const;

    // Pixel width of the first representation × 72 / the image's width in points, rounded half
    // away from zero; 72 without representation.
    int smartDPI() const;
    // The first representation's bitmap.
    std::optional<QImage> smartCGImage() const;

    // The image turned clockwise by whole quarter turns of `degrees` (remainder of 360, sign
    // kept, then truncated to quarter turns: 45 is no turn, 135 one, −100 one back). No turn
    // gives this image itself, sharing its bitmaps.
    SmartImage smartImageWithRotation(int degrees) const;

    // True when both share the same bitmaps and size (a copy, or the result of no turn).
    bool isSameImage(const SmartImage& other) const;

private:
    QSizeF m_size;
    QList<Representation> m_representations;
    QByteArray m_jpeg;
};

// A byte count as file sizes are shown: "Zero KB", "1 byte", "512 bytes", "12 KB", "1.5 MB",
// "2.25 GB" (units of 1000). An absent count counts as 0.
QString fileSizeText(std::optional<qint64> count);
