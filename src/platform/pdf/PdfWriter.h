#pragma once

// Writes new PDF files from pages of loaded files (PdfFile), and one-page files showing an image.
//
// Pages are copied with their content, resources and annotations; images and fonts pass through
// as they are (a JPEG stays the same JPEG). Resources shared by pages of one file are written
// once. The output is deterministic: the same pages and options give the same bytes.
//
// Every function may be called from any thread.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "platform/pdf/PdfFile.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <optional>

#include <memory>

// An annotation to be added to a written page, taken from the file that holds it.
struct PdfAnnotation {
    std::shared_ptr<const PdfFile> file;
    PdfAnnotationRef ref;
};

struct PdfWritePage {
    std::shared_ptr<const PdfFile> file;
    int index = 0;
    // Degrees clockwise; written as its quarter turn (pdfQuarterTurn).
    int rotation = 0;
    // Content drawn over the page's own content, in the page's default user space. It may use
    // the font resource named PdfWriter::overlayFontName (Helvetica, WinAnsiEncoding).
    QByteArray overlay = {};
    // Annotations added to those the page already has (one that is already there is skipped).
    QList<PdfAnnotation> addedAnnotations = {};
};

struct PdfWriteOptions {
    // The information dictionary: texts and dates under their keys (PdfFile::info()).
    Value::Dictionary info = {};
    // A file whose document-level attachments (embedded files, associated files) are carried
    // into the output.
    std::shared_ptr<const PdfFile> attachmentsFrom = {};
    // Marks the file as PDF/A-2b: XMP metadata matching `info` and an sRGB output intent. The
    // pages are written as they are; fonts that a page does not embed stay unembedded.
    bool pdfA = false;
};

// A new page of `pageSize` on which a page of another file is placed as a form XObject, so its
// text stays text and its images stay as they are.
struct PdfPlacedPage {
    QSizeF pageSize;
    // The page placed; without a file nothing is placed.
    std::shared_ptr<const PdfFile> file = {};
    int index = 0;
    // Where the page goes, in the new page's user space (y upwards): the page's visible box (its
    // crop box inside its media box), turned by its rotation, is fitted in, centred, its aspect
    // kept, and never enlarged.
    QRectF target = {};
    // A page drawn over the placed one (its own content and resources); the new page takes
    // this page's resources and content as they are.
    std::shared_ptr<const PdfFile> overlayFile = {};
    int overlayIndex = 0;
};

// What joining files took and left.
struct PdfJoined {
    int pages = 0;           // pages written; 0: nothing was written
    QStringList skipped;     // the sources that could not be read, in order
};

class PdfWriter {
public:
    PdfWriter() = delete;

    static inline const QByteArray overlayFontName = QByteArrayLiteral("VtHelvetica");

    // A PDF of the pages in the given order; a page may appear more than once. No pages gives a
    // valid file without pages.
    static Result<QByteArray> write(const QList<PdfWritePage>& pages, const PdfWriteOptions& options = {});

    // A one-page PDF of `pointSize` showing the image over the whole page. When `jpeg` holds the
    // image's own JPEG encoding (grey or RGB, of the image's pixel size), those bytes are
    // embedded as they are; otherwise the pixels are stored losslessly. Transparency is kept.
    static Result<QByteArray> imagePage(const QImage& image, QSizeF pointSize, const QByteArray& jpeg = {});

    // A PDF of the placed pages, in order.
    static Result<QByteArray> writePlaced(const QList<PdfPlacedPage>& pages, const PdfWriteOptions& options = {});

    // Joins the PDF files at `sources` into the file `target` (written atomically), their pages
    // copied unchanged. Each source is read by qpdf from its file, its pages and what they use
    // written out, and the source closed before the next (PdfStreamWriter), so memory holds one
    // source's objects whatever their number. With `blankAfterOdd`, a blank page of that size
    // follows each source of an odd page count. Sources that cannot be read (or need a password,
    // or are cut short) are skipped; with none readable nothing is written.
    static Result<PdfJoined> joinFiles(const QString& target, const QStringList& sources,
                                       std::optional<QSizeF> blankAfterOdd = std::nullopt, const PdfWriteOptions& options = {});

    // Places every page of each file in `sources` on a new page of `pageSize`, fitted into
    // `target` as PdfPlacedPage does, under an overlay page. Each source is read by qpdf from its
    // file, its placed pages written out to `file` (written atomically) and the source closed
    // before the next, so memory holds one source's objects and one run's overlay whatever
    // their number; a failure part-way leaves at `file` what was there. An empty source stands
    // for one page with only its overlay. Sources that cannot be read are skipped, as joinFiles
    // skips them. Once every source is read, `overlays` is called for one run of sources after
    // another, from `first` on, with the page count of each (-1 for one skipped), and answers a PDF
    // with one overlay page per page placed, in order; with `blankAfterOdd`, a source of an odd
    // page count is followed by an empty page without one.
    static Result<PdfJoined> placeFiles(const QString& file, const QStringList& sources, QSizeF pageSize,
                                        const QRectF& target,
                                        const std::function<Result<QByteArray>(qsizetype first, const QList<int>& pageCounts)>& overlays,
                                        bool blankAfterOdd = false, const PdfWriteOptions& options = {});

    // A one-page PDF of `pointSize` with nothing on the page.
    static Result<QByteArray> blankPage(QSizeF pointSize);
};
