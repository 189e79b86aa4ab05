/*
 * Decodes the primary picture of a HEIF file into a QImage through libheif. decode() opens a
 * context, takes the picture's handle, checks its size, decodes to interleaved RGB or RGBA, copies
 * the rows and attaches an ICC profile. A small box reader then finds out whether the file has
 * turning properties of its own, which libheif has already applied; if not, oriented() applies the
 * Exif tag. Doing both would turn a photo twice.
 */
#include "pdf/SmartImageHEIF.h"

#include "platform/foundation/VelLogger.h"

#include <QColorSpace>
#include <QTransform>

#include <libheif/heif.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// These deleters let unique_ptr release libheif's C objects on each early return of decode().
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Made on the first call and shared from then on.
const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Image"));
    return instance;
}

// True means the step failed and has been logged, so callers return at once. A null message is
// logged as empty text.
bool failed(const heif_error& error, const char* step)
{
    if (error.code == heif_error_Ok)
        return false;
    logger().warn(QStringLiteral("HEIF image cannot be decoded (%1): %2"), QLatin1String(step), QString::fromUtf8(error.message ? error.message : ""));
    return true;
}

// Reads four bytes, most significant first; the caller makes sure they exist. Each byte is widened
// before the shift, because a promoted int would reach its sign bit at 24 places.
quint32 be32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Walks the boxes in [begin, end) and calls `visit` with each one's type and content; false
// when a box runs past the end.
template <typename Visit>
bool walkBoxes(const uchar* begin, const uchar* end, Visit visit)
{
    const uchar* p = begin;
    // A box header takes at least 8 bytes: size, then type. A shorter rest is ignored and does not
    // count as an error.
    while (end - p >= 8) {
        quint64 size = be32(p);
        const QByteArray type(reinterpret_cast<const char*>(p + 4), 4);
        qsizetype header = 8;
        // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
        // bytes long.
        if (size == 1) {
            if (end - p < 16)
                return false;
            size = (quint64(be32(p + 8)) << 32) | be32(p + 12);
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the box fills the rest of the range.
            size = static_cast<quint64>(end - p);
        }
        // The size includes the header. A smaller one would hand `visit` a negative range, and a
        // larger one would lead past the data. With size 20 and a header of 8, the content is the
        // 12 bytes up to p + 20.
        if (size < static_cast<quint64>(header) || size > static_cast<quint64>(end - p))
            return false;
        // `visit` returns false to end the walk early, which still counts as success.
        if (!visit(type, p + header, p + size))
            return true;
        p += size;
    }
    return true;
}

// True when the file's item properties hold a rotation or a mirroring (which libheif applies).
bool hasOwnTransformation(const QByteArray& data)
{
    const auto* begin = reinterpret_cast<const uchar*>(data.constData());
    bool found = false;
    // Goes down the path meta, iprp, ipco, with one walk per level. Returning false after a
    // matching container ends that level. The walks' own results are ignored: a damaged box ends
    // the search with what was found so far.
    walkBoxes(begin, begin + data.size(), [&](const QByteArray& type, const uchar* from, const uchar* to) {
        if (type != "meta")
            return true;
        if (to - from < 4)
            return false;
        // A full box: version and flags come first.
        walkBoxes(from + 4, to, [&](const QByteArray& metaType, const uchar* f, const uchar* t) {
            if (metaType != "iprp")
                return true;
            walkBoxes(f, t, [&](const QByteArray& iprpType, const uchar* pf, const uchar* pt) {
                if (iprpType != "ipco")
                    return true;
                walkBoxes(pf, pt, [&](const QByteArray& property, const uchar*, const uchar*) {
                    found = found || property == "irot" || property == "imir";
                    return !found;
                });
                return false;
            });
            return false;
        });
        return false;
    });
    return found;
}

