// The pasteboard writer against a real library: every form it writes, the promised PDFs made on
// request, and documents copied from one library and pasted into another.

#include "import/pipeline/ImportFixture.h"

#include "export/QBExportServices.h"
#include "import/QBPasteboardHelper.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBDocumentApi.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBAmountDefaultCurrencyTransformer.h"
#include "model/QBShortDateTransformer.h"
#include "model/CategoryEntity.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Plist.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimeZone>

using namespace importtest;

namespace {

// EXPECT and not ASSERT, because gtest's ASSERT macros work only in functions that return void. A
// form that doesn't parse therefore fails the test but lets it run on with an empty Value, which
// is why the tests assert a list's size before they index into it.
Value plistOf(const QMimeData& mime, const QString& type)
{
    const Result<Value> value = readPlist(mime.data(type));
    EXPECT_TRUE(value.ok()) << type.toStdString();
    return value.ok() ? *value : Value();
}

// The null predicate fetches without a filter, and no sort order is given, so callers must sort
// the result or search it. A failed fetch gives an empty list, the same as a library without
// documents, so a wait that polls this function simply keeps polling. Objects of another class are
// skipped by the cast.
QList<DocumentEntity*> documentsOf(QBBillvaneLibrary& library)
{
    QList<DocumentEntity*> result;
    const auto fetched = library.moc()->qzFetch(DocumentEntity::entityName(), PredicatePtr());
    if (fetched)
        for (ManagedObject* object : *fetched)
            if (auto* document = dynamic_cast<DocumentEntity*>(object))
                result.append(document);
    return result;
}

} // namespace

class PasteboardWriterTest : public ImportTest {
protected:
    // The base fixture is set up first, then the export services are installed, so both are in
    // place before a test body copies documents or asks for promised PDFs.
    void SetUp() override
    {
        ImportTest::SetUp();
        installExportServices();
    }
};

TEST_F(PasteboardWriterTest, AnEmptySelectionWritesEmptyListsAndOnlyTheTotal)
{
    QBPasteboardMimeData mime;
    QBPasteboardHelper::fillPasteboard(mime, {});

    // With nothing selected, flavour 3 and the file list are not offered at all, while the
    // internal list, the promise and flavours 1 and 2 are offered and hold empty lists. A reader
    // has to tell a missing form from an empty one.
    EXPECT_FALSE(mime.hasFormat(QBPasteboardHelper::flavour3Type));
    EXPECT_FALSE(mime.hasFormat(QBPasteboardHelper::uriListType));
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::internalType).arrayValue().size(), 0);
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::promiseType).arrayValue().size(), 0);
    // The key must be present and hold a real array; the size is a separate check that the array
    // has no items.
    EXPECT_TRUE(plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).isArray());
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).arrayValue().size(), 0);
    const Value flavour2 = plistOf(mime, QBPasteboardHelper::flavour2Type);
    EXPECT_EQ(flavour2.value(QStringLiteral("version")).integerValue(), 2);
    EXPECT_TRUE(flavour2.value(QStringLiteral("creator")).stringValue().startsWith(QStringLiteral("Billvane ")));
    EXPECT_EQ(flavour2.value(QStringLiteral("items")).arrayValue().size(), 0);
    // The expected zero comes from the same transformer as an ordinary total, so the check holds
    // for whatever number format the machine uses. No document lines come before the two newlines,
    // so the text starts with them.
    const QString zero = QBAmountDefaultCurrencyTransformer().transformedValue(Value(Decimal())).stringValue();
    EXPECT_EQ(mime.text(), QStringLiteral("\n\nTotal: ") + zero);
}

