/*
 * Drives the whole receipt parser on PDFs made in memory, from page text to gross, tax, currency
 * and date. The run helper turns the bytes into a document, sets the inputs, calls work() and
 * hands back the finished parser for its getters or its result(). A table covers the choice of
 * amounts and tax lines; the later tests look at page limits, claimed characters, properties of
 * found elements, missing inputs and odd page boxes. The clock is fixed at 1 June 2024, so
 * expected dates do not depend on the day of the run.
 */
#include "import/analyze/QBReceiptParser.h"

#include "ReceiptFixtures.h"
#include "import/analyze/QBPDFDocument.h"
#include "support/LogRecorder.h"
#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QMap>

#include <cmath>

using receipts::join;
using receipts::row;
using receipts::Text;

namespace {

// Amounts are built from strings, so that 0.70 or 34.50 is an exact decimal and not a rounded
// binary fraction.
Decimal dec(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

QDateTime day(int y, int m, int d)
{
    return dateWithYear(y, m, d);
}

// Passes the OCR flag on from the PDF reader to the receipt document, since the parser sees only
// the latter. A PDF that cannot be read fails the test and yields a null document.
std::shared_ptr<QBReceiptDocument> documentOf(const QByteArray& pdf)
{
    std::shared_ptr<QBPDFDocument> read = QBPDFDocument::fromData(pdf);
    EXPECT_NE(read, nullptr);
    if (!read)
        return nullptr;
    auto document = std::make_shared<QBReceiptDocument>(read->pdfDocument());
    document->setOcr(read->isOCRDocument());
    return document;
}

// The inputs have to be in place before work(), which does the parsing; the getters then only
// report what it found. Passing an empty list of rates leaves the parser without a VAT rate to
// test amounts against.
QBReceiptParser run(const QByteArray& pdf, QList<Decimal> rates = {dec("19"), dec("7")},
                    QBReceiptParserDefaults defaults = {}, const QString& currency = QStringLiteral("EUR"))
{
    QBReceiptParser parser(defaults);
    parser.setDoc(documentOf(pdf));
    parser.setDefaultCurrency(currency);
    parser.setTaxes(std::move(rates));
    // Without a fixed now the case with the July 2024 date would change its meaning, because that
    // date counts as future only as seen from June 2024.
    parser.setNow(day(2024, 6, 1));
    parser.work();
    return parser;
}

// Writes each tax line as "rate:amount" for a readable comparison. Trailing zeros are gone in
// these strings, so a tax of 3,80 at 19 % reads "19:3.8". The order of the lines counts too.
QStringList texts(const QList<QBReceiptParserResult::TaxValue>& values)
{
    QStringList list;
    for (const auto& [rate, amount] : values)
        list << rate.toString() + QStringLiteral(":") + amount.toString();
    return list;
}

// A case with its input and expected result. For tax, dec("0") and nullopt differ: zero is
// expected where no tax line was found, nullopt where a line was found but does not fit the chosen
// gross. An absent date means that none was accepted.
struct ReceiptCase {
    const char* name;
    QList<QList<Text>> pages;
    QByteArray info;
    QList<Decimal> rates;
    QBReceiptParserDefaults defaults;
    std::optional<Decimal> gross;
    std::optional<Decimal> tax;
    QStringList taxValues;
    QString currency;
    std::optional<QDateTime> date;
};

QList<ReceiptCase> receiptCases()
{
    QBReceiptParserDefaults recoCurrency;
    recoCurrency.recoCurrency = true;
    // The literals are split after \xe4 and \xdf because a hex escape takes in as many hex digits
    // as follow; the c of "ckerei" and the e after the sharp s would otherwise become part of the
    // number.
    const QList<Text> bakeryHeader{Text{"B\xe4" "ckerei M\xfcller GmbH", 72, 800, 14},
                                   Text{"Hauptstra\xdf" "e 12, 80331 M\xfcnchen", 72, 782, 9},
                                   Text{"Datum: 14.03.2024  14:35", 72, 764, 9}};
    return {
        {"German receipt, one rate, total printed biggest",
         {join({bakeryHeader, row("Brezel", "50,00", 730), row("Kaffee Crema 1kg", "50,00", 716),
                row("Netto", "100,00", 690), row("MwSt 19%", "19,00", 676),
                row("Gesamtbetrag EUR", "119,00", 650, 16)})},
         {}, {dec("19"), dec("7")}, {}, dec("119.00"), dec("19.00"), {"19:19"}, "EUR", day(2024, 3, 14)},
        {"the same with the net printed biggest: the confirmed VAT line stands",
         {join({bakeryHeader, row("Netto", "100,00", 690, 18), row("MwSt 19%", "19,00", 676),
                row("Gesamtbetrag", "119,00", 650)})},
         {}, {dec("19")}, {}, dec("119.00"), dec("19.00"), {"19:19"}, "EUR", day(2024, 3, 14)},
        {"two rates, both confirmed, their sum printed",
         {join({bakeryHeader, row("Netto 7%", "10,00", 700), row("MwSt 7%", "0,70", 688),
                row("Netto 19%", "20,00", 676), row("MwSt 19%", "3,80", 664),
                row("Summe EUR", "34,50", 640, 15)})},
         {}, {dec("19"), dec("7")}, {}, dec("34.50"), dec("4.50"), {"19:3.8", "7:0.7"}, "EUR", day(2024, 3, 14)},
        {"English invoice in pounds with recoCurrency",
         {join({{Text{"ACME Corporation Ltd", 72, 800, 14}, Text{"Invoice date: March 5, 2024", 72, 780, 9}},
                row("Subtotal", "25.00", 700), row("VAT 20%", "5.00", 686),
                row("GRAND TOTAL \xa3", "30.00", 660, 14)})},
         {}, {dec("20")}, recoCurrency, dec("30.00"), dec("5.00"), {"20:5"}, "GBP", day(2024, 3, 5)},
        {"recoCurrency keeps the default currency when it is printed",
         {join({{Text{"Caf\xe9 Central", 72, 800, 14}, Text{"Zahlbar in EUR", 72, 780, 9}},
                row("Total USD", "12,50", 660, 14)})},
         {}, {dec("19")}, recoCurrency, dec("12.50"), dec("0"), {}, "EUR", std::nullopt},
        {"no VAT relation: the best amount is the gross",
         {join({{Text{"Kiosk am Markt", 72, 800, 12}}, row("Summe", "45,50", 700, 14), row("Pfand", "3,20", 686),
                {Text{"Datum 02.01.2024", 72, 660, 9}}})},
         {}, {dec("19"), dec("7")}, {}, dec("45.50"), dec("0"), {}, "EUR", day(2024, 1, 2)},
        {"recognised text: sizes do not count, the larger of equally right amounts wins",
         {join({{Text{"Tankstelle Nord", 72, 800, 9}, Text{"31.05.2024", 72, 786, 9}},
                row("Netto", "100,00", 700, 20), row("MwSt 19 %", "19,00", 686),
                row("Betrag", "119,00", 672)})},
         "/Creator (Billvane/1.0 \\(OCR\\)) /Producer (Billvane/1.0 \\(OCR\\))", {dec("19")}, {}, dec("119.00"),
         dec("19.00"), {"19:19"}, "EUR", day(2024, 5, 31)},
        {"a rate printed with decimals and a per cent sign is no amount",
         {join({{Text{"Apotheke", 72, 800, 12}}, row("MwSt-Satz", "19,00 %", 700), row("Summe", "23,80", 680, 14)})},
         {}, {dec("19")}, {}, dec("23.80"), dec("0"), {}, "EUR", std::nullopt},
        {"equal weights put the larger amount first",
         {join({row("Artikel A", "9,99", 700, 12), row("Artikel B", "12,50", 680, 12)})},
         {}, {dec("19")}, {}, dec("12.50"), dec("0"), {}, "EUR", std::nullopt},
        {"negative amounts and 0,00 are never the best amount",
         {join({row("Gutschrift", "-50,00", 700, 20), row("Rabatt", "0,00", 690, 20), row("Summe", "7,50", 670)})},
         {}, {dec("19")}, {}, dec("7.50"), dec("0"), {}, "EUR", std::nullopt},
        {"plain numbers do not count unless recoPlainNumbers is on",
         {join({row("Summe", "45", 700, 14)})},
         {}, {dec("19")}, {}, dec("0"), dec("0"), {}, "EUR", std::nullopt},
        {"plain numbers with recoPlainNumbers",
         {join({row("Summe", "45", 700, 14)})},
         {}, {dec("19")}, QBReceiptParserDefaults{0, false, true, false}, dec("45"), dec("0"), {}, "EUR", std::nullopt},
        {"a weight-1 line with a larger gross than the best amount loses its tax",
         {join({row("Summe", "50,00", 700, 18), row("Netto", "100,00", 680), row("Brutto", "119,00", 668)})},
         {}, {dec("19")}, {}, dec("50.00"), std::nullopt, {"19:19"}, "EUR", std::nullopt},
        {"a weight-1 line with a smaller gross keeps its tax beside the best amount",
         {join({row("Betrag", "200,00", 700, 18), row("Netto", "100,00", 680), row("Brutto", "119,00", 668)})},
         {}, {dec("19")}, {}, dec("200.00"), dec("19.00"), {"19:19"}, "EUR", std::nullopt},
        {"the line whose gross is the best amount gives the tax",
         {join({row("Zu zahlen", "119,00", 700, 18), row("Netto A", "100,00", 680), row("Netto B", "50,00", 668),
                row("Brutto B", "59,50", 656)})},
         {}, {dec("19")}, {}, dec("119.00"), dec("19.00"), {"19:19"}, "EUR", std::nullopt},
        {"a date in the future is passed over",
         {join({{Text{"Lieferung 14.07.2024", 72, 800, 10}, Text{"Rechnung vom 14.03.2024", 72, 780, 10}},
                row("Summe", "10,00", 700)})},
         {}, {dec("19")}, {}, dec("10.00"), dec("0"), {}, "EUR", day(2024, 3, 14)},
        {"a page without any amount",
         {{Text{"Lieferschein", 72, 800, 14}, Text{"Vielen Dank f\xfcr Ihren Einkauf", 72, 780, 10}}},
         {}, {dec("19")}, {}, dec("0"), dec("0"), {}, "EUR", std::nullopt},
        {"a page with only a date",
         {{Text{"Datum: 14.03.2024", 72, 800, 12}}},
         {}, {dec("19")}, {}, dec("0"), dec("0"), {}, "EUR", day(2024, 3, 14)},
        {"a landscape page",
         {join({{Text{"Parkhaus City", 72, 550, 12}, Text{"2024-04-30", 72, 530, 9}}, row("Parkgeb\xfchr", "8,00", 480, 14)})},
         {}, {dec("19")}, {}, dec("8.00"), dec("0"), {}, "EUR", day(2024, 4, 30)},
    };
}

}  // namespace

TEST(QBReceiptParserTest, ReceiptsGiveGrossTaxLinesCurrencyAndDate)
{
    for (const ReceiptCase& c : receiptCases()) {
        SCOPED_TRACE(c.name);
        QByteArray pdf;
        // The name selects the page box, so renaming that row in the table would quietly turn it
        // into a portrait page. The usual helper writes pages of 595 by 842, hence the direct call
        // with 842 by 595 here.
        if (QByteArray(c.name) == "a landscape page") {
            fixtures::Options options;
            pdf = fixtures::pdf({receipts::page(c.pages.first(), "0 0 842 595")}, options);
        } else {
            pdf = receipts::pdf(c.pages, c.info);
        }
        const QBReceiptParser parser = run(pdf, c.rates, c.defaults);
        const QBReceiptParserResult result = parser.result();
        EXPECT_EQ(result.gross, c.gross) << (result.gross ? result.gross->toString().toStdString() : "none");
        EXPECT_EQ(result.tax, c.tax) << (result.tax ? result.tax->toString().toStdString() : "none");
        // An ASSERT, because the optional is dereferenced next. The list is expected to be present
        // even if no tax line was found; it is then empty.
        ASSERT_TRUE(result.taxValues);
        EXPECT_EQ(texts(*result.taxValues), c.taxValues);
        EXPECT_EQ(result.currency.value_or(QString()), c.currency);
        EXPECT_EQ(result.date, c.date);
        ASSERT_TRUE(result.text);
        EXPECT_FALSE(result.text->isEmpty());
    }
}


TEST(QBReceiptParserTest, ReadsTheFirstRecoPagesPages)
{
    // Page i carries the amount i+1,00, so the candidates tell which pages were read.
    QList<QList<Text>> fivePages;
    for (int i = 0; i < 5; ++i)
        fivePages.append(row("Seite", QByteArray::number(i + 1) + ",00", 700));
    const QByteArray five = receipts::pdf(fivePages);
    const QByteArray two = receipts::pdf(fivePages.mid(0, 2));
    struct Case {
        QByteArray pdf;
        std::int64_t recoPages;
        qsizetype pagesRead;
    };
    // Counts of 0 and -2 fall back to three pages, 1 and 4 are taken as they are, and 5 on a
    // document of two pages stops at its end.
    for (const Case& c : {Case{five, 0, 3}, Case{five, -2, 3}, Case{five, 1, 1}, Case{five, 4, 4}, Case{two, 5, 2}}) {
        SCOPED_TRACE(c.recoPages);
        QBReceiptParserDefaults defaults;
        defaults.recoPages = c.recoPages;
        const QBReceiptParser parser = run(c.pdf, {}, defaults);
        ASSERT_TRUE(parser.numbers());
        EXPECT_EQ(parser.numbers()->size(), c.pagesRead);
        // Equal looks: the page nearer the front wins.
        EXPECT_EQ(parser.gross(), dec("1.00"));
        // "Seite" stands once on each page, so counting it shows that the collected text covers
        // the same pages as the amounts.
        EXPECT_EQ(parser.result().text->count(QStringLiteral("Seite")), c.pagesRead);
    }
}

TEST(QBReceiptParserTest, FiftyPageDocumentIsReadPageByPage)
{
    QList<QList<Text>> pages;
    for (int i = 0; i < 50; ++i)
        pages.append(join({{Text{"Kontoauszug Seite " + QByteArray::number(i + 1), 72, 800, 10}},
                           row("Umsatz", QByteArray::number(10 + i) + ",00", 700, 10)}));
    // Only the first page gets a second amount. It is both larger than the others, which run from
    // 10,00 to 59,00, and printed at size 14 instead of 10, so it should win however many pages
    // are read. Fifty pages then give 51 amounts.
    pages[0].append(row("Gesamtsumme", "1.234,00", 650, 14));
    const QByteArray pdf = receipts::pdf(pages);

    const QBReceiptParser defaultPages = run(pdf, {dec("19")});
    EXPECT_EQ(defaultPages.numbers()->size(), 4);  // three pages, the first with two amounts
    EXPECT_EQ(defaultPages.gross(), dec("1234.00"));

    QBReceiptParserDefaults all;
    all.recoPages = 50;
    const QBReceiptParser everyPage = run(pdf, {dec("19")}, all);
    EXPECT_EQ(everyPage.numbers()->size(), 51);
    EXPECT_EQ(everyPage.gross(), dec("1234.00"));
    // Pages count from 0, so the last of fifty is 49.
    EXPECT_EQ(everyPage.numbers()->last()->page(), 49);
    EXPECT_EQ(everyPage.result().text->count(QStringLiteral("Kontoauszug")), 50);
}

TEST(QBReceiptParserTest, DatesIbansAndLinksClaimTheirCharactersBeforeAmounts)
{
    // With plain numbers switched on, a bare group of digits is an amount unless something else
    // has claimed its characters first. That makes a missed claim visible as an extra entry in the
    // list.
    QBReceiptParserDefaults plain;
    plain.recoPlainNumbers = true;  // so that 2023 or 3704 would otherwise count
    const QByteArray pdf = receipts::pdf(
        {{Text{"Rechnung vom 31. Dez. 2023", 72, 800},
          Text{"IBAN DE89 3704 0044 0532 0130 00", 72, 780},
          Text{"Online: www.Example.de/Beleg/2024 oder info@example.de", 72, 760},
          Text{"Total 12,50", 72, 740}},
         // On the next page the same numbers are amounts again: claims end with their page.
         {Text{"Kopie 2023 3704", 72, 800}}});
    QBReceiptParserDefaults twoPages = plain;
    const QBReceiptParser parser = run(pdf, {}, twoPages, QStringLiteral("EUR"));

    QStringList amounts;
    for (const QBFoundNumberPtr& number : *parser.numbers())
        amounts << QStringLiteral("%1@%2").arg(number->numberString()).arg(number->page());
    // The first page keeps only 12,50, though it also holds digits in its date, IBAN and web
    // address. The second page yields 2023 and 3704, which were taken on the page before.
    EXPECT_EQ(amounts, (QStringList{"12,50@0", "2023@1", "3704@1"}));

    ASSERT_EQ(parser.dates()->size(), 1);
    EXPECT_EQ(parser.dates()->first()->dateString(), QStringLiteral("31. Dez. 2023"));
    EXPECT_EQ(parser.date(), day(2023, 12, 31));
    ASSERT_EQ(parser.banks()->size(), 1);
    // The IBAN is printed in groups but reported without blanks.
    EXPECT_EQ(parser.banks()->first()[QStringLiteral("iban")].stringValue(), QStringLiteral("DE89370400440532013000"));
    // The web address comes back in lower case, and the mail address on the same line is not
    // listed as a link.
    EXPECT_EQ(*parser.links(), QStringList{QStringLiteral("www.example.de/beleg/2024")});
}

TEST(QBReceiptParserTest, FoundElementsCarryPageBoxAndFont)
{
    // The amount sits on the second page, with the keyword on a different line at the left margin.
    // This gives a page index other than 0 and an amount with a currency in its row but no
    // keyword.
    const QByteArray pdf = receipts::pdf({{Text{"Kiosk", 72, 800, 10}},
                                          join({{Text{"Gesamtbetrag", 72, 700, 10}}, row("EUR", "8,40", 650, 20)})});
    const QBReceiptParser parser = run(pdf, {});
    const QBReceiptParserResult result = parser.result();

    ASSERT_EQ(result.numbers->size(), 1);
    const QBFoundNumber& amount = *result.numbers->first();
    EXPECT_EQ(amount.page(), 1);
    EXPECT_EQ(amount.string(), QStringLiteral("8,40"));
    EXPECT_EQ(amount.pageBox(), QRectF(0, 0, 595, 842));
    EXPECT_TRUE(amount.isLetter());
    EXPECT_FALSE(amount.isLandscape());
    EXPECT_FALSE(amount.isOcr());
    // Right edge at 523, baseline 650: Helvetica reaches 0.207 of the size below it.
    EXPECT_NEAR(amount.bbox().right(), 523, 0.5);
    // At size 20 the box starts at 650 - 4.14 = 645.86, and the font size checked below is 18.5,
    // not the nominal 20. The tolerances leave room for rounding in the text extraction.
    EXPECT_NEAR(amount.bbox().y(), 650 - 0.207 * 20, 0.5);
    EXPECT_NEAR(amount.fontSize(), 0.925 * 20, 0.2);
    EXPECT_EQ(amount.weightOfFont(), 5);
    EXPECT_FALSE(amount.bold());
    EXPECT_EQ(amount.currencyCode(), QStringLiteral("EUR"));
    // The keyword shares neither row nor column with the amount, so it is not the amount's.
    EXPECT_FALSE(amount.features()->contains(QStringLiteral("1-term")));
    EXPECT_EQ(amount.features()->value(QStringLiteral("0-currencyCode")).stringValue(), QStringLiteral("EUR"));
    EXPECT_DOUBLE_EQ(amount.features()->value(QStringLiteral("1-rightness-value")).realValue(), 1.0);
    // The weight used for sorting is also kept among the features, and the two must agree.
    EXPECT_DOUBLE_EQ(amount.sortWeight(), amount.features()->value(QStringLiteral("0-sortWeight")).realValue());

    ASSERT_EQ(result.currencies->size(), 1);
    EXPECT_EQ(result.currencies->first()->key(), QStringLiteral("EUR"));
    ASSERT_GE(result.terms->size(), 1);
    EXPECT_EQ(result.terms->first()->key(), QStringLiteral("gesamtbetrag"));
    EXPECT_EQ(result.terms->first()->termInfo().value(QStringLiteral("type")).stringValue(), QStringLiteral("gross"));
    // Pieces of text within a page are separated by line breaks, but the pages are joined without
    // a separator, so "Kiosk" runs straight into "Gesamtbetrag".
    EXPECT_EQ(result.text, QStringLiteral("Kiosk") + QStringLiteral("Gesamtbetrag\nEUR\n8,40"));
}

TEST(QBReceiptParserTest, GrossKeywordNearestOnTheRowIsTheAmountsTerm)
{
    // The subtotal doubles as the net: 11,90 / 1,19 is 10,00, which is printed, and the difference
    // of 1,90 becomes the tax although it stands nowhere on the page.
    const QByteArray pdf = receipts::pdf({join({row("Zwischensumme", "10,00", 700), row("Gesamtbetrag", "11,90", 680, 14)})});
    const QBReceiptParser parser = run(pdf, {dec("19")});
    QMap<QString, QString> termOf;
    for (const QBFoundNumberPtr& number : *parser.numbers())
        termOf[number->numberString()] = number->features()->value(QStringLiteral("1-term")).stringValue();
    EXPECT_EQ(termOf.value(QStringLiteral("11,90")), QStringLiteral("Gesamtbetrag"));
    EXPECT_EQ(parser.gross(), dec("11.90"));
    EXPECT_EQ(parser.tax(), dec("1.90"));
}

TEST(QBReceiptParserTest, DateAnalysisTakesDatesUpTo7299DaysOld)
{
    // Has to be the same day that run() sets as now, because the limits are counted from there.
    const QDate today(2024, 6, 1);
    struct Case {
        int daysAgo;
        bool taken;
    };
    for (const Case& c : {Case{0, true}, Case{7299, true}, Case{7300, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.daysAgo);
        // A negative daysAgo lies ahead: -1 gives 2 June 2024. The oldest date still taken, 7299
        // days back, is 7 June 2004, and 6 June 2004 is already too old.
        const QDate date = today.addDays(-c.daysAgo);
        const QByteArray line = "Datum " + date.toString(QStringLiteral("dd.MM.yyyy")).toLatin1();
        const QBReceiptParser parser = run(receipts::pdf({{Text{line, 72, 800}}}), {});
        // The age limit does not affect finding: the date is listed in all four cases, and only
        // its choice as the date of the receipt depends on the limit.
        ASSERT_EQ(parser.dates()->size(), 1);
        EXPECT_EQ(parser.date().has_value(), c.taken);
    }
}

TEST(QBReceiptParserTest, MissingInputsAreReportedAndGiveAnEmptyResult)
{
    LogRecorder log;
    QBReceiptParser noDocument(QBReceiptParserDefaults{});
    // A missing document is no failure of work(): it returns true, logs one warning and leaves the
    // result fields unset.
    EXPECT_TRUE(noDocument.work());
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!!(_doc)")), 1);
    const QBReceiptParserResult empty = noDocument.result();
    EXPECT_FALSE(empty.ocr);
    EXPECT_FALSE(empty.gross);
    EXPECT_FALSE(empty.numbers);
    EXPECT_FALSE(empty.date);
    EXPECT_FALSE(empty.text);
    EXPECT_TRUE(empty.factors.isEmpty());
    EXPECT_TRUE(empty.dictionary().value(QStringLiteral("gross")).isNull());

    // Without a default currency every page read is parsed all the same.
    QBReceiptParser noCurrency(QBReceiptParserDefaults{});
    // Two pages with the same layout. The missing currency is reported once per page, hence two
    // warnings, and no currency is made up for the result.
    noCurrency.setDoc(documentOf(receipts::pdf({row("Summe", "5,00", 700), row("Summe", "6,00", 700)})));
    noCurrency.work();
    EXPECT_EQ(log.count(VelLogLevel::Warning, QStringLiteral("!!(self.defaultCurrency)")), 2);
    // The 6,00 on the second page is larger but looks the same, so the earlier page decides. Size
    // of amount breaks a tie only within a page.
    EXPECT_EQ(noCurrency.gross(), dec("5.00"));
    EXPECT_FALSE(noCurrency.currency());
}

TEST(QBReceiptParserTest, PageWithoutTextIsSkipped)
{
    // The empty first page still counts in the numbering: the amount reports page 1, its place in
    // the document, while the text gets nothing from the blank page.
    const QByteArray pdf = receipts::pdf({{}, row("Summe", "5,00", 700)});
    const QBReceiptParser parser = run(pdf, {});
    EXPECT_EQ(parser.numbers()->size(), 1);
    EXPECT_EQ(parser.numbers()->first()->page(), 1);
    EXPECT_EQ(parser.result().text, QStringLiteral("Summe\n5,00"));
}

TEST(QBReceiptParserTest, RightnessWithoutAnyRightEdgeIsNoNumber)
{
    // A page whose media box lies left of the origin, with amounts that end at x 0 and before:
    // the largest right edge is 0.
    const QByteArray pdf = fixtures::pdf(
        {receipts::page({Text{"7,50", 0, 700, 10, true}, Text{"3,20", -10, 680, 10, true}}, "-595 0 0 842")});
    const QBReceiptParser parser = run(pdf, {});
    ASSERT_EQ(parser.numbers()->size(), 2);
    for (const QBFoundNumberPtr& number : *parser.numbers()) {
        // Measured against a largest right edge of 0, the rightness would be 0 / 0, which is NaN.
        // A NaN in the sort weight compares false with every number and would spoil the ordering,
        // so the feature is expected to be 0 for both amounts.
        EXPECT_FALSE(std::isnan(number->sortWeight()));
        EXPECT_DOUBLE_EQ(number->features()->value(QStringLiteral("1-rightness-value")).realValue(), 0.0);
    }
    EXPECT_EQ(parser.gross(), dec("7.50"));
}
