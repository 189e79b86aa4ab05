/*
 * Runs imports of invoicing records and checks the documents they leave behind. Each test writes
 * PDFs and a property list whose records point to them, hands all the paths over in one call and
 * waits for the import queue. A record's uid ties it to its document, so a second import updates
 * what the first one made and marks it as a duplicate instead of adding another. Its url counts
 * only if it names one of the files handed over. Errors go to a recording UI that the fixture
 * installs in place of the default one.
 */
#include "import/invoicing/QBImportGrandTotal.h"
#include "model/DocumentEntityAmounts.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Plist.h"
#include "import/pipeline/ImportFixture.h"

#include <QTimeZone>

namespace {

using namespace importtest;

// The uid is a Value and not a string because a record may carry it as a number or as text, and
// both forms are tested.
Value::Dictionary invoice(const Value& uid, const QString& url, const QString& gross)
{
    // Much of this needs tidying on import: the currency is in lower case, the tags have double
    // blanks, an empty piece and the fixed tag already among them, and the second tax entry has an
    // amount but no rate.
    Value::Dictionary record{
        {QStringLiteral("uid"), uid},
        {QStringLiteral("url"), Value(url)},
        {QStringLiteral("name"), Value(QStringLiteral("Invoice ") + uid.stringValue())},
        {QStringLiteral("notes"), Value(QStringLiteral("from the invoicing app"))},
        {QStringLiteral("clientName"), Value(QStringLiteral("Muster GmbH"))},
        {QStringLiteral("grossAsString"), Value(gross)},
        {QStringLiteral("currency"), Value(QStringLiteral("eur"))},
        {QStringLiteral("dateSent"), Value(QDateTime(QDate(2024, 3, 14), QTime(15, 30), QTimeZone::utc()))},
        {QStringLiteral("customFields"), Value(Value::Dictionary{{QStringLiteral("tags"), Value(QStringLiteral(" Projekt  A, ,GrandTotal,  Miete "))}})},
        {QStringLiteral("taxes"),
         Value(Value::Array{Value(Value::Dictionary{{QStringLiteral("taxAsString"), Value(QStringLiteral("19.00"))},
                                                    {QStringLiteral("rateAsString"), Value(QStringLiteral("19"))}}),
                            Value(Value::Dictionary{{QStringLiteral("taxAsString"), Value(QStringLiteral("1.00"))}})})},
    };
    return record;
}

// Records the errors presented as well as the alerts run.
struct ErrorRecordingUI : RecordingUI {
    QStringList errors;
    // Takes the lock inherited from the base, so that messages can arrive from any thread. They
    // are kept in the order they come.
    void presentError(const Error& error) override
    {
        std::lock_guard guard(lock);
        errors.append(error.message);
    }
};

class GrandTotalImportTest : public ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        // Replaces the UI after the base has set up its own. Both the fixture's pointer and the
        // shared one have to change, or errors would go to an object the test does not look at.
        errorUI = std::make_shared<ErrorRecordingUI>();
        ui = errorUI;
        QBLibraryUI::setShared(errorUI);
    }
    std::shared_ptr<ErrorRecordingUI> errorUI;

    QString writeRecords(const QString& name, const Value::Array& records)
    {
        const QString file = path(name);
        const Result<QByteArray> bytes = writePlist(Value(records));
        EXPECT_TRUE(bytes.ok());
        EXPECT_TRUE(writeFile(file, bytes.value()));
        return file;
    }
    // The page always states 119,00 €, whatever the record says. A test with another gross thereby
    // shows that the record's amount counts and not the one read from the PDF.
    QString writePdf(const QString& name, const QString& company)
    {
        const QString file = path(name);
        EXPECT_TRUE(writeFile(file, textPdf(company, QStringLiteral("14.03.2024"), QStringLiteral("119,00 €"))));
        return file;
    }
    // The call only starts the import; the documents can be checked once the queue has run empty.
    void importOpened(const QStringList& paths)
    {
        ASSERT_TRUE(QBImportGrandTotal::importOpenedFiles(*import, paths));
        waitForQueue();
    }
    static QStringList tagTitlesOf(const DocumentEntity* document)
    {
        QStringList titles;
        for (const TagEntity* tag : document->tags())
            titles.append(tag->title());
        // Sorted so that the comparison does not depend on the order in which the document returns
        // its tags.
        titles.sort();
        return titles;
    }
};

