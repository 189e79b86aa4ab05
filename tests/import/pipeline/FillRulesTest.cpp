// What the import writes into a document from what the scripts read: e-invoices with their tag,
// sender and own text; IBANs only when they check out; the recognition flag through re-analysis
// and for PDFs their maker marks as recognised; the stored PDF reused when read again; the
// content fingerprint that sender guessing matches.

#include "import/pipeline/ImportFixture.h"

#include "import/analyze/QBClassifier.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "support/PdfBytes.h"

#include <QProcess>

using namespace importtest;

namespace {

class FillRulesTest : public ImportTest {
protected:
    void TearDown() override
    {
        QBImportOperation::setRecognizer({});
        ImportTest::TearDown();
    }

    // `pdf` with `xml` attached as "ZUGFeRD-invoice.xml" (qpdf); empty when qpdf fails.
    QByteArray withInvoice(const QByteArray& pdf, const QByteArray& xml)
    {
        const QString base = path(QStringLiteral("work/base.pdf"));
        const QString attachment = path(QStringLiteral("work/ZUGFeRD-invoice.xml"));
        const QString out = path(QStringLiteral("work/out.pdf"));
        if (!writeFile(base, pdf) || !writeFile(attachment, xml))
            return {};
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), {base, QStringLiteral("--add-attachment"), attachment,
                                            QStringLiteral("--mimetype=text/xml"), QStringLiteral("--"), out});
        if (!qpdf.waitForFinished(60000) || (qpdf.exitCode() != 0 && qpdf.exitCode() != 3))
            return {};
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QStringList tagTitles(const DocumentEntity* document)
    {
        QStringList titles;
        for (const TagEntity* tag : document->tags())
            titles.append(tag->title());
        return titles;
    }
};

// A ZUGFeRD 1 invoice of the seller whose page heading the PDF shows; `iban` as its account.
QByteArray invoiceXml(const QString& iban)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<rsm:CrossIndustryDocument xmlns:rsm="urn:ferd:CrossIndustryDocument:invoice:1p0"
  xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:12"
  xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:15">
  <rsm:HeaderExchangedDocument>
    <ram:ID>471102</ram:ID><ram:TypeCode>380</ram:TypeCode>
    <ram:IssueDateTime><udt:DateTimeString format="102">20130305</udt:DateTimeString></ram:IssueDateTime>
  </rsm:HeaderExchangedDocument>
  <rsm:SpecifiedSupplyChainTradeTransaction>
    <ram:ApplicableSupplyChainTradeAgreement>
      <ram:SellerTradeParty><ram:Name>Lieferant GmbH</ram:Name></ram:SellerTradeParty>
    </ram:ApplicableSupplyChainTradeAgreement>
    <ram:ApplicableSupplyChainTradeSettlement>
      <ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>
      <ram:SpecifiedTradeSettlementPaymentMeans>
        <ram:PayeePartyCreditorFinancialAccount><ram:IBANID>%1</ram:IBANID></ram:PayeePartyCreditorFinancialAccount>
      </ram:SpecifiedTradeSettlementPaymentMeans>
      <ram:ApplicableTradeTax>
        <ram:CalculatedAmount currencyID="EUR">37.62</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode>
        <ram:BasisAmount currencyID="EUR">198.00</ram:BasisAmount><ram:ApplicablePercent>19.00</ram:ApplicablePercent>
      </ram:ApplicableTradeTax>
      <ram:SpecifiedTradeSettlementMonetarySummation>
        <ram:TaxBasisTotalAmount currencyID="EUR">198.00</ram:TaxBasisTotalAmount>
        <ram:TaxTotalAmount currencyID="EUR">37.62</ram:TaxTotalAmount>
        <ram:GrandTotalAmount currencyID="EUR">235.62</ram:GrandTotalAmount>
      </ram:SpecifiedTradeSettlementMonetarySummation>
    </ram:ApplicableSupplyChainTradeSettlement>
  </rsm:SpecifiedSupplyChainTradeTransaction>
