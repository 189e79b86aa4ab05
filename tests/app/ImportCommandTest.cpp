// vanteo import: items of every kind through the command, its summary and its exit code.

#include "app/AppTestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBExchangeRate.h"
#include "model/library/QBUserDefaults.h"
#include "model/library/QBImport.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/VelLog.h"
#include "platform/store/ManagedObjectContext.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

using namespace apptest;
using namespace librarytest;

class ImportCommandTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = createLibrary();
    }

    CommandRun importWith(const QStringList& arguments, const QByteArray& standardInput = QByteArray())
    {
        return runCommand(QStringList{QStringLiteral("import"), QStringLiteral("--library"), folder} + arguments, standardInput);
    }

    QStringList documentTitles()
    {
        std::shared_ptr<QBBillvaneLibrary> library = open(folder);
        EXPECT_TRUE(library);
        QStringList list;
        if (!library)
            return list;
        // The first sync, which reads the library folder into the store, runs on the import queue.
        if (QBImport* import = library->import()) {
            EXPECT_TRUE(testsupport::spinUntil([import] { return import->importQueue().operationCount() == 0; }));
        }
        for (ManagedObject* object : library->moc()->qzFetch(DocumentEntity::entityName()).value_or(QList<ManagedObject*>()))
            list.append(static_cast<DocumentEntity*>(object)->title());
        list.sort();
        closeAll();
        return list;
    }

    QString folder;
};

TEST_F(ImportCommandTest, TextPdfIsImportedAndWhatFailedIsReportedWithItsReason)
{
    const QString invoice = path(QStringLiteral("in/invoice.pdf"));
    ASSERT_TRUE(writeFile(invoice, fixtures::pdf({fixtures::textPage({"Invoice 2025-17", "Date: 03.03.2025", "Total EUR 119,00"})})));
    const QString broken = path(QStringLiteral("in/broken.pdf"));
    ASSERT_TRUE(writeFile(broken, "%PDF-1.4\nthis is no PDF at all\n"));
    const QString missing = path(QStringLiteral("in/missing.pdf"));

    const CommandRun run = importWith({invoice, broken, missing});
    EXPECT_EQ(run.code, VanteoCommandLine::exitFailed) << run.err;
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Imported: 1\nDuplicates: 0\nFailed: 2\n"))) << out;
    EXPECT_TRUE(out.contains(QStringLiteral("  ") + broken + QStringLiteral(": "))) << out;
    EXPECT_TRUE(out.contains(QStringLiteral("  ") + missing + QStringLiteral(": No such file or folder."))) << out;
    EXPECT_EQ(documentTitles().size(), 1);

    // The same file again is a duplicate: nothing new, nothing failed.
    const CommandRun again = importWith({invoice});
    EXPECT_EQ(again.code, VanteoCommandLine::exitOk) << again.err;
    EXPECT_EQ(QString::fromUtf8(again.out), QStringLiteral("Imported: 0\nDuplicates: 1\nFailed: 0\n"));
    EXPECT_EQ(documentTitles().size(), 1);
}

TEST_F(ImportCommandTest, JsonRecordsFromTheCommandLineAndStandardInput)
{
    const CommandRun run = importWith({QStringLiteral("--type"), QStringLiteral("json"),
                                       QStringLiteral(R"({"title": "From the command line"})"), QStringLiteral("-"),
                                       QStringLiteral("{not json")},
                                      R"([{"title": "From standard input"}])");
    EXPECT_EQ(run.code, VanteoCommandLine::exitFailed);
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Imported: 2\nDuplicates: 0\nFailed: 1\n"))) << out;
    EXPECT_TRUE(out.contains(QStringLiteral("{not json: Not a JSON document record"))) << out;
    EXPECT_EQ(documentTitles(), (QStringList{QStringLiteral("From standard input"), QStringLiteral("From the command line")}));
}

TEST_F(ImportCommandTest, NothingToImportIsAUsageError)
{
    const CommandRun run = importWith({});
    EXPECT_EQ(run.code, VanteoCommandLine::exitUsage);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Name what to import"))) << run.err;
    const CommandRun wrongType = importWith({QStringLiteral("--type"), QStringLiteral("fax"), QStringLiteral("a.pdf")});
    EXPECT_EQ(wrongType.code, VanteoCommandLine::exitUsage);
}

