// The PDF engine's speed on a born-digital document: its text read into found content (by words
// and by lines) beside `pdftotext -layout` on the same file, and its first page rasterised at 72
// and 300 dpi beside `pdftoppm`. 50 pages by default, 500 with --full.
#include "BenchSupport.h"

#include "pdf/SmartPDFDocument.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A receipt-like page: a heading, an address block, item lines with amounts, totals.
void drawPage(QPainter& painter, int number)
{
    // Sizes are in points, and at the writer's 72 dpi one painter unit is also one point, so the
    // positions below read directly as points on an A4 page of about 595 by 842.
    QFont heading(QStringLiteral("DejaVu Sans"), 16, QFont::Bold);
    QFont body(QStringLiteral("DejaVu Sans"), 9);
    painter.setFont(heading);
    painter.drawText(QPointF(60, 80), QStringLiteral("Invoice 2024-%1").arg(number, 5, 10, QLatin1Char('0')));
    painter.setFont(body);
    double y = 120;
    for (const QString& line : {QStringLiteral("Muster & Partner GmbH, Hauptstraße 12, 10115 Berlin"),
                                QStringLiteral("VAT ID DE123456789 · IBAN DE89 3704 0044 0532 0130 00"),
                                QStringLiteral("Date: 31.01.2024   Customer no. 47-1128")}) {
        painter.drawText(QPointF(60, y), line);
        y += 14;
    }
    y += 20;
    // The rows start at y = 182 and step by 14, so 36 of them end at y = 672 and the last total
    // lands at 724. A good many more rows would run off the page, because nothing here breaks it.
    for (int item = 1; item <= 36; ++item) {
        // The item number differs on every row of the document, since a page has fewer than 100
        // rows: page 2, item 5 gives 205. The day stays within 1 to 28: item 27 gives 28, item 28
        // gives 01.
        painter.drawText(QPointF(60, y), QStringLiteral("%1  Item description number %2, delivered on 2024-01-%3")
                                             .arg(item, 2)
                                             .arg(number * 100 + item)
                                             .arg(item % 28 + 1, 2, 10, QLatin1Char('0')));
        // The amount is a separate draw at a fixed x, which makes a second column. Page 1, item 1
        // reads 8,03 EUR; at item 34 the cents wrap from 102 to 02.
        painter.drawText(QPointF(470, y), QStringLiteral("%1,%2 EUR").arg(item * 7 + number % 90).arg(item * 3 % 100, 2, 10, QLatin1Char('0')));
        y += 14;
    }
    y += 10;
    painter.drawText(QPointF(360, y), QStringLiteral("Net total: 1.234,56 EUR"));
    painter.drawText(QPointF(360, y + 14), QStringLiteral("VAT 19 %: 234,57 EUR"));
    painter.drawText(QPointF(360, y + 28), QStringLiteral("Total: 1.469,13 EUR"));
}

QByteArray bornDigitalPdf(int pages)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // drawPage places everything in points, so this resolution and the zero margins must stay as
    // they are, or its layout shifts and scales.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer already starts on its first page; asking for a new one before page 1 would
        // leave a blank page in front.
        if (i > 0)
            writer.newPage();
        drawPage(painter, i + 1);
    }
    // Ending the painter completes the PDF in the buffer, so it has to come before the bytes are
    // returned.
    painter.end();
    return data;
}

// Seconds a tool takes over the file, or a negative number when it does not run.
double toolSeconds(const QString& program, const QStringList& arguments)
{
    QProcess process;
    const double seconds = bench::seconds([&] {
        process.start(program, arguments);
        // -1 lifts QProcess's default limit of 30 seconds, which a long document could exceed. The
        // time measured includes starting the process.
        process.waitForFinished(-1);
    });
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s did not run\n", qPrintable(program));
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform when the application object is built, so this must come first; the
    // benchmark then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int pages = full ? 500 : 50;

    const QByteArray data = bornDigitalPdf(pages);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("born-digital.pdf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    // Closing flushes the bytes to disk before the command line tools open the file.
    file.close();
    bench::figure("document pages", pages, "pages");
    bench::figure("document size", data.size() / 1024.0, "KiB");

    // Found content by words: reading the data included, as the import does it.
    qsizetype words = 0;
    const double oursWords = bench::seconds([&] {
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
        const SmartFoundDocument found = document->foundDocumentByWords();
        for (const SmartFoundPage& page : *found.pages)
            words += page.items ? page.items->size() : 0;
    });
    bench::figure("found content by words", pages / oursWords, "pages/s");
    bench::figure("found content words", double(words), "words");

    // Loads the document afresh, so this run pays for reading the data just as the run by words
    // does.
    const double oursLines = bench::seconds([&] {
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
        (void)document->foundDocumentByLines();
    });
    bench::figure("found content by lines", pages / oursLines, "pages/s");

    // Loaded outside the timer: the JSON figure covers finding the words and serialising them, but
    // not the loading. The rasterising below uses the same document.
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
    const double json = bench::seconds([&] { (void)document->foundDocumentByWords().toData(false); });
    bench::figure("found content by words with JSON", pages / json, "pages/s");

    const double reference = toolSeconds(QStringLiteral("pdftotext"),
                                         {QStringLiteral("-layout"), path, dir.filePath(QStringLiteral("out.txt"))});
    // A negative time means the tool failed, and no rate or ratio can be formed from it.
    if (reference > 0) {
        bench::figure("pdftotext -layout", pages / reference, "pages/s");
        bench::ratio("found content by words", oursWords, reference);
        bench::ratio("found content by lines", oursLines, reference);
    }

    // The first page rasterised, beside pdftoppm drawing the same page.
    const std::shared_ptr<SmartPDFPage> first = document->page(0);
    for (const int dpi : {72, 300}) {
        // A page at 300 dpi has about 17 times the pixels of one at 72, so fewer rounds suffice;
        // the time is divided by the rounds to give seconds per page.
        const int rounds = dpi == 72 ? 20 : 5;
        const double ours = bench::seconds([&] {
                                for (int i = 0; i < rounds; ++i)
                                    (void)first->renderImage(dpi);
                            })
                            / rounds;
        const std::string name = "first page at " + std::to_string(dpi) + " dpi";
        bench::figure(name, 1 / ours, "pages/s");
        // Pages count from 1 here, so -f 1 -l 1 is the page(0) drawn above. The tool runs once,
        // and its time also covers starting up, opening the file and writing the PNG.
        const double tool = toolSeconds(QStringLiteral("pdftoppm"),
                                        {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QStringLiteral("1"),
                                         QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), path,
                                         dir.filePath(QStringLiteral("page"))});
        if (tool > 0) {
            bench::figure("pdftoppm " + std::to_string(dpi) + " dpi", 1 / tool, "pages/s");
            bench::ratio(name, ours, tool);
        }
    }
    return 0;
}