TEST_F(GrandTotalImportTest, RecordsImportAndASecondImportUpdatesTheSameDocuments)
{
    const QString pdfA = writePdf(QStringLiteral("in/a.pdf"), QStringLiteral("Muster GmbH"));
    const QString pdfB = writePdf(QStringLiteral("in/b.pdf"), QStringLiteral("Beispiel AG"));
    // A whole-number uid is stored as its text; the second import must find it in that form.
    Value::Dictionary withXml = invoice(Value(QStringLiteral("GT-1")), QUrl::fromLocalFile(pdfA).toString(), QStringLiteral("119.00"));
    const QString xml = QStringLiteral("<Invoice>GT-1</Invoice>");
    // The e-invoice XML travels inside the record as text, not as a file handed over beside it.
    withXml.insert(QStringLiteral("einvoices"),
                   Value(Value::Dictionary{{QStringLiteral("files"),
                                            Value(Value::Array{Value(Value::Dictionary{{QStringLiteral("content"), Value(xml)}})})}}));
    // The first record names its PDF by file URL and this one by plain path; both forms have to
    // find the file.
    const Value::Array first{Value(withXml),
                             Value(invoice(Value(std::int64_t(4711)), pdfB, QStringLiteral("59.50")))};
    importOpened({writeRecords(QStringLiteral("in/first.plist"), first), pdfA, pdfB});

    ASSERT_EQ(documents().size(), 2);
    DocumentEntity* a = nullptr;
    DocumentEntity* b = nullptr;
    // Whatever is not "GT-1" ends up in `b`. If that uid were missing, `a` would stay null and the
    // next check would stop the test.
    for (DocumentEntity* document : documents())
        (document->uid() == QLatin1String("GT-1") ? a : b) = document;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->uid(), QStringLiteral("4711"));
    EXPECT_EQ(a->title(), QStringLiteral("Invoice GT-1"));
    EXPECT_EQ(a->gross(), Decimal::fromString(u"119.00"));
    EXPECT_EQ(a->currencyCode(), QStringLiteral("EUR"));
    // The 1.00 of the entry without a rate is left out, so the tax is 19.00 and not 20.00, and
    // there is one tax line.
    EXPECT_EQ(a->tax(), Decimal::fromString(u"19.00"));
    ASSERT_EQ(a->taxValues().size(), 1);
    EXPECT_EQ(a->taxValues().first()->percent(), Decimal::fromString(u"19"));
    EXPECT_EQ(tagTitlesOf(a), (QStringList{QStringLiteral("GrandTotal"), QStringLiteral("Miete"), QStringLiteral("Projekt A")}));
    ASSERT_NE(a->sender(), nullptr);
    EXPECT_EQ(a->sender()->title(), QStringLiteral("Muster GmbH"));
    EXPECT_EQ(a->confirmed(), true);
    EXPECT_FALSE(a->content().isEmpty());
    // With an e-invoice the document holds two files: the PDF, byte for byte, and the XML as the
    // original. The second record had no XML, so its original stays empty.
    EXPECT_EQ(assetBytes(a->filePath()), readFile(pdfA));
    EXPECT_TRUE(a->filePath().contains(QStringLiteral("grandtotal.pdf")));
    EXPECT_EQ(assetBytes(a->originalFilePath()), xml.toUtf8());
    EXPECT_TRUE(b->originalFilePath().isEmpty());
    // The status may be unset after a first import, so it is only compared when there is one.
    EXPECT_FALSE(a->statusCode().has_value() && *a->statusCode() == QBImportGrandTotal::duplicateStatusCode);

    // Again, with a new amount for the first invoice and the uid of the second now a text.
    Value::Dictionary changed = invoice(Value(QStringLiteral("GT-1")), pdfA, QStringLiteral("238.00"));
    // An empty list differs from a missing one: it says that the invoice has no taxes, and the
    // line from the first import has to go.
    changed.insert(QStringLiteral("taxes"), Value(Value::Array{}));
    const Value::Array second{Value(changed), Value(invoice(Value(QStringLiteral("4711")), pdfB, QStringLiteral("59.50")))};
    importOpened({writeRecords(QStringLiteral("in/second.plist"), second), pdfA, pdfB});

    ASSERT_EQ(documents().size(), 2);
    // `a` and `b` still point to the documents of the first import, so this shows that they were
    // updated in place and not deleted and made anew.
    EXPECT_EQ(a->gross(), Decimal::fromString(u"238.00"));
    EXPECT_TRUE(a->taxValues().isEmpty());
    EXPECT_EQ(a->statusCode(), QBImportGrandTotal::duplicateStatusCode);
    EXPECT_EQ(b->statusCode(), QBImportGrandTotal::duplicateStatusCode);
}

