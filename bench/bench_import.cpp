// Import into a new library with every core: born-digital PDFs (default 50, --full 1,000) and
// scanned pages (default 5, --full 50), through the whole road (duplicate check, value
// extraction, recognition of scans, assets, store, sync). The floor, in the same run: the same
// PDFs read by pdftotext (as many at once as there are cores) and their text inserted into a
// SQLite table.
//
//   born-digital import: <n> documents/s
//   scan import: <n> documents/s
//   memory peak: <n> MiB
//   floor: <n> documents/s
//   born-digital import ratio: <ours / floor time>

#include "BenchSupport.h"

#include "import/QBHeadlessImport.h"
#include "import/QBImportServices.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/ocr/ScanFixtures.h"
#include "sync/SyncServices.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Times the import of generated receipts into a fresh library and sets it against plain text
// extraction from the same PDFs. main writes the inputs to a temporary folder, opens the library,
// imports the PDFs and then the scans into it, reads the peak memory and only then runs the floor,
// so the floor's texts stay out of that peak. receiptLines supplies the text of both kinds of
// input, so the number n fixes what a document says. The library calls answer through callbacks,
// and the helpers turn the main thread's event loop until the answer is there.
QStringList receiptLines(int n)
{
    // The remainders keep the values in range: the day stays within 1 to 28, which exists in each
    // month, and the month within 1 to 12. For n = 123 the number is 2024-0123, the date
    // 12.4.2024, the tax 24,23 and the total 133,23. Padding to four digits doesn't cut longer
    // numbers: 10000 gives 2024-10000.
    return {
        QStringLiteral("Rechnung"),
        QStringLiteral("Lieferant %1 GmbH, Hauptstraße %2, 80331 München").arg(n).arg(n % 90 + 1),
        QStringLiteral("Rechnungsnummer: 2024-%1").arg(n, 4, 10, QLatin1Char('0')),
        QStringLiteral("Rechnungsdatum: %1.%2.2024").arg(n % 28 + 1).arg(n % 12 + 1),
        QStringLiteral("Druckerpapier für das Büro, %1 Kartons").arg(n % 9 + 1),
        QStringLiteral("enthaltene Umsatzsteuer 19 %   %1,%2 €").arg(n % 50 + 1).arg(n % 100, 2, 10, QLatin1Char('0')),
        QStringLiteral("Gesamtbetrag   %1,%2 €").arg(n % 300 + 10).arg(n % 100, 2, 10, QLatin1Char('0')),
        QStringLiteral("Bitte überweisen Sie den Betrag innerhalb von 14 Tagen."),
    };
}

// A one-page PDF with the lines set in Helvetica.
QByteArray textPdf(int n)
{
    QList<scans::TextLine> lines;
    // The eight lines stand 24 apart, so the baselines run from 82 to 250.
    double baseline = 82;
    for (const QString& line : receiptLines(n)) {
        lines.append({72, baseline, 12, line});
        baseline += 24;
    }
    return scans::pdfOf(lines);
}