// One long run in which the order matters: import two PDFs, edit one document, copy both, check
// each form, ask for the promised files, then paste the same pasteboard data into its own library,
// a second library and a third one. Later steps reuse the data filled once near the start.
TEST_F(PasteboardWriterTest, DocumentsCopiedIntoAnotherLibraryBringTheirValuesAndPromisedPdfs)
{
    // The PDFs differ in sender, date and amount, so their bytes and the values read from them
    // tell the two documents apart through all later checks.
    const QByteArray firstPdf = textPdf(QStringLiteral("Müller Bürobedarf GmbH"), QStringLiteral("14.03.2024"),
                                        QStringLiteral("123,45 €"));
    const QByteArray secondPdf = textPdf(QStringLiteral("Schreibwaren Huber"), QStringLiteral("02.04.2024"),
                                         QStringLiteral("50,00 €"), QStringLiteral("7,98 €"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("in/a.pdf")), firstPdf));
    ASSERT_TRUE(writeFile(path(QStringLiteral("in/b.pdf")), secondPdf));
    ASSERT_EQ(importPaths({path(QStringLiteral("in/a.pdf"))}).imported, 1);
    ASSERT_EQ(importPaths({path(QStringLiteral("in/b.pdf"))}).imported, 1);
    QList<DocumentEntity*> selection = documents();
    ASSERT_EQ(selection.size(), 2);
    // The library's list order is not relied on. Sorting by date puts 14 March before 2 April, so
    // index 0 is the document of firstPdf and index 1 that of secondPdf; the checks on items, URLs
    // and bytes below depend on this.
    std::sort(selection.begin(), selection.end(),
              [](const DocumentEntity* a, const DocumentEntity* b) { return a->date() < b->date(); });
    DocumentEntity* paid = selection.at(0);
    DocumentEntity* unpaid = selection.at(1);
    // Import has set no payment date, so the second document can stand for the unpaid case without
    // being changed.
    EXPECT_TRUE(unpaid->paymentDate().isNull());
    // The first document gets a sender made here. The second is left as import made it, and the
    // empty provider values checked further down show that it has none.
    SenderEntity* sender = SenderEntity::makeWithMOC(library->moc().get());
    sender->setTitle(QStringLiteral("Müller Bürobedarf GmbH"));
    paid->setSender(sender);
    // A plist date in XML is written to the whole second in UTC, so a time without milliseconds
    // comes back equal to the one set here.
    const QDateTime paidOn(QDate(2024, 3, 20), QTime(12, 0), QTimeZone::utc());
    paid->setPaymentDate(paidOn);
    paid->setNotes(QStringLiteral("Druckerpapier"));

    QBPasteboardMimeData mime;
    // The edits above are not saved by this test before the copy; the forms have to carry the
    // values the objects hold now.
    QBPasteboardHelper::fillPasteboard(mime, selection);

    // Flavour 1: one item per document in selection order, with the document's values.
    const Value::Array items1 = plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items1.size(), 2);
    EXPECT_EQ(items1.at(0).value(QStringLiteral("uuid")).stringValue(), paid->uid());
    // Flavour 1 keeps the sender flat, as a title and a uid beside each other in the item, where
    // flavour 2 nests both in a provider dictionary.
    EXPECT_EQ(items1.at(0).value(QStringLiteral("provider")).stringValue(), sender->title());
    EXPECT_EQ(items1.at(0).value(QStringLiteral("providerUUID")).stringValue(), sender->uid());
    EXPECT_EQ(items1.at(0).value(QStringLiteral("note")).stringValue(), QStringLiteral("Druckerpapier"));
    // Amounts travel as strings with a decimal point whatever the source looked like: the PDF says
    // 123,45 € and the form says 123.45.
    EXPECT_EQ(items1.at(0).value(QStringLiteral("documentAmounts")).value(QStringLiteral("gross")).stringValue(),
              QStringLiteral("123.45"));
    EXPECT_EQ(items1.at(0).value(QStringLiteral("amounts")).value(QStringLiteral("gross")).stringValue(),
              QStringLiteral("123.45"));
    // A missing sender is written as an empty string in flavour 1, so the key is there for readers
    // that expect it.
    EXPECT_EQ(items1.at(1).value(QStringLiteral("provider")).stringValue(), QString());
    // The URL has to lead to a file that exists on disk, not just look like one.
    EXPECT_TRUE(QFileInfo(QUrl(items1.at(1).value(QStringLiteral("url")).stringValue()).toLocalFile()).isFile());

    // Flavour 2: payment, tax details and the empty sender of the second one.
    const Value::Array items2 = plistOf(mime, QBPasteboardHelper::flavour2Type).value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items2.size(), 2);
    const Value payment = items2.at(0).value(QStringLiteral("payment"));
    // The paid state is an integer, 1 or 0, and follows from the payment date: the first document
    // has one, the second has none.
    EXPECT_EQ(payment.value(QStringLiteral("paid")).integerValue(), 1);
    EXPECT_EQ(payment.value(QStringLiteral("date")).dateValue(), paidOn);
    EXPECT_EQ(items2.at(1).value(QStringLiteral("payment")).value(QStringLiteral("paid")).integerValue(), 0);
    // An absent date changes its type in the form, from a plist date to an empty string, so a
    // reader must be ready for both.
    EXPECT_EQ(items2.at(1).value(QStringLiteral("payment")).value(QStringLiteral("date")).stringValue(), QString());
    EXPECT_EQ(items2.at(1).value(QStringLiteral("provider")).value(QStringLiteral("title")).stringValue(), QString());
    EXPECT_EQ(items2.at(1).value(QStringLiteral("provider")).value(QStringLiteral("uuid")).stringValue(), QString());
    const Value taxDetails = items2.at(0).value(QStringLiteral("amounts")).value(QStringLiteral("original"))
                                 .value(QStringLiteral("taxDetails"));
    // The details are keyed by the percentage. The figure is the 19 % tax contained in the gross:
    // 123.45 / 1.19 is 103.74 net, and 123.45 - 103.74 leaves 19.71.
    EXPECT_EQ(taxDetails.value(QStringLiteral("19")).stringValue(), QStringLiteral("19.71"));

    // The internal list and flavour 3 name this library and its objects.
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::internalType).arrayValue().size(), 2);
    const Value flavour3 = plistOf(mime, QBPasteboardHelper::flavour3Type);
    // The id is the database location of the library copied from, so it differs from library to
    // library.
    EXPECT_EQ(flavour3.value(QStringLiteral("id")).stringValue(), library->moc()->databaseURLString());
    const Value::Array items3 = flavour3.value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items3.size(), 2);
    // Three slashes mean a file URL with an empty host, that is, a file on this machine.
    EXPECT_TRUE(items3.at(0).value(QStringLiteral("asset")).value(QStringLiteral("url")).stringValue().startsWith(
        QStringLiteral("file:///")));

    // The text: a line per document, then the total of both.
    const QStringList lines = mime.text().split(QLatin1Char('\n'));
    // Two document lines, an empty line and the total make four parts, since the total is set off
    // by two newlines.
    ASSERT_EQ(lines.size(), 4);
    // The decimal separator depends on the user's format, so both spellings of the amount are
    // accepted.
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("123.45")) || lines.at(0).contains(QStringLiteral("123,45")));
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("Total: ")));
    // 123.45 + 50.00 = 173.45. Looking for the whole part alone keeps the check free of the
    // separator and the currency sign.
    EXPECT_TRUE(lines.at(3).contains(QStringLiteral("173")));

    // The promised names, and on request the PDFs under those names.
    const Value::Array promised = plistOf(mime, QBPasteboardHelper::promiseType).arrayValue();
    ASSERT_EQ(promised.size(), 2);
    ASSERT_TRUE(mime.hasFormat(QBPasteboardHelper::uriListType));
    // This must come before the first call of urls(): up to here the file list is merely offered,
    // and no folder has been made for it.
    EXPECT_TRUE(mime.promisedFolder().isEmpty());
    // This request makes the PDFs on disk; the checks on the folder and the file contents below
    // depend on it.
    const QList<QUrl> urls = mime.urls();
    ASSERT_EQ(urls.size(), 2);
    // Names and files run in the same order, so a receiver can match the promise to the file list
    // by position.
    EXPECT_EQ(urls.at(0).fileName(), promised.at(0).stringValue());
    EXPECT_EQ(urls.at(1).fileName(), promised.at(1).stringValue());
    // The files made on request must be byte for byte the PDFs that were imported, not newly
    // rendered ones.
    EXPECT_EQ(readFile(urls.at(0).toLocalFile()), firstPdf);
    EXPECT_EQ(readFile(urls.at(1).toLocalFile()), secondPdf);
    EXPECT_TRUE(urls.at(0).toLocalFile().startsWith(mime.promisedFolder()));
    // Asking again gives the same files; no second folder is made.
    const QString folder = mime.promisedFolder();
    // Equal URLs and an unchanged folder show that the first answer is kept. A receiver may ask
    // several times, and paths it already holds must stay valid.
    EXPECT_EQ(mime.urls(), urls);
    EXPECT_EQ(mime.promisedFolder(), folder);
    // Each document now answers its promised name.
    EXPECT_EQ(QBDocumentApi::toPlistObject(paid).value(QStringLiteral("exportFileName")).stringValue(),
              promised.at(0).stringValue());

    // Pasting into its own library does nothing.
    const QBMimePasteboard own(&mime, QBPasteboard::Kind::General, true);
    // The call reports the pasteboard as handled even though nothing is to be imported.
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(own, library.get()));
    // An import runs through a queue, so a paste that wrongly started one would add its documents
    // later. Waiting first makes the count below meaningful.
    waitForQueue();
    EXPECT_EQ(documents().size(), 2);

    // Pasting into another library makes both documents there.
    const QString otherFolder = path(QStringLiteral("Other.billvane"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(otherFolder).ok());
    std::shared_ptr<QBBillvaneLibrary> other = ImportTest::open(otherFolder);
    ASSERT_TRUE(other);
    // import() is declared with a more general type; the queue that the waits below look at is
    // reached through QBImportController. The null check guards the later calls.
    auto* otherImport = dynamic_cast<QBImportController*>(other->import());
    ASSERT_NE(otherImport, nullptr);
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(own, other.get()));
    // The paste returns before its imports are done. Two waits are needed: an empty queue alone
    // could also mean that nothing has been queued yet, and two documents alone don't prove that
    // their operations have finished.
    EXPECT_TRUE(testsupport::spinUntil([&] { return documentsOf(*other).size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return otherImport->importQueue().operationCount() == 0; },
                                       std::chrono::seconds(30)));
    QStringList grosses;
    QStringList notes;
    for (const DocumentEntity* document : documentsOf(*other)) {
        // A document without a gross amount adds an empty string, so a lost amount shows up as a
        // difference in the list and not as a null pointer access.
        grosses.append(document->gross() ? document->gross()->toString() : QString());
        notes.append(document->notes());
    }
    // The fetch has no fixed order, so the amounts are sorted as strings. "123.45" comes before
    // "50" because '1' sorts before '5', although the number is larger. The amount printed as
    // 50,00 in the PDF reads "50" here, without trailing zeros.
    grosses.sort();
    EXPECT_EQ(grosses, (QStringList{QStringLiteral("123.45"), QStringLiteral("50")}));
    EXPECT_TRUE(notes.contains(QStringLiteral("Druckerpapier")));
    // Our own copy brings the PDFs along, as new files of the other library.
    QList<QByteArray> pdfs;
    // filePath() holds an asset URL, which the receiving library turns into a place on disk. That
    // place must lie in its own folder; a path into the source library would break as soon as that
    // library was moved or deleted.
    for (const DocumentEntity* document : documentsOf(*other)) {
        const QUrl file = other->fileUrlForAssetUrl(document->filePath());
        EXPECT_TRUE(file.toLocalFile().startsWith(otherFolder)) << file.toString().toStdString();
        // An empty URL gives empty bytes, so a document without a file makes the contains checks
        // below fail instead of reading from an empty path.
        pdfs.append(file.isEmpty() ? QByteArray() : readFile(file.toLocalFile()));
    }
    EXPECT_TRUE(pdfs.contains(firstPdf));
    EXPECT_TRUE(pdfs.contains(secondPdf));

    // The same records from another program's pasteboard import without any file.
    const QString thirdFolder = path(QStringLiteral("Third.billvane"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(thirdFolder).ok());
    std::shared_ptr<QBBillvaneLibrary> third = ImportTest::open(thirdFolder);
    ASSERT_TRUE(third);
    auto* thirdImport = dynamic_cast<QBImportController*>(third->import());
    ASSERT_NE(thirdImport, nullptr);
    // The pasteboard data is the same as before and just the last argument changes from true to
    // false, so the difference in the outcome comes from this flag alone.
    const QBMimePasteboard foreign(&mime, QBPasteboard::Kind::General, false);
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(foreign, third.get()));
    EXPECT_TRUE(testsupport::spinUntil([&] { return documentsOf(*third).size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return thirdImport->importQueue().operationCount() == 0; },
                                       std::chrono::seconds(30)));
    // Both records arrive, yet neither has a file, although the pasteboard data still names the
    // source PDFs and holds those made on request.
    for (const DocumentEntity* document : documentsOf(*third))
        EXPECT_TRUE(document->filePath().isEmpty());
}

