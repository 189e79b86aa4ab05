/*
 * Runs whole exports with ExportRun::run and checks what lands on disk, what is reported and what
 * happens to an earlier export at the target. The fixture prepares three documents: a and b have a
 * PDF and an original, c has neither, and callbacks in the settings hand out those paths.
 * Everything, including the Trash, lies below one temporary folder, so tree() and directory
 * listings can show stray files too. The unzip tool is used to look into zip and xlsx results.
 */
#include "ExportFixture.h"

#include "export/ExportColumns.h"
#include "export/ExportPdf.h"
#include "export/ExportRun.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace {

// Every file and folder below the folder, relative, sorted.
QStringList tree(const QString& folder)
{
    // Hidden entries are included so that leftover dot files show up. Sorting is needed because
    // the iterator promises no order; it goes by character code, so "Billvane.csv" comes before
    // "Billvane/Hotel.pdf" ('.' is 0x2E, '/' is 0x2F) and "Hotel 2.pdf" before "Hotel.pdf".
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

// Creates missing parent folders first, which is how the tests get "assets" and old targets. A
// failed ASSERT here leaves only this helper: the failure is recorded, but the calling test goes
// on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Trashing goes to a Trash of the test's own.
class ScopedTrash {
public:
    // The old value is read in the initializer, before the body overwrites the variable. The
    // object has to outlive the export, since the variable is put back when it goes out of scope.
    explicit ScopedTrash(const QString& dataHome) : m_previous(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", dataHome.toUtf8()); }
    ~ScopedTrash() { qputenv("XDG_DATA_HOME", m_previous); }

private:
    QByteArray m_previous;
};

// Keeps the documents, their files and the settings that the tests share. A test fills in its own
// ExportOptions and chooses a target below m_out.
class ExportRunTest : public ExportFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before receipt() is used. A failed ASSERT in SetUp makes
        // GoogleTest skip the test body, so the tests can rely on the pointers and files made
        // here.
        ExportFixture::SetUp();
        ASSERT_TRUE(m_out.isValid());
        const Result<QByteArray> page = PdfWriter::blankPage({200, 300});
        ASSERT_TRUE(page);
        m_pdf = *page;

        a = receipt("119.00");
        // Begins like a spreadsheet formula; the CSV test looks for the apostrophe put before it.
        a->setNotes(QStringLiteral("=cmd"));
        b = receipt("10.50", true);
        c = receipt("1.00");
        // Fixed uids let the tests name the document in a reported failure.
        for (auto [doc, uid] : {std::pair{a, "uid-a"}, {b, "uid-b"}, {c, "uid-c"}})
            ASSERT_TRUE(doc->setValueForKey(QStringLiteral("uid"), QString::fromLatin1(uid)));
        // a and b have files; c has none.
        writeFile(m_out.filePath("assets/a.pdf"), m_pdf);
        writeFile(m_out.filePath("assets/b.pdf"), m_pdf);
        // Not real images: the originals need only exist as files.
        writeFile(m_out.filePath("assets/a.jpg"), "jpeg");
        writeFile(m_out.filePath("assets/b.jpg"), "jpeg2");
        settings.columns = ExportColumns::defaultColumns({Decimal(19)}, QStringLiteral("EUR"));
        settings.taxRates = {Decimal(19)};
        // An empty path means that the document has no file. The callbacks capture the fixture and
        // read its members when called, so a copy of the settings still refers to these same
        // documents.
        settings.pdfFile = [this](const DocumentEntity* d) { return d == c ? QString() : m_out.filePath(d == a ? "assets/a.pdf" : "assets/b.pdf"); };
        settings.originalFile = [this](const DocumentEntity* d) { return d == c ? QString() : m_out.filePath(d == a ? "assets/a.jpg" : "assets/b.jpg"); };
    }

    QTemporaryDir m_out;
    QByteArray m_pdf;
    DocumentEntity* a = nullptr;
    DocumentEntity* b = nullptr;
    DocumentEntity* c = nullptr;
    ExportSettings settings;
    // Equal names for a and b; c names a subfolder.
    const QStringList torsos{QStringLiteral("Hotel"), QStringLiteral("Hotel"), QStringLiteral("Travel/Taxi")};
};

}  // namespace