TEST_F(GrandTotalImportTest, ArchivedDocumentKeepsItsValuesOnReimport)
{
    const QString pdf = writePdf(QStringLiteral("in/a.pdf"), QStringLiteral("Muster GmbH"));
    const Value::Array records{Value(invoice(Value(QStringLiteral("GT-9")), pdf, QStringLiteral("119.00")))};
    importOpened({writeRecords(QStringLiteral("in/r.plist"), records), pdf});
    ASSERT_EQ(documents().size(), 1);
    DocumentEntity* document = documents().first();
    // Archiving has to be saved before the second import, whose record differs in its gross so
    // that an overwrite would show.
    document->setArchived(true);
    ASSERT_TRUE(library->moc()->save().ok());

    const Value::Array again{Value(invoice(Value(QStringLiteral("GT-9")), pdf, QStringLiteral("1.00")))};
    importOpened({writeRecords(QStringLiteral("in/r2.plist"), again), pdf});
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(document->gross(), Decimal::fromString(u"119.00"));
    // The repeat is still noticed and marked; only the values are protected.
    EXPECT_EQ(document->statusCode(), QBImportGrandTotal::duplicateStatusCode);
}

TEST_F(GrandTotalImportTest, UrlOutsideTheHandedOverFilesIsRefused)
{
    const QString handed = writePdf(QStringLiteral("in/handed.pdf"), QStringLiteral("Muster GmbH"));
    const QString other = writePdf(QStringLiteral("elsewhere/other.pdf"), QStringLiteral("Muster GmbH"));
    // Leads out of the folder and back to other.pdf, which is not among the files handed over, so
    // the detour must not make it acceptable.
    const QString sneaky = path(QStringLiteral("in/../elsewhere/other.pdf"));
    const QString notPdf = path(QStringLiteral("in/notes.txt"));
    ASSERT_TRUE(writeFile(notPdf, "just some words, no document"));
    // Each record but the last fails in its own way: a path not handed over, the same file by a
    // detour, a web address, a bare file name, and a file that is no PDF. The bare name is refused
    // even though a file of that name was handed over.
    const Value::Array records{
        Value(invoice(Value(QStringLiteral("other")), other, QStringLiteral("1.00"))),
        Value(invoice(Value(QStringLiteral("dotted")), sneaky, QStringLiteral("1.00"))),
        Value(invoice(Value(QStringLiteral("net")), QStringLiteral("https://example.invalid/a.pdf"), QStringLiteral("1.00"))),
        Value(invoice(Value(QStringLiteral("relative")), QStringLiteral("handed.pdf"), QStringLiteral("1.00"))),
        // Handed over, but no PDF: nothing of the record reaches the library.
        Value(invoice(Value(QStringLiteral("text")), notPdf, QStringLiteral("1.00"))),
        Value(invoice(Value(QStringLiteral("ok")), handed, QStringLiteral("1.00"))),
    };
    importOpened({writeRecords(QStringLiteral("in/r.plist"), records), handed, notPdf});
    const QList<DocumentEntity*> made = documents();
    ASSERT_EQ(made.size(), 1);
    // The good record comes last, so the refusals before it did not end the import.
    EXPECT_EQ(made.first()->uid(), QStringLiteral("ok"));
}

