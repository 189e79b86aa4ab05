/*
 * Drives the report sheet as a user would and checks what it renders, saves and prints. The
 * fixture fills it with forty receipts and replaces the outer parts: a recording print service, an
 * alert responder and, per test, a save panel and a Trash. A test first presents the sheet and
 * waits for the preview to be complete, then clicks controls or starts a PDF directly. Results
 * come back through the event loop, so most checks wait for a job, an alert or a return code.
 * Temporary files go to a folder of the test and are counted before and after.
 */
#include "ui/export/QBReportController.h"

#include "export/ExportFixture.h"
#include "export/print/ZPPrintDocumentView.h"
#include "export/print/ZPPrintPageView.h"
#include "ui/kit/QBAlert.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Processes events until the condition holds, for at most 30 seconds, and returns its final state,
// so a timeout shows up as false in the caller's assertion.
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// The dash makes pdftotext write to standard output. If the tool is missing or fails, the result
// is an empty string and the caller's text checks fail.
QString pdfText(const QString& file)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The print service's double: records each job and answers as told.
class RecordingReport : public QBReport {
public:
    // Holds the file's state and bytes as they were during the call, since the file itself may be
    // deleted before a test looks at the job.
    struct Job {
        QString file;
        QObject* parent;
        QString title;
        QBPrintOptions options;
        bool existed;
        QByteArray bytes;
    };
    QList<Job> jobs;
    QBPrintOutcome answer = QBPrintOutcome::Printed;
    void printPdf(const QString& file, QObject* parent, const QString& title, const QBPrintOptions& options,
                  PrintCompletion completion) override
    {
        // The file is read before it is removed. Removal is this double's duty when removeAfter is
        // set, because it replaces the service that would otherwise do it.
        QFile in(file);
        const bool opened = in.open(QIODevice::ReadOnly);
        jobs.append({file, parent, title, options, QFile::exists(file), opened ? in.readAll() : QByteArray()});
        if (options.removeAfter)
            QFile::remove(file);
        // Called before printPdf returns, so the caller gets its answer while still inside its own
        // call. Only a failure carries a message.
        completion(answer, answer == QBPrintOutcome::Failed ? QStringLiteral("jammed") : QString());
    }
};

class ReportControllerTest : public ExportFixture {
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        // Temporary files of this test alone, so that tests running beside it do not count.
        previousTemp = qgetenv("TMPDIR");
        ASSERT_TRUE(QDir().mkpath(out.filePath(QStringLiteral("tmp"))));
        // QDir::tempPath reads this variable on Unix, so temporary files created from here on land
        // in the test's folder.
        qputenv("TMPDIR", out.filePath(QStringLiteral("tmp")).toLocal8Bit());
        ZPPrintPaperCatalogue::install(std::make_shared<ZPPrintFixedPaperCatalogue>());
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert.messageText);
            return int(QBAlert::firstButtonReturn);
        });
        // The numbers are padded to three digits, Contact001 to Contact040. With equal lengths no
        // name is part of another, so a text search for one cannot be satisfied by a different
        // one. The amounts run from 20 to 59.
        for (int i = 0; i < 40; ++i) {
            DocumentEntity* d = receipt(QString::number(20 + i).toLatin1().constData());
            d->setSender(sender(QStringLiteral("Contact%1").arg(i + 1, 3, 10, QLatin1Char('0'))));
            documents.append(d);
        }
        parent.resize(900, 800);
        parent.show();
        controller.setLibrary(nullptr, &report);
    }
    void TearDown() override
    {
        // These hooks are static and their closures refer to locals of the test body, so none may
        // remain for the next test.
        QBReportController::setSavePanel({});
        QBReportController::setTrash({});
        QBAlert::setResponder({});
        ZPPrintPaperCatalogue::install(nullptr);
        if (previousTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTemp);
        ExportFixture::TearDown();
    }
    // Shows the sheet and waits until its preview is complete.
    void presentAndRender()
    {
        controller.present(documents, &parent);
        ASSERT_TRUE(waitFor([&] { return rendered(); }));
    }
    // False as long as there is no document, no view or an unfinished one. The order matters, as
    // each check guards the one after it.
    bool rendered() const
    {
        ZPPrintDocument* document = controller.printDocument();
        return document && document->hasDocumentView() && document->documentView()->isCompleted();
    }
    // Looks a control up by object name and type. The result is null if either does not match, and
    // callers use it unchecked.
    template <typename T>
    T* control(const char* name)
    {
        return controller.window()->findChild<T*>(QString::fromLatin1(name));
    }
    int leftoverTemporaries() const
    {
        // Confirms that the redirected folder is in use; otherwise files of other processes could
        // change the count.
        EXPECT_TRUE(QDir::tempPath().startsWith(out.path()));
        return static_cast<int>(QDir::temp().entryList({QStringLiteral("Billvane-*.pdf")}, QDir::Files).size());
    }

    QList<DocumentEntity*> documents;
    QWidget parent;
    // Declared before the controller, which keeps a pointer to it, and so destroyed after it.
    RecordingReport report;
    QBReportController controller;
    QStringList alerts;
    QTemporaryDir out;
    QByteArray previousTemp;
};

}  // namespace

