/*
 * Writes a PDF in which each source page sits inside a frame with corner texts around it. The work
 * is split in two: PdfWriter places the source pages, and a callback draws the frames and texts as
 * a separate overlay PDF once the page counts are known. Both sides take their geometry from the
 * same frame rectangle on the default paper. Documents whose file was skipped are then traced back
 * to their uids for the caller.
 */
#include "export/ExportStamped.h"

#include "export/ExportPdf.h"
#include "platform/pdf/PdfWriter.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSet>

namespace {

constexpr double leftMargin = 56.7;
constexpr double rightMargin = 28.35;
constexpr double verticalMargin = 42.525;
constexpr double bandHeight = 20;
constexpr double bottomBandOffset = 24;

// A Qt rectangle (y downwards) of a PDF rectangle (y upwards) on a page of the height.
QRectF flipped(const QRectF& pdf, double height)
{
    // With y turned round, the rectangle's larger PDF y becomes its upper Qt edge. On a page 842
    // high, a band from 799.475 to 819.475 gets the Qt top 842 - 819.475 = 22.525.
    return QRectF(pdf.left(), height - pdf.bottom(), pdf.width(), pdf.height());
}

}  // namespace

QRectF ExportStamped::frameRect(QSizeF page)
{
    return QRectF(leftMargin, verticalMargin, page.width() - leftMargin - rightMargin, page.height() - 2 * verticalMargin);
}

Result<ExportStamped::Written> ExportStamped::write(const QString& target, const QList<ExportStampedDocument>& documents,
                                                    bool duplex, const Value::Dictionary& info)
{
    const QSizeF paper = ExportPaper::defaultSize();
    const QRectF frame = frameRect(paper);
    Written written;

    QStringList sources;
    // Sources keep the order of the documents, with empty names left in, so an index into one is
    // an index into the other.
    sources.reserve(documents.size());
    for (const ExportStampedDocument& document : documents)
        sources.append(document.pdfFile);

    // The frames and corner texts, one overlay page per stamped page of the documents from
    // `first` on, drawn once every source has told its page count.
    const auto overlays = [&](qsizetype first, const QList<int>& pageCounts) -> Result<QByteArray> {
        QByteArray overlayBytes;
        QBuffer buffer(&overlayBytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the PDF measures below are used
        // without scaling.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(paper, QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(QStringLiteral("Vanteo"));
        QPainter painter;
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(10);
        const QRectF topBand(frame.left(), frame.bottom(), frame.width(), bandHeight);
        // The offset of 24 less the band's height of 20 leaves a gap of 4 points under the frame.
        // The top band starts right at the frame's edge.
        const QRectF bottomBand(frame.left(), frame.top() - bottomBandOffset, frame.width(), bandHeight);
        int overlayPages = 0;
        for (qsizetype d = 0; d < pageCounts.size(); ++d) {
            for (int p = 0; p < pageCounts[d]; ++p) {
                // Beginning to paint opens the first page by itself, so newPage() is called from
                // the second page on. Without any page the painter is never begun.
                if (overlayPages == 0) {
                    if (!painter.begin(&writer))
                        return Error::withMessage(QStringLiteral("The stamps cannot be drawn"));
                } else if (!writer.newPage()) {
                    return Error::withMessage(QStringLiteral("The stamps cannot be drawn"));
                }
                ++overlayPages;
                QPen pen(QColor::fromRgbF(0.298f, 0.298f, 0.298f, 1.0f));
                pen.setWidthF(1);
                pen.setCapStyle(Qt::SquareCap);
                pen.setJoinStyle(Qt::MiterJoin);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(flipped(frame, paper.height()));
                painter.setFont(font);
                painter.setPen(Qt::black);
                // The counts start at document `first`, so `d` has to be shifted to find the
                // matching corner texts.
                const auto& corners = documents[first + d].corners;
                const QRectF bands[4] = {topBand, topBand, bottomBand, bottomBand};
                const Qt::Alignment aligns[4] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft, Qt::AlignRight};
                for (int c = 0; c < 4; ++c)
                    if (corners[c])
                        painter.drawText(flipped(bands[c], paper.height()), int(aligns[c] | Qt::AlignVCenter | Qt::TextSingleLine), *corners[c]);
            }
        }
        // Ending the painter completes the PDF in the buffer; the bytes must not be returned
        // before that.
        if (overlayPages > 0)
            painter.end();
        return overlayBytes;
    };

    const Result<PdfJoined> placed = PdfWriter::placeFiles(target, sources, paper, frame, overlays, duplex, PdfWriteOptions{info});
    if (!placed)
        return placed.error();
    // A source is skipped by its file name; documents sharing a file (duplicates) share its fate.
    const QSet<QString> skipped(placed->skipped.cbegin(), placed->skipped.cend());
    // A document without a file has a blank page and is not reported. Two documents that share a
    // skipped file are both reported.
    for (const ExportStampedDocument& document : documents)
        if (!document.pdfFile.isEmpty() && skipped.contains(document.pdfFile))
            written.unreadableUids.append(document.uid);
    written.pages = placed->pages;
    return written;
}
