#pragma once

// The picture text recognition reads, taken straight from a scanned page: a page that shows
// nothing but one image over its whole area is read from that image instead of being drawn,
// which saves most of the time drawing takes and gives the same picture.

#include "pdf/SmartImage.h"
#include "pdf/SmartPDFPage.h"
#include "pdf/SmartPDFPageMeta.h"

#include <optional>

// The scan a page shows, upright as displayed (the page's rotation applied), at its own
// resolution but never finer than ocrMaxDPI, and of the displayed page's size in points, so
// positions found in it land on the page as those found in ocrImage() do. Nothing when the page
// is not a full-page scan (PdfFile::scanImage()).
std::optional<SmartImage> ocrScanImage(const SmartPDFPage& page);

// The picture to recognise for a page record: smartOCRImage(), except that an original page
// that is a full-page scan is read from its scan (with the record's rotation added) instead of
// being drawn.
std::optional<SmartImage> quickOCRImage(const SmartPDFPageMeta& meta);
