#include "import/QBPasteboardHelper.h"

#include "platform/foundation/Decimal.h"
#include "platform/foundation/DirectoryObserver.h"
#include "platform/foundation/Plist.h"

#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Records what the reader hands on; no import runs.
class RecordingImports : public QBPasteboardImports {
public:
    // Stands for the open library. A flavour 3 envelope whose id equals this string counts as
    // coming from the same library.
    QString database = QStringLiteral("file:///libraries/this/store");
    QList<Value> records;
    // Grows in step with records, so the session at an index belongs to the record at that index.
    QList<std::shared_ptr<QBImportSession>> sessions;
    QList<Value> grandTotal;
    QList<std::pair<QByteArray, QString>> data;
    QList<QUrl> web;
    QStringList files;
    // Owned here, so the folder watch survives the return of handlePasteboard and ends when
    // another observer replaces it or the recorder is destroyed.
    std::unique_ptr<DirectoryObserver> observer;

    QString databaseURLString() const override { return database; }
    void addImportWithJSON(const Value& record, const std::shared_ptr<QBImportSession>& session) override
    {
        records.append(record);
        sessions.append(session);
    }
    void importFromGrandTotal(const Value& value) override { grandTotal.append(value); }
    void addImportWithData(const QByteArray& bytes, const QString& uti, const std::shared_ptr<QBImportSession>&) override
    {
        data.append({bytes, uti});
    }
    void addImportFromURL(const QUrl& url) override { web.append(url); }
    void importFiles(const QStringList& paths) override { files += paths; }
    void setImportFolderObserver(std::unique_ptr<DirectoryObserver> next) override { observer = std::move(next); }
};

// The id is the address of the library the items were copied from. Callers pass either the
// recorder's own address or a different one to choose the branch under test.
Value flavour3(const QString& id, const Value::Array& items)
{
    Value::Dictionary envelope;
    envelope.insert(QStringLiteral("id"), Value(id));
    envelope.insert(QStringLiteral("type"), Value(QStringLiteral("billvane")));
    envelope.insert(QStringLiteral("items"), Value(items));
    return Value(envelope);
}

// A null amount or an empty category leaves its key out altogether, which lets a test build a
// transaction that lacks the entry instead of one holding an empty value.
Value transaction(const Value& amount, const QString& category = {})
{
    Value::Dictionary t;
    if (!amount.isNull())
        t.insert(QStringLiteral("amount"), amount);
    t.insert(QStringLiteral("id"), Value(QStringLiteral("T1")));
    t.insert(QStringLiteral("bookingDate"), Value(QDateTime(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc())));
    t.insert(QStringLiteral("valueDate"), Value(QDateTime(QDate(2024, 3, 2), QTime(12, 0), QTimeZone::utc())));
    t.insert(QStringLiteral("currency"), Value(QStringLiteral("EUR")));
    t.insert(QStringLiteral("accountNumber"), Value(QStringLiteral("DE89370400440532013000")));
    t.insert(QStringLiteral("purpose"), Value(QStringLiteral("Rent")));
    if (!category.isEmpty())
        t.insert(QStringLiteral("category"), Value(category));
    return Value(t);
}

// Wraps the transactions in a dictionary under one key, the shape the reader expects for this
// type.
Value moneyMoney(const Value::Array& transactions)
{
    Value::Dictionary d;
    d.insert(QStringLiteral("transactions"), Value(transactions));
    return Value(d);
}

} // namespace

class PasteboardHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The interval is set on the class, not on the fixture, so it is set again before each
        // test. That also covers the test that raises it to 1000.
        QBPasteboardHelper::setSizeWaitIntervalForTesting(20);
        // A failed assertion in SetUp makes the test framework skip the test body, so no test runs
        // without a usable folder.
        ASSERT_TRUE(dir.isValid());
    }
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        testsupport::writeFile(path, bytes);
        return path;
    }

    // Deletes the folder and its contents when the fixture is destroyed at the end of the test.
    QTemporaryDir dir;
    std::shared_ptr<RecordingImports> imports = std::make_shared<RecordingImports>();
};

