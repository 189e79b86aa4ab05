// The export's writers on generated documents: each format alone, against libxlsxwriter writing
// the same cells, qpdf joining the same files and zip archiving the same folder.
//   bench_export [--full] [--out DIR]
// --full: 10,000 documents (1,000 by default). --out DIR keeps a folder export of every format
// in DIR/export/, the same export as DIR/export.zip, and stamped pages of the first documents in
// DIR/export-stamped/. --format NAME times that format alone (csv, xlsx, json, joined, "pdf
// folder", stamped, datev), so the peak is its own.

#include "BenchSupport.h"

#include "export/ExportColumns.h"
#include "export/ExportJob.h"
#include "export/ExportRun.h"
#include "export/QBToken.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBCoreData.h"
#include "model/SenderEntity.h"
#include "model/WorkspaceRelatedEntity.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"
#include "platform/store/ManagedObjectContext.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <fstream>

namespace {

// Takes the process's high-water mark of resident memory from the kernel's status file. The mark
// covers the whole run so far and does not fall when memory is freed, so a later format can
// inherit the peak of an earlier one. Without such a line, or without the file, the answer is -1.
long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The six characters of the label are cut off; stol then skips the blanks before the number
    // and stops at the unit behind it.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// One blank page is made and loaded once, and the list names its page 0 as often as asked, so
// three pages come from a single source page.
QString writePdf(const QString& path, int pages)
{
    const Result<QByteArray> blank = PdfWriter::blankPage({595, 842});
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(*blank);
    QList<PdfWritePage> list;
    for (int i = 0; i < pages; ++i)
        list.append(PdfWritePage{*file, 0});
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(*PdfWriter::write(list));
    return path;
}

// The measured span runs from starting the program to its end, so process start-up counts towards
// the reference figure. The -1 waits without a time limit, because joining thousands of files can
// outlast the default timeout.
double runProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory = {})
{
    QProcess process;
    // With no directory given, the program runs in the bench's own one.
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    return bench::seconds([&] {
        process.start(program, arguments);
        process.waitForFinished(-1);
    });
}

// The library as the export's main step sees it: its settings and main context.
struct BenchLibrary : QBLibraryAccess {
    std::shared_ptr<ManagedObjectContext> context;
    // The struct owns the settings and settings() lends a bare pointer, which is valid as long as
    // the BenchLibrary lives.
    std::unique_ptr<QBBillvaneSettings> librarySettings = std::make_unique<QBBillvaneSettings>();
    QBBillvaneSettings* settings() const override { return librarySettings.get(); }
    std::shared_ptr<ManagedObjectContext> moc() const override { return context; }
};

}  // namespace