namespace {

// A form's bytes with the parts that differ from run to run (the test's folder, the store's
// identity and database, the asset's folder, the program's version) replaced by fixed marks.
QString stableForm(const QByteArray& bytes, const QList<std::pair<QString, QString>>& marks)
{
    // The marks are applied one after another, each to the result of the one before, so their
    // order counts. An empty search text must be skipped: QString::replace would otherwise put the
    // mark between all characters.
    QString text = QString::fromUtf8(bytes);
    for (const auto& [from, to] : marks)
        if (!from.isEmpty())
            text.replace(from, to);
    return text;
}

} // namespace

// Other programs and older versions read these forms: two documents, one with every value set
// (and texts XML must escape), one nearly empty, give exactly these bytes.
TEST_F(PasteboardWriterTest, EveryFormKeepsItsExactBytes)
{
    ManagedObjectContext* moc = library->moc().get();
    // Creation dates are set by hand on both documents because flavour 3 writes them as dateAdded;
    // the current time would change its bytes on each run.
    const QDateTime added(QDate(2024, 3, 1), QTime(9, 30, 15), QTimeZone::utc());

    SenderEntity* sender = SenderEntity::makeWithMOC(moc);
    sender->setUid(QStringLiteral("S-1"));
    // The title tests two kinds of escaping. In XML the three special characters become &amp;,
    // &lt; and &gt;. In a file name the ampersand stays, while < and > turn into hyphens: "Müller
    // & Söhne -Büro-".
    sender->setTitle(QStringLiteral("Müller & Söhne <Büro>"));
    CategoryEntity* category = CategoryEntity::makeWithMOC(moc);
    category->setUid(QStringLiteral("C-1"));
    category->setTitle(QStringLiteral("Büro"));
    TagEntity* tag = TagEntity::makeWithMOC(moc);
    tag->setUid(QStringLiteral("T-1"));
    tag->setTitle(QStringLiteral("Steuer 2024"));

    DocumentEntity* full = DocumentEntity::makeWithMOC(moc);
    full->setUid(QStringLiteral("DOC-A"));
    // Double quotes need no escaping in XML element text, so the expected form shows them as they
    // are.
    full->setTitle(QStringLiteral("Rechnung \"März\""));
    // Flavour 3 hands this value over as the reference.
    full->setName(QStringLiteral("RE-0042"));
    // The carriage return has to be written as &#13;, since an XML reader turns a plain CR LF into
    // a single LF and the note would change on the way.
    full->setNotes(QStringLiteral("Zeile 1\r\nZeile 2 > Zeile 1"));
    // The emoji takes two UTF-16 units in a QString and four bytes in UTF-8, so it shows whether
    // the writer keeps surrogate pairs together. The final newline must survive too.
    full->setContent(QStringLiteral("Müller & Söhne\nSumme 123,45 €\nDanke 🙂\n"));
    full->setDate(QDateTime(QDate(2024, 3, 14), QTime(12, 0), QTimeZone::utc()));
    full->setPaymentDate(QDateTime(QDate(2024, 3, 20), QTime(12, 0), QTimeZone::utc()));
    full->setDateCreated(added);
    full->setConfirmed(true);
    full->setInbox(false);
    full->setCredit(false);
    // Gross and tax are set, the net is not: the forms work it out as 123.45 - 19.71 = 103.74.
    full->setGross(Decimal::parse(QStringLiteral("123.45")));
    full->setTax(Decimal::parse(QStringLiteral("19.71")));
    full->setCurrencyCode(QStringLiteral("EUR"));
    full->setSender(sender);
    full->setCategory(category);
    full->setTags({tag});
    // The same tax line appears in two shapes: flavour 2 uses the percentage as a dictionary key,
    // flavour 3 writes a list of percent and value pairs.
    TaxValueEntity* taxValue = TaxValueEntity::makeWithMOC(moc);
    taxValue->setPercent(Decimal::parse(QStringLiteral("19")));
    taxValue->setAmount(Decimal::parse(QStringLiteral("19.71")));
    full->addTaxValuesObject(taxValue);
    // The file name has a space and an umlaut on purpose. In the asset URL of flavour 3 they are
    // percent-encoded as %20 and %C3%A4.
    const std::optional<QString> asset = library->assetStoreLocally(
        textPdf(QStringLiteral("Müller"), QStringLiteral("14.03.2024"), QStringLiteral("123,45 €")),
        QStringLiteral("Rechnung März.pdf"), QStringLiteral("application/pdf"));
    ASSERT_TRUE(asset);
    DocumentEntityAccessors::setQzAsset(full, *asset);

    // The second document gets a uid and a creation date and nothing else, which shows how each
    // form treats missing values.
    DocumentEntity* bare = DocumentEntity::makeWithMOC(moc);
    bare->setUid(QStringLiteral("DOC-B"));
    bare->setDateCreated(added);
    ASSERT_TRUE(moc->save().ok());

    QBPasteboardMimeData mime;
    QBPasteboardHelper::fillPasteboard(mime, {full, bare});

    // The forms contain the path with symbolic links resolved. The temporary folder can lie behind
    // one, as /var does on macOS, and then the unresolved path would not be found in the text.
    const QString root = QFileInfo(path(QString())).canonicalFilePath();
    const QStringList uris = objectURIs({full});
    ASSERT_EQ(uris.size(), 1);
    const QString store = uris.first().section(QLatin1Char('/'), 2, 2);
    // An asset URL has three slashes, so two empty parts follow "asset:" and the folder is at
    // index 3.
    const QString assetFolder = asset->section(QLatin1Char('/'), 3, 3);
    const QString version = QCoreApplication::applicationVersion();
    const QList<std::pair<QString, QString>> marks = {
        {QUrl::fromLocalFile(moc->databaseURLString()).toString(QUrl::FullyEncoded), QStringLiteral("@DATABASE@")},
        {moc->databaseURLString(), QStringLiteral("@DATABASE@")},
        {QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded), QStringLiteral("@ROOT@")},
        {store, QStringLiteral("@STORE@")},
        {assetFolder, QStringLiteral("@ASSETS@")},
        {version.isEmpty() ? QString() : QStringLiteral("Billvane ") + version, QStringLiteral("Billvane @VERSION@")},
    };
    // stableForm skips empty marks without a word, so an empty identity or folder is caught here,
    // before it shows up as a puzzling difference in the long texts below.
    ASSERT_FALSE(store.isEmpty());
    ASSERT_FALSE(assetFolder.isEmpty());

    // The numbers match the order in which this test makes its objects, counted across entities:
    // sender, category, tag, full document, tax value, bare document. The documents are the fourth
    // and sixth, so making another object earlier would shift them. In the raw strings, tabs and
    // the final newline count as well.
    const char* internal = R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<string>vstore://@STORE@/DocumentEntity/p4</string>
	<string>vstore://@STORE@/DocumentEntity/p6</string>