TEST_F(PasteboardHelper, DropsOfFilesFoldersTextAndWebAddresses)
{
    const QString pdf = writeFile(QStringLiteral("a.pdf"), "%PDF-1.4 fake");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const QString folder = dir.filePath(QStringLiteral("folder"));

    // accepted is the expected answer of containsSupportedType and handled that of
    // handlePasteboard. They are separate because a pasteboard can carry a supported type and
    // still hold nothing usable, as the case with only ftp and mailto addresses shows.
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool accepted;
        bool handled;
        QStringList files;
        QList<QUrl> web;
    };
    // In the mixed case the web address comes first, yet only the file is expected, so files win
    // regardless of order. The bare root is handled but yields no path. The last two cases write
    // the address list as raw bytes, with each entry ended by a carriage return and line feed.
    const QList<Case> cases{
        {"a PDF file", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(pdf)}); }, true, true, {pdf}, {}},
        {"a folder", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(folder)}); }, true, true, {folder}, {}},
        {"plain text", [](QMimeData& m) { m.setText(QStringLiteral("hello")); }, false, false, {}, {}},
        {"a web address", [](QMimeData& m) { m.setUrls({QUrl(QStringLiteral("https://example.org/r.pdf"))}); },
         true, true, {}, {QUrl(QStringLiteral("https://example.org/r.pdf"))}},
        {"files and web addresses count as files",
         [&](QMimeData& m) { m.setUrls({QUrl(QStringLiteral("https://example.org/")), QUrl::fromLocalFile(pdf)}); },
         true, true, {pdf}, {}},
        {"only the root", [](QMimeData& m) { m.setData(QStringLiteral("text/uri-list"), "file:///\r\n"); }, true, true, {}, {}},
        {"other schemes only", [](QMimeData& m) { m.setData(QStringLiteral("text/uri-list"), "ftp://x/y\r\nmailto:a@b\r\n"); },
         true, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new recorder, the files and addresses of earlier cases would still be in the
        // lists compared below.
        imports = std::make_shared<RecordingImports>();
        QMimeData mime;
        c.fill(mime);
        const QBMimePasteboard pasteboard(&mime, QBPasteboard::Kind::Drag);
        EXPECT_EQ(QBPasteboardHelper::containsSupportedType(pasteboard), c.accepted);
        EXPECT_EQ(QBPasteboardHelper::handlePasteboard(pasteboard, imports), c.handled);
        // File paths come in later through the event loop, so the test waits until as many have
        // arrived as the case expects. A case without files has nothing to wait for.
        if (!c.files.isEmpty()) {
            EXPECT_TRUE(testsupport::spinUntil([&] { return imports->files.size() >= c.files.size(); }));
        }
        // The lists must match exactly, so a dropped folder has to arrive as the folder's own path
        // and not as the files in it.
        EXPECT_EQ(imports->files, c.files);
        EXPECT_EQ(imports->web, c.web);
        EXPECT_TRUE(imports->records.isEmpty());
    }
}

TEST_F(PasteboardHelper, TheRootAloneGivesTheHandlerAnEmptyList)
{
    QBMemoryPasteboard pasteboard;
    pasteboard.setUris({QStringLiteral("file:///")});
    // The optional tells a handler that was never called from one that was called with an empty
    // list.
    std::optional<QList<QVariant>> handed;
    // This overload takes the caller's handler for the files, so the result can be checked at once
    // without waiting for a file size.
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, *imports, [&](const QList<QVariant>& items) { handed = items; }));
    ASSERT_TRUE(handed.has_value());
    EXPECT_TRUE(handed->isEmpty());
}

TEST_F(PasteboardHelper, Flavour3FromThisLibraryIsHandledAndImportsNothing)
{
    Value::Dictionary item;
    item.insert(QStringLiteral("uuid"), Value(QStringLiteral("D1")));
    QBMemoryPasteboard pasteboard;
    // The envelope's id is the recorder's own database address, so the items already belong to
    // this library. The paste counts as handled, yet no record may be added.
    ASSERT_TRUE(pasteboard.setPlist(QBPasteboardHelper::flavour3Type, flavour3(imports->database, {Value(item)})));
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, imports));
    EXPECT_TRUE(imports->records.isEmpty());
}

