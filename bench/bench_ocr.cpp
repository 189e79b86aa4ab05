// Text recognition to searchable PDFs: a batch of scanned one- to three-page invoices at
// 300 dpi, the documents recognised in parallel, against the tesseract command making its own
// PDF of the same pages, run in parallel the same way: the pages of one document one after
// another, the documents in parallel on as many threads, each with the same German and English
// models and one OpenMP thread. The command reads the very JPEG pictures the scanned PDFs hold.
//
// Figures: pages per second of ours and of the command, their ratio (time per page, ours over
// the command's: below 1 is faster), and the share of the known words read back from each
// result, on noisy and on clean scans. Beside them, what the picture recognition reads costs
// on one thread: read straight from a scanned page, against the page drawn.

#include "BenchSupport.h"

#include "import/PDFTextRecognizer.h"
#include "import/VelOCRVision.h"
#include "pdf/SmartPDFImagePreparation.h"
#include "pdf/SmartPDFScanImage.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int dpi = 300;

struct Page {
    QImage scan;
    QByteArray jpeg;    // the scan as the PDF holds it
    QStringList words;  // the text set on the page
};

struct Document {
    QList<Page> pages;
    QByteArray pdf;
};

const QStringList germanLines = {
    QStringLiteral("Rechnung Nr. %1 vom %2.03.2024"),
    QStringLiteral("Müller Bürobedarf GmbH, Hauptstraße %1, 80331 München"),
    QStringLiteral("Druckerpapier für das Büro %1 Kartons %2,45 €"),
    QStringLiteral("zuzüglich Umsatzsteuer 19 % %1,11 €"),
    QStringLiteral("Gesamtbetrag %1.234,56 €"),
    QStringLiteral("Bitte überweisen Sie den Betrag innerhalb von %1 Tagen."),
    QStringLiteral("IBAN: DE89 3704 0044 0532 0130 %1"),
};
const QStringList englishLines = {
    QStringLiteral("Invoice number INV-%1 dated March %2, 2024"),
    QStringLiteral("Harbour Office Supplies Ltd, %1 King Street, Bristol"),
    QStringLiteral("Printer paper for the office, %1 boxes $%2.92"),
    QStringLiteral("Sales tax $%1.98"),
    QStringLiteral("Total due $%1.90"),
    QStringLiteral("Please pay within %1 days of the invoice date."),
    QStringLiteral("IBAN: GB29 NWBK 6016 1331 9268 %1"),
};

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return data;
}

Page makePage(bool german, int seed, bool noisy)
{
    QRandomGenerator random(seed);
    QImage image(2480, 3508, QImage::Format_Grayscale8);
    image.fill(255);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    Page page;
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(50);  // 12 points at 300 dpi
        painter.setFont(font);
        const QStringList& lines = german ? germanLines : englishLines;
        int y = 300;
        for (int i = 0; i < 24; ++i) {
            QString line = lines[(i + seed) % lines.size()];
            const int first = random.bounded(10, 99);
            const int second = random.bounded(10, 28);
            line = line.contains(QLatin1String("%2")) ? line.arg(first).arg(second) : line.arg(first);
            painter.drawText(300, y, line);
            page.words += line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            y += 120;
        }
    }
    if (noisy) {
        // A slight skew-free scan: grey jitter everywhere and a few specks.
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                int v = row[x] + int(random.bounded(31u)) - 15;
                if (random.bounded(10000u) < 5)
                    v = 0;
                row[x] = uchar(qBound(0, v, 255));
            }
        }
    }
    page.scan = image;
    page.jpeg = encoded(image, "jpeg", 85);
    return page;
}

QByteArray scannedPdf(const QList<Page>& pages)
{
    QList<PdfWritePage> parts;
    for (const Page& page : pages) {
        const Result<QByteArray> one = PdfWriter::imagePage(page.scan, QSizeF(595.2, 841.9), page.jpeg);
        const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(one.ok() ? one.value() : QByteArray());
        if (!file)
            return {};
        parts.append(PdfWritePage{file.value(), 0, 0, {}, {}});
    }
    const Result<QByteArray> pdf = PdfWriter::write(parts);
    return pdf ? pdf.value() : QByteArray();
}