</array>
</plist>
)plist";
    // In flavour 1 the bare document keeps the full set of keys. Missing values are empty strings,
    // the date among them, while the currency is still EUR.
    const char* flavour1 = R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>items</key>
	<array>
		<dict>
			<key>amounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>gross</key>
				<string>123.45</string>
			</dict>
			<key>category</key>
			<string>Büro</string>
			<key>categoryUUID</key>
			<string>C-1</string>
			<key>date</key>
			<date>2024-03-14T12:00:00Z</date>
			<key>documentAmounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>gross</key>
				<string>123.45</string>
				<key>tax</key>
				<string>19.71</string>
			</dict>
			<key>note</key>
			<string>Zeile 1&#13;
Zeile 2 &gt; Zeile 1</string>
			<key>provider</key>
			<string>Müller &amp; Söhne &lt;Büro&gt;</string>
			<key>providerUUID</key>
			<string>S-1</string>
			<key>url</key>
			<string>@ROOT@/Tax.billvane/assets/@ASSETS@/1/0</string>
			<key>uuid</key>
			<string>DOC-A</string>
		</dict>
		<dict>
			<key>amounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>gross</key>
				<string></string>
			</dict>
			<key>category</key>
			<string></string>
			<key>categoryUUID</key>
			<string></string>
			<key>date</key>
			<string></string>
			<key>documentAmounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>gross</key>
				<string></string>
				<key>tax</key>
				<string></string>
			</dict>
			<key>note</key>
			<string></string>
			<key>provider</key>
			<string></string>
			<key>providerUUID</key>
			<string></string>
			<key>url</key>
			<string></string>
			<key>uuid</key>
			<string>DOC-B</string>
		</dict>
	</array>