</rsm:CrossIndustryDocument>
)")
        .arg(iban)
        .toUtf8();
}

// The seller's page: the same heading on every invoice of theirs; printed values of its own so
// that the test sees which reading filled the document.
QByteArray sellerPage(const QString& total)
{
    return scans::pdfOf({{72, 90, 14, QStringLiteral("Lieferant GmbH")},
                         {72, 110, 12, QStringLiteral("Lieferantenstraße 20, 80333 München")},
                         {72, 150, 12, QStringLiteral("Rechnungsdatum: 02.01.2024")},
                         {72, 200, 14, QStringLiteral("Gesamtbetrag")},
                         {400, 200, 14, total}});
}

}  // namespace

// An e-invoice is filled from its XML, tagged as one (replacing nothing but its tags), keeps the
// PDF's own text as content, gets the fingerprint of that text and, through it, the sender of an
// earlier invoice from the same seller.
TEST_F(FillRulesTest, AZugferdInvoiceIsTaggedKeepsItsOwnTextAndGetsTheSenderGuess)
{
    const QString earlier = path(QStringLiteral("in/earlier.pdf"));
    ASSERT_TRUE(writeFile(earlier, sellerPage(QStringLiteral("100,00 €"))));
    ASSERT_EQ(importPaths({earlier}).imported, 1);
    DocumentEntity* first = documents().first();
    EXPECT_FALSE(first->metaData().isEmpty());
    EXPECT_EQ(first->metaData(), QBClassifier::tokenStringForPosition(first->content()));
    SenderEntity* seller = SenderEntity::makeWithMOC(library->moc().get());
    seller->setTitle(QStringLiteral("Lieferant GmbH"));
    first->setSender(seller);
    library->moc()->qzSaveAndHandleError();

    const QByteArray pdf = withInvoice(sellerPage(QStringLiteral("999,99 €")), invoiceXml(QStringLiteral("DE08700901001234567890")));
    ASSERT_FALSE(pdf.isEmpty()) << "qpdf could not attach the invoice";
    const QString file = path(QStringLiteral("in/zugferd.pdf"));
    ASSERT_TRUE(writeFile(file, pdf));
    ASSERT_EQ(importPaths({file}).imported, 1);

    DocumentEntity* invoice = documentTitled(QStringLiteral("zugferd.pdf"));
    ASSERT_NE(invoice, nullptr);
    // The XML's values, not the page's.
    EXPECT_EQ(invoice->gross(), Decimal::fromString(u"235.62"));
    EXPECT_EQ(invoice->tax(), Decimal::fromString(u"37.62"));
    EXPECT_EQ(invoice->date().date(), QDate(2013, 3, 5));
    EXPECT_EQ(invoice->countryString(), QStringLiteral("DE08700901001234567890"));
    EXPECT_EQ(tagTitles(invoice), QStringList{QStringLiteral("e-invoice")});
    // The page's own text, not the rendering of the XML.
    EXPECT_TRUE(invoice->content().contains(QStringLiteral("Lieferantenstraße 20"))) << invoice->content().toStdString();
    EXPECT_FALSE(invoice->content().contains(QStringLiteral("471102")));
    EXPECT_EQ(invoice->metaData(), first->metaData());
    ASSERT_NE(invoice->sender(), nullptr);
    EXPECT_EQ(invoice->sender()->title(), QStringLiteral("Lieferant GmbH"));
}

