/*
 * Checks how a PDF travels from the print service through the dialog to the print system. The
 * fixture replaces both ends: a dialog runner that configures the printer and answers at once, and
 * a sink that records the jobs it is handed. Its print helper runs one round and returns the
 * outcomes reported, which the tests compare along with the recorded jobs and the files left on
 * disk. Sink and runner are global to the service, so they are set for a test and cleared after
 * it.
 */
#include "ui/export/QBPrintService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Records every job; answers with the failure it is given.
class RecordingSink : public QBPrintJobSink {
public:
    Result<int> submit(const QBPrintJob& job) override
    {
        // Guards the records while a job is being submitted. The tests read them without the lock,
        // after the outcome has arrived.
        std::lock_guard lock(mutex);
        jobs.append(job);
        // Taken at the moment of submission, because a file marked for removal is gone by the time
        // the test can look.
        existedWhenSubmitted = QFile::exists(job.file);
        if (!failure.isEmpty())
            return Error::withMessage(failure);
        return 7;
    }
    std::mutex mutex;
    QList<QBPrintJob> jobs;
    bool existedWhenSubmitted = false;
    QString failure;
};

// Runs the event loop until the condition holds or 30 seconds have passed. The condition is asked
// once more at the end, so a result that came with the last events still counts.
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class PrintServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = std::make_shared<RecordingSink>();
        QBPrintService::setJobSink(sink);
        file = dir.filePath(QStringLiteral("job.pdf"));
        // The file is closed when SetUp returns, which flushes the bytes to disk before a test
        // prints them.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n%%EOF\n");
    }
    void TearDown() override
    {
        QBPrintService::setJobSink(nullptr);
        QBPrintService::setDialogRunner(nullptr);
    }
    // Runs printPdf with a dialog that answers `accept` after `configure`; the outcomes seen.
    QList<QBPrintOutcome> print(bool accept, const QBPrintOptions& options,
                                const std::function<void(QPrinter&)>& configure = {})
    {
        // Both values are captured by copy, since the runner stays installed after this call
        // returns. The printer is configured before the answer, as the service reads the choices
        // once the dialog is accepted.
        QBPrintService::setDialogRunner([accept, configure](QWidget*, QPrinter& printer, std::function<void(bool)> answer) {
            if (configure)
                configure(printer);
            answer(accept);
        });
        // A list and not a single value, so that comparing it with a one-element list checks the
        // outcome and also that it was reported once.
        QList<QBPrintOutcome> outcomes;
        QBPrintService::printPdf(file, nullptr, QStringLiteral("Billvane Report"), options,
                                 [&outcomes](QBPrintOutcome outcome, const QString& message) {
                                     outcomes.append(outcome);
                                     lastMessage() = message;
                                 });
        waitFor([&] { return !outcomes.isEmpty(); });
        // Exactly once: nothing more arrives later.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        return outcomes;
    }
    static QString& lastMessage()
    {
        // Static, so the text outlives a print call and even a test. It is meaningful only right
        // after a print that reported an outcome.
        static QString message;
        return message;
    }

    QTemporaryDir dir;
    QString file;
    std::shared_ptr<RecordingSink> sink;
};

}  // namespace

