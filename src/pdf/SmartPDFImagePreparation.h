#pragma once

// The pictures the engine makes of pages and images: the picture of a page that text
// recognition reads, a page or image re-encoded under a compression preset (brought down to
// the preset's resolution and stored as PNG or JPEG, whichever is smaller), and resampling
// and resizing helpers.

#include "pdf/SmartImage.h"
#include "pdf/SmartImageMeta.h"
#include "pdf/SmartPDFPage.h"
#include "pdf/SmartPDFPageMeta.h"
#include "pdf/SmartPDFSqueezeMode.h"

#include <QSizeF>

#include <optional>

// The finest resolution of a picture for text recognition.
constexpr int ocrMaxDPI = 300;

// The picture text recognition reads for a page record: its original image turned by the
// record's rotation (brought down to ocrMaxDPI when it is finer), else its original page drawn
// for recognition with the record's rotation added (the page itself is not touched); nothing,
// with a warning, without either.
std::optional<SmartImage> smartOCRImage(const SmartPDFPageMeta& meta);

// The page drawn upright as displayed, for recognition: fitted into a square whose side is the
// largest of the page's width, its height and 1024 points, at 300 dpi, and never finer than
// ocrMaxDPI (an A4 page gives a picture 3508 pixels high, a page of 300 by 600 points one 2500
// pixels high). The picture has the page's proportions and its point size is the displayed
// page's, so positions found in it scale straight onto the page. An empty image when the page
// cannot be drawn.
SmartImage ocrImage(const SmartPDFPage& page);

// The side in pixels of the square ocrImage() fits a page of `mediaBox` size into.
int ocrImageSide(QSizeF mediaBox);

// The page rendered at the preset's resolution and re-encoded (below); nothing, with a warning,
// when the page cannot be rendered.
std::optional<SmartImageMeta> optimizeImage(const SmartPDFPage& page, const SmartPDFSqueezeMode& squeeze);

// The image brought down to the preset's resolution when it is above it (never up), encoded as
// PNG and as JPEG at the preset's quality, and the smaller of the two decoded again (PNG on
// equal sizes). The result keeps the image's point size. Without a preset, or when an encoding
// fails, the result is the (resampled) image with count notEncoded and mode undefined.
SmartImageMeta optimizeImage(const SmartImage& image, const SmartPDFSqueezeMode* squeeze,
                             std::optional<QSizeF> size = std::nullopt);

// An image of the same point size whose pixels match `dpi`, drawn with smooth resampling onto
// an opaque ground (transparency goes onto white). The image itself when it has no bitmap or
// the target size is empty or beyond what a page bitmap may be.
SmartImage smartImageTransform(const SmartImage& image, int dpi);

// The image shown at another point size: the same pixels, another resolution. The image itself,
// with a warning, when it has no bitmap.
SmartImage imageToSize(const SmartImage& image, QSizeF size);

// The image made small enough to fit a paper of the given millimetres (portrait or landscape as
// the image is); the image itself when it fits or would shrink by less than half a percent.
SmartImage imageFittingPaper(const SmartImage& image, double widthMM, double heightMM);

// The size × toDPI / fromDPI.
QSizeF scaledSize(QSizeF size, int fromDPI, int toDPI);
