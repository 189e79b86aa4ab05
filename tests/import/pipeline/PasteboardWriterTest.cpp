// The pasteboard writer against a real library: every form it writes, the promised PDFs made on
// request, and documents copied from one library and pasted into another.

#include "import/pipeline/ImportFixture.h"

#include "export/QBExportServices.h"
#include "import/QBPasteboardHelper.h"
#include "model/DocumentEntityAccessors.h"
#include "model/QBDocumentApi.h"
#include "model/QBAmountDefaultCurrencyTransformer.h"
#include "model/SenderEntity.h"
#include "platform/foundation/Plist.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTimeZone>

using namespace importtest;

namespace {

Value plistOf(const QMimeData& mime, const QString& type)
{
    const Result<Value> value = readPlist(mime.data(type));
    EXPECT_TRUE(value.ok()) << type.toStdString();
    return value.ok() ? *value : Value();
}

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

    EXPECT_FALSE(mime.hasFormat(QBPasteboardHelper::flavour3Type));
    EXPECT_FALSE(mime.hasFormat(QBPasteboardHelper::uriListType));
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::internalType).arrayValue().size(), 0);
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::promiseType).arrayValue().size(), 0);
    EXPECT_TRUE(plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).isArray());
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).arrayValue().size(), 0);
    const Value flavour2 = plistOf(mime, QBPasteboardHelper::flavour2Type);
    EXPECT_EQ(flavour2.value(QStringLiteral("version")).integerValue(), 2);
    EXPECT_TRUE(flavour2.value(QStringLiteral("creator")).stringValue().startsWith(QStringLiteral("Billvane ")));
    EXPECT_EQ(flavour2.value(QStringLiteral("items")).arrayValue().size(), 0);
    const QString zero = QBAmountDefaultCurrencyTransformer().transformedValue(Value(Decimal())).stringValue();
    EXPECT_EQ(mime.text(), QStringLiteral("\n\nTotal: ") + zero);
}