TEST_F(ExportRunTest, WritesEveryFormatIntoAFreshFolderAndReportsWhatIsMissing)
{
    const ScopedTrash trash(m_out.filePath("data"));
    // Mode 0 writes one PDF per document into the "Billvane" folder, mode 1 a single
    // "Billvane.pdf".
    ExportOptions options;
    options.xls = options.csv = options.json = options.pdf = options.original = options.datev = true;
    options.pdfMode = 0;
    const QString target = m_out.filePath("Vanteo Export");
    writeFile(target + "/old.txt", "previous export");

    QList<qint64> seen;
    // The callback's result decides whether the run goes on: true continues, false cancels. Here
    // it also records the progress values.
    const ExportOutcome outcome = ExportRun::run({a, b, c}, torsos, target, options, settings, [&seen](qint64 done, qint64) {
        seen.append(done);
        return true;
    });
    ASSERT_EQ(outcome.status, ExportOutcome::Status::Done) << outcome.message.toStdString();
    // The second "Hotel" becomes "Hotel 2" so that a and b do not overwrite each other. The name
    // for c is listed although no file is written for it.
    EXPECT_EQ(outcome.fileNames, (QStringList{"Hotel.pdf", "Hotel 2.pdf", "Travel/Taxi.pdf"}));
    EXPECT_EQ(tree(target), (QStringList{"Billvane", "Billvane.csv", "Billvane.json", "Billvane.xlsx", "Billvane/Hotel 2.pdf",
                                         "Billvane/Hotel.pdf", "DATEV.zip", "Originals", "Originals/Hotel 2.jpg", "Originals/Hotel.jpg"}));
    // The previous export went to the Trash, whole.
    EXPECT_TRUE(QFile::exists(m_out.filePath("data/Trash/files/Vanteo Export/old.txt")));
    // Nothing is left beside the target.
    QStringList beside = QDir(m_out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    beside.sort();
    EXPECT_EQ(beside, (QStringList{"Vanteo Export", "assets", "data"}));
    // The document without a PDF is reported by uid; "Travel" was never made for it.
    ASSERT_EQ(outcome.failures.size(), 2);
    EXPECT_EQ(outcome.failures[0].format, QStringLiteral("DATEV"));
    EXPECT_EQ(outcome.failures[0].uid, QStringLiteral("uid-c"));
    EXPECT_EQ(outcome.failures[1].format, QStringLiteral("PDF"));
    EXPECT_EQ(outcome.failures[1].uid, QStringLiteral("uid-c"));
    EXPECT_TRUE(outcome.failureReport().contains(QStringLiteral("uid-c")));
    EXPECT_FALSE(seen.isEmpty());

    QFile csv(target + "/Billvane.csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Four lines that each end in a newline split into five pieces, the last one empty. Piece 0 is
    // the header, so piece 1 is the row of a, whose note is quoted and starts with an apostrophe
    // to keep it from being read as a formula.
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5);  // header, three rows, the end
    EXPECT_TRUE(lines[1].contains("\"'=cmd\""));
}

TEST_F(ExportRunTest, JoinedPdfAndZip)
{
    const ScopedTrash trash(m_out.filePath("data"));
    ExportOptions options;
    options.pdf = options.zip = options.csv = true;
    options.pdfMode = 1;
    const QString target = m_out.filePath("Export.zip");
    const ExportOutcome outcome = ExportRun::run({a, b, c}, torsos, target, options, settings);
    ASSERT_EQ(outcome.status, ExportOutcome::Status::Done) << outcome.message.toStdString();
    QProcess list;
    // With -Z1 unzip prints bare entry names, one per line, so the output can be compared after
    // sorting.
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), target});
    ASSERT_TRUE(list.waitForFinished(60000));
    QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, (QStringList{"Billvane.csv", "Billvane.pdf"}));
    // The filter asks for names with a leading dot, so the target itself does not match. QDir
    // compares name filters without regard to case, so ".Export..." would be found as well.
    EXPECT_EQ(QDir(m_out.path()).entryList({".*export*"}, QDir::AllEntries | QDir::Hidden), QStringList{});
}