TEST_F(ReportControllerTest, ThePreviewFollowsTheOptionsOneRenderingPerTurn)
{
    presentAndRender();
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(controller.window()->isModal() || controller.window()->windowModality() == Qt::WindowModal);
    int renders = 0;
    // Connected after the first preview is complete, so the counter sees only renderings caused by
    // the changes below.
    QObject::connect(&controller, &QBReportController::rendered, &controller, [&] { ++renders; });
    // Kept only to compare addresses; it must not be followed once a new rendering has replaced
    // the document.
    ZPPrintDocument* before = controller.printDocument();
    // Three options change without a wait between them. They have to be gathered into one
    // rendering, hence a count of 1 and not 3.
    control<QLineEdit>("titleString")->setText(QStringLiteral("Costs 2024"));
    QTest::mouseClick(control<QCheckBox>("showLandscape"), Qt::LeftButton);
    QTest::mouseClick(control<QCheckBox>("showSum"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return renders > 0 && rendered(); }));
    EXPECT_EQ(renders, 1);
    EXPECT_NE(controller.printDocument(), before);
    const auto& pages = controller.printDocument()->documentView()->pages();
    ASSERT_FALSE(pages.isEmpty());
    // The frame is wider than it is high, so the landscape option reached the page layout and not
    // just the options.
    EXPECT_GT(pages.first()->frame().width(), pages.first()->frame().height());
    EXPECT_DOUBLE_EQ(pages.first()->rows().first()->frame.top(), 50);
    // The sum comes once the receipts are through, as the last row of the last page.
    EXPECT_TRUE(QBPrintDocumentSectionDefault::isSumRow(pages.last()->rows().last()->values));
    EXPECT_EQ(controller.options().titleString, QStringLiteral("Costs 2024"));
    EXPECT_TRUE(controller.options().showLandscape);
}