QList<Document> makeBatch(int count, bool noisy)
{
    QList<Document> batch;
    for (int d = 0; d < count; ++d) {
        Document document;
        const int pages = 1 + d % 3;
        for (int p = 0; p < pages; ++p)
            document.pages.append(makePage(d % 2 == 0, d * 7 + p, noisy));
        document.pdf = scannedPdf(document.pages);
        batch.append(document);
    }
    return batch;
}

// Runs work(i) for i in 0 ..< count on `threads` threads, each taking the next index, while
// this (the main) thread runs the main queue: page edits are handed to it. The main thread
// sleeps between events (a finishing thread wakes it), so it takes no core from the work.
void inParallel(int count, int threads, const std::function<void(int)>& work)
{
    std::atomic<int> next{0};
    std::atomic<int> running{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
            --running;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    for (std::thread& thread : pool)
        thread.join();
}

// The share of the known words found among the words read (each read word counts once).
struct Agreement {
    qint64 known = 0;
    qint64 matched = 0;
    void add(const QStringList& expected, const QString& read)
    {
        QHash<QString, int> counts;
        for (const QString& word : read.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            counts[word] += 1;
        for (const QString& word : expected) {
            ++known;
            if (counts.value(word) > 0) {
                --counts[word];
                ++matched;
            }
        }
    }
    double percent() const { return known ? 100.0 * matched / known : 0.0; }
};

struct Run {
    double seconds = 0;
    Agreement ours;
    Agreement command;
    int pages = 0;
    bool layerRead = true;
};

Run runBatch(const QList<Document>& batch, int threads)
{
    Run run;
    for (const Document& d : batch)
        run.pages += std::min<int>(d.pages.size(), PDFTextRecognizer::recoPages);

    // Ours: one recognition per document, documents in parallel.
    QList<QByteArray> results(batch.size());
    run.seconds = bench::seconds([&] {
        inParallel(int(batch.size()), threads, [&](int i) {
            results[i] = PDFTextRecognizer::performWithData(batch[i].pdf, QStringLiteral("com.adobe.pdf")).value_or(QByteArray());
        });
    });
    for (int i = 0; i < batch.size(); ++i) {
        const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(results[i]);
        for (int p = 0; p < std::min<int>(batch[i].pages.size(), PDFTextRecognizer::recoPages); ++p) {
            const std::optional<QString> text = document ? document->page(p)->string() : std::nullopt;
            if (!text)
                run.layerRead = false;
            run.ours.add(batch[i].pages[p].words, text.value_or(QString()));
        }
    }
    return run;
}

struct CommandRun {
    double seconds = 0;
    Agreement agreement;
};

CommandRun runCommand(const QList<Document>& batch, int threads)
{
    QTemporaryDir dir;
    QList<QStringList> images(batch.size());  // per document, its pages in order
    QList<QStringList> words;
    for (int d = 0; d < batch.size(); ++d)
        for (int p = 0; p < std::min<int>(batch[d].pages.size(), PDFTextRecognizer::recoPages); ++p) {
            const QString path = dir.filePath(QStringLiteral("d%1p%2.jpg").arg(d).arg(p));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(batch[d].pages[p].jpeg);
            images[d].append(path);
            words.append(batch[d].pages[p].words);
        }
    const auto baseOf = [](QString path) {
        path.chop(4);
        return path;
    };
    CommandRun run;
    run.seconds = bench::seconds([&] {
        inParallel(int(images.size()), threads, [&](int d) {
            for (const QString& image : images[d]) {
                QProcess process;
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
                process.setProcessEnvironment(environment);
                process.start(QStringLiteral("tesseract"), {image, baseOf(image), QStringLiteral("-l"),
                                                            QStringLiteral("deu+eng"), QStringLiteral("pdf"),
                                                            QStringLiteral("txt")});
                process.waitForFinished(-1);
            }
        });
    });
    qsizetype i = 0;
    for (const QStringList& document : images)
        for (const QString& image : document) {
            QFile text(baseOf(image) + QStringLiteral(".txt"));
            run.agreement.add(words[i++], text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString());
        }
    return run;
}

// Milliseconds per page for the picture recognition reads, taken from the scan and drawn, on
// the first pages of the batch one after another.
std::pair<double, double> pictureMilliseconds(const QList<Document>& batch)
{
    QList<std::shared_ptr<SmartPDFPage>> pages;
    QList<std::shared_ptr<SmartPDFDocument>> documents;
    for (const Document& d : batch) {
        documents.append(SmartPDFDocument::fromData(d.pdf));
        if (documents.last() && documents.last()->pageCount() > 0)
            pages.append(documents.last()->page(0));
    }
    if (pages.isEmpty())
        return {0, 0};
    const double fromScan = bench::seconds([&] {
        for (const std::shared_ptr<SmartPDFPage>& page : pages)
            if (!ocrScanImage(*page))
                std::printf("page not read from its scan\n");
    });
    const double drawn = bench::seconds([&] {
        for (const std::shared_ptr<SmartPDFPage>& page : pages)
            if (ocrImage(*page).isEmpty())
                std::printf("page not drawn\n");
    });
    return {1000 * fromScan / pages.size(), 1000 * drawn / pages.size()};
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int documents = full ? 20 : 4;
    const int threads = std::max(1u, std::thread::hardware_concurrency());
    QProcess probe;
    probe.start(QStringLiteral("tesseract"), {QStringLiteral("--version")});
    const bool haveCommand = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (!haveCommand)
        std::printf("tesseract command: not installed, the reference run is left out\n");

    for (const bool noisy : {true, false}) {
        const QList<Document> batch = makeBatch(documents, noisy);
        const Run ours = runBatch(batch, threads);
        const CommandRun command = haveCommand ? runCommand(batch, threads) : CommandRun{};
        const std::string kind = noisy ? "noisy" : "clean";
        bench::figure("pages " + kind, ours.pages, "pages");
        bench::figure("threads", threads, "threads");
        bench::figure("recognition " + kind, ours.pages / ours.seconds, "pages/s");
        if (haveCommand) {
            bench::figure("tesseract command " + kind, ours.pages / command.seconds, "pages/s");
            bench::ratio("recognition " + kind, ours.seconds, command.seconds);
        }
        if (ours.layerRead) {
            bench::figure("word agreement " + kind, ours.ours.percent(), "%");
        } else {
            // The written pages carry no text layer to read back: the recognised lines instead.
            Agreement recognised;
            for (const Document& d : batch)
                for (int p = 0; p < std::min<int>(d.pages.size(), PDFTextRecognizer::recoPages); ++p) {
                    QString text;
                    VelOCRVision::perform(SmartImage::fromBitmap(d.pages[p].scan), [&](SmartFoundPage found) {
                        for (const SmartFoundItem& item : found.items.value_or(QList<SmartFoundItem>()))
                            text += item.text.value_or(QString()) + QLatin1Char('\n');
                    });
                    recognised.add(d.pages[p].words, text);
                }
            bench::figure("word agreement (recognised lines) " + kind, recognised.percent(), "%");
        }
        if (haveCommand)
            bench::figure("tesseract command word agreement " + kind, command.agreement.percent(), "%");
        const auto [fromScan, drawn] = pictureMilliseconds(batch);
        bench::figure("recognition picture from the scan " + kind, fromScan, "ms/page");
        bench::figure("recognition picture drawn " + kind, drawn, "ms/page");
        bench::ratio("recognition picture " + kind, fromScan, drawn);
    }
    return 0;
}