int main(int argc, char** argv)
{
    // Stamps draw text: a GUI application (offscreen when there is no display).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = bench::fullRun(argc, argv) ? 10000 : 1000;
    QString outDir;
    std::string only;
    // Stopping one short of argc guarantees that an option has a value behind it; an option
    // standing last is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0)
            outDir = QString::fromLocal8Bit(argv[i + 1]);
        if (std::strcmp(argv[i], "--format") == 0)
            only = argv[i + 1];
    }

    // Holds the database, the assets and the exports, and deletes them when it goes out of scope.
    // It is declared before the Core Data stack, so it is destroyed after it and the folder
    // outlives the open store.
    QTemporaryDir dir;
    WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
    QBCoreData stack(dir.filePath(QStringLiteral("database.sqlite")));
    std::shared_ptr<ManagedObjectContext> moc = stack.moc();
    moc->setNotificationCenter(nullptr);

    // Distinct files of 1 to 3 pages, one per document, as a library holds them.
    QDir().mkpath(dir.filePath(QStringLiteral("assets")));
    QList<DocumentEntity*> documents;
    QStringList torsos, files;
    // The first four notes begin with the characters a spreadsheet can take for the start of a
    // formula; the fifth is plain text. Document i gets note i % 5, so a fifth of the rows carry
    // each kind.
    const char* triggers[] = {"=SUM(A1)", "+49 30", "-12", "@home", "a note"};
    QList<SenderEntity*> senders;
    for (int i = 0; i < 50; ++i) {
        auto* sender = moc->insertNewObject<SenderEntity>();
        sender->setValueForKey(QStringLiteral("title"), QStringLiteral("Sender %1 Łódź").arg(i));
        senders.append(sender);
    }
    // The three sources are written once and copied per document, which keeps the preparation
    // short while the exports still read separate files.
    const QString sources[3] = {writePdf(dir.filePath(QStringLiteral("p1.pdf")), 1), writePdf(dir.filePath(QStringLiteral("p2.pdf")), 2),
                                writePdf(dir.filePath(QStringLiteral("p3.pdf")), 3)};
    for (int i = 0; i < count; ++i) {
        auto* doc = moc->insertNewObject<DocumentEntity>();
        doc->setCurrencyCode(QStringLiteral("EUR"));
        // The cents run from 10 to 99, so there are always two digits. Document 95 gets 1000 + 665
        // and 10 + 5, which is 1665.15.
        DocumentEntityAmounts::setGross(doc, Decimal::fromString(QString::number(1000 + i * 7) + QStringLiteral(".") + QString::number(10 + i % 90)));
        // Days stop at 28, so the date is valid in all twelve months. Document 13 falls on 14
        // February.
        doc->setDate(QDateTime(QDate(2024, 1 + i % 12, 1 + i % 28), QTime(12, 0)));
        doc->setNotes(QString::fromLatin1(triggers[i % 5]));
        doc->setSender(senders[i % senders.size()]);
        doc->setValueForKey(QStringLiteral("uid"), QStringLiteral("uid%1").arg(i));
        const QString file = dir.filePath(QStringLiteral("assets/%1.pdf").arg(i));
        // Page counts rotate through 1, 2 and 3, which gives the average of 2 that the stamped
        // figure relies on.
        QFile::copy(sources[i % 3], file);
        files.append(file);
        documents.append(doc);
        // Titles repeat after 100 documents: "Receipt 0" belongs to documents 0, 100, 200 and so
        // on, so the export also meets equal names.
        torsos.append(QStringLiteral("Receipt %1").arg(i % 100));
    }

    ExportSettings settings;
    settings.columns = ExportColumns::defaultColumns({Decimal(19), Decimal(7)}, QStringLiteral("EUR"));
    settings.taxRates = {Decimal(19), Decimal(7)};
    // Keyed by the document's address and captured by reference below, so it has to outlive the
    // settings and the copy of them made for the stamped pages.
    QHash<const DocumentEntity*, QString> fileOf;
    for (int i = 0; i < count; ++i)
        fileOf.insert(documents[i], files[i]);
    settings.pdfFile = [&fileOf](const DocumentEntity* d) { return fileOf.value(d); };
    settings.originalFile = [](const DocumentEntity*) { return QString(); };
    // Deletes outright instead of using the desktop's trash. The target may be a folder or a
    // single file, so both removals are tried, and the path is returned as the successful result.
    settings.moveToTrash = [](const QString& path) -> Result<QString> {
        QDir(path).removeRecursively();
        QFile::remove(path);
        return path;
    };

    // The name is matched against --format and also forms the target's name and the figure's
    // label; the function switches on just this format in fresh options.
    struct Format {
        const char* name;
        std::function<void(ExportOptions&)> set;
    };
    const std::vector<Format> formats = {
        {"csv", [](ExportOptions& o) { o.csv = true; }},
        {"xlsx", [](ExportOptions& o) { o.xls = true; }},
        {"json", [](ExportOptions& o) { o.json = true; }},
        {"joined", [](ExportOptions& o) { o.pdf = true; o.pdfMode = 1; }},
        {"pdf folder", [](ExportOptions& o) { o.pdf = true; o.pdfMode = 0; }},
        {"stamped", [](ExportOptions& o) { o.pdf = true; o.pdfMode = 1; o.pdfFormatted = true; }},
        {"datev", [](ExportOptions& o) { o.datev = true; }},
    };
    // The documents' values are read once before any format is timed.
    for (DocumentEntity* d : documents)
        (void)ExportColumns::valuesForDocument(d, true, settings.taxRates, QString());
    // These collect times across the loop for the figures after it. A format skipped by --format
    // leaves its value at 0, and the ratios built on it then say nothing.
    double tables = 0, xlsx = 0, joined = 0;
    long peak = 0;
    for (const Format& format : formats) {
        if (!only.empty() && only != format.name)
            continue;
        ExportOptions options;
        format.set(options);
        const QString target = dir.filePath(QStringLiteral("out-%1").arg(QString::fromLatin1(format.name)));
        // The peak is counted from what was resident when the format began: a mark of 500 MB with
        // 300 MB resident before gives 200 MB. The largest difference over the formats is kept.
        const long before = bench::residentKilobytes();
        const double s = bench::seconds([&] { ExportRun::run(documents, torsos, target, options, settings); });
        peak = std::max(peak, peakKilobytes() - before);
        bench::figure(std::string("export ") + format.name, s * 1000, "ms");
        if (std::string(format.name) == "csv" || std::string(format.name) == "xlsx" || std::string(format.name) == "json")
            tables += s;
        if (std::string(format.name) == "xlsx")
            xlsx = s;
        if (std::string(format.name) == "joined")
            joined = s;
        // A thousand documents in 4 s count as 2000 pages, or 500 pages/s; the test avoids
        // dividing by a zero time.
        if (std::string(format.name) == "stamped")
            bench::figure("export stamped", s > 0 ? (count * 2.0) / s : 0, "pages/s");  // 1 to 3 pages, 2 on average
    }
    bench::figure("export tables", tables * 1000, "ms");

    // What the window's export does on the main thread before the worker takes over: the IDs in
    // order, the settings, columns and templates (the worst of three).
    {
        // Shares the context that already holds the generated documents, so preparing the job
        // works on the same objects as the exports above.
        BenchLibrary library;
        library.context = moc;
        library.librarySettings->setTaxRates({Value(QStringLiteral("19")), Value(QStringLiteral("7"))});
        double worst = 0;
        for (int round = 0; round < 3; ++round) {
            ExportOptions options;
            options.csv = options.xls = options.json = options.pdf = true;
            worst = std::max(worst, bench::seconds([&] {
                const ExportJob job = ExportJob::prepare(library, documents, options, dir.filePath(QStringLiteral("job")));
                (void)job;
            }));
        }
        bench::figure("export main step max", worst * 1000, "ms");
    }

    // libxlsxwriter alone, writing the same cells.
    const Value::Array visible = ExportColumns::visibleColumns(settings.columns);
    // The rows are collected before the clock starts, so the reference time covers converting the
    // cells and writing them, not reading the documents.
    QList<Value::Array> rows;
    for (DocumentEntity* d : documents)
        rows.append(ExportColumns::exportRow(ExportColumns::valuesForDocument(d, true, settings.taxRates, QString()), visible));
    const QByteArray reference = QFile::encodeName(dir.filePath(QStringLiteral("reference.xlsx")));
    const double rawXlsx = bench::seconds([&] {
        lxw_workbook_options o{};
        // In this mode libxlsxwriter flushes a row once a later one begins, so cells have to
        // arrive in row order, as the loops below deliver them.
        o.constant_memory = 1;
        lxw_workbook* book = workbook_new_opt(reference.constData(), &o);
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        for (qsizetype r = 0; r < rows.size(); ++r)
            for (qsizetype c = 0; c < rows[r].size(); ++c) {
                // Decimals become numeric cells and other non-empty values text; empty ones are
                // left out. The r + 1 keeps the sheet's first row free.
                const Value& v = rows[r][c];
                if (v.isDecimal())
                    worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(c), v.decimalValue().toDouble(), nullptr);
                else if (!v.stringValue().isEmpty())
                    worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c), v.stringValue().toUtf8().constData(), nullptr);
            }
        // Closing assembles the file and frees the workbook, so it belongs inside the timed part.
        workbook_close(book);
    });
    bench::ratio("export xlsx", xlsx, rawXlsx);

    // The comparison is skipped where qpdf is not installed. The input files stand between --pages
    // and --, in the order of the documents.
    if (!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        QStringList arguments{QStringLiteral("--empty"), QStringLiteral("--pages")};
        arguments += files;
        arguments += {QStringLiteral("--"), dir.filePath(QStringLiteral("qpdf.pdf"))};
        bench::ratio("export joined", joined, runProcess(QStringLiteral("qpdf"), arguments));
    }
    bench::figure("export peak", double(peak) / 1024.0, "MB");

    if (!outDir.isEmpty()) {
        ExportOptions all;
        all.csv = all.xls = all.json = all.pdf = all.datev = true;
        all.pdfMode = 1;
        QDir().mkpath(outDir);
        // This folder is also the input of the zip reference further down, so it has to be written
        // before that runs.
        ExportRun::run(documents, torsos, QDir(outDir).filePath(QStringLiteral("export")), all, settings);
        // The stamped PDF takes the joined one's name: its own folder beside.
        ExportOptions stamped;
        stamped.pdf = stamped.pdfFormatted = true;
        stamped.pdfMode = 1;
        ExportSettings corners = settings;
        // Three templates hold a token with a key path into the document and one holds fixed text
        // with letters beyond Latin-1, so the stamps cover looked-up values as well as unusual
        // glyphs.
        corners.cornerTemplates = {billvaneDataSerialize({std::make_shared<QBToken>(QStringLiteral("Contact"), QStringLiteral("sender.title"))}),
                                   billvaneDataSerialize({QStringLiteral("Łódź 東京")}),
                                   billvaneDataSerialize({std::make_shared<QBToken>(QStringLiteral("Note"), QStringLiteral("notes"))}),
                                   billvaneDataSerialize({std::make_shared<QBToken>(QStringLiteral("UID"), QStringLiteral("uid"))})};
        ExportRun::run(documents.mid(0, 20), torsos.mid(0, 20), QDir(outDir).filePath(QStringLiteral("export-stamped")), stamped, corners);
        all.zip = true;
        const double zipped = bench::seconds([&] { ExportRun::run(documents, torsos, QDir(outDir).filePath(QStringLiteral("export.zip")), all, settings); });
        bench::figure("export zip", zipped * 1000, "ms");
        // zip runs inside the exported folder and packs ".", so its entries have relative paths
        // and its input is the export written above.
        if (!QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            bench::figure("export zip reference",
                          runProcess(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-q"), dir.filePath(QStringLiteral("ref.zip")), QStringLiteral(".")},
                                     QDir(outDir).filePath(QStringLiteral("export"))) * 1000,
                          "ms");
    }
    // Takes the lookup set at the start away again before the locals are destroyed.
    WorkspaceRelatedEntity::setDefaultCurrencyLookup({});
    return 0;
}