// A scanned A4 page at 300 dpi as PNG.
QByteArray scanPng(int n)
{
    // A4 measures about 8.27 by 11.69 inches, which at 300 pixels an inch makes 2480 by 3508, here
    // with one grey byte per pixel.
    QImage image(2480, 3508, QImage::Format_Grayscale8);
    image.fill(255);
    // QImage takes its resolution in dots per metre: 300 / 0.0254 rounds to 11811.
    image.setDotsPerMeterX(qRound(300 / 0.0254));
    image.setDotsPerMeterY(qRound(300 / 0.0254));
    {
        // The inner block ends the painter before the image is saved, so that all drawing is
        // finished by then.
        QPainter painter(&image);
        painter.setPen(Qt::black);
        QFont font(QStringLiteral("Helvetica"));
        // A size in pixels doesn't depend on the resolution set above; 50 pixels at 300 dpi come
        // to 12 points.
        font.setPixelSize(50);
        painter.setFont(font);
        int y = 300;
        for (const QString& line : receiptLines(n)) {
            painter.drawText(300, y, line);
            y += 100;
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// True only if the file opened and took the full length. An existing file is overwritten, and the
// destructor closes the file and flushes what is still buffered.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Finds the kernel's high-water mark of resident memory for this process, in a line such as
// "VmHWM:   123456 kB". Cutting off the six characters of the label is enough, since stol skips
// leading blanks and stops at the unit. Child processes don't count towards it. Without such a
// line the answer is -1.
long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Creates the library on disk, then opens it through the controller. The result is null if the
// creation fails or the opening hands over no library, so the caller has to check it.
std::shared_ptr<QBBillvaneLibrary> openLibrary(QBLibraryController& controller, const QString& folder)
{
    if (!QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok())
        return nullptr;
    std::shared_ptr<QBBillvaneLibrary> opened;
    bool done = false;
    controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
        [&](std::shared_ptr<QBBillvaneLibrary> library, bool, std::optional<Error>) {
            opened = std::move(library);
            done = true;
        });
    // The callback writes to locals of this function, so the function must not return before it
    // has run.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return opened;
}

// Imports the files and answers the seconds taken and the number imported.
std::pair<double, qint64> importAll(const std::shared_ptr<QBBillvaneLibrary>& library, const QStringList& files)
{
    QBHeadlessImportRequest request;
    request.paths = files;
    std::optional<QBHeadlessImportSummary> summary;
    // The time covers the start of the import and the event-loop turns up to the summary. If the
    // summary comes before run returns, the loop is skipped.
    const double taken = bench::seconds([&] {
        QBHeadlessImport::run(library, request, {}, [&](const QBHeadlessImportSummary& s) { summary = s; });
        while (!summary)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    });
    if (!summary->failed.isEmpty())
        std::fprintf(stderr, "%lld failed, first: %s\n", static_cast<long long>(summary->failed.size()),
                     qPrintable(summary->failed.first().reason));
    // The count comes from the summary and not from the length of the list, so the rates in main
    // rest on what was imported.
    return {taken, summary->imported};
}

// pdftotext on every file, as many at once as there are cores, and one SQLite row each.
double floorRun(const QStringList& files, const QString& databasePath)
{
    return bench::seconds([&] {
        std::vector<QByteArray> texts(static_cast<size_t>(files.size()));
        // The workers share this counter. Each fetch-and-increment hands out an index once, so no
        // two threads write the same slot of texts, and the vector has its full size beforehand
        // and never moves. With 50 files and 8 workers the counter ends at 58, as each worker
        // draws one index past the end before it stops.
        std::atomic<qsizetype> next{0};
        std::vector<std::thread> workers;
        // hardware_concurrency may answer 0 when the number is unknown; one worker then does all
        // the work.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned w = 0; w < cores; ++w)
            workers.emplace_back([&] {
                for (qsizetype i = next++; i < files.size(); i = next++) {
                    QProcess process;
                    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), files.at(i), QStringLiteral("-")});
                    // This waits without an event loop, which these threads don't have, and for at
                    // most 60 seconds per file.
                    process.waitForFinished(60000);
                    texts[static_cast<size_t>(i)] = process.readAllStandardOutput();
                }
            });
        // Joining comes before the inserts, so the texts are complete when this thread reads them.
        for (std::thread& worker : workers)
            worker.join();
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(databasePath).constData(), &db);
        sqlite3_exec(db, "CREATE TABLE doc (id INTEGER PRIMARY KEY, path TEXT, content TEXT)", nullptr, nullptr, nullptr);
        // One transaction spans all rows; without it SQLite would commit each insert separately
        // and the floor would be far slower.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO doc (path, content) VALUES (?, ?)", -1, &insert, nullptr);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QByteArray path = files.at(i).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once, as path dies at the end of
            // each pass.
            sqlite3_bind_text(insert, 1, path.constData(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, texts[static_cast<size_t>(i)].constData(),
                              static_cast<int>(texts[static_cast<size_t>(i)].size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
        // The statement goes before the connection: sqlite3_close refuses to close while one is
        // still open.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first. The application object in turn must exist before scanPng draws text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool full = bench::fullRun(argc, argv);
    const int pdfCount = full ? 1000 : 50;
    const int scanCount = full ? 50 : 5;

    // Declared ahead of the controller and the library, the folder outlives both and is removed
    // after them.
    QTemporaryDir root;
    setPrivateFolderRoot(root.filePath(QStringLiteral("private")));
    installImportServices();
    installSyncEngine();
    QBLibraryController controller;
    QBLibraryController::setShared(&controller);

    const QString pdfFolder = root.filePath(QStringLiteral("pdf"));
    const QString scanFolder = root.filePath(QStringLiteral("scan"));
    QDir().mkpath(pdfFolder);
    QDir().mkpath(scanFolder);
    QStringList pdfs;
    for (int i = 0; i < pdfCount; ++i) {
        pdfs.append(QDir(pdfFolder).filePath(QStringLiteral("r%1.pdf").arg(i)));
        writeFile(pdfs.last(), textPdf(i));
    }
    QStringList scans;
    for (int i = 0; i < scanCount; ++i) {
        scans.append(QDir(scanFolder).filePath(QStringLiteral("s%1.png").arg(i)));
        // Starting at 10000 keeps the scans' invoice numbers apart from those of the PDFs, which
        // reach 999 at most.
        writeFile(scans.last(), scanPng(10000 + i));
    }

    // The inputs reach the disk before anything is timed: their writing back would otherwise
    // share the disk with the import's own flushes.
    ::sync();

    const std::shared_ptr<QBBillvaneLibrary> library = openLibrary(controller, root.filePath(QStringLiteral("Bench.billvane")));
    if (!library) {
        std::fprintf(stderr, "no library\n");
        return 1;
    }
    // Taken with the library already open, so that the peak can be compared with the state just
    // before the import.
    const long before = bench::residentKilobytes();
    const auto [pdfSeconds, pdfImported] = importAll(library, pdfs);
    bench::figure("born-digital import", pdfImported / pdfSeconds, "documents/s");
    const auto [scanSeconds, scanImported] = importAll(library, scans);
    bench::figure("scan import", scanImported / scanSeconds, "documents/s");
    bench::figure("memory peak", peakKilobytes() / 1024.0, "MiB");
    bench::figure("memory before import", before / 1024.0, "MiB");

    const double floorSeconds = floorRun(pdfs, root.filePath(QStringLiteral("floor.sqlite")));
    bench::figure("floor", pdfCount / floorSeconds, "documents/s");
    bench::ratio("born-digital import", pdfSeconds, floorSeconds);

    bool closed = false;
    controller.closeAllDocuments([&] { closed = true; });
    // The number of rounds is limited, so a close that never reports back can't hang the
    // benchmark.
    for (int i = 0; i < 200 && !closed; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The controller lives on main's stack, so the shared pointer to it is cleared before it is
    // destroyed.
    QBLibraryController::setShared(nullptr);
    return 0;
}