TEST_F(ReportControllerTest, SavesOnlyWhenAFileWasChosenAndWritten)
{
    presentAndRender();
    // The panel captures this by reference, so each step below changes the user's answer by
    // assigning to it. Empty stands for a cancelled panel.
    std::optional<QString> answer;
    QBReportController::setSavePanel([&](QWidget*, const QString& proposed, std::function<void(std::optional<QString>)> reply) {
        EXPECT_EQ(proposed, QStringLiteral("Billvane.pdf"));
        reply(answer);
    });
    // No file chosen: the sheet stays.
    QTest::mouseClick(control<QPushButton>("doSaveDocument"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The return code stays at -1 while the sheet is open; a finished save gives 2 and a print
    // gives 1.
    EXPECT_EQ(controller.lastReturnCode(), -1);
    EXPECT_TRUE(controller.window()->isVisible());

    // A failed write is shown and the sheet stays.
    QFile blocker(out.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    answer = out.filePath(QStringLiteral("plain/report.pdf"));
    QTest::mouseClick(control<QPushButton>("doSaveDocument"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.first(), QStringLiteral("The report could not be saved."));
    EXPECT_EQ(controller.lastReturnCode(), -1);

    // A Trash that refuses: shown, and the old file stays as it was.
    const QString target = out.filePath(QStringLiteral("report.pdf"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QBReportController::setTrash([](const QString&) -> Result<QString> { return Error::withMessage("no Trash"); });
    answer = target;
    // Emptied so that the wait below ends on the alert of this attempt and not on the earlier one.
    alerts.clear();
    QTest::mouseClick(control<QPushButton>("doSaveDocument"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.first(), QStringLiteral("The existing file could not be moved to the Trash."));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    old.close();

    // The Trash takes the old file, the report is written and the sheet ends.
    QStringList trashed;
    // This double really removes the file, leaving the path free for the report, and notes which
    // path it was asked for.
    QBReportController::setTrash([&](const QString& path) -> Result<QString> {
        trashed.append(path);
        QFile::remove(path);
        return path;
    });
    QTest::mouseClick(control<QPushButton>("doSaveDocument"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return controller.lastReturnCode() == 2; }));
    EXPECT_EQ(trashed, QStringList{target});
    EXPECT_FALSE(controller.window()->isVisible());
    // Finding all forty contacts in the saved file shows that the report was written to its last
    // page.
    const QString text = pdfText(target);
    for (int i = 1; i <= 40; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("Contact%1").arg(i, 3, 10, QLatin1Char('0')))) << i;
}

TEST_F(ReportControllerTest, PrintsThroughThePrintService)
{
    presentAndRender();
    const int before = leftoverTemporaries();
    QTest::mouseClick(control<QPushButton>("doPrintReport"), Qt::LeftButton);
    // Checked straight after the click, before any wait: the sheet ends first, and the PDF may
    // reach the print service later.
    EXPECT_EQ(controller.lastReturnCode(), 1);
    ASSERT_TRUE(waitFor([&] { return !report.jobs.isEmpty(); }));
    const RecordingReport::Job& job = report.jobs.first();
    EXPECT_TRUE(job.existed);
    EXPECT_TRUE(job.bytes.startsWith("%PDF"));
    EXPECT_EQ(job.title, QStringLiteral("Billvane Report"));
    // The report is printed from a temporary file that nobody else cleans up, so the job has to be
    // marked for removal.
    EXPECT_TRUE(job.options.removeAfter);
    EXPECT_FALSE(job.options.fitToPage);
    EXPECT_EQ(leftoverTemporaries(), before);
}

TEST_F(ReportControllerTest, AttachedPrintsLeaveNoTemporaryFiles)
{
    presentAndRender();
    controller.setAttach(true);
    const int before = leftoverTemporaries();
    // One sheet serves all three outcomes, since an attached print does not close it. Jobs and
    // alerts are cleared in each round so the waits and counts concern that round alone.
    for (QBPrintOutcome outcome : {QBPrintOutcome::Printed, QBPrintOutcome::Cancelled, QBPrintOutcome::Failed}) {
        report.jobs.clear();
        report.answer = outcome;
        alerts.clear();
        // No target and true sends the PDF to the print service; a path and false, as in the next
        // test, asks for a file.
        controller.doPDFToURL(std::nullopt, true);
        ASSERT_TRUE(waitFor([&] { return !report.jobs.isEmpty(); }));
        const RecordingReport::Job& job = report.jobs.first();
        EXPECT_TRUE(job.existed);
        EXPECT_TRUE(job.options.fitToPage);  // plain PDFs follow: scaled to the paper
        EXPECT_EQ(job.parent, controller.window());
        ASSERT_TRUE(waitFor([&] { return leftoverTemporaries() == before; }));
        // A cancelled print is the user's choice and stays silent; only a failure raises an alert.
        EXPECT_EQ(alerts.size(), outcome == QBPrintOutcome::Failed ? 1 : 0);
    }
    // The sheet stays open for an attached print.
    EXPECT_TRUE(controller.window()->isVisible());
}

TEST_F(ReportControllerTest, CancellingTheBusyWindowDropsTheQueuedWork)
{
    presentAndRender();
    controller.setAttach(true);
    const int before = leftoverTemporaries();
    ZPPrintDocument* document = controller.printDocument();
    // Held back: cancel before the queue gets to run.
    document->setCompleted(false);
    controller.doPDFToURL(out.filePath(QStringLiteral("never.pdf")), false);
    EXPECT_EQ(document->operationCount(), 2);
    ASSERT_TRUE(document->busyWindow());
    ZPPrintBusyWindow::cancelOperation(*document, *document->busyWindow());
    // Cancelling must empty the queue of its two operations and also take the busy window away.
    // Only then do the checks for a file, a job or a leftover temporary mean anything.
    ASSERT_TRUE(waitFor([&] { return document->operationCount() == 0 && !document->busyWindow(); }));
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("never.pdf"))));
    EXPECT_TRUE(report.jobs.isEmpty());
    EXPECT_TRUE(waitFor([&] { return leftoverTemporaries() == before; }));
}