// The orientation tag (1 to 8) of an Exif block as HEIF files carry it (a four-byte offset to
// the TIFF header, then the TIFF data); 1 when there is none.
int exifOrientation(const QByteArray& block)
{
    // Four bytes of offset and the eight bytes of a TIFF header are the least that can be read
    // below.
    if (block.size() < 4 + 8)
        return 1;
    const auto* bytes = reinterpret_cast<const uchar*>(block.constData());
    const quint64 skip = be32(bytes);
    // The size is at least 12 here, so the subtraction cannot wrap. What passes leaves eight or
    // more bytes from `tiff` on.
    if (skip > static_cast<quint64>(block.size()) - 4 - 8)
        return 1;
    const uchar* tiff = bytes + 4 + skip;
    const qsizetype length = block.size() - 4 - static_cast<qsizetype>(skip);
    // "MM" marks big-endian and "II" little-endian data; anything else is not TIFF.
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I'))
        return 1;
    // The bytes 00 06 read as 6 in big-endian data, 06 00 in little-endian data. Neither reader
    // checks bounds, so each use needs a check before it.
    const auto u16 = [&](qsizetype at) -> quint32 {
        return big ? (quint32(tiff[at]) << 8) | tiff[at + 1] : (quint32(tiff[at + 1]) << 8) | tiff[at];
    };
    const auto u32 = [&](qsizetype at) -> quint32 {
        return big ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
    };
    // Bytes 4 to 7 hold the offset of the first directory, counted from the TIFF header. The check
    // below keeps its two-byte entry count inside the block.
    const quint32 ifd = u32(4);
    if (ifd > static_cast<quint64>(length) - 2)
        return 1;
    const quint32 entries = u16(ifd);
    for (quint32 i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the count: with the directory at 8, they start at 10, 22, 34.
        // An entry cut off by the end of the block stops the search.
        const quint64 at = ifd + 2 + quint64(i) * 12;
        if (at + 12 > static_cast<quint64>(length))
            break;
        // 0x0112 is the orientation tag. Its value is a 16-bit number, stored in the entry itself
        // from byte 8 on.
        if (u16(static_cast<qsizetype>(at)) == 0x0112) {
            const quint32 value = u16(static_cast<qsizetype>(at) + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

int exifOrientationOf(heif_image_handle* handle)
{
    heif_item_id id = 0;
    // Asks for one block at most, so the first Exif block decides and a picture without one counts
    // as upright.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1)
        return 1;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The limit of 1 MiB is checked before memory is taken for the block.
    if (size == 0 || size > 1024 * 1024)
        return 1;
    QByteArray block(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return 1;
    return exifOrientation(block);
}

// The picture as an Exif orientation says it is shown.
QImage oriented(const QImage& image, int orientation)
{
    QTransform turn;
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: turn.rotate(180); break;
    case 4: return image.mirrored(false, true);
    // Turning first and mirroring second swaps rows and columns: pixel (x, y) lands at (y, x). In
    // the other order this would be the picture of case 7.
    case 5: return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: turn.rotate(90); break;
    case 7: return image.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8: turn.rotate(270); break;
    // Orientation 1 is upright already.
    default: return image;
    }
    return image.transformed(turn);
}

}  // namespace

bool SmartImageHEIF::isHEIF(const QByteArray& data)
{
    // The file type box comes first; twelve bytes show its brand.
    if (data.size() < 12 || data.mid(4, 4) != "ftyp")
        return false;
    // The brands stand at the start, so libheif is shown 64 bytes at most.
    const int length = static_cast<int>(std::min<qsizetype>(data.size(), 64));
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(data.constData()), length)
        == heif_filetype_yes_supported;
}

// The unique_ptrs are destroyed in reverse order, so the image and the handle go before the
// context they came from.
std::optional<QImage> SmartImageHEIF::decode(const QByteArray& data)
{
    if (!isHEIF(data) || data.size() > INT_MAX)
        return std::nullopt;
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    // The context reads from `data`, which outlives it.
    if (failed(heif_context_read_from_memory_without_copy(context.get(), data.constData(),
                                                          static_cast<size_t>(data.size()), nullptr),
               "read"))
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (failed(heif_context_get_primary_image_handle(context.get(), &rawHandle), "primary image"))
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);

    // Held as 64 bits so that the product cannot overflow: 50000 x 50000 is more than an int
    // holds. 12000 x 8000 is 96 million and passes, 12000 x 9000 is refused.
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width * height > maxPixels) {
        logger().warn(QStringLiteral("HEIF image of %1 x %2 pixels is not decoded"), width, height);
        return std::nullopt;
    }

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    // Rotation and mirroring of the file are applied: the picture comes out as it is shown.
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    if (failed(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 options.get()),
               "decode"))
        return std::nullopt;
    std::unique_ptr<heif_image, ImageFree> image(rawImage);

    // The decoded picture is measured anew, since a turn applied by libheif can swap width and
    // height.
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || static_cast<qint64>(w) * h > maxPixels)
        return std::nullopt;
    const int bytesPerPixel = alpha ? 4 : 3;
    // Each row must hold all its pixels, or the copy below would read past it.
    if (stride < w * bytesPerPixel)
        return std::nullopt;

    QImage bitmap(w, h, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (bitmap.isNull())
        return std::nullopt;
    // Copied row by row because the two sides pad differently: a QImage row of 5 RGB pixels takes
    // 16 bytes for 15, while libheif's rows are `stride` apart.
    for (int y = 0; y < h; ++y)
        std::memcpy(bitmap.scanLine(y), plane + static_cast<qsizetype>(y) * stride,
                    static_cast<size_t>(w) * bytesPerPixel);

    // Both types are ICC profiles. With another kind, or one that Qt cannot use, the bitmap stays
    // without a colour space and decoding still succeeds.
    if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof
        || heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (size > 0 && size < 4 * 1024 * 1024) {
            QByteArray icc(static_cast<qsizetype>(size), Qt::Uninitialized);
            if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok) {
                const QColorSpace space = QColorSpace::fromIccProfile(icc);
                if (space.isValid())
                    bitmap.setColorSpace(space);
            }
        }
    }
    // The file's own rotation and mirroring were applied above. A file without them (as some
    // converters write) is turned as its Exif orientation says; with them, the Exif tag only
    // repeats what they did and is left alone.
    if (!hasOwnTransformation(data))
        bitmap = oriented(bitmap, exifOrientationOf(handle.get()));
    // No resolution is stored: 72 dpi, as phone cameras write into their JPEGs.
    bitmap.setDotsPerMeterX(2835);
    // 2835 dots per metre are 72.009 dpi, the nearest whole number. SmartImage::fromData passes
    // the pixel size as points, so this rounding does not reach the image's size.
    bitmap.setDotsPerMeterY(2835);
    return bitmap;
}