TEST_F(PasteboardHelper, Flavour3FromAnotherLibraryBringsFilesOnlyFromThisProcess)
{
    Value::Dictionary asset;
    asset.insert(QStringLiteral("url"), Value(QStringLiteral("file:///elsewhere/a.pdf")));
    asset.insert(QStringLiteral("uti"), Value(QStringLiteral("com.adobe.pdf")));
    Value::Dictionary item;
    item.insert(QStringLiteral("id"), Value(QStringLiteral("D1")));
    // The two relative paths must be dropped whoever wrote the pasteboard. The asset dictionaries
    // added below carry a full file address and may stay only when this process wrote them.
    item.insert(QStringLiteral("assetUrl"), Value(QStringLiteral("ab/cd.pdf")));
    item.insert(QStringLiteral("assetUrlOriginal"), Value(QStringLiteral("ab/cd.jpg")));
    item.insert(QStringLiteral("asset"), Value(asset));
    item.insert(QStringLiteral("assetOriginal"), Value(asset));

    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "our own pasteboard" : "another program's");
        imports = std::make_shared<RecordingImports>();
        QBMemoryPasteboard pasteboard;
        // This flag is the only difference between the two passes, so any change in the outcome
        // comes from it.
        pasteboard.setWrittenByThisProcess(own);
        ASSERT_TRUE(pasteboard.setPlist(QBPasteboardHelper::flavour3Type,
                                        flavour3(QStringLiteral("file:///libraries/other/store"), {Value(item), Value(item)})));
        // GrandTotal and MoneyMoney lose against flavour 3.
        pasteboard.setPlist(QBPasteboardHelper::grandTotalType, Value(Value::Array{Value(1)}));
        pasteboard.setPlist(QBPasteboardHelper::moneyMoneyType, moneyMoney({transaction(Value(5))}));
        EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, imports));
        // Two items give two records, though they are identical. A third would mean that the
        // MoneyMoney transaction had been imported as well. The assertion also guards the calls to
        // first and at below.
        ASSERT_EQ(imports->records.size(), 2);
        EXPECT_TRUE(imports->grandTotal.isEmpty());
        const Value& record = imports->records.first();
        EXPECT_FALSE(record.contains(QStringLiteral("assetUrl")));
        EXPECT_FALSE(record.contains(QStringLiteral("assetUrlOriginal")));
        EXPECT_EQ(record.contains(QStringLiteral("asset")), own);
        EXPECT_EQ(record.contains(QStringLiteral("assetOriginal")), own);
        EXPECT_EQ(record.value(QStringLiteral("id")).stringValue(), QStringLiteral("D1"));
        const auto& session = imports->sessions.first();
        EXPECT_TRUE(session->selectAfterImport());
        EXPECT_TRUE(session->isManualMode());
        // Comparing the shared pointers checks identity: both items of one paste must share a
        // single session object, not two equal ones.
        EXPECT_EQ(imports->sessions.at(0), imports->sessions.at(1));
        // Only our own pasteboard hands its files over with the session.
        EXPECT_EQ(session->allowedFiles().contains(QStringLiteral("/elsewhere/a.pdf")), own);
        // For another program the list has to be empty altogether, not just free of this one path.
        EXPECT_EQ(session->allowedFiles().isEmpty(), !own);
    }
}

TEST_F(PasteboardHelper, GrandTotalWinsOverMoneyMoney)
{
    QBMemoryPasteboard pasteboard;
    pasteboard.setPlist(QBPasteboardHelper::moneyMoneyType, moneyMoney({transaction(Value(5))}));
    // GrandTotal is added second and still wins, so the order in which types are put on the
    // pasteboard does not decide. Its value is expected to arrive whole and unchanged.
    pasteboard.setPlist(QBPasteboardHelper::grandTotalType, Value(Value::Array{Value(QStringLiteral("R1"))}));
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, imports));
    ASSERT_EQ(imports->grandTotal.size(), 1);
    EXPECT_EQ(imports->grandTotal.first(), Value(Value::Array{Value(QStringLiteral("R1"))}));
    EXPECT_TRUE(imports->records.isEmpty());
}

