#include "export/ExportStamped.h"

#include "export/ExportPdf.h"
#include "platform/foundation/Files.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

constexpr double leftMargin = 56.7;
constexpr double rightMargin = 28.35;
constexpr double verticalMargin = 42.525;
constexpr double bandHeight = 20;
constexpr double bottomBandOffset = 24;

// A Qt rectangle (y downwards) of a PDF rectangle (y upwards) on a page of the height.
QRectF flipped(const QRectF& pdf, double height)
{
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

    const Result<QByteArray> blankBytes = PdfWriter::blankPage(paper);
    if (!blankBytes)
        return blankBytes.error();
    const Result<std::shared_ptr<const PdfFile>> blank = PdfFile::load(*blankBytes);
    if (!blank)
        return blank.error();

    // First the sources and the pages they give.
    struct Source {
        const ExportStampedDocument* document;
        std::shared_ptr<const PdfFile> file;
    };
    QList<Source> sources;
    for (const ExportStampedDocument& document : documents) {
        if (document.pdfFile.isEmpty()) {
            sources.append({&document, *blank});
            continue;
        }
        QFile file(document.pdfFile);
        Result<std::shared_ptr<const PdfFile>> pdf = file.open(QIODevice::ReadOnly)
            ? PdfFile::load(file.readAll())
            : Result<std::shared_ptr<const PdfFile>>(Error::withMessage(file.errorString()));
        if (!pdf || (*pdf)->pageCount() <= 0) {
            written.unreadableUids.append(document.uid);
            continue;
        }
        sources.append({&document, *pdf});
    }

    // The frames and corner texts, one overlay page per stamped page.
    QByteArray overlayBytes;
    int overlayPages = 0;
    {
        QBuffer buffer(&overlayBytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(paper, QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setCreator(QStringLiteral("Vanteo"));
        QPainter painter;
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(10);
        const QRectF topBand(frame.left(), frame.bottom(), frame.width(), bandHeight);
        const QRectF bottomBand(frame.left(), frame.top() - bottomBandOffset, frame.width(), bandHeight);
        for (const Source& source : sources) {
            for (int p = 0; p < source.file->pageCount(); ++p) {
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
                const auto& corners = source.document->corners;
                const QRectF bands[4] = {topBand, topBand, bottomBand, bottomBand};
                const Qt::Alignment aligns[4] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft, Qt::AlignRight};
                for (int c = 0; c < 4; ++c)
                    if (corners[c])
                        painter.drawText(flipped(bands[c], paper.height()), int(aligns[c] | Qt::AlignVCenter | Qt::TextSingleLine), *corners[c]);
            }
        }
        if (overlayPages > 0)
            painter.end();
    }
    std::shared_ptr<const PdfFile> overlay;
    if (overlayPages > 0) {
        Result<std::shared_ptr<const PdfFile>> loaded = PdfFile::load(overlayBytes);
        if (!loaded)
            return loaded.error();
        overlay = *loaded;
    }

    QList<PdfPlacedPage> pages;
    int overlayIndex = 0;
    for (const Source& source : sources) {
        const int n = source.file->pageCount();
        for (int p = 0; p < n; ++p)
            pages.append(PdfPlacedPage{paper, source.file, p, frame, overlay, overlayIndex++});
        if (duplex && n % 2)
            pages.append(PdfPlacedPage{paper});
    }
    if (pages.isEmpty())
        return written;
    const Result<QByteArray> bytes = PdfWriter::writePlaced(pages, PdfWriteOptions{info});
    if (!bytes)
        return bytes.error();
    if (const Result<void> saved = writeFileAtomically(target, *bytes); !saved)
        return saved.error();
    written.pages = int(pages.size());
    return written;
}