</dict>
</plist>
)plist";
    // Flavour 2 also fills gaps with empty strings, but keeps the container types: no tags is an
    // empty array and no tax details an empty dictionary.
    const char* flavour2 = R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>creator</key>
	<string>Billvane </string>
	<key>items</key>
	<array>
		<dict>
			<key>amounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>exchangeRate</key>
				<string></string>
				<key>gross</key>
				<string>123.45</string>
				<key>net</key>
				<string>103.74</string>
				<key>original</key>
				<dict>
					<key>currency</key>
					<string>EUR</string>
					<key>gross</key>
					<string>123.45</string>
					<key>net</key>
					<string>103.74</string>
					<key>tax</key>
					<string>19.71</string>
					<key>taxDetails</key>
					<dict>
						<key>19</key>
						<string>19.71</string>
					</dict>
				</dict>
				<key>tax</key>
				<string>19.71</string>
			</dict>
			<key>category</key>
			<dict>
				<key>title</key>
				<string>Büro</string>
				<key>uuid</key>
				<string>C-1</string>
			</dict>
			<key>date</key>
			<date>2024-03-14T12:00:00Z</date>
			<key>note</key>
			<string>Zeile 1&#13;
Zeile 2 &gt; Zeile 1</string>
			<key>payment</key>
			<dict>
				<key>date</key>
				<date>2024-03-20T12:00:00Z</date>
				<key>paid</key>
				<integer>1</integer>
			</dict>
			<key>provider</key>
			<dict>
				<key>title</key>
				<string>Müller &amp; Söhne &lt;Büro&gt;</string>
				<key>uuid</key>
				<string>S-1</string>
			</dict>
			<key>reference</key>
			<string></string>
			<key>tags</key>
			<array>
				<string>Steuer 2024</string>
			</array>
			<key>url</key>
			<string>@ROOT@/Tax.billvane/assets/@ASSETS@/1/0</string>
			<key>uuid</key>
			<string>DOC-A</string>
		</dict>
		<dict>
			<key>amounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>exchangeRate</key>
				<string></string>
				<key>gross</key>
				<string></string>
				<key>net</key>
				<string></string>
				<key>original</key>
				<dict>
					<key>currency</key>
					<string>EUR</string>
					<key>gross</key>
					<string></string>
					<key>net</key>
					<string></string>
					<key>tax</key>
					<string></string>
					<key>taxDetails</key>
					<dict/>
				</dict>
				<key>tax</key>
				<string></string>
			</dict>
			<key>category</key>
			<dict>
				<key>title</key>
				<string></string>
				<key>uuid</key>
				<string></string>
			</dict>
			<key>date</key>
			<string></string>
			<key>note</key>
			<string></string>
			<key>payment</key>
			<dict>
				<key>date</key>
				<string></string>
				<key>paid</key>
				<integer>0</integer>
			</dict>
			<key>provider</key>
			<dict>
				<key>title</key>
				<string></string>
				<key>uuid</key>
				<string></string>
			</dict>
			<key>reference</key>
			<string></string>
			<key>tags</key>
			<array/>
			<key>url</key>
			<string></string>
			<key>uuid</key>
			<string>DOC-B</string>
		</dict>
	</array>
	<key>version</key>
	<integer>2</integer>