TEST_F(PasteboardHelper, MoneyMoneyAmountsAndCategories)
{
    // gross is the amount without its sign, as exact text, and credit carries the direction
    // instead.
    struct Case {
        Value amount;
        QString category;
        const char* gross;
        bool credit;
        QString expectedCategory;
    };
    // The amount -12.5 becomes gross 12.5 with credit false, and 12.5 gives the same gross with
    // credit true. Zero is not a credit, so only amounts above zero are. Of the category path
    // Business\Office only the part after the backslash remains.
    const QList<Case> cases{
        {Value(-12.5), QStringLiteral("Business\\Office"), "12.5", false, QStringLiteral("Office")},
        {Value(12.5), QStringLiteral("Office"), "12.5", true, QStringLiteral("Office")},
        {Value(0), {}, "0", false, {}},
        {Value(12345.67), {}, "12345.67", true, {}},
        {Value(-12345.67), {}, "12345.67", false, {}},
    };
    // All cases travel in one paste and records keep their order, which lets the loop below match
    // record i with case i.
    Value::Array transactions;
    for (const Case& c : cases)
        transactions.append(transaction(c.amount, c.category));
    // Without an amount: skipped silently; without a currency: logged and skipped.
    transactions.append(transaction(Value()));
    Value broken = transaction(Value(3));
    broken.remove(QStringLiteral("currency"));
    transactions.append(broken);

    QBMemoryPasteboard pasteboard;
    ASSERT_TRUE(pasteboard.setPlist(QBPasteboardHelper::moneyMoneyType, moneyMoney(transactions)));
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, imports));
    // Seven transactions go in and five records must come out, which proves that the two
    // incomplete ones were skipped without stopping the rest.
    ASSERT_EQ(imports->records.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].gross);
        const Value& record = imports->records[i];
        const Value gross = record.value(QStringLiteral("amountsOriginal")).value(QStringLiteral("gross"));
        // The text comparison pins the spelling: 12345.67 has to appear without grouping, trailing
        // zeros or floating-point digits. Comparing the parsed decimals then checks the numeric
        // value.
        EXPECT_EQ(gross.stringValue(), QString::fromLatin1(cases[i].gross));
        EXPECT_EQ(Decimal::parse(gross.stringValue()), Decimal::parse(QString::fromLatin1(cases[i].gross)));
        EXPECT_EQ(record.value(QStringLiteral("isCredit")).boolValue(), cases[i].credit);
        EXPECT_EQ(record.value(QStringLiteral("category")).stringValue(), cases[i].expectedCategory);
        // A missing category must leave no key behind. Comparing the text alone could not tell a
        // missing key from an empty string.
        EXPECT_EQ(record.contains(QStringLiteral("category")), !cases[i].expectedCategory.isEmpty());
        // The id T1 gets the prefix MoneyMoney-. All the transactions share that id and still give
        // separate records.
        EXPECT_EQ(record.value(QStringLiteral("id")).stringValue(), QStringLiteral("MoneyMoney-T1"));
        EXPECT_EQ(record.value(QStringLiteral("tags")), Value(Value::Array{Value(QStringLiteral("MoneyMoney"))}));
        EXPECT_EQ(record.value(QStringLiteral("amountsOriginal")).value(QStringLiteral("currency")).stringValue(),
                  QStringLiteral("EUR"));
    }
}

TEST_F(PasteboardHelper, DataWinsOnServicesPasteboardsAndFilesOnTheGeneralOne)
{
    const QString pdf = writeFile(QStringLiteral("b.pdf"), "%PDF-1.4 b");
    // Both passes offer the same PDF data and the same file, so the kind of pasteboard alone
    // decides which of them is imported.
    for (const auto kind : {QBPasteboard::Kind::Other, QBPasteboard::Kind::General}) {
        imports = std::make_shared<RecordingImports>();
        QBMemoryPasteboard pasteboard(kind);
        pasteboard.setData(QBPasteboardHelper::pdfType, "%PDF-1.4 data");
        pasteboard.setUris({QUrl::fromLocalFile(pdf).toString()});
        EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, imports));
        if (kind == QBPasteboard::Kind::Other) {
            ASSERT_EQ(imports->data.size(), 1);
            EXPECT_EQ(imports->data.first().first, QByteArray("%PDF-1.4 data"));
            EXPECT_EQ(imports->data.first().second, QBPasteboardHelper::pdfType);
            // Files arrive with a delay, so checking at once would pass even if an import were
            // still on its way. The event loop gets time to deliver one first.
            testsupport::spinFor(std::chrono::milliseconds(100));
            EXPECT_TRUE(imports->files.isEmpty());
        } else {
            EXPECT_TRUE(testsupport::spinUntil([&] { return !imports->files.isEmpty(); }));
            EXPECT_EQ(imports->files, QStringList{pdf});
            EXPECT_TRUE(imports->data.isEmpty());
        }
    }
    // Images: TIFF before PNG before JPEG.
    imports = std::make_shared<RecordingImports>();
    QBMemoryPasteboard images;
    // JPEG is added before PNG, so PNG has to win by its rank and not by being first.
    images.setData(QBPasteboardHelper::jpegType, "jpeg");
    images.setData(QBPasteboardHelper::pngType, "png");
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(images, imports));
    ASSERT_EQ(imports->data.size(), 1);
    EXPECT_EQ(imports->data.first().second, QBPasteboardHelper::pngType);
}