TEST_F(PrintServiceTest, HandsTheFileAndTheDialogsChoicesToThePrintSystem)
{
    QBPrintOptions options;
    options.fitToPage = true;
    options.autoRotate = false;
    const auto outcomes = print(true, options, [](QPrinter& printer) {
        printer.setCopyCount(3);
        printer.setPageOrientation(QPageLayout::Landscape);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 4);
    });
    EXPECT_EQ(outcomes, QList<QBPrintOutcome>{QBPrintOutcome::Printed});
    ASSERT_EQ(sink->jobs.size(), 1);
    const QBPrintJob& job = sink->jobs.first();
    EXPECT_EQ(job.file, file);
    EXPECT_EQ(job.title, QStringLiteral("Billvane Report"));
    EXPECT_EQ(job.copies, 3);
    EXPECT_EQ(job.sides, QStringLiteral("one-sided"));  // this machine's printer double has no duplex unit
    EXPECT_EQ(job.pageRanges, (QList<QPair<int, int>>{{2, 4}}));
    EXPECT_TRUE(job.landscape);
    EXPECT_TRUE(job.fitToPage);
    EXPECT_EQ(job.media, QStringLiteral("A4"));
    // The same choices as the print system receives them, as text: three copies become "3" and
    // pages 2 to 4 become "2-4". With autoRotate off, landscape is sent as orientation-requested
    // 4, the IPP value for it.
    const auto cups = job.cupsOptions();
    EXPECT_TRUE(cups.contains(QPair<QString, QString>(QStringLiteral("copies"), QStringLiteral("3"))));
    EXPECT_TRUE(cups.contains(QPair<QString, QString>(QStringLiteral("page-ranges"), QStringLiteral("2-4"))));
    EXPECT_TRUE(cups.contains(QPair<QString, QString>(QStringLiteral("orientation-requested"), QStringLiteral("4"))));
    EXPECT_TRUE(cups.contains(QPair<QString, QString>(QStringLiteral("fit-to-page"), QStringLiteral("true"))));
    EXPECT_TRUE(QFile::exists(file));  // not marked for removal

    // The copy is still landscape, so a missing orientation option can only come from turning
    // autoRotate on.
    QBPrintJob duplex = job;
    duplex.sides = QStringLiteral("two-sided-short-edge");
    duplex.autoRotate = true;
    const auto options2 = duplex.cupsOptions();
    EXPECT_TRUE(options2.contains(QPair<QString, QString>(QStringLiteral("sides"), QStringLiteral("two-sided-short-edge"))));
    for (const auto& option : options2)
        EXPECT_NE(option.first, QStringLiteral("orientation-requested"));  // rotation is left to the print system
}

TEST_F(PrintServiceTest, RemovesAMarkedFileWhateverCameOfIt)
{
    QBPrintOptions options;
    options.removeAfter = true;
    struct Case {
        const char* name;
        bool accept;
        QString failure;
        QBPrintOutcome outcome;
    };
    for (const Case& c : {Case{"printed", true, QString(), QBPrintOutcome::Printed},
                          Case{"cancelled", false, QString(), QBPrintOutcome::Cancelled},
                          Case{"failed", true, QStringLiteral("printer on fire"), QBPrintOutcome::Failed}}) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, because the round before has removed it. It is closed before
        // printing so that its content is on disk.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n%%EOF\n");
        f.close();
        sink->jobs.clear();
        sink->failure = c.failure;
        EXPECT_EQ(print(c.accept, options), QList<QBPrintOutcome>{c.outcome});
        EXPECT_FALSE(QFile::exists(file));
        // A cancelled dialog must not reach the sink at all, yet its file is removed like the
        // others.
        EXPECT_EQ(sink->jobs.size(), c.accept ? 1 : 0);
        if (c.accept) {
            EXPECT_TRUE(sink->existedWhenSubmitted);  // removed only once the print system answered
        if (!c.failure.isEmpty()) {
            // The sink's error text has to arrive unchanged at the caller's completion.
            EXPECT_EQ(lastMessage(), c.failure);
        }
        }
    }
}

// An output file name on the printer turns the job into a plain copy: the outcome is still
// Printed, but the sink sees nothing. Comparing the bytes shows that the PDF is not rendered
// again.
TEST_F(PrintServiceTest, PrintingToAFileCopiesThePdf)
{
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    const auto outcomes = print(true, {}, [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(target);
    });
    EXPECT_EQ(outcomes, QList<QBPrintOutcome>{QBPrintOutcome::Printed});
    EXPECT_TRUE(sink->jobs.isEmpty());
    QFile in(target);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), QByteArray("%PDF-1.4\n%%EOF\n"));

    // A missing file fails without a dialog.
    QFile::remove(file);
    EXPECT_EQ(print(true, {}), QList<QBPrintOutcome>{QBPrintOutcome::Failed});
}