</dict>
</plist>
)plist";
    // Flavour 3 treats gaps differently: the bare document's date, text, provider and asset are
    // left out altogether, while its flags, tags and title stay. The export name is built from
    // date, sender and uid joined by hyphens, behind the category as a folder. Without date and
    // sender that leaves "--DOC-B.pdf".
    const char* flavour3 = R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>apiVersion</key>
	<string>1.0</string>
	<key>creator</key>
	<string>vanteo-tests</string>
	<key>id</key>
	<string>@DATABASE@</string>
	<key>items</key>
	<array>
		<dict>
			<key>amounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>gross</key>
				<string>123.45</string>
				<key>net</key>
				<string>103.74</string>
				<key>tax</key>
				<string>19.71</string>
			</dict>
			<key>amountsOriginal</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>gross</key>
				<string>123.45</string>
				<key>net</key>
				<string>103.74</string>
				<key>tax</key>
				<string>19.71</string>
				<key>taxDetails</key>
				<array>
					<dict>
						<key>percent</key>
						<string>19</string>
						<key>value</key>
						<string>19.71</string>
					</dict>
				</array>
			</dict>
			<key>asset</key>
			<dict>
				<key>url</key>
				<string>@ROOT@/Tax.billvane/assets/@ASSETS@/1/0</string>
				<key>uti</key>
				<string>com.adobe.pdf</string>
			</dict>
			<key>assetUrl</key>
			<string>asset:///@ASSETS@/0/Rechnung%20M%C3%A4rz.pdf?t=application/pdf&amp;s=1040&amp;d=_jYkrAhBTn_GOxCKsn0ZVIFlkppeqRPcoN_50JnF2dM</string>
			<key>category</key>
			<dict>
				<key>id</key>
				<string>C-1</string>
				<key>title</key>
				<string>Büro</string>
			</dict>
			<key>contact</key>
			<dict>
				<key>id</key>
				<string>S-1</string>
				<key>title</key>
				<string>Müller &amp; Söhne &lt;Büro&gt;</string>
			</dict>
			<key>date</key>
			<date>2024-03-14T12:00:00Z</date>
			<key>dateAdded</key>
			<date>2024-03-01T09:30:15Z</date>
			<key>datePayment</key>
			<date>2024-03-20T12:00:00Z</date>
			<key>exportFileName</key>
			<string>Büro/2024-03-14-Müller &amp; Söhne -Büro--DOC-A.pdf</string>
			<key>id</key>
			<string>DOC-A</string>
			<key>isConfirmed</key>
			<true/>
			<key>isCredit</key>
			<false/>
			<key>isMarked</key>
			<false/>
			<key>isPaid</key>
			<integer>1</integer>
			<key>notes</key>
			<string>Zeile 1&#13;
Zeile 2 &gt; Zeile 1</string>
			<key>provider</key>
			<dict>
				<key>id</key>
				<string>S-1</string>
				<key>title</key>
				<string>Müller &amp; Söhne &lt;Büro&gt;</string>
			</dict>
			<key>reference</key>
			<string>RE-0042</string>
			<key>tags</key>
			<array>
				<dict>
					<key>id</key>
					<string>T-1</string>
					<key>title</key>
					<string>Steuer 2024</string>
				</dict>
			</array>
			<key>text</key>
			<string>Müller &amp; Söhne
Summe 123,45 €
Danke 🙂
</string>
			<key>title</key>
			<string>Rechnung "März"</string>
		</dict>
		<dict>
			<key>amounts</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
			</dict>
			<key>amountsOriginal</key>
			<dict>
				<key>currency</key>
				<string>EUR</string>
				<key>taxDetails</key>
				<array/>
			</dict>
			<key>dateAdded</key>
			<date>2024-03-01T09:30:15Z</date>
			<key>exportFileName</key>
			<string>--DOC-B.pdf</string>
			<key>id</key>
			<string>DOC-B</string>
			<key>isConfirmed</key>
			<false/>
			<key>isCredit</key>
			<false/>
			<key>isMarked</key>
			<false/>
			<key>isPaid</key>
			<integer>0</integer>
			<key>tags</key>
			<array/>
			<key>title</key>
			<string></string>
		</dict>
	</array>
	<key>type</key>
	<string>billvane</string>