TEST_F(PasteboardHelper, BrokenPropertyListsAreRefusedQuietly)
{
    for (const QString& type : {QBPasteboardHelper::flavour3Type, QBPasteboardHelper::moneyMoneyType,
                                QBPasteboardHelper::grandTotalType}) {
        SCOPED_TRACE(type.toStdString());
        imports = std::make_shared<RecordingImports>();
        QBMemoryPasteboard pasteboard;
        // The XML stops inside the dictionary, after a key that has no value. It is stored as raw
        // bytes because setPlist takes a finished value and could not produce broken text.
        pasteboard.setData(type, "<?xml version=\"1.0\"?><plist><dict><key>id</key>");
        QBPasteboardHelper::handlePasteboard(pasteboard, imports);
        EXPECT_TRUE(imports->records.isEmpty());
        EXPECT_TRUE(imports->grandTotal.isEmpty());
    }
}

TEST_F(PasteboardHelper, ThePromisePathFilter)
{
    const QString plain = writeFile(QStringLiteral("plain.pdf"), "x");
    QDir(dir.path()).mkpath(QStringLiteral(".hidden/inner"));
    // The file's own name is ordinary. A dot folder two levels up is enough to refuse it.
    const QString hidden = writeFile(QStringLiteral(".hidden/inner/a.pdf"), "x");
    const QString dotted = writeFile(QStringLiteral(".dot.pdf"), "x");
    EXPECT_TRUE(QBPasteboardHelper::promisedPathPasses(plain));
    EXPECT_FALSE(QBPasteboardHelper::promisedPathPasses(hidden));
    EXPECT_FALSE(QBPasteboardHelper::promisedPathPasses(dotted));
    // An ordinary name does not suffice: the file also has to exist.
    EXPECT_FALSE(QBPasteboardHelper::promisedPathPasses(dir.filePath(QStringLiteral("missing.pdf"))));
}

TEST_F(PasteboardHelper, PromisedFilesArriveInAWatchedFolderAndAreImported)
{
    QBMemoryPasteboard pasteboard(QBPasteboard::Kind::Drag);
    pasteboard.addPromisedFile(QStringLiteral("Invoice 1.pdf"), "%PDF-1.4 promised");
    EXPECT_TRUE(QBPasteboardHelper::containsSupportedType(pasteboard));
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(pasteboard, imports));
    // The promised file is written after the drop, so the helper must have handed over a folder
    // observer by now. Without it nothing would notice the file's arrival.
    ASSERT_TRUE(imports->observer);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !imports->files.isEmpty(); }, std::chrono::seconds(10)));
    ASSERT_EQ(imports->files.size(), 1);
    // The helper picks the receiving folder, so only the file name is known here. Reading the
    // bytes afterwards shows that the import did not start on a partly written file.
    EXPECT_EQ(QFileInfo(imports->files.first()).fileName(), QStringLiteral("Invoice 1.pdf"));
    EXPECT_EQ(testsupport::readFile(imports->files.first()), QByteArray("%PDF-1.4 promised"));
}

TEST_F(PasteboardHelper, TheFileHandlerWaitsUntilTheFileStopsGrowing)
{
    const QString path = writeFile(QStringLiteral("growing.pdf"), "%PDF");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    const auto handler = QBPasteboardHelper::defaultFilesHandler(imports);
    // Raised before the handler runs, so that the writes below, 100 milliseconds apart, fall
    // within the wait for a steady size.
    QBPasteboardHelper::setSizeWaitIntervalForTesting(1000);
    handler({QVariant(path)});
    for (int i = 0; i < 3; ++i) {
        testsupport::spinFor(std::chrono::milliseconds(100));
        file.write("more");
        // QFile buffers its writes. Without the flush the size on disk would stay at 4 bytes and
        // the file would look finished, whereas now it grows to 8, 12 and 16.
        file.flush();
    }
    EXPECT_TRUE(imports->files.isEmpty());
    file.close();
    // No more writes follow, so the size stays at 16 bytes and the path must now be handed on,
    // exactly once.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !imports->files.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(imports->files, QStringList{path});
}
