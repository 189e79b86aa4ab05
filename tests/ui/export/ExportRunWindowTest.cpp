// The library's export command in the window: options sheet, save dialog, the run on a worker
// behind the busy window, the failure report and a cancel.

#include "ExportUIFixture.h"

#include "model/library/QBExport.h"
#include "export/ExportJob.h"
#include "ui/export/QBExportController.h"
#include "ui/export/QBExportUI.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QPushButton>

using namespace exportuitest;

namespace {

// The exporter with the save dialog answered by the test.
class AnsweringExportUI : public QBExportUI {
public:
    // Static, because the factory builds the exporter and a test sets the answer without holding
    // the object. An empty answer means that the dialog was cancelled.
    static inline QString answer;
    static inline QList<bool> asked;
    static inline QList<QWidget*> parents;

protected:
    // Completes within the call, so the run follows directly on the question, with no dialog to
    // wait for.
    void chooseTarget(QWidget* parent, bool zip, std::function<void(std::optional<QString>)> completion) override
    {
        asked.append(zip);
        parents.append(parent);
        completion(answer.isEmpty() ? std::nullopt : std::optional<QString>(answer));
    }
};

// Paths are relative to the folder and sorted, so they compare with a literal list whatever order
// the disk gives. Hidden files count too, which makes forgotten temporary files visible.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

}  // namespace

class ExportRunWindowTest : public ExportUITest {
protected:
    // The statics outlive a test. Without the clearing, a question recorded by an earlier test
    // would end the next test's wait at once.
    void beforeOpening() override
    {
        AnsweringExportUI::asked.clear();
        AnsweringExportUI::parents.clear();
        AnsweringExportUI::answer.clear();
        QBExport::Factory::set([] { return std::make_unique<AnsweringExportUI>(); });
    }
    void TearDown() override
    {
        // The base goes first, so the factory stays in place for as long as the library exists.
        // Left set, it would give the scripted dialog to later tests in the same process.
        ExportUITest::TearDown();
        QBExport::Factory::set({});
    }

    QBExportUI* exporter() const { return dynamic_cast<QBExportUI*>(library->exporter()); }

    // Makes an earlier export under out/ that holds just old.txt. That file is the marker: gone
    // from the target after a replacement, still there after a cancel.
    QString oldExport(const QString& name)
    {
        const QString target = m_root.filePath(QStringLiteral("out/") + name);
        EXPECT_TRUE(QDir().mkpath(target));
        EXPECT_TRUE(testsupport::writeFile(target + QStringLiteral("/old.txt"), "old"));
        return target;
    }
};