// An IBAN that fails the program's check never reaches a document, whichever script read it.
TEST_F(FillRulesTest, AnIbanThatFailsTheCheckIsNotStored)
{
    const struct {
        const char* file;
        QString iban;
        QString stored;
    } cases[] = {
        {"in/good.xml", QStringLiteral("DE08700901001234567890"), QStringLiteral("DE08700901001234567890")},
        {"in/bad.xml", QStringLiteral("DE75123456780000001234"), QString()},
    };
    for (const auto& c : cases) {
        const QString file = path(QString::fromUtf8(c.file));
        ASSERT_TRUE(writeFile(file, invoiceXml(c.iban)));
        ASSERT_EQ(importPaths({file}).imported, 1) << c.file;
        DocumentEntity* document = documentTitled(QFileInfo(file).fileName());
        ASSERT_NE(document, nullptr) << c.file;
        EXPECT_EQ(document->countryString(), c.stored) << c.file;
        EXPECT_EQ(tagTitles(document), QStringList{QStringLiteral("e-invoice")}) << c.file;
        EXPECT_EQ(document->gross(), Decimal::fromString(u"235.62")) << c.file;
    }
}

// A recognised document stays recognised when it is read again, and reading it again keeps its
// stored PDF instead of storing another copy.
TEST_F(FillRulesTest, ReanalysisKeepsTheRecognitionFlagAndTheStoredPdf)
{
    const QByteArray recognized = textPdf(QStringLiteral("Bild GmbH"), QStringLiteral("02.05.2024"), QStringLiteral("77,00 €"));
    QBImportOperation::setRecognizer([recognized](const QByteArray&, const QString&) { return std::optional<QByteArray>(recognized); });
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString file = path(QStringLiteral("in/beleg.png"));
    ASSERT_TRUE(writeFile(file, encodedImage(image, "png")));
    ASSERT_EQ(importPaths({file}).imported, 1);
    DocumentEntity* document = documents().first();
    ASSERT_TRUE(document->ocr().value_or(false));
    const QString pdfAsset = document->filePath();
    const QStringList filesBefore = assetFiles();

    for (int round = 0; round < 2; ++round) {
        document->setGross(std::nullopt);
        document->setBusy(true);
        library->moc()->qzSaveAndHandleError();
        ASSERT_TRUE(import->analyzePosition(document->objectID()));
        waitForQueue();
        library->moc()->refreshAllObjects();
        document = documents().first();
        EXPECT_EQ(document->gross(), Decimal(77)) << round;
        EXPECT_TRUE(document->ocr().value_or(false)) << round;
        EXPECT_EQ(document->filePath(), pdfAsset) << round;
        EXPECT_EQ(assetFiles(), filesBefore) << round;
    }
}

// A PDF whose creator marks it as recognised is filed as recognised; one made otherwise is not.
TEST_F(FillRulesTest, APdfMarkedRecognisedByItsCreatorIsFiledAsRecognised)
{
    const struct {
        const char* file;
        QByteArray creator;
        bool recognised;
    } cases[] = {{"in/scanned.pdf", "Billvane/2.0 \\(OCR\\)", true}, {"in/printed.pdf", "LibreOffice Writer", false}};
    for (const auto& c : cases) {
        const QByteArray content = "BT /F1 12 Tf 72 750 Td (Muster Bau GmbH) Tj ET\n"
                                   "BT /F1 12 Tf 72 720 Td (Rechnungsdatum: 03.04.2024) Tj ET\n"
                                   "BT /F1 12 Tf 72 690 Td (Gesamtbetrag 58,00 EUR) Tj ET\n";
        const QByteArray pdf = testsupport::pdfFromObjects(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
             "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
             "<< /Creator (" + c.creator + ") >>"},
            {"1.4", 1, 6});
        const QString file = path(QString::fromUtf8(c.file));
        ASSERT_TRUE(writeFile(file, pdf));
        ASSERT_EQ(importPaths({file}).imported, 1) << c.file;
        DocumentEntity* document = documentTitled(QFileInfo(file).fileName());
        ASSERT_NE(document, nullptr) << c.file;
        EXPECT_EQ(document->gross(), Decimal(58)) << c.file;
        EXPECT_EQ(document->ocr().value_or(false), c.recognised) << c.file;
    }
}