TEST(GrandTotalRecords, PieceHelpers)
{
    // Tags: folded, trimmed, no empty pieces, no second fixed tag.
    const struct {
        const char* tags;
        QStringList expected;
    } cases[] = {
        {"", {QStringLiteral("GrandTotal")}},
        {" , ,, ", {QStringLiteral("GrandTotal")}},
        {"a,  b  c ,GrandTotal, a", {QStringLiteral("GrandTotal"), QStringLiteral("a"), QStringLiteral("b c")}},
    };
    // In the last case the pieces are "a", "b c", the fixed tag and "a" again. The double blank is
    // folded, the repeats are dropped, and the fixed tag leads the list wherever it stood.
    for (const auto& c : cases) {
        const Value::Dictionary record{{QStringLiteral("customFields"),
                                        Value(Value::Dictionary{{QStringLiteral("tags"), Value(QString::fromUtf8(c.tags))}})}};
        EXPECT_EQ(QBImportGrandTotal::tagTitles(record), c.expected) << c.tags;
    }
    // A record without custom fields still gets the fixed tag.
    EXPECT_EQ(QBImportGrandTotal::tagTitles({}), QStringList{QStringLiteral("GrandTotal")});

    EXPECT_EQ(QBImportGrandTotal::uidText(Value(std::int64_t(42))), QStringLiteral("42"));
    EXPECT_EQ(QBImportGrandTotal::uidText(Value(QStringLiteral("x1"))), QStringLiteral("x1"));
    // An empty text counts as no uid, just like null; otherwise all such records would be taken
    // for the same invoice.
    EXPECT_FALSE(QBImportGrandTotal::uidText(Value(QString())).has_value());
    EXPECT_FALSE(QBImportGrandTotal::uidText(Value()).has_value());

    EXPECT_FALSE(QBImportGrandTotal::recordsFromPropertyList("%PDF-1.4 not a list").has_value());
    // A valid property list is not enough: its root has to be an array of records, and a
    // dictionary is refused.
    const Result<QByteArray> dictionary = writePlist(Value(Value::Dictionary{{QStringLiteral("a"), Value(1)}}));
    EXPECT_FALSE(QBImportGrandTotal::recordsFromPropertyList(dictionary.value()).has_value());
}

TEST_F(GrandTotalImportTest, TheApplicationIsNotFoundAndTheCommandImportsNothing)
{
    EXPECT_FALSE(QBImportGrandTotal::canGetInvoices());
    EXPECT_TRUE(QBImportGrandTotal::invoicesWithStatus(QStringLiteral("open")).isEmpty());
    // Has to finish on its own without the app, reporting errors and leaving the library empty.
    library->doImportFromGrandTotal();
    waitForQueue();
    EXPECT_TRUE(documents().isEmpty());
    const QString notFound = QStringLiteral("Cannot import from GrandTotal, because the app was not found");
    // The list is compared whole and in order, so the calls above must present these four messages
    // and no others, the first of them twice.
    EXPECT_EQ(errorUI->errors, (QStringList{notFound, QStringLiteral("Error: Status not valid"), notFound,
                                            QStringLiteral("This feature requires GrandTotal 4.3 or newer.")}));
}

}  // namespace