TEST_F(ExportRunWindowTest, TheLibrarysCommandShowsTheSheetOnItsWindowAndReplacesTheOldExport)
{
    ASSERT_TRUE(exporter());
    // One text starts like a spreadsheet formula and contains quotes, the other has letters
    // outside ASCII; both have to pass through the CSV writer without breaking a row.
    makeReceipt("12.50", QStringLiteral("=HYPERLINK(\"x\")"));
    makeReceipt("7.00", QStringLiteral("Łódź"));
    tickOnly({QStringLiteral("ExportCSV"), QStringLiteral("ExportJSON")});
    AnsweringExportUI::answer = oldExport(QStringLiteral("Vanteo Export"));

    // This only brings up the sheet; the location is asked for after the start button is clicked.
    ASSERT_TRUE(library->doExport());
    QWidget* sheet = exporter()->controller()->window();
    ASSERT_TRUE(testsupport::spinUntil([sheet] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->parentWidget(), window);
    QTest::mouseClick(exporter()->controller()->startButton(), Qt::LeftButton);

    ASSERT_TRUE(testsupport::spinUntil([this] { return !AnsweringExportUI::asked.isEmpty(); }));
    EXPECT_EQ(AnsweringExportUI::asked, QList<bool>{false});
    EXPECT_EQ(AnsweringExportUI::parents.value(0), window);
    // Two waits, because either alone says too little: the JSON file shows that the new export has
    // arrived, but not that the run is over, and isRunning is also false before a run begins.
    ASSERT_TRUE(testsupport::spinUntil([this] { return QFile::exists(AnsweringExportUI::answer + QStringLiteral("/Billvane.json")); },
                                       std::chrono::seconds(30)));
    ASSERT_TRUE(testsupport::spinUntil([this] { return !exporter()->isRunning(); }, std::chrono::seconds(30)));
    // The exact list also proves that old.txt did not survive in the target, so the folder was
    // replaced and not merged.
    EXPECT_EQ(filesBelow(AnsweringExportUI::answer), (QStringList{"Billvane.csv", "Billvane.json"}));
    const QString csv = QString::fromUtf8(testsupport::readFile(AnsweringExportUI::answer + QStringLiteral("/Billvane.csv")));
    // Two receipts make three line ends; a text that broke its field across lines would raise the
    // count.
    EXPECT_EQ(csv.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QStringLiteral(" | ")).toStdString();
    // The old export went to the Trash of the test's own data folder.
    EXPECT_EQ(filesBelow(m_root.filePath(QStringLiteral("data/Trash/files"))), QStringList{"Vanteo Export/old.txt"});
    // Nothing is left beside the target.
    EXPECT_EQ(QDir(m_root.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Vanteo Export"});
}

TEST_F(ExportRunWindowTest, ZippingAsksForAnArchiveAndCancellingTheDialogWritesNothing)
{
    makeReceipt("1.00", QStringLiteral("a"));
    tickOnly({QStringLiteral("ExportCSV"), QStringLiteral("ExportZIP")});
    // Without a target this overload goes through the sheet and the dialog, unlike the one that
    // takes a target and a completion.
    ASSERT_TRUE(exporter()->exportForPositions({}, window));
    QTest::mouseClick(exporter()->controller()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([] { return !AnsweringExportUI::asked.isEmpty(); }));
    EXPECT_EQ(AnsweringExportUI::asked, QList<bool>{true});
    // The empty answer reached the exporter as no location. The pause gives a run started in spite
    // of that time to show.
    spin(50);
    EXPECT_FALSE(exporter()->isRunning());
    // Only oldExport makes this folder in these tests, and it is not called here, so even an empty
    // folder would mean that the export had touched the disk.
    EXPECT_FALSE(QDir(m_root.filePath(QStringLiteral("out"))).exists());
    EXPECT_EQ(QBExportUI::suggestedName(true), QStringLiteral("Vanteo Export.zip"));
    EXPECT_EQ(QBExportUI::suggestedName(false), QStringLiteral("Vanteo Export"));

    // Cancelling the sheet asks for nothing.
    ASSERT_TRUE(exporter()->exportForPositions({}, window));
    QTest::mouseClick(exporter()->controller()->cancelButton(), Qt::LeftButton);
    spin(50);
    // Still the one question from the first half: the cancelled sheet added none.
    EXPECT_EQ(AnsweringExportUI::asked.size(), 1);
}

TEST_F(ExportRunWindowTest, EveryFailedFormatAndDocumentIsReportedInOneAlert)
{
    DocumentEntity* a = makeReceipt("12.50", QStringLiteral("a"));
    DocumentEntity* b = makeReceipt("0", QStringLiteral("b"));
    tickOnly({QStringLiteral("ExportCSV"), QStringLiteral("ExportPDF"), QStringLiteral("ExportDATEV")});
    defaults->setInteger(1, QStringLiteral("ExportPDFMode"));
    const QString target = m_root.filePath(QStringLiteral("out/Report"));
    bool done = false;
    ExportOutcome outcome;
    // With a target given, neither sheet nor dialog appears and the run starts within the call,
    // which is why isRunning and the busy window can be checked before any wait.
    exporter()->exportForPositions({a, b}, target, false, window, [&](const ExportOutcome& o) {
        // The outcome is copied because the reference is only lent for the callback, and done is
        // set last, since it is what the wait looks at.
        outcome = o;
        done = true;
    });
    EXPECT_TRUE(exporter()->isRunning());
    ASSERT_TRUE(exporter()->busyWindow());
    EXPECT_EQ(exporter()->busyWindow()->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::seconds(30)));
    // Failed formats do not change the status. It stays Done, and the alert carries the failures.
    EXPECT_EQ(outcome.status, ExportOutcome::Status::Done);
    // The CSV needs no document files, so the failures of the other two formats must not take it
    // along.
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/Billvane.csv")));
    ASSERT_EQ(alerts.size(), 1);
    // Both documents lack a PDF file, each named once; with none to book there is no DATEV
    // archive, and the report says so.
    EXPECT_EQ(alerts[0].count(a->uid()), 1) << alerts[0].toStdString();
    EXPECT_EQ(alerts[0].count(b->uid()), 1) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("DATEV:"))) << alerts[0].toStdString();
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("/DATEV.zip")));
}