</dict>
</plist>
)plist";
    // The promise holds bare file names, so the category folder "Büro/" seen in flavour 3 is gone.
    // The bare document is promised a name although it was given no PDF.
    const char* promise = R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
	<string>2024-03-14-Müller &amp; Söhne -Büro--DOC-A.pdf</string>
	<string>--DOC-B.pdf</string>
</array>
</plist>
)plist";

    const struct {
        QString type;
        const char* bytes;
    } forms[] = {
        {QBPasteboardHelper::internalType, internal},
        {QBPasteboardHelper::flavour1Type, flavour1},
        {QBPasteboardHelper::flavour2Type, flavour2},
        {QBPasteboardHelper::flavour3Type, flavour3},
        {QBPasteboardHelper::promiseType, promise},
    };
    // Both sides are turned into std::string so that contents and not pointers are compared, and
    // gtest prints readable text. The type is added to the message because one loop checks all
    // five forms.
    for (const auto& form : forms)
        EXPECT_EQ(stableForm(mime.data(form.type), marks).toStdString(), std::string(form.bytes))
            << form.type.toStdString();

    // The text: the date and amounts in the user's format, in a fixed layout.
    const QString day = QBShortDateTransformer().transformedValue(Value(full->date())).stringValue();
    // The bare document has no amount and adds nothing, so the total equals the first document's
    // 123.45.
    const QString total =
        QBAmountDefaultCurrencyTransformer().transformedValue(Value(*Decimal::parse(QStringLiteral("123.45")))).stringValue();
    // The bare document still gets its line: with an empty date and an empty amount, just the
    // colon and the space between them are left.
    EXPECT_EQ(mime.text(), day + QStringLiteral(": ") + DocumentEntityAmounts::amountWithCurrencyString(full) +
                               QStringLiteral("\n: \n\nTotal: ") + total);
}

// Flavour 3 carries each document's text as the copying context sees it: the stored one of a
// saved library (read for all documents at once), and an edit not yet saved.
TEST_F(PasteboardWriterTest, FlavourThreeCarriesTheTextsAsTheContextHoldsThem)
{
    ManagedObjectContext* moc = library->moc().get();
    DocumentEntity* first = DocumentEntity::makeWithMOC(moc);
    first->setUid(QStringLiteral("DOC-1"));
    first->setContent(QStringLiteral("erster Text"));
    DocumentEntity* second = DocumentEntity::makeWithMOC(moc);
    second->setUid(QStringLiteral("DOC-2"));
    second->setContent(QStringLiteral("zweiter Text"));
    // This document has no content, so its item must lack the text key altogether.
    DocumentEntity* none = DocumentEntity::makeWithMOC(moc);
    none->setUid(QStringLiteral("DOC-3"));
    // After the save, the first round of copies reads texts that the store holds too, with no
    // pending edit.
    ASSERT_TRUE(moc->save().ok());

    // Each call copies into fresh pasteboard data, so no earlier text can slip through. "(none)"
    // stands for a missing key, which keeps it apart from a text that is present but empty.
    const auto textsOf = [](const QList<DocumentEntity*>& documents) {
        QBPasteboardMimeData mime;
        QBPasteboardHelper::fillPasteboard(mime, documents);
        QStringList texts;
        const Value items = plistOf(mime, QBPasteboardHelper::flavour3Type).value(QStringLiteral("items"));
        for (const Value& item : items.arrayValue())
            texts.append(item.contains(QStringLiteral("text")) ? item.value(QStringLiteral("text")).stringValue()
                                                                : QStringLiteral("(none)"));
        return texts;
    };
    // The order differs from the order of creation, one document has no text and one appears
    // twice. Texts read in one go and matched by position instead of by document would land on the
    // wrong items here.
    EXPECT_EQ(textsOf({second, first, none, first}),
              (QStringList{QStringLiteral("zweiter Text"), QStringLiteral("erster Text"), QStringLiteral("(none)"),
                           QStringLiteral("erster Text")}));

    // From here on the store holds the old text and the context the new one. The copy must take
    // the new one for this document and still find the stored text of the other.
    first->setContent(QStringLiteral("geändert, nicht gesichert"));
    EXPECT_EQ(textsOf({first, second}),
              (QStringList{QStringLiteral("geändert, nicht gesichert"), QStringLiteral("zweiter Text")}));
    // Saving makes the store agree with the context, and the result must not change.
    ASSERT_TRUE(moc->save().ok());
    EXPECT_EQ(textsOf({first, second}),
              (QStringList{QStringLiteral("geändert, nicht gesichert"), QStringLiteral("zweiter Text")}));
}

