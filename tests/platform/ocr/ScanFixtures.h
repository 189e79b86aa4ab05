#pragma once

// Scans made for recognition tests: text set in Helvetica on a PDF page written byte by byte,
// drawn by poppler's pdftoppm at a chosen resolution and, when asked, spoilt with noise. The
// text and its place on the page are known exactly, so a test can check what was read and
// where.

#include "support/PdfBytes.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>

namespace scans {

// A line of text: its left edge and baseline in points from the top-left corner of the page.
struct TextLine {
    double x = 0;
    double baseline = 0;
    double size = 12;
    QString text;
};

// WinAnsiEncoding of the text, as a PDF string literal.
inline QByteArray pdfString(const QString& text)
{
    QByteArray out = "(";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        char code = '?';
        if (u == u'€')
            code = char(0x80);
        else if (u < 0x100)
            code = char(u);
        if (code == '(' || code == ')' || code == '\\')
            out += '\\';
        out += code;
    }
    return out + ")";
}

inline QByteArray pdfOf(const QList<TextLine>& lines, QSizeF page = QSizeF(595, 842))
{
    QByteArray content;
    for (const TextLine& line : lines)
        content += "BT /F1 " + QByteArray::number(line.size) + " Tf " + QByteArray::number(line.x) + " " +
                   QByteArray::number(page.height() - line.baseline) + " Td " + pdfString(line.text) +
                   " Tj ET\n";
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.width()) + " " +
            QByteArray::number(page.height()) + "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return testsupport::pdfFromObjects(objects);
}

// Salt-and-pepper specks on `percent` of the pixels and a light grey jitter on all of them.
inline void addNoise(QImage& image, double percent, quint32 seed)
{
    QRandomGenerator random(seed);
    image = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int jitter = int(random.bounded(25u)) - 12;
            int v = row[x] + jitter;
            if (random.bounded(10000.0) < percent * 100.0)
                v = random.bounded(2u) ? 255 : 0;
            row[x] = uchar(qBound(0, v, 255));
        }
    }
}

// The page drawn at `dpi` (grey), noisy when `noise` is above 0; a null image when pdftoppm
// is missing or fails.
inline QImage scanOf(const QByteArray& pdf, int dpi = 300, double noise = 0, quint32 seed = 1)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.pdf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    QProcess process;
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"),
                                               QStringLiteral("-png"), QStringLiteral("-singlefile"), file.fileName(),
                                               dir.filePath(QStringLiteral("scan"))});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QImage image(dir.filePath(QStringLiteral("scan.png")));
    if (image.isNull())
        return {};
    if (noise > 0)
        addNoise(image, noise, seed);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    return image;
}

inline QImage scanOf(const QList<TextLine>& lines, int dpi = 300, double noise = 0, quint32 seed = 1)
{
    return scanOf(pdfOf(lines), dpi, noise, seed);
}

// A German invoice and an English receipt with the values tests look for.
inline QList<TextLine> germanInvoice()
{
    return {
        {72, 90, 20, QStringLiteral("Rechnung")},
        {72, 130, 12, QStringLiteral("Müller Bürobedarf GmbH, Hauptstraße 12, 80331 München")},
        {72, 160, 12, QStringLiteral("Rechnungsnummer: 2024-0117")},
        {72, 180, 12, QStringLiteral("Rechnungsdatum: 14.03.2024")},
        {72, 230, 12, QStringLiteral("Druckerpapier für das Büro, 5 Kartons")},
        {400, 230, 12, QStringLiteral("1.037,45 €")},
        {72, 260, 12, QStringLiteral("zuzüglich Umsatzsteuer 19 %")},
        {400, 260, 12, QStringLiteral("197,11 €")},
        {72, 300, 14, QStringLiteral("Gesamtbetrag")},
        {400, 300, 14, QStringLiteral("1.234,56 €")},
        {72, 360, 12, QStringLiteral("Bitte überweisen Sie den Betrag innerhalb von 14 Tagen.")},
        {72, 380, 12, QStringLiteral("IBAN: DE89 3704 0044 0532 0130 00")},
    };
}

inline QList<TextLine> englishReceipt()
{
    return {
        {72, 90, 20, QStringLiteral("Invoice")},
        {72, 130, 12, QStringLiteral("Harbour Office Supplies Ltd, 21 King Street, Bristol")},
        {72, 160, 12, QStringLiteral("Invoice number: INV-4711")},
        {72, 180, 12, QStringLiteral("Date: 03/14/2024")},
        {72, 230, 12, QStringLiteral("Printer paper for the office, five boxes")},
        {400, 230, 12, QStringLiteral("$74.92")},
        {72, 260, 12, QStringLiteral("Sales tax")},
        {400, 260, 12, QStringLiteral("$14.98")},
        {72, 300, 14, QStringLiteral("Total due")},
        {400, 300, 14, QStringLiteral("$89.90")},
        {72, 360, 12, QStringLiteral("Please pay within thirty days of the invoice date.")},
        {72, 380, 12, QStringLiteral("IBAN: GB29 NWBK 6016 1331 9268 19")},
    };
}

}  // namespace scans