TEST_F(ImportCommandTest, ImportIntoAFolderNotThereYetMakesANewLibrary)
{
    folder = path(QStringLiteral("New.billvane"));
    const CommandRun run = importWith({QStringLiteral("--type=json"), QStringLiteral(R"({"title": "First"})")});
    EXPECT_EQ(run.code, VanteoCommandLine::exitOk) << run.err;
    EXPECT_TRUE(run.err.contains(QStringLiteral("made a new library"))) << run.err;
    // The command wrote its changes to the library folder before it ended: without this
    // machine's store the library still has the document.
    ASSERT_TRUE(QDir(localStorageFolder(folder)).removeRecursively());
    EXPECT_EQ(documentTitles(), QStringList{QStringLiteral("First")});

    // A folder of other files is never taken over.
    const QString taken = path(QStringLiteral("Letters"));
    ASSERT_TRUE(writeFile(QDir(taken).filePath(QStringLiteral("letter.txt")), "mine"));
    folder = taken;
    EXPECT_EQ(importWith({QStringLiteral("--type=json"), QStringLiteral("{}")}).code, VanteoCommandLine::exitFailed);
    EXPECT_EQ(entries(taken), QStringList{QStringLiteral("letter.txt")});
}

// On a terminal a run shows its own messages only: the summary names what failed in the user's
// words, and the log's lines stay in the log file unless --verbose asks for them too.
TEST_F(ImportCommandTest, ARunPrintsOnlyItsOwnMessagesAndTheLogLinesWithVerbose)
{
    const QString broken = path(QStringLiteral("in/broken.pdf"));
    ASSERT_TRUE(writeFile(broken, "%PDF-1.4\nthis is no PDF at all\n"));
    const QString image = path(QStringLiteral("in/photo.jpg"));
    ASSERT_TRUE(writeFile(image, QByteArray("\xff\xd8\xff\xe0 no picture follows", 24)));
    // A log of this test's own, in a folder that stays while it runs.
    const std::shared_ptr<VelLog> previous = VelLog::sharedObject();
    VelLog::setSharedObject(std::make_shared<VelLog>(path(QStringLiteral("Logs"))));
    const QString log = VelLog::sharedObject()->pathOfCurrentLogFile();

    CommandRun run;
    const QString quiet = testsupport::standardErrorOf([&] { run = importWith({broken, image}); });
    EXPECT_EQ(run.code, VanteoCommandLine::exitFailed);
    EXPECT_EQ(quiet, QString()) << quiet;
    EXPECT_EQ(run.err, QString()) << run.err;
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains(image + QStringLiteral(": The image cannot be read\n"))) << out;
    EXPECT_FALSE(out.contains(QStringLiteral("OCR"))) << out;
    // The log file has what the terminal was spared.
    EXPECT_TRUE(QString::fromUtf8(testsupport::readFile(log)).contains(QStringLiteral(" WARNING "))) << log;

    const QString verbose = testsupport::standardErrorOf([&] { run = importWith({QStringLiteral("--verbose"), broken, image}); });
    EXPECT_TRUE(verbose.contains(QStringLiteral(" WARNING "))) << verbose;
    EXPECT_EQ(run.err, QString()) << run.err;
    VanteoCommandLine::routeLog(false);
    VelLog::setSharedObject(previous);
}

// A foreign-currency document waits for its exchange rate before the run ends; when the rates
// cannot be fetched, the run says so in a line of its own, and the import itself still counts.
TEST_F(ImportCommandTest, ExchangeRatesThatCannotBeFetchedAreReported)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    defaults->setObject(Value(QBExchangeRate::euroReferenceRatesType), QBExchangeRate::serviceTypeKey);
    defaults->setObject(Value(QStringLiteral("http://127.0.0.1:%1/eurofxref/").arg(closedPort)), QBExchangeRate::serviceUrlKey);
    QBExchangeRate::clearMemoryCache();

    const CommandRun run = importWith({QStringLiteral("--type"), QStringLiteral("json"),
                                       QStringLiteral(R"({"title": "US receipt", "amountsOriginal": {"gross": "20.00", "currency": "USD"}})")});
    EXPECT_EQ(run.code, VanteoCommandLine::exitOk) << run.err;
    EXPECT_EQ(QString::fromUtf8(run.out), QStringLiteral("Imported: 1\nDuplicates: 0\nFailed: 0\n"));
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("vanteo import: 1 document(s) have no amount in the library's currency yet: ")))
        << run.err;
    EXPECT_TRUE(run.err.contains(QStringLiteral("is there a network connection?"))) << run.err;
    defaults->setObject(Value(), QBExchangeRate::serviceUrlKey);
    defaults->setObject(Value(), QBExchangeRate::serviceTypeKey);
}