// A PDF missing from the library's folder is never handed over: its document keeps its asset URL
// and the place of its file in flavours 1 and 2, but flavour 3 offers no file to read and the
// file list leaves it out; the other document's PDF still travels.
TEST_F(PasteboardWriterTest, AMissingPdfIsNamedButNeverHandedOver)
{
    ManagedObjectContext* moc = library->moc().get();
    QList<DocumentEntity*> documents;
    QStringList files;
    // Both lists are filled in the same pass, so index 0 is the kept document and index 1 the one
    // that loses its file. The uid is also printed in the PDF, which makes the two files differ.
    for (const char* uid : {"DOC-KEPT", "DOC-GONE"}) {
        DocumentEntity* document = DocumentEntity::makeWithMOC(moc);
        document->setUid(QString::fromLatin1(uid));
        const std::optional<QString> asset = library->assetStoreLocally(
            textPdf(QString::fromLatin1(uid), QStringLiteral("01.02.2024"), QStringLiteral("1,00 €")),
            QStringLiteral("Beleg.pdf"), QStringLiteral("application/pdf"));
        ASSERT_TRUE(asset);
        DocumentEntityAccessors::setQzAsset(document, *asset);
        files.append(library->fileUrlForAssetUrl(*asset).toLocalFile());
        documents.append(document);
    }
    ASSERT_TRUE(moc->save().ok());
    // The file goes after the save and before the copy, so the library still refers to it when the
    // pasteboard is filled. If the removal failed, the checks below would prove nothing.
    ASSERT_TRUE(QFile::remove(files.at(1)));

    QBPasteboardMimeData mime;
    QBPasteboardHelper::fillPasteboard(mime, documents);

    const Value::Array items3 = plistOf(mime, QBPasteboardHelper::flavour3Type).value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items3.size(), 2);
    // Comparing local paths instead of URL strings leaves percent-encoding out of the comparison.
    EXPECT_EQ(QUrl(items3.at(0).value(QStringLiteral("asset")).value(QStringLiteral("url")).stringValue()).toLocalFile(),
              files.at(0));
    EXPECT_FALSE(items3.at(1).contains(QStringLiteral("asset")));
    // The asset key is missing but the asset URL is still there: the document says which file it
    // belongs to without offering one to read.
    EXPECT_TRUE(items3.at(1).value(QStringLiteral("assetUrl")).stringValue().startsWith(QStringLiteral("asset:")));
    const Value::Array items1 = plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items1.size(), 2);
    EXPECT_EQ(QUrl(items1.at(1).value(QStringLiteral("url")).stringValue()).toLocalFile(), files.at(1));
    // Two documents were copied and one URL comes back, so here the file list can be shorter than
    // the selection and must not be matched to it by position.
    const QList<QUrl> urls = mime.urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(QFileInfo(urls.first().toLocalFile()).isFile());
}

// Each copy names its documents from their values at that moment: a document edited between two
// copies gets its new name in the promise and in flavour 3, and a document named twice in one
// copy gets two numbered names.
TEST_F(PasteboardWriterTest, EachCopyNamesTheDocumentsAsTheyAreThen)
{
    ManagedObjectContext* moc = library->moc().get();
    DocumentEntity* document = DocumentEntity::makeWithMOC(moc);
    document->setUid(QStringLiteral("DOC-C"));
    document->setDate(QDateTime(QDate(2024, 5, 2), QTime(12, 0), QTimeZone::utc()));
    ASSERT_TRUE(moc->save().ok());

    // Returns the promised names first and the export names of flavour 3 second, both taken from
    // the same copy so that they can be compared directly.
    const auto namesOf = [](const QMimeData& mime) {
        QStringList names;
        const Value promise = plistOf(mime, QBPasteboardHelper::promiseType);
        for (const Value& name : promise.arrayValue())
            names.append(name.stringValue());
        QStringList exported;
        const Value items = plistOf(mime, QBPasteboardHelper::flavour3Type).value(QStringLiteral("items"));
        for (const Value& item : items.arrayValue())
            exported.append(item.value(QStringLiteral("exportFileName")).stringValue());
        return std::pair{names, exported};
    };

    QBPasteboardMimeData first;
    QBPasteboardHelper::fillPasteboard(first, {document});
    const auto [firstNames, firstExported] = namesOf(first);
    ASSERT_EQ(firstNames.size(), 1);
    EXPECT_TRUE(firstNames.first().startsWith(QStringLiteral("2024-05-02-"))) << firstNames.first().toStdString();
    // No earlier copy has named this document, so flavour 3 works the name out from its values. It
    // has no category, so no folder stands in front and both names agree.
    EXPECT_EQ(firstExported, firstNames);

    // The date is changed without a save; the promise below has to follow the value held in
    // memory.
    document->setDate(QDateTime(QDate(2023, 11, 30), QTime(12, 0), QTimeZone::utc()));
    QBPasteboardMimeData second;
    QBPasteboardHelper::fillPasteboard(second, {document});
    const auto [secondNames, secondExported] = namesOf(second);
    ASSERT_EQ(secondNames.size(), 1);
    EXPECT_TRUE(secondNames.first().startsWith(QStringLiteral("2023-11-30-"))) << secondNames.first().toStdString();
    // Flavour 3 is written before the new names are handed out: the name of the latest batch
    // stands for a document named there.
    EXPECT_EQ(secondExported, firstNames);

    // The date has not changed since the last copy, so the first of the two names is the one from
    // that copy. The second must differ, or two files of the same name would meet in one folder.
    QBPasteboardMimeData twice;
    QBPasteboardHelper::fillPasteboard(twice, {document, document});
    const auto [twiceNames, twiceExported] = namesOf(twice);
    ASSERT_EQ(twiceNames.size(), 2);
    EXPECT_EQ(twiceNames.at(0), secondNames.first());
    // Flavour 3 takes the last name handed out for the document, not one for each place in the
    // selection, so both entries show the name from the copy before.
    EXPECT_EQ(twiceExported, (QStringList{secondNames.first(), secondNames.first()}));
}