TEST_F(PasteboardWriterTest, DocumentsCopiedIntoAnotherLibraryBringTheirValuesAndPromisedPdfs)
{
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
    std::sort(selection.begin(), selection.end(),
              [](const DocumentEntity* a, const DocumentEntity* b) { return a->date() < b->date(); });
    DocumentEntity* paid = selection.at(0);
    DocumentEntity* unpaid = selection.at(1);
    EXPECT_TRUE(unpaid->paymentDate().isNull());
    SenderEntity* sender = SenderEntity::makeWithMOC(library->moc().get());
    sender->setTitle(QStringLiteral("Müller Bürobedarf GmbH"));
    paid->setSender(sender);
    const QDateTime paidOn(QDate(2024, 3, 20), QTime(12, 0), QTimeZone::utc());
    paid->setPaymentDate(paidOn);
    paid->setNotes(QStringLiteral("Druckerpapier"));

    QBPasteboardMimeData mime;
    QBPasteboardHelper::fillPasteboard(mime, selection);

    // Flavour 1: one item per document in selection order, with the document's values.
    const Value::Array items1 = plistOf(mime, QBPasteboardHelper::flavour1Type).value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items1.size(), 2);
    EXPECT_EQ(items1.at(0).value(QStringLiteral("uuid")).stringValue(), paid->uid());
    EXPECT_EQ(items1.at(0).value(QStringLiteral("provider")).stringValue(), sender->title());
    EXPECT_EQ(items1.at(0).value(QStringLiteral("providerUUID")).stringValue(), sender->uid());
    EXPECT_EQ(items1.at(0).value(QStringLiteral("note")).stringValue(), QStringLiteral("Druckerpapier"));
    EXPECT_EQ(items1.at(0).value(QStringLiteral("documentAmounts")).value(QStringLiteral("gross")).stringValue(),
              QStringLiteral("123.45"));
    EXPECT_EQ(items1.at(0).value(QStringLiteral("amounts")).value(QStringLiteral("gross")).stringValue(),
              QStringLiteral("123.45"));
    EXPECT_EQ(items1.at(1).value(QStringLiteral("provider")).stringValue(), QString());
    EXPECT_TRUE(QFileInfo(QUrl(items1.at(1).value(QStringLiteral("url")).stringValue()).toLocalFile()).isFile());

    // Flavour 2: payment, tax details and the empty sender of the second one.
    const Value::Array items2 = plistOf(mime, QBPasteboardHelper::flavour2Type).value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items2.size(), 2);
    const Value payment = items2.at(0).value(QStringLiteral("payment"));
    EXPECT_EQ(payment.value(QStringLiteral("paid")).integerValue(), 1);
    EXPECT_EQ(payment.value(QStringLiteral("date")).dateValue(), paidOn);
    EXPECT_EQ(items2.at(1).value(QStringLiteral("payment")).value(QStringLiteral("paid")).integerValue(), 0);
    EXPECT_EQ(items2.at(1).value(QStringLiteral("payment")).value(QStringLiteral("date")).stringValue(), QString());
    EXPECT_EQ(items2.at(1).value(QStringLiteral("provider")).value(QStringLiteral("title")).stringValue(), QString());
    EXPECT_EQ(items2.at(1).value(QStringLiteral("provider")).value(QStringLiteral("uuid")).stringValue(), QString());
    const Value taxDetails = items2.at(0).value(QStringLiteral("amounts")).value(QStringLiteral("original"))
                                 .value(QStringLiteral("taxDetails"));
    EXPECT_EQ(taxDetails.value(QStringLiteral("19")).stringValue(), QStringLiteral("19.71"));

    // The internal list and flavour 3 name this library and its objects.
    EXPECT_EQ(plistOf(mime, QBPasteboardHelper::internalType).arrayValue().size(), 2);
    const Value flavour3 = plistOf(mime, QBPasteboardHelper::flavour3Type);
    EXPECT_EQ(flavour3.value(QStringLiteral("id")).stringValue(), library->moc()->databaseURLString());
    const Value::Array items3 = flavour3.value(QStringLiteral("items")).arrayValue();
    ASSERT_EQ(items3.size(), 2);
    EXPECT_TRUE(items3.at(0).value(QStringLiteral("asset")).value(QStringLiteral("url")).stringValue().startsWith(
        QStringLiteral("file:///")));

    // The text: a line per document, then the total of both.
    const QStringList lines = mime.text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("123.45")) || lines.at(0).contains(QStringLiteral("123,45")));
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("Total: ")));
    EXPECT_TRUE(lines.at(3).contains(QStringLiteral("173")));

    // The promised names, and on request the PDFs under those names.
    const Value::Array promised = plistOf(mime, QBPasteboardHelper::promiseType).arrayValue();
    ASSERT_EQ(promised.size(), 2);
    ASSERT_TRUE(mime.hasFormat(QBPasteboardHelper::uriListType));
    EXPECT_TRUE(mime.promisedFolder().isEmpty());
    const QList<QUrl> urls = mime.urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls.at(0).fileName(), promised.at(0).stringValue());
    EXPECT_EQ(urls.at(1).fileName(), promised.at(1).stringValue());
    EXPECT_EQ(readFile(urls.at(0).toLocalFile()), firstPdf);
    EXPECT_EQ(readFile(urls.at(1).toLocalFile()), secondPdf);
    EXPECT_TRUE(urls.at(0).toLocalFile().startsWith(mime.promisedFolder()));
    // Asking again gives the same files; no second folder is made.
    const QString folder = mime.promisedFolder();
    EXPECT_EQ(mime.urls(), urls);
    EXPECT_EQ(mime.promisedFolder(), folder);
    // Each document now answers its promised name.
    EXPECT_EQ(QBDocumentApi::toPlistObject(paid).value(QStringLiteral("exportFileName")).stringValue(),
              promised.at(0).stringValue());

    // Pasting into its own library does nothing.
    const QBMimePasteboard own(&mime, QBPasteboard::Kind::General, true);
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(own, library.get()));
    waitForQueue();
    EXPECT_EQ(documents().size(), 2);

    // Pasting into another library makes both documents there.
    const QString otherFolder = path(QStringLiteral("Other.billvane"));
    ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(otherFolder).ok());
    std::shared_ptr<QBBillvaneLibrary> other = ImportTest::open(otherFolder);
    ASSERT_TRUE(other);
    auto* otherImport = dynamic_cast<QBImportController*>(other->import());
    ASSERT_NE(otherImport, nullptr);
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(own, other.get()));
    EXPECT_TRUE(testsupport::spinUntil([&] { return documentsOf(*other).size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return otherImport->importQueue().operationCount() == 0; },
                                       std::chrono::seconds(30)));
    QStringList grosses;
    QStringList notes;
    for (const DocumentEntity* document : documentsOf(*other)) {
        grosses.append(document->gross() ? document->gross()->toString() : QString());
        notes.append(document->notes());
    }
    grosses.sort();
    EXPECT_EQ(grosses, (QStringList{QStringLiteral("123.45"), QStringLiteral("50")}));
    EXPECT_TRUE(notes.contains(QStringLiteral("Druckerpapier")));
    // Our own copy brings the PDFs along, as new files of the other library.
    QList<QByteArray> pdfs;
    for (const DocumentEntity* document : documentsOf(*other)) {
        const QUrl file = other->fileUrlForAssetUrl(document->filePath());
        EXPECT_TRUE(file.toLocalFile().startsWith(otherFolder)) << file.toString().toStdString();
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
    const QBMimePasteboard foreign(&mime, QBPasteboard::Kind::General, false);
    EXPECT_TRUE(QBPasteboardHelper::handlePasteboard(foreign, third.get()));
    EXPECT_TRUE(testsupport::spinUntil([&] { return documentsOf(*third).size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(testsupport::spinUntil([&] { return thirdImport->importQueue().operationCount() == 0; },
                                       std::chrono::seconds(30)));
    for (const DocumentEntity* document : documentsOf(*third))
        EXPECT_TRUE(document->filePath().isEmpty());
}
