// vanteo export: the library's objects with the filters, in the three formats, to stdout or a file.

#include "app/AppTestSupport.h"

#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Plist.h"
#include "platform/store/ManagedObjectContext.h"

#include <QFile>

using namespace apptest;
using namespace librarytest;

namespace {

// Each test exports a small library that the fixture has filled, saved and closed, so the command
// reads it back from its folder. The captured output is parsed into a Value envelope, from which
// the helpers take titles or dates to compare. Titles are sorted here, so the checks do not depend
// on the order in which the export writes its items, but expected lists must be written in sorted
// order.
QStringList titles(const Value& envelope)
{
    QStringList list;
    for (const Value& item : envelope.value(QStringLiteral("items")).arrayValue())
        list.append(item.value(QStringLiteral("title")).stringValue());
    list.sort();
    return list;
}

// Output that is no JSON is recorded as a failure together with both streams, and an empty Value
// is returned. The calling test therefore goes on, and its own comparisons run on that empty
// Value.
Value parsedJson(const CommandRun& run)
{
    const Result<Value> parsed = parseJson(run.out);
    EXPECT_TRUE(parsed.ok()) << run.out.toStdString() << run.err.toStdString();
    return parsed ? *parsed : Value();
}

}  // namespace

// Holds four documents, two tags and one category, chosen so that each filter tells at least one
// document from the others. Objects are made afresh for each test, so a test may change the
// library without affecting the next.
class ExportCommandTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        folder = createLibrary();
        std::shared_ptr<QBBillvaneLibrary> library = open(folder);
        ASSERT_TRUE(library);
        ManagedObjectContext* context = library->moc().get();
        const auto document = [context](const char* title, const QDateTime& date) {
            DocumentEntity* made = DocumentEntity::makeWithMOC(context);
            made->setTitle(QString::fromUtf8(title));
            // The uid follows from the title, "Paid confirmed" giving "paid-confirmed", so titles
            // must differ for the uids to differ.
            made->setUid(QString::fromUtf8(title).toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
            made->setDate(date);
            return made;
        };
        DocumentEntity* paid = document("Paid confirmed", dateWithYear(2025, 3, 1));
        paid->setConfirmed(true);
        // Paid in the afternoon: an upper bound of that day must still keep it.
        paid->setPaymentDate(dateWithYear(2025, 3, 10).addSecs(14 * 3600 + 30 * 60));
        // The inbox flag is what --marked selects.
        document("Marked", dateWithYear(2025, 3, 10))->setInbox(true);
        // Confirmed and dated inside the March ranges, so this document would turn up under
        // --confirmed and --from 2025-03-05 if archived documents were not left out.
        DocumentEntity* archived = document("Archived", dateWithYear(2025, 3, 5));
        archived->setArchived(true);
        archived->setConfirmed(true);
        // No flag and no payment date: it appears only when nothing but the document date is
        // filtered.
        document("Plain", dateWithYear(2025, 4, 2));

        TagEntity* old = TagEntity::makeWithMOC(context);
        old->setTitle(QStringLiteral("old"));
        old->setArchived(true);
        TagEntity::makeWithMOC(context)->setTitle(QStringLiteral("tax"));
        CategoryEntity::makeWithMOC(context)->setTitle(QStringLiteral("Travel"));
        // Save before closing: the exports open the library again by its folder and can only find
        // what was saved.
        ASSERT_TRUE(context->qzSaveAndHandleError());
        closeAll();
    }

    // The test's arguments come after --library, so a kind such as tags may follow an option on
    // the command line.
    CommandRun exportWith(QStringList arguments)
    {
        return runCommand(QStringList{QStringLiteral("export"), QStringLiteral("--library"), folder} + arguments);
    }

    // Path of the library made in SetUp, handed to --library by exportWith.
    QString folder;
};

