#pragma once

// A page of a SmartPDFDocument. Its content is a page of a loaded PDF (or of a one-page PDF
// made from an image); beside it the page carries a rotation, its annotations and the found
// content that its invisible text layer shows (foundPage, textRotation, debug).
//
// Pages are shared: a document holds its pages, page records hold their original page, and
// one page may stand in several documents. A page has no lock: it must not be changed on one
// thread while another reads or draws it.

#include "pdf/PDFAnnotation.h"
#include "pdf/SmartFoundPage.h"
#include "pdf/SmartImage.h"
#include "platform/foundation/Result.h"
#include "platform/pdf/PdfFile.h"

#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class SmartPDFDocument;

// The boxes of a page that drawing and measuring refer to.
enum class PDFDisplayBox { mediaBox, cropBox };

class SmartPDFPage : public std::enable_shared_from_this<SmartPDFPage> {
public:
    // Page `index` of a loaded file. Without such a page the page is empty: no size, no text,
    // nothing to draw, and a document holding it cannot be written.
    SmartPDFPage(std::shared_ptr<const PdfFile> file, int index);

    // An empty US Letter page (612 × 792 points) without content.
    static std::shared_ptr<SmartPDFPage> make();
    // A page of the image's size in points showing the image; nothing when no page can be
    // made from it (no bitmap, an unusable size).
    static std::shared_ptr<SmartPDFPage> fromImage(const SmartImage& image);

    // --- Fields --------------------------------------------------------------------------
    const std::optional<QString>& id() const { return m_id; }
    void setId(std::optional<QString> id) { m_id = std::move(id); }
    bool debug() const { return m_debug; }
    void setDebug(bool debug) { m_debug = debug; }
    int textRotation() const { return m_textRotation; }
    void setTextRotation(int degrees) { m_textRotation = degrees; }
    const std::optional<SmartFoundPage>& foundPage() const { return m_foundPage; }
    void setFoundPage(std::optional<SmartFoundPage> page) { m_foundPage = std::move(page); }

    // --- The page itself -----------------------------------------------------------------
    // The box in PDF points, origin at the lower left, unrotated.
    QRectF bounds(PDFDisplayBox box) const;
    // Degrees clockwise as displayed. Written and drawn as its quarter turn.
    int rotation() const { return m_rotation; }
    void setRotation(int degrees) { m_rotation = degrees; }
    // The page's text; nothing when the page has no text at all.
    std::optional<QString> string() const;
    // The page's annotations: those of its content, then those added.
    QList<PDFAnnotation> annotations() const;
    void addAnnotation(const PDFAnnotation& annotation);
    // The annotations added to the page's own ones.
    const QList<PDFAnnotation>& addedAnnotations() const { return m_addedAnnotations; }

    // The file holding the page's content and the page's index there.
    const std::shared_ptr<const PdfFile>& file() const { return m_file; }
    int fileIndex() const { return m_index; }

    // The content drawn over the page as its invisible text layer (PdfWritePage::overlay): the
    // found content, turned by the text rotation; empty without found content.
    QByteArray invisibleTextLayer() const;

    // --- Found content of the page's own text --------------------------------------------
    // One item per text line, in reading order; an empty `items` list when there is no text.
    SmartFoundPage foundPageByLines() const;
    // One item per run of non-white-space characters of the page text; `items` absent when
    // the page has no text.
    SmartFoundPage foundPageByWords() const;

    // --- Operations ----------------------------------------------------------------------
    // A new document holding this page.
    std::shared_ptr<SmartPDFDocument> makeDocument();
    // A separate page of the same content, made through PDF data, with this page's debug flag,
    // text rotation and found content (not its id); this very page when no copy can be made.
    std::shared_ptr<SmartPDFPage> clone();
    // A picture of the page fitted into `size` pixels, whose size in points equals its pixel
    // size (72 dpi).
    SmartImage thumbnail72DPI(QSize size) const;
    // The images the page carries as image objects, in order: a decoded bitmap is taken as a
    // 300 dpi scan (0.24 points a pixel, cut to whole points), encoded JPEG data is decoded
    // (data that does not decode is left out). A page whose resources cannot be read gives
    // none, with a warning.
    QList<SmartImage> extractEmbeddedImages() const;
    // The same, failing instead of logging when the page's resources cannot be read.
    Result<QList<SmartImage>> embeddedImages() const;

    // --- Rasterising ---------------------------------------------------------------------
    // The page's media box drawn upright as displayed, on white, at `dpi`: an image of the
    // displayed size in points holding dpi ÷ 72 pixels per point.
    Result<SmartImage> renderImage(int dpi) const;
    // The page drawn to fill a bitmap of the given pixel size (cut to whole pixels).
    Result<QImage> renderBitmap(double width, double height) const;
    // An empty bitmap (RGBA, 8 bits a sample) of the given pixel size, cut to whole pixels;
    // fails with cannotCreateBitmap for a size that is empty, not finite or too large.
    static Result<QImage> makeBitmap(double width, double height);

private:
    bool hasContent() const;
    QSizeF displayedSize() const;

    std::shared_ptr<const PdfFile> m_file;
    int m_index = 0;
    int m_rotation = 0;
    QList<PDFAnnotation> m_addedAnnotations;

    std::optional<QString> m_id;
    bool m_debug = false;
    int m_textRotation = 0;
    std::optional<SmartFoundPage> m_foundPage;
};