TEST_F(ExportRunTest, CancelTrashFailureAndFolderFailureLeaveTheOldTarget)
{
    ExportOptions options;
    options.csv = options.json = options.pdf = true;
    options.pdfMode = 0;
    const QString target = m_out.filePath("Export");
    writeFile(target + "/old.txt", "previous export");
    // The snapshot is taken once and used for both the cancelled and the refused run, so the first
    // must leave the target intact for the second to mean anything.
    const QStringList before = tree(target);
    auto leftovers = [this] { return QDir(m_out.path()).entryList({".*export*"}, QDir::AllEntries | QDir::Hidden); };

    {
        const ScopedTrash trash(m_out.filePath("data"));
        int calls = 0;
        // The first two progress reports return true and the third false, so the run is stopped
        // after it has begun.
        const ExportOutcome cancelled = ExportRun::run({a, b, c}, torsos, target, options, settings, [&calls](qint64, qint64) { return ++calls < 3; });
        EXPECT_EQ(cancelled.status, ExportOutcome::Status::Cancelled);
        EXPECT_EQ(tree(target), before);
        EXPECT_EQ(leftovers(), QStringList{});
    }
    {
        // Used by the last block: a plain file where a folder is needed, so "blocked/Export"
        // cannot be created.
        writeFile(m_out.filePath("blocked"), "x");
        ExportSettings refusing = settings;
        // Replaces the move to the Trash with one that fails, so this block needs no ScopedTrash.
        // The old export cannot be moved away, and the run must stop with the error's text in its
        // message instead of overwriting it.
        refusing.moveToTrash = [](const QString&) -> Result<QString> { return Error::withMessage(QStringLiteral("no Trash here")); };
        const ExportOutcome refused = ExportRun::run({a, b, c}, torsos, target, options, refusing);
        EXPECT_EQ(refused.status, ExportOutcome::Status::Stopped);
        EXPECT_TRUE(refused.message.contains(QStringLiteral("no Trash here"))) << refused.message.toStdString();
        EXPECT_EQ(tree(target), before);
        EXPECT_EQ(leftovers(), QStringList{});
    }
    {
        const ExportOutcome noFolder = ExportRun::run({a}, torsos, m_out.filePath("blocked/Export"), options, settings);
        EXPECT_EQ(noFolder.status, ExportOutcome::Status::Stopped);
        EXPECT_EQ(noFolder.message, QStringLiteral("Folder creation did fail. Aborting."));
    }
}

TEST_F(ExportRunTest, NamesFromTemplatesStayInsideTheExport)
{
    const ScopedTrash trash(m_out.filePath("data"));
    ExportOptions options;
    options.pdf = options.original = true;
    // PDFs go into "Export/Billvane" and originals into "Export/Originals", so "../../escape" from
    // either would end up beside "Export". That is where the checks for escape.pdf and escape.jpg
    // look.
    options.pdfMode = 0;
    // Torsos are cleaned; the run checks again and refuses what would leave the folder.
    const QStringList hostile{QStringLiteral("../../escape"), QStringLiteral("/abs/name"), QStringLiteral("x")};
    const QString target = m_out.filePath("Export");
    const ExportOutcome outcome = ExportRun::run({a, b, c}, hostile, target, options, settings);
    // A refused name costs only that document's file; the run still ends as Done.
    ASSERT_EQ(outcome.status, ExportOutcome::Status::Done);
    EXPECT_FALSE(QFile::exists(m_out.filePath("escape.pdf")));
    EXPECT_FALSE(QFile::exists(m_out.filePath("Export/escape.pdf")));
    EXPECT_FALSE(QFile::exists(m_out.filePath("escape.jpg")));
    EXPECT_FALSE(QFile::exists("/abs/name.pdf"));
    QStringList refused;
    for (const ExportFailure& f : outcome.failures)
        refused.append(f.format + QLatin1Char(' ') + f.uid);
    refused.sort();
    // a and b are refused in both formats because of their names. The name "x" is harmless: c is
    // listed under PDF because it has no file, and a missing original is not reported.
    EXPECT_EQ(refused, (QStringList{"Originals uid-a", "Originals uid-b", "PDF uid-a", "PDF uid-b", "PDF uid-c"}));
}

