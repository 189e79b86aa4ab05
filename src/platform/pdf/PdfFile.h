#pragma once

// PDF bytes read into memory: the pages with their boxes and rotation, the document
// information, the text of each page with the box of every character, and a page drawn into a
// bitmap. This is the one place (with PdfWriter) that talks to the PDF libraries: poppler reads
// text and draws pages, so text boxes and pictures share their coordinates; qpdf holds the
// object structure and writes new files.
//
// Loading is lenient with damage that can be mended and strict with anything else. A file with
// a broken cross-reference table, wrong offsets or a missing trailer loads when its pages can be
// found, and the repairs are kept as warnings. It does not load (answers an error and logs one
// warning line) when it is no PDF, needs a password, was cut short (repairs were needed and the
// end-of-file mark is missing), has a page tree that cannot be read, or when the two libraries
// cannot agree on its pages.
//
// Coordinates are PDF user space: points, origin at the lower left, y upwards, unrotated (the
// space in which the media box is given).
//
// A PdfFile never changes after loading. Every member may be called from any thread; calls that
// read text or draw are serialised per file.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct PdfPageGeometry {
    QRectF mediaBox;   // normalised (positive extent)
    QRectF cropBox;    // the visible part: the crop box within the media box, else the media box
    int rotation = 0;  // the page's own rotation: 0, 90, 180 or 270, clockwise
};

// One word as the text reader found it: characters without white space between them.
struct PdfTextWord {
    QString text;
    // The box of each UTF-16 unit of `text`, in order (both units of a surrogate pair get the
    // box of their character).
    QList<QRectF> unitBoxes;
    QRectF box;               // all characters
    bool spaceAfter = false;  // a gap follows before the next word of the line
};

// One line of text: its words from left to right.
struct PdfTextLine {
    QList<PdfTextWord> words;
};

// An annotation of a page, by its object number in the file that holds it.
struct PdfAnnotationRef {
    int objectId = 0;
    int generation = 0;
    QString subtype;  // "Link", "Text", "Widget", ... without the slash
};

class PdfFile : public std::enable_shared_from_this<PdfFile> {
public:
    // A bitmap larger than this many pixels is refused: the biggest page a receipt library meets
    // (A0 at 300 dpi is 140 million pixels) stays below what one page may cost in memory.
    static constexpr qint64 maxBitmapPixels = 160'000'000;
    static constexpr int maxBitmapSide = 32'000;

    // Reads the bytes; the error says why they cannot be read. Failures are also logged once
    // at the warning level, without any of the file's content.
    static Result<std::shared_ptr<const PdfFile>> load(const QByteArray& data);

    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    const QByteArray& data() const;
    int pageCount() const;
    // The boxes of a page; an index outside the file gives empty boxes.
    PdfPageGeometry geometry(int page) const;
    // "1.4", "1.7", ...
    QString version() const;
    bool isEncrypted() const;
    // What had to be mended while reading, one text per repair.
    QStringList warnings() const;

    // The document information: texts under their keys ("Title", "Author", "Subject",
    // "Keywords", "Creator", "Producer"), "CreationDate" and "ModDate" as dates when they read
    // as PDF dates (else as the text found). Values of other kinds are left out. Empty when the
    // file has no information dictionary.
    Value::Dictionary info() const;

    // The text of a page in reading order, line by line. A page without text gives no lines.
    // Reading stops past textTimeLimit or pageMemoryLimit, keeping what was read; an index
    // outside the file or a page the reader cannot open is an error.
    Result<QList<PdfTextLine>> text(int page) const;

    // The page's media box drawn upright for a rotation of `rotation` degrees (clockwise, any
    // multiple of 90, taken modulo 360) on white, scaled to fill exactly `pixels`. Fails for an
    // empty size, one beyond maxBitmapPixels or maxBitmapSide, or when the page cannot be drawn.
    Result<QImage> render(int page, int rotation, QSize pixels) const;

    // The page's crop box, the part a viewer shows, drawn upright for a rotation of `rotation`
    // degrees as render() does, smoothed (text and lines antialiased) for the screen. The
    // reader draws the crop box itself, so no copy of the page is made; several threads draw
    // at once on readers of their own. The image is 32 bits a pixel in the reader's own
    // format, `pixels` in size. Fails as render() does.
    Result<QImage> renderCropBox(int page, int rotation, QSize pixels) const;

    // The picture of a page that shows nothing but one image over its whole media box, the way
    // scans and pages made from a picture are written: that image decoded, upright as
    // render() shows the page for `rotation`, at its own resolution, or brought down smoothly
    // to `maxDPI` pixels per inch of the page when it is finer (0: never). The image is not
    // drawn, so this costs a fraction of render(). Nothing when the page draws anything else
    // (text, paths, further images, forms, a clip, graphics-state dictionaries), has
    // annotations, when the image is a mask, has a mask or a Decode array, when it lies off
    // the media box by more than scanTolerance points on any side, or when it does not decode:
    // the page must then be drawn.
    std::optional<QImage> scanImage(int page, int rotation, int maxDPI = 0) const;
    static constexpr double scanTolerance = 1.0;

    // The annotations of a page, in the order of its /Annots array.
    QList<PdfAnnotationRef> annotations(int page) const;

    // Seconds a page's text or drawing may take, and bytes of memory it may claim, before it is
    // cut short (with a warning in the log).
    static constexpr int textTimeLimit = 20;
    static constexpr qint64 pageMemoryLimit = 1'500'000'000;

private:
    struct Members;
    explicit PdfFile(std::unique_ptr<Members> members);

    std::unique_ptr<Members> m;
    friend struct PdfFileInternals;
};

// A rotation in degrees as a quarter turn 0, 90, 180 or 270: modulo 360 into 0..359, a
// rotation between two quarter turns taken as the lower one.
int pdfQuarterTurn(int degrees);
