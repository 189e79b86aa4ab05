// Reading e-invoice XML (CII and UBL) and rendering it as a PDF through the script "dump01".

#include "import/einvoice/JavascriptEInvoiceAPI.h"

#include "EInvoiceFixtures.h"
#include "import/js/ScriptFixtures.h"
#include "support/LogRecorder.h"
#include "platform/foundation/Dates.h"

#include <QDate>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace einvoice;

namespace {

// Subtracting two Julian day numbers gives whole days since 1970-01-01, with no time of day or
// time zone involved. 2024-03-14 becomes 19796, the form in which the script answers dates.
qint64 dayOf(int y, int m, int d)
{
    return QDate(y, m, d).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
}

// Sets the default locale for one test and puts the old one back.
class LocaleScope {
public:
    // QLocale() takes the current default, and the initialiser list runs before the body, so the
    // old locale is held before setDefault replaces it. Scopes can nest as long as they end in
    // reverse order.
    explicit LocaleScope(const QLocale& locale) : m_saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

// A small CII invoice; `grand` and `vat` stand in for its grand total and VAT amount.
QByteArray ciiInvoice(const QByteArray& grand = "119.00", const QByteArray& vat = "19.00", const QByteArray& net = "100.00")
{
    // The amounts are pasted in as text and are not checked against each other: `net` goes into
    // the line total, the tax basis and two header sums, `vat` into the breakdown and the tax
    // total, `grand` into the grand total and the amount due. The defaults add up, 100.00 + 19.00
    // = 119.00. The fixed part holds the awkward cases: escaped and numeric characters, a CDATA
    // name and an IBAN with blanks.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\""
           " xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\""
           " xmlns:udt=\"urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100\">\n"
           "<rsm:ExchangedDocumentContext><ram:GuidelineSpecifiedDocumentContextParameter>"
           "<ram:ID>urn:example:profile:not-known-anywhere</ram:ID></ram:GuidelineSpecifiedDocumentContextParameter>"
           "</rsm:ExchangedDocumentContext>\n"
           "<rsm:ExchangedDocument><ram:ID>R-&lt;7&gt;</ram:ID><ram:TypeCode>380</ram:TypeCode>"
           "<ram:IssueDateTime><udt:DateTimeString format=\"102\">20240314</udt:DateTimeString></ram:IssueDateTime>"
           "<ram:IncludedNote><ram:Content>Tom &amp; Jerry&apos;s &quot;shop&quot; &#x263A; &#65;</ram:Content></ram:IncludedNote>"
           "</rsm:ExchangedDocument>\n"
           "<rsm:SupplyChainTradeTransaction>"
           "<ram:IncludedSupplyChainTradeLineItem><ram:AssociatedDocumentLineDocument><ram:LineID>1</ram:LineID>"
           "</ram:AssociatedDocumentLineDocument><ram:SpecifiedTradeProduct><ram:Name><![CDATA[Widget <large>]]></ram:Name>"
           "</ram:SpecifiedTradeProduct><ram:SpecifiedLineTradeDelivery><ram:BilledQuantity unitCode=\"H87\">1</ram:BilledQuantity>"
           "</ram:SpecifiedLineTradeDelivery><ram:SpecifiedLineTradeSettlement><ram:SpecifiedTradeSettlementLineMonetarySummation>"
           "<ram:LineTotalAmount>" + net + "</ram:LineTotalAmount></ram:SpecifiedTradeSettlementLineMonetarySummation>"
           "</ram:SpecifiedLineTradeSettlement></ram:IncludedSupplyChainTradeLineItem>"
           "<ram:ApplicableHeaderTradeAgreement><ram:SellerTradeParty><ram:Name>Seller Ltd</ram:Name></ram:SellerTradeParty>"
           "<ram:BuyerTradeParty><ram:Name>Buyer Inc</ram:Name></ram:BuyerTradeParty></ram:ApplicableHeaderTradeAgreement>"
           "<ram:ApplicableHeaderTradeDelivery/>"
           "<ram:ApplicableHeaderTradeSettlement><ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>"
           "<ram:SpecifiedTradeSettlementPaymentMeans><ram:TypeCode>58</ram:TypeCode><ram:PayeePartyCreditorFinancialAccount>"
           "<ram:IBANID>DE02 1203 0000 0000 2020 51</ram:IBANID></ram:PayeePartyCreditorFinancialAccount>"
           "</ram:SpecifiedTradeSettlementPaymentMeans>"
           "<ram:ApplicableTradeTax><ram:CalculatedAmount>" + vat + "</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode>"
           "<ram:BasisAmount>" + net + "</ram:BasisAmount><ram:CategoryCode>S</ram:CategoryCode>"
           "<ram:RateApplicablePercent>19</ram:RateApplicablePercent></ram:ApplicableTradeTax>"
           "<ram:SpecifiedTradeSettlementHeaderMonetarySummation><ram:LineTotalAmount>" + net + "</ram:LineTotalAmount>"
           "<ram:TaxBasisTotalAmount>" + net + "</ram:TaxBasisTotalAmount>"
           "<ram:TaxTotalAmount currencyID=\"EUR\">" + vat + "</ram:TaxTotalAmount>"
           "<ram:GrandTotalAmount>" + grand + "</ram:GrandTotalAmount><ram:DuePayableAmount>" + grand + "</ram:DuePayableAmount>"
           "</ram:SpecifiedTradeSettlementHeaderMonetarySummation></ram:ApplicableHeaderTradeSettlement>"
           "</rsm:SupplyChainTradeTransaction>\n"
           "</rsm:CrossIndustryInvoice>\n";
}

// The parameter is the path of one example relative to the corpus. The locale is fixed because the
// test searches the PDF for English labels and amounts, which would otherwise depend on the
// machine it runs on.
class EInvoiceCorpusTest : public testing::TestWithParam<QString> {
protected:
    void SetUp() override { scripts::initResources(); }
    // Declared before the library, so the library is built under this locale and is gone again
    // before the old default returns.
    LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    LibraryFixture library;
};

}  // namespace

// Every example invoice: grand total, VAT per rate and currency reach the document, and the
// rendered PDF reads back with the invoice's number and grand total.
TEST_P(EInvoiceCorpusTest, ReadsValuesAndRendersReadablePdf)
{
    REQUIRE_SHARED_CORPUS();
    const QByteArray xml = readFile(corpusPath(GetParam()));
    ASSERT_FALSE(xml.isEmpty());
    // The expectations are read from the same XML the script gets, so a new example needs no
    // numbers written down here. The check on the grand total matters later: a missing gross is
    // turned into NaN, and NaN on both sides would compare as equal text.
    const Expected expected = expectedOf(xml);
    ASSERT_FALSE(expected.grandTotal.isNaN()) << "no grand total in the XML";

    DocumentEntity* doc = library.newDocument();
    // The call into the script blocks, and such calls are refused on the main thread, so it runs
    // through offMain. The PDF comes back as the callback's result, while the values land in `doc`
    // as a side effect.
    std::optional<QByteArray> pdf = offMain([&] {
        JavascriptEInvoiceAPI api;
        return api.pdfFromXml(QString::fromUtf8(xml), doc);
    });
    ASSERT_TRUE(pdf.has_value());

    // Comparing texts makes a failure print both amounts. A document without a gross yields NaN
    // here and so fails instead of being skipped.
    EXPECT_EQ(doc->gross().value_or(Decimal::notANumber()).toString(), twoDigits(expected.grandTotal).toString());
    EXPECT_EQ(doc->currencyCode(), expected.currency);
    // Without a VAT total the breakdown's sum stands for it.
    Decimal totalVat(0);
    for (auto it = expected.vatByRate.begin(); it != expected.vatByRate.end(); ++it)
        totalVat += it.value();
    // A VAT total stated in the header wins over the sum of the breakdown, even when rounding per
    // rate makes the two differ.
    if (!expected.vatTotal.isNaN())
        totalVat = expected.vatTotal;
    // A VAT that rounds to zero is not checked, so the document may hold either a zero or no tax
    // at all.
    if (!twoDigits(totalVat).isZero()) {
        EXPECT_EQ(doc->tax().value_or(Decimal::notANumber()).toString(), twoDigits(totalVat).toString());
    }
    QMap<Decimal, Decimal> lines;
    if (!totalVat.isZero())
        for (auto it = expected.vatByRate.begin(); it != expected.vatByRate.end(); ++it)
            if (it.key().sign() > 0 && !it.value().isZero())
                lines[twoDigits(it.key())] = twoDigits(it.value());
    const QMap<Decimal, Decimal> written = LibraryFixture::taxLines(doc);
    // Equal sizes together with a match for each expected rate also rule out surplus lines. A rate
    // that is missing reads as NaN below and fails with its rate in the message.
    EXPECT_EQ(written.size(), lines.size());
    for (auto it = lines.begin(); it != lines.end(); ++it)
        EXPECT_EQ(written.value(it.key(), Decimal::notANumber()).toString(), it.value().toString())
            << "rate " << it.key().toString().toStdString();

    int pages = 0;
    // The PDF is read back as text, so these checks cover what a reader of the page sees and not
    // just what the script answered.
    const QString text = pdfText(*pdf, &pages);
    EXPECT_GE(pages, 1);
    EXPECT_TRUE(text.contains(expected.number)) << text.left(400).toStdString();
    // Amount and currency have to stand side by side with one blank, which keeps a bare number
    // elsewhere on the page from passing as the grand total.
    EXPECT_TRUE(text.contains(englishAmount(expected.grandTotal) + QStringLiteral(" ") + expected.currency))
        << englishAmount(expected.grandTotal).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Page 1 of")));
    EXPECT_TRUE(doc->content().contains(expected.number));
}

INSTANTIATE_TEST_SUITE_P(Corpus, EInvoiceCorpusTest, testing::ValuesIn(corpusFiles()),
                         [](const testing::TestParamInfo<QString>& info) {
                             // Test names may hold only letters, digits and underscores, and have
                             // to be unique. "cii/CII_example2.xml" becomes
                             // "cii_CII_example2_xml"; two paths that differ in punctuation alone
                             // would collide.
                             QString name = info.param;
                             name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                             return name.toStdString();
                         });

// The cases above are every example of the corpus.
TEST(EInvoiceXmlTest, CorpusCasesCoverEveryExample)
{
    REQUIRE_SHARED_CORPUS();
    QStringList listed = corpusFiles();
    QStringList onDisk = corpusFilesOnDisk();
    // Both lists are sorted because only their contents matter. An example added on disk but not
    // listed would otherwise go untested without notice.
    listed.sort();
    onDisk.sort();
    EXPECT_EQ(onDisk, listed);
}

// The script hands amounts back with every digit of the XML (more than a double holds), the
// date as a day number, the payee's IBAN without blanks, and the predefined entities and
// character references read.
TEST(EInvoiceXmlTest, AnswerKeepsDigitsDateIbanAndText)
{
    scripts::initResources();
    const std::optional<Value::Dictionary> answer = offMain([] {
        JavascriptEInvoiceAPI api;
        // Calls the script function directly instead of pdfFromXml, so that the raw answer can be
        // inspected before it is written into a document. The amounts have 19 significant digits,
        // while a double keeps about 16, so a detour through double would change the last ones.
        return api.callBlockingReturningObject(
            QStringLiteral("swiftAsyncPdfFromXml"),
            {Value(QString::fromUtf8(ciiInvoice("12345678901234567.89", "1971123600000000.01", "10374555301234567.88"))),
             Value(QStringLiteral("en"))});
    });
    ASSERT_TRUE(answer.has_value());
    const Value info = answer->value(QStringLiteral("info"));
    // The amounts are compared as decimal text, since a comparison as double would hide exactly
    // the digits in question.
    EXPECT_EQ(info[QStringLiteral("gross")].decimalValue().toString(), QStringLiteral("12345678901234567.89"));
    EXPECT_EQ(info[QStringLiteral("net")].decimalValue().toString(), QStringLiteral("10374555301234567.88"));
    EXPECT_EQ(info[QStringLiteral("tax")].decimalValue().toString(), QStringLiteral("1971123600000000.01"));
    const Value taxes = info[QStringLiteral("taxes")];
    // Each entry is a pair of rate and amount. The size is asserted first because the next lines
    // index into the list.
    ASSERT_EQ(taxes.size(), 1);
    EXPECT_EQ(taxes.at(0).at(0), Value(19));
    // This amount is not exactly 19 % of the net, so it matches only if the script passes the
    // XML's figure on and does not compute the VAT itself.
    EXPECT_EQ(taxes.at(0).at(1).decimalValue().toString(), QStringLiteral("1971123600000000.01"));
    EXPECT_EQ(info[QStringLiteral("date")], Value(dayOf(2024, 3, 14)));
    EXPECT_EQ(info[QStringLiteral("iban")], Value(QStringLiteral("DE02120300000000202051")));
    EXPECT_EQ(info[QStringLiteral("currency")], Value(QStringLiteral("EUR")));
    const QString text = info[QStringLiteral("text")].stringValue();
    // The escaped brackets arrive as plain characters. Below, the hexadecimal reference 263A and
    // the decimal reference 65 become the smiley and the letter A, and the brackets inside CDATA
    // stay as they are.
    EXPECT_TRUE(text.contains(QStringLiteral("R-<7>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Tom & Jerry's \"shop\" \u263A A")));
    EXPECT_TRUE(text.contains(QStringLiteral("Widget <large>")));
    // Only the values of a document: nothing the filling does not read.
    QStringList keys = info.dictionaryValue().keys();
    keys.sort();
    // The whole key list is compared, so a value added to the script's answer fails here until it
    // is listed too.
    EXPECT_EQ(keys, QStringList({"currency", "date", "gross", "iban", "net", "tax", "taxes", "text"}));
}

// The older CII of ZUGFeRD 1 (CrossIndustryDocument) and a UBL credit note read like the
// current syntaxes.
TEST(EInvoiceXmlTest, ReadsZugferdOneAndUblCreditNote)
{
    REQUIRE_SHARED_CORPUS();
    scripts::initResources();
    LibraryFixture library;
    // In Berlin local midnight still belongs to the previous day in UTC. A date that mixed up the
    // two would be one day off in the check of `day` below.
    setUserTimeZone(QTimeZone("Europe/Berlin"));
    struct Case {
        const char* label;
        QByteArray xml;
        const char* gross;
        const char* currency;
        // VAT amount by rate. An empty map means that the document must have no tax line, not that
        // the lines go unchecked.
        QMap<Decimal, Decimal> lines;
        qint64 day;
    };
    const QByteArray creditNote = readFile(corpusPath(QStringLiteral("ubl/ubl-tc434-creditnote1.xml")));
    ASSERT_FALSE(creditNote.isEmpty());
    const Case cases[] = {
        {"ZUGFeRD 1", zugferdOneInvoice(), "529.87", "EUR",
         {{Decimal(7), Decimal::fromString(u"19.25")}, {Decimal(19), Decimal::fromString(u"37.62")}}, dayOf(2013, 3, 5)},
        {"UBL credit note", creditNote, "100.11", "EUR", {}, dayOf(2019, 9, 23)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.xml.isEmpty());
        // Each case gets a fresh document, so a value the script fails to deliver cannot be
        // covered by one left from the case before.
        DocumentEntity* doc = library.newDocument();
        const std::optional<QByteArray> pdf = offMain([&] {
            JavascriptEInvoiceAPI api;
            return api.pdfFromXml(QString::fromUtf8(c.xml), doc);
        });
        ASSERT_TRUE(pdf.has_value());
        // The expected text goes through Decimal as well, so both sides are written by the same
        // rules for trailing zeros.
        EXPECT_EQ(doc->gross().value_or(Decimal::notANumber()).toString(), Decimal::fromString(QString::fromLatin1(c.gross)).toString());
        EXPECT_EQ(doc->currencyCode(), QString::fromLatin1(c.currency));
        EXPECT_EQ(LibraryFixture::taxLines(doc), c.lines);
        EXPECT_EQ(days(doc->date()), c.day);
    }
    setUserTimeZone(QTimeZone());
}

// Labels follow the user's language, with English for languages without labels; amounts and
// dates are written the language's way.
TEST(EInvoiceXmlTest, LabelsInTheUsersLanguage)
{
    REQUIRE_SHARED_CORPUS();
    scripts::initResources();
    const QByteArray xml = readFile(corpusPath(QStringLiteral("cii/CII_example2.xml")));
    // One invoice is rendered once per case, and each expected string has to occur somewhere in
    // the text of that PDF.
    struct Case {
        QLocale locale;
        QStringList expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), {"Rechnung", "Gesamtbetrag brutto", "1.801,78 NOK", "Seite 1 von 1"}},
        {QLocale(QLocale::French, QLocale::France), {"Facture", "Total TTC", "1 801,78 NOK", "Page 1 sur 1"}},
        {QLocale(QLocale::Japanese, QLocale::Japan), {"Invoice", "Total with VAT", "1,801.78 NOK", "Page 1 of 1"}},
        {QLocale::c(), {"Invoice", "Total with VAT", "1,801.78 NOK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // The language is not passed to the call; it comes from the default locale. The scope ends
        // with each round, so no case inherits the locale of the one before.
        LocaleScope scope(c.locale);
        const std::optional<QByteArray> pdf = offMain([&] {
            JavascriptEInvoiceAPI api;
            // Without a document the call still renders the PDF and simply has nothing to fill.
            return api.pdfFromXml(QString::fromUtf8(xml), nullptr);
        });
        ASSERT_TRUE(pdf.has_value());
        const QString text = pdfText(*pdf);
        for (const QString& e : c.expected)
            EXPECT_TRUE(text.contains(e)) << e.toStdString();
    }
}

// A document record of the test-data generator: rendered with its items, the sums it leaves
// out computed exactly, and as many pages as its items need, each numbered.
TEST(EInvoiceXmlTest, RendersDocumentRecords)
{
    scripts::initResources();
    LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // The record carries no sums and mixes its forms: one price is text and the other a number,
    // and the second item has no quantity and counts as one.
    const Value::Dictionary small{
        {"id", "doc-1"},
        {"number", "FK-2024-7"},
        {"date", "2024-02-29"},
        {"currency", "EUR"},
        {"seller", Value(Value::Dictionary{{"name", "Bakery Bloom"}, {"address", Value(Value::Array{"Main St 1", "10115 Berlin"})}})},
        {"items", Value(Value::Array{Value(Value::Dictionary{{"name", "Bread"}, {"quantity", 2}, {"price", "9.95"}, {"taxRate", 19}}),
                                     Value(Value::Dictionary{{"name", "Milk"}, {"price", 5}, {"taxRate", 7}})})},
        {"iban", "DE02120300000000202051"},
    };
    int pages = 0;
    std::optional<QByteArray> pdf = offMain([&] {
        JavascriptEInvoiceAPI api;
        return api.pdfFromJson(small);
    });
    ASSERT_TRUE(pdf.has_value());
    QString text = pdfText(*pdf, &pages);
    EXPECT_EQ(pages, 1);
    // 2 x 9.95 at 19 % gives 3.781 VAT, rounded 3.78; 5.00 at 7 % gives 0.35.
    for (const char* e : {"Invoice FK-2024-7", "Bakery Bloom", "10115 Berlin", "Bread", "19.90", "3.78 EUR", "0.35 EUR",
                          "24.90 EUR", "29.03 EUR", "2024-02-29", "DE02 1203 0000 0000 2020 51"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(e))) << e;

    Value::Array items;
    // The items have no quantity, so each one contributes its price once. Their numbered names let
    // the checks below tell which pages the table reaches and whether the last item was printed.
    for (int i = 1; i <= 150; ++i)
        items.append(Value(Value::Dictionary{{"name", QStringLiteral("Item number %1").arg(i)}, {"price", "1.10"}, {"taxRate", 19}}));
    const Value::Dictionary large{{"id", "doc-2"}, {"number", "BIG-1"}, {"currency", "EUR"}, {"items", Value(items)}};
    pdf = offMain([&] {
        JavascriptEInvoiceAPI api;
        return api.pdfFromJson(large);
    });
    ASSERT_TRUE(pdf.has_value());
    text = pdfText(*pdf, &pages);
    // At least three pages are needed so that there is a page that is neither first nor last,
    // where the header and the numbering have to carry on.
    ASSERT_GE(pages, 3);
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(*pdf);
    for (int i = 0; i < pages; ++i) {
        const QString pageText = document->page(i)->string().value_or(QString());
        // Pages are indexed from 0 but numbered from 1, and each has to state the final page
        // count, which is known only once all the items are laid out.
        EXPECT_TRUE(pageText.contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pages))) << i;
        // The table header stands on every page the items reach.
        if (pageText.contains(QStringLiteral("Item number"))) {
            EXPECT_TRUE(pageText.contains(QStringLiteral("Description"))) << i;
        }
    }
    // Finding the last item shows that the table was not cut off at a page end.
    EXPECT_TRUE(text.contains(QStringLiteral("Item number 150")));
    // 150 x 1.10 = 165.00, VAT 31.35.
    EXPECT_TRUE(document->page(pages - 1)->string().value_or(QString()).contains(QStringLiteral("196.35 EUR")));
}