TEST_F(ExportCommandTest, FiltersKeepTheDocumentsTheyName)
{
    struct Case {
        QStringList arguments;
        QStringList expected;
    };
    // Filters narrow each other: --paid finds one document and --marked another, so both together
    // find none. Bounds include their own day, as --to 2025-03-10 keeps Marked. The range from 2
    // March to 1 April misses Paid confirmed and Plain by one day each. With paymentDate,
    // documents that have no payment date drop out, which is why the last case is empty. That case
    // also covers the --name=value spelling.
    const QList<Case> cases{
        {{}, {QStringLiteral("Marked"), QStringLiteral("Paid confirmed"), QStringLiteral("Plain")}},
        {{QStringLiteral("--paid")}, {QStringLiteral("Paid confirmed")}},
        {{QStringLiteral("--confirmed")}, {QStringLiteral("Paid confirmed")}},
        {{QStringLiteral("--marked")}, {QStringLiteral("Marked")}},
        {{QStringLiteral("--paid"), QStringLiteral("--marked")}, {}},
        {{QStringLiteral("--from"), QStringLiteral("2025-03-05")}, {QStringLiteral("Marked"), QStringLiteral("Plain")}},
        {{QStringLiteral("--to"), QStringLiteral("2025-03-10")}, {QStringLiteral("Marked"), QStringLiteral("Paid confirmed")}},
        {{QStringLiteral("--from"), QStringLiteral("2025-03-02"), QStringLiteral("--to"), QStringLiteral("2025-04-01")},
         {QStringLiteral("Marked")}},
        // Both bounds on the day of payment keep the document paid that afternoon.
        {{QStringLiteral("--date-type"), QStringLiteral("paymentDate"), QStringLiteral("--from"), QStringLiteral("2025-03-10"),
          QStringLiteral("--to"), QStringLiteral("2025-03-10")},
         {QStringLiteral("Paid confirmed")}},
        {{QStringLiteral("--date-type=paymentDate"), QStringLiteral("--to=2025-03-09")}, {}},
    };
    for (const Case& test : cases) {
        const CommandRun run = exportWith(QStringList{QStringLiteral("--format"), QStringLiteral("json")} + test.arguments);
        // A failed run has no export to parse, so the test stops here, while a wrong list of
        // titles lets the remaining cases run.
        ASSERT_EQ(run.code, 0) << test.arguments.join(QLatin1Char(' ')).toStdString() << run.err.toStdString();
        EXPECT_EQ(titles(parsedJson(run)), test.expected) << test.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(ExportCommandTest, FormatsCarryTheEnvelopeAndTheItems)
{
    // Without a format: an XML property list of the documents.
    const CommandRun plist = exportWith({});
    ASSERT_EQ(plist.code, 0) << plist.err;
    EXPECT_TRUE(plist.out.startsWith("<?xml"));
    const Result<Value> read = readPlist(plist.out);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->value(QStringLiteral("type")).stringValue(), QStringLiteral("billvane"));
    EXPECT_EQ(read->value(QStringLiteral("apiVersion")).stringValue(), QStringLiteral("1.0"));
    EXPECT_EQ(titles(*read), (QStringList{QStringLiteral("Marked"), QStringLiteral("Paid confirmed"), QStringLiteral("Plain")}));

    // Each format writes the documents' dates its own way.
    const auto firstDate = [](const Value& envelope) {
        // The date is returned as the format encoded it, without conversion, so that the checks
        // below can look at its type. If Plain is not among the items, the result is an empty
        // Value and those checks fail.
        for (const Value& item : envelope.value(QStringLiteral("items")).arrayValue())
            if (item.value(QStringLiteral("title")).stringValue() == QStringLiteral("Plain"))
                return item.value(QStringLiteral("date"));
        return Value();
    };
    // A property list has a date type of its own, JSON carries a string, and ejson wraps the
    // string in a dictionary under $dt. All three must come back to the same 2 April 2025.
    EXPECT_EQ(firstDate(*read).dateValue(), dateWithYear(2025, 4, 2));
    const Value json = firstDate(parsedJson(exportWith({QStringLiteral("--format"), QStringLiteral("json")})));
    ASSERT_TRUE(json.isString()) << json.description();
    EXPECT_EQ(qbDateFromJSONString(json.stringValue()), dateWithYear(2025, 4, 2));
    const Value ejson = firstDate(parsedJson(exportWith({QStringLiteral("--format"), QStringLiteral("ejson")})));
    ASSERT_TRUE(ejson.isDictionary()) << ejson.description();
    EXPECT_EQ(qbDateFromJSONString(ejson.value(QStringLiteral("$dt")).stringValue()), dateWithYear(2025, 4, 2));

    // Tags with their archived ones, and the envelope's type for them.
    const Value tags = parsedJson(exportWith({QStringLiteral("tags"), QStringLiteral("--format"), QStringLiteral("json")}));
    EXPECT_EQ(tags.value(QStringLiteral("type")).stringValue(), QStringLiteral("tags"));
    EXPECT_EQ(titles(tags), (QStringList{QStringLiteral("old"), QStringLiteral("tax")}));
    const Value categories = parsedJson(exportWith({QStringLiteral("categories"), QStringLiteral("--format"), QStringLiteral("ejson")}));
    EXPECT_EQ(categories.value(QStringLiteral("type")).stringValue(), QStringLiteral("categories"));
    EXPECT_EQ(titles(categories), QStringList{QStringLiteral("Travel")});
    // The word on the command line and the envelope's type differ here: contacts are exported as
    // providers.
    EXPECT_EQ(parsedJson(exportWith({QStringLiteral("contacts"), QStringLiteral("--format=json")}))
                  .value(QStringLiteral("type")).stringValue(),
              QStringLiteral("providers"));
}

TEST_F(ExportCommandTest, OutputFileTakesTheExportInsteadOfStandardOutput)
{
    const QString file = path(QStringLiteral("out/export.json"));
    // The folder has to exist first, since the export fails on a path whose folder is missing, as
    // the second run below shows.
    QDir().mkpath(QFileInfo(file).absolutePath());
    const CommandRun run = exportWith({QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-o"), file});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.isEmpty());
    const Result<Value> written = parseJson(readFile(file));
    ASSERT_TRUE(written.ok());
    // Four documents were made and the archived one is left out, which gives three.
    EXPECT_EQ(written->value(QStringLiteral("items")).size(), 3);

    // A file that cannot be written is an error, not a silent success.
    const CommandRun failed = exportWith({QStringLiteral("-o"), path(QStringLiteral("missing/folder/export.plist"))});
    EXPECT_EQ(failed.code, VanteoCommandLine::exitFailed);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("Cannot write"))) << failed.err;
}

TEST_F(ExportCommandTest, TheLibraryOpenedLastIsTheDefault)
{
    // After this run the fixture's library is the one opened last, so the next run can leave out
    // --library and still export the same three documents.
    ASSERT_EQ(exportWith({QStringLiteral("--format"), QStringLiteral("json")}).code, 0);
    const CommandRun run = runCommand({QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("json")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(parsedJson(run).value(QStringLiteral("items")).size(), 3);

    // With an empty Value under this key there is no last library to fall back on, and the command
    // must ask for --library as a usage error.
    QBUserDefaults::standard()->setObject(Value(), QStringLiteral("QBPrefLastOpenDocumentURL"));
    const CommandRun none = runCommand({QStringLiteral("export")});
    EXPECT_EQ(none.code, VanteoCommandLine::exitUsage);
    EXPECT_TRUE(none.err.contains(QStringLiteral("--library"))) << none.err;
}

TEST_F(ExportCommandTest, WrongCommandLinesAreRefusedBeforeTheLibraryOpens)
{
    // In order: an unknown format, a date not written year first, a day that February lacks, a
    // date type that is no date field, an unknown kind, two kinds at once, an unknown option, and
    // an option without its value.
    const QList<QStringList> wrong{
        {QStringLiteral("--format"), QStringLiteral("xml")},
        {QStringLiteral("--from"), QStringLiteral("31.03.2025")},
        {QStringLiteral("--from"), QStringLiteral("2025-02-30")},
        {QStringLiteral("--date-type"), QStringLiteral("title")},
        {QStringLiteral("invoices")},
        {QStringLiteral("tags"), QStringLiteral("categories")},
        {QStringLiteral("--colour")},
        {QStringLiteral("--output")},
    };
    for (const QStringList& arguments : wrong) {
        const CommandRun run = exportWith(arguments);
        EXPECT_EQ(run.code, VanteoCommandLine::exitUsage) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        // Standard output stays empty on an error, so a program reading the export never takes a
        // message for data.
        EXPECT_TRUE(run.out.isEmpty());
    }
    // SetUp closed its own library, so an entry here would come from one of the refused runs.
    EXPECT_TRUE(controller.documents().isEmpty());

    const CommandRun missing = runCommand({QStringLiteral("export"), QStringLiteral("--library"), path(QStringLiteral("Nothing.billvane"))});
    // This command line is well formed, so a library that is not there counts as a failed run and
    // not as wrong usage. An import given such a path makes a new library instead.
    EXPECT_EQ(missing.code, VanteoCommandLine::exitFailed);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Nothing.billvane"))) << missing.err;
}