TEST_F(ExportRunTest, GroupedSpreadsheetHasASheetPerCategory)
{
    const ScopedTrash trash(m_out.filePath("data"));
    // b gets no category here and is expected on the "Unassigned" sheet, which comes before the
    // named ones.
    a->setCategory(category(QStringLiteral("b")));
    c->setCategory(category(QStringLiteral("A")));
    ExportOptions options;
    options.xls = options.xlsGrouped = true;
    const QString target = m_out.filePath("Grouped");
    const ExportOutcome outcome = ExportRun::run({a, b, c}, torsos, target, options, settings);
    ASSERT_EQ(outcome.status, ExportOutcome::Status::Done);
    QProcess unzip;
    // With -p the entry is written to standard output. The workbook part names the sheets in their
    // order, so text positions stand for sheet order.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), target + "/Billvane.xlsx", QStringLiteral("xl/workbook.xml")});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QString workbook = QString::fromUtf8(unzip.readAllStandardOutput());
    const qsizetype unassigned = workbook.indexOf(QStringLiteral("name=\"Unassigned\""));
    const qsizetype upperA = workbook.indexOf(QStringLiteral("name=\"A\""));
    const qsizetype lowerB = workbook.indexOf(QStringLiteral("name=\"b\""));
    // indexOf gives -1 for a missing name. As the first position must be at least 0 and the others
    // must rise from it, the chain also proves that the three sheets exist.
    EXPECT_TRUE(unassigned >= 0 && unassigned < upperA && upperA < lowerB) << workbook.toStdString();
}

TEST_F(ExportRunTest, StampedPdfsJoinedAndPerDocument)
{
    const ScopedTrash trash(m_out.filePath("data"));
    ExportPaper::install([] { return QSizeF(595.276, 841.89); });
    ExportOptions options;
    options.pdf = options.pdfFormatted = true;
    // Each mode has a target of its own, so the second run does not replace the first.
    for (int mode : {1, 0}) {
        options.pdfMode = mode;
        const QString target = m_out.filePath(QStringLiteral("Stamped%1").arg(mode));
        const ExportOutcome outcome = ExportRun::run({a, b, c}, torsos, target, options, settings);
        ASSERT_EQ(outcome.status, ExportOutcome::Status::Done);
        // The document without a file gets the blank page: nothing is missing.
        EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failureReport().toStdString();
        if (mode == 1) {
            QFile f(target + "/Billvane.pdf");
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const Result<std::shared_ptr<const PdfFile>> pdf = PdfFile::load(f.readAll());
            ASSERT_TRUE(pdf);
            // One page per document, c's blank page included.
            EXPECT_EQ((*pdf)->pageCount(), 3);
        } else {
            // Unlike the unstamped export, c now has a page to write, so the subfolder from its
            // name "Travel/Taxi" appears.
            EXPECT_EQ(tree(target), (QStringList{"Billvane", "Billvane/Hotel 2.pdf", "Billvane/Hotel.pdf", "Billvane/Travel", "Billvane/Travel/Taxi.pdf"}));
        }
    }
    ExportPaper::install({});
}