TEST_F(ExportRunWindowTest, CancelLeavesTheOldTargetAndNothingBesideIt)
{
    QList<DocumentEntity*> documents;
    // Enough documents to keep the worker busy until the click on cancel arrives. A run that
    // finished earlier would end as Done and replace the old target.
    for (int i = 0; i < 1500; ++i) {
        auto* doc = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(moc);
        doc->setTitle(QStringLiteral("Beleg %1").arg(i));
        DocumentEntityAmounts::setGross(doc, Decimal::fromString(QStringLiteral("3.10")));
        documents.append(doc);
    }
    moc->processPendingChanges();
    tickOnly({QStringLiteral("ExportCSV"), QStringLiteral("ExportJSON"), QStringLiteral("ExportXLS")});
    const QString target = oldExport(QStringLiteral("Kept"));
    bool done = false;
    ExportOutcome outcome;
    exporter()->exportForPositions(documents, target, false, window, [&](const ExportOutcome& o) {
        outcome = o;
        done = true;
    });
    ASSERT_TRUE(exporter()->busyWindow());
    // findChild returns the first push button it meets, so a second button in the busy window
    // would have to be told apart here.
    QPushButton* cancel = exporter()->busyWindow()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    // No wait stands between the start and this click, to catch the run as early as possible.
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_EQ(outcome.status, ExportOutcome::Status::Cancelled);
    EXPECT_EQ(filesBelow(target), QStringList{"old.txt"});
    // Hidden entries are listed as well, so a half-written export left beside the target under a
    // hidden name would fail here.
    EXPECT_EQ(QDir(m_root.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Kept"});
    // A cancel is the user's own choice and is not reported as a failure.
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ExportRunWindowTest, PrintedPdfIsWrittenOnlyWhenItHasPages)
{
    DocumentEntity* a = makeReceipt("12.50", QStringLiteral("Tankstelle"));
    ASSERT_TRUE(a->setValueForKey(QStringLiteral("name"), QStringLiteral("R-0042")));
    DocumentEntity* b = makeReceipt("3.00", QStringLiteral("Bäcker"));
    // Without files there is nothing to join: no file, and none is claimed.
    EXPECT_FALSE(ExportJob::exportPDFForPositions(*library, {a, b}, std::nullopt, false, false));
    const QString target = m_root.filePath(QStringLiteral("print.pdf"));
    // Duplex is on here and still gives no file: empty pages are added only behind existing ones,
    // and unstamped documents without files have none.
    EXPECT_FALSE(ExportJob::exportPDFForPositions(*library, {a, b}, target, false, true));
    EXPECT_FALSE(QFile::exists(target));

    // Stamped, each document without a file gets one framed page with its corner texts.
    const std::optional<QString> printed = ExportJob::exportPDFForPositions(*library, {a, b}, std::nullopt, true, true);
    ASSERT_TRUE(printed);
    // With no target the file is made in the private temporary folder, and the returned path is
    // the only way to find it.
    EXPECT_TRUE(printed->startsWith(qbPrivateTempFolder()));
    // The checks need pdftotext and qpdf on the machine. If a tool cannot be started,
    // waitForFinished returns false and the test fails instead of being skipped. The "-" sends the
    // text to standard output.
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {*printed, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(words.contains(QStringLiteral("R-0042"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Bäcker"))) << words.toStdString();
    QProcess pages;
    // Two documents with one stamped page and one empty page each: 2 x 2 = 4.
    pages.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), *printed});
    ASSERT_TRUE(pages.waitForFinished(60000));
    // One page each, and duplex adds an empty one after each.
    EXPECT_EQ(pages.readAllStandardOutput().trimmed(), QByteArray("4"));
}
