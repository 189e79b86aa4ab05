// Throughput of the receipt finders over generated receipt pages: every finder in the order the
// receipt parser runs them on a page (currencies, total and tax keywords, dates, IBANs, amounts),
// with look-alike normalisation on recognised pages, and the content fingerprint of each page.
// Then the same pages as one-page PDFs (Helvetica, one line of 10 points a row; recognised pages
// marked as such by their creator) through the classic receipt parser with "recoCurrency" on:
// how many of the pages' gross amounts, dates and currencies it finds, and its pages per second
// (opening the PDF included).
//
//   bench_extract          100 pages
//   bench_extract --full   500 pages

#include "BenchSupport.h"

#include "import/analyze/LookAlikes.h"
#include "import/analyze/QBClassifier.h"
#include "import/analyze/QBReceiptParserAmount.h"
#include "import/analyze/QBReceiptParserBank.h"
#include "import/analyze/QBReceiptParserCurrency.h"
#include "import/analyze/QBReceiptParserDate.h"
#include "import/analyze/QBReceiptParserTerm.h"

#include "import/analyze/QBPDFDocument.h"
#include "import/analyze/QBReceiptDocument.h"
#include "import/analyze/QBReceiptParser.h"
#include "platform/foundation/Dates.h"
#include "support/PdfBytes.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>

namespace {

// The first two members are what the finders and the PDF get; the rest is the expected answer that
// main compares the parser's result with.
struct Page {
    QString text;
    // Decides whether the text gets look-alikes, whether runFinders normalises it and which
    // creator the PDF names.
    bool ocr;
    // What a reader of the page finds: the total, the date of the header, the currency.
    std::int64_t grossCents = 0;
    QDate date;
    QString currency;
};

// Draws 0.05 to 2500.00 and writes it with a decimal comma or point. 123456 cents become
// "1.234,56" or "1234,56" with a comma, "1,234.56" or "1234.56" without. The optional output
// receives the exact cents, so the expected value does not depend on the spelling.
QString amount(std::mt19937& random, bool comma, std::int64_t* centsOut = nullptr)
{
    const int cents = std::uniform_int_distribution<int>(5, 250000)(random);
    if (centsOut)
        *centsOut = cents;
    QString whole = QString::number(cents / 100);
    // The second draw happens for four-digit amounts alone, so how many random numbers an amount
    // uses depends on its size. Changing this shifts everything generated after it.
    if (whole.size() > 3 && random() % 2)
        whole.insert(whole.size() - 3, comma ? u'.' : u',');
    // The cents are padded to two digits: 5 gives "05".
    return whole + (comma ? u',' : u'.') + QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
}

// Writes a day of 2023 in one of four spellings and reports the date meant through the optional
// pointer. The spelling is drawn independently of the page's language, so a German page can carry
// a month-first date.
QString date(std::mt19937& random, QDate* written = nullptr)
{
    static const QStringList months{QStringLiteral("Jan."), QStringLiteral("M\u00E4rz"), QStringLiteral("April"),
                                    QStringLiteral("juillet"), QStringLiteral("Dec"), QStringLiteral("Okt")};
    // Runs parallel to the names above: index 3 is "juillet" and 7. A new name needs its number at
    // the same place.
    static const int monthNumbers[] = {1, 3, 4, 7, 12, 10};
    // Up to 28, so the day exists in whichever month is drawn, including one picked by name later.
    const int day = std::uniform_int_distribution<int>(1, 28)(random);
    const int month = std::uniform_int_distribution<int>(1, 12)(random);
    if (written)
        *written = QDate(2023, month, day);
    switch (random() % 4) {
    case 0:
        return QStringLiteral("%1.%2.2023").arg(day, 2, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
    // The month comes from the list of names, not from the number drawn before, so the reported
    // date is overwritten. If 5 was drawn and the name is "Okt", the answer is October.
    case 1: {
        const int index = int(random() % months.size());
        if (written)
            *written = QDate(2023, monthNumbers[index], day);
        return QStringLiteral("%1 %2 2023").arg(day).arg(months[index]);
    }
    case 2:
        return QStringLiteral("2023-%1-%2").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
    // Month first with a two-digit year: 3/7/23 stands for 7 March, and that is the date scored as
    // right.
    default:
        return QStringLiteral("%1/%2/23").arg(month).arg(day);
    }
}

// A receipt page of about 40 lines in German, English or French.
Page receiptPage(std::mt19937& random)
{
    // Some names contain digits, a comma or a percent sign, so the finders meet numbers that are
    // not prices.
    static const QStringList articles{QStringLiteral("Brezel"), QStringLiteral("Milch 3,5%"),
                                      QStringLiteral("Paper towels"), QStringLiteral("Baguette tradition"),
                                      QStringLiteral("Kaffee Crema 1kg"), QStringLiteral("USB-C cable 2m"),
                                      QStringLiteral("Fromage r\u00E2p\u00E9"), QStringLiteral("Batterien AA 4x")};
    // 0 is German, 1 English and 2 French. English pages alone use the decimal point and pounds.
    const int language = int(random() % 3);
    const bool comma = language != 1;
    QDate written;
    QStringList lines;
    switch (language) {
    case 0:
        lines << QStringLiteral("B\u00E4ckerei M\u00FCller GmbH") << QStringLiteral("Hauptstra\u00DFe 12, 80331 M\u00FCnchen")
              << QStringLiteral("Tel. 089 123456  USt-IdNr. DE123456789") << QStringLiteral("Rechnung Nr. 2023-4711")
              << QStringLiteral("Datum: ") + date(random, &written) + QStringLiteral(" 14:35 Uhr");
        break;
    case 1:
        lines << QStringLiteral("ACME Corporation Ltd") << QStringLiteral("12 High Street, London W1 2AB")
              << QStringLiteral("VAT Reg. No. GB 220 4302 31") << QStringLiteral("Invoice date: ") + date(random, &written);
        break;
    default:
        lines << QStringLiteral("SARL Boulangerie Dupont") << QStringLiteral("15 rue de la Paix, 75002 Paris")
              << QStringLiteral("SIRET 123 456 789 00012") << QStringLiteral("Paris, le ") + date(random, &written);
        break;
    }
    const int items = std::uniform_int_distribution<int>(15, 30)(random);
    for (int i = 0; i < items; ++i) {
        const QString price = amount(random, comma);
        lines << QStringLiteral("%1  %2 x %3  %4 %5")
                     .arg(articles[int(random() % articles.size())])
                     .arg(1 + random() % 4)
                     .arg(amount(random, comma), price, random() % 2 ? QStringLiteral("A") : QStringLiteral("B"));
    }
    // Net, tax and gross are separate draws, so they need not add up. The gross amount is the one
    // whose cents are kept, since it is the one scored.
    const QString net = amount(random, comma);
    const QString tax = amount(random, comma);
    std::int64_t grossCents = 0;
    const QString gross = amount(random, comma, &grossCents);
    switch (language) {
    case 0:
        // Only %1 is a place marker here; a percent sign followed by a blank stays as it is. The
        // cash and change amounts after the total are further candidates a parser has to pass
        // over.
        lines << QStringLiteral("Zwischensumme %1").arg(net) << QStringLiteral("MwSt 19% %1  MwSt 7% 0,65").arg(tax)
              << QStringLiteral("Gesamtbetrag EUR %1").arg(gross) << QStringLiteral("Gegeben 100,00  R\u00FCckgeld 3,20")
              << QStringLiteral("IBAN DE89 3704 0044 0532 0130 00  BIC COBADEFFXXX");
        break;
    case 1:
        lines << QStringLiteral("Subtotal %1").arg(net) << QStringLiteral("VAT 20% %1").arg(tax)
              << QStringLiteral("GRAND TOTAL \u00A3%1").arg(gross) << QStringLiteral("Paid in full by card")
              << QStringLiteral("IBAN GB29 NWBK 6016 1331 9268 19");
        break;
    default:
        lines << QStringLiteral("Total HT %1 \u20AC").arg(net) << QStringLiteral("TVA 20 % %1 \u20AC").arg(tax)
              << QStringLiteral("Total TTC %1 \u20AC").arg(gross)
              << QStringLiteral("IBAN : FR14 2004 1010 0505 0001 3M02 606");
        break;
    }
    lines << QStringLiteral("Vielen Dank f\u00FCr Ihren Einkauf / Thank you / Merci de votre visite");
    // Recognised pages carry the usual look-alikes.
    const bool ocr = random() % 2;
    QString text = lines.join(u'\n');
    if (ocr) {
        // "100,00" turns into "100,OO", and a grouped "1,005.20" into "1,OO5.20". The expected
        // values stay those of the unspoiled text.
        text.replace(QStringLiteral(",00"), QStringLiteral(",OO"));
        // Hyphens become en dashes, which also hits dates such as 2023-04-05.
        text.replace(u'-', u'\u2013');
    }
    return Page{text, ocr, grossCents, written, language == 1 ? QStringLiteral("GBP") : QStringLiteral("EUR")};
}

// The page as a one-page A4 PDF: each line in Helvetica (WinAnsi) at 10 points, 14 points apart.
QByteArray pdfOf(const Page& page)
{
    // Maps a line to the font's one-byte encoding. The euro sign and the en dash have their own
    // codes there, most of Latin-1 keeps its value (ü is 0xFC), and whatever does not fit becomes
    // a question mark.
    const auto winAnsi = [](const QString& line) {
        QByteArray bytes;
        for (QChar c : line) {
            const char16_t u = c.unicode();
            char byte = '?';
            if (u == 0x20AC)
                byte = char(0x80);
            else if (u == 0x2013)
                byte = char(0x96);
            else if (u < 0x100 && (u < 0x80 || u > 0x9F))
                byte = char(u);
            // Parentheses delimit a PDF string and the backslash escapes, so all three need a
            // backslash in front.
            if (byte == '(' || byte == ')' || byte == '\\')
                bytes += '\\';
            bytes += byte;
        }
        return bytes;
    };
    QByteArray content;
    double y = 800;
    // A line is its own text object, so its position counts from the page's origin and not from
    // the previous line. The longest page, a German one with 30 items, has 41 lines and ends at
    // 800 - 40 × 14 = 240, still on the paper.
    for (const QString& line : page.text.split(u'\n')) {
        content += "BT /F1 10 Tf 40 " + QByteArray::number(y) + " Td (" + winAnsi(line) + ") Tj ET\n";
        y -= 14;
    }
    // The position in the list is the object number that references such as "5 0 R" use, so the
    // order must stay. The stream's length counts the content without the line breaks around it.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        page.ocr ? QByteArray("<< /Creator (Billvane/1.0 \\(OCR\\)) >>") : QByteArray("<< /Creator (bench) >>"),
    };
    // 1 and 6 are the numbers of the catalog and of the dictionary naming the creator.
    return testsupport::pdfFromObjects(objects, {"1.4", 1, 6});
}

// The classic parser's result for one PDF.
QBReceiptParserResult classicParse(const QByteArray& pdf)
{
    QBReceiptParserDefaults defaults;
    defaults.recoCurrency = true;
    QBReceiptParser parser(defaults);
    std::shared_ptr<QBPDFDocument> document = QBPDFDocument::fromData(pdf);
    // A PDF that cannot be opened yields the result of a parser that has not run.
    if (!document)
        return parser.result();
    auto model = std::make_shared<QBReceiptDocument>(document->pdfDocument());
    model->setOcr(document->isOCRDocument());
    parser.setDoc(model);
    parser.setDefaultCurrency(QStringLiteral("EUR"));
    // 19 and 7 are the rates on the German pages, 20 the one on the English and French pages.
    // Everything is set before work() runs.
    parser.setTaxes({Decimal(19), Decimal(7), Decimal(20)});
    parser.work();
    return parser.result();
}

// What the parser runs over one page; answers the number of findings, so nothing is optimised
// away.
std::int64_t runFinders(const Page& page)
{
    std::int64_t found = 0;
    found += QBReceiptParserCurrency().findInText(page.text, page.ocr, QStringLiteral("EUR")).size();
    found += QBReceiptParserTerm().findInText(page.text, page.ocr).size();
    found += QBReceiptParserTerm().findTaxTermsInText(page.text, page.ocr).size();
    // Normalising changes the string in place, so dates and amounts get separate copies of the
    // page. The point is normalised for dates alone and must not reach the amounts.
    QString forDates = page.text;
    if (page.ocr) {
        for (const char* target : {"'", "-", "."})
            normalizeLike(forDates, QString::fromLatin1(target));
    }
    found += QBReceiptParserDate().findDatesInText(forDates, false).size();
    found += QBReceiptParserBank().findBankInfoInText(page.text).size();
    QString forAmounts = page.text;
    if (page.ocr) {
        for (const char* target : {"'", "-"})
            normalizeLike(forAmounts, QString::fromLatin1(target));
    }
    found += QBReceiptParserAmount().findAmountInText(forAmounts).size();
    found += QBClassifier::tokenStringForPosition(page.text).size();
    return found;
}

// Pages per second of `work` over all pages, best of three runs.
double pagesPerSecond(const QList<Page>& pages, const std::function<std::int64_t(const Page&)>& work)
{
    double best = 0;
    std::int64_t sink = 0;
    for (int run = 0; run < 3; ++run) {
        const double seconds = bench::seconds([&] {
            for (const Page& page : pages)
                sink += work(page);
        });
        // The fastest run counts, as it is the least disturbed by other work: 100 pages in 0.05 s
        // are 2000 pages/s.
        best = std::max(best, pages.size() / seconds);
    }
    // A sum of sizes does not go below zero, so nothing is printed; the test merely keeps the
    // results in use.
    if (sink < 0)
        std::printf("%lld\n", static_cast<long long>(sink));
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int pageCount = bench::fullRun(argc, argv) ? 500 : 100;
    // The fixed seed gives a build the same pages on every run, and a full run starts with the
    // pages of the short one.
    std::mt19937 random(20230403);
    QList<Page> pages;
    qsizetype characters = 0;
    for (int i = 0; i < pageCount; ++i) {
        pages.append(receiptPage(random));
        characters += pages.last().text.size();
    }
    // The first use builds the finders' tables; it is not part of the throughput.
    const double setup = bench::seconds([&] { runFinders(pages.first()); });

    bench::figure("receipt pages", pageCount, "pages");
    bench::figure("page text", double(characters) / pageCount, "characters/page");
    bench::figure("finder setup", setup * 1000, "ms");
    bench::figure("finders throughput", pagesPerSecond(pages, runFinders), "pages/s");
    bench::figure("currency finder", pagesPerSecond(pages, [](const Page& p) {
                      return QBReceiptParserCurrency().findInText(p.text, p.ocr, QStringLiteral("EUR")).size();
                  }), "pages/s");
    bench::figure("keyword finder", pagesPerSecond(pages, [](const Page& p) {
                      return QBReceiptParserTerm().findInText(p.text, p.ocr).size() +
                             QBReceiptParserTerm().findTaxTermsInText(p.text, p.ocr).size();
                  }), "pages/s");
    // Takes the text without look-alike normalisation, as does the amount finder below, so the
    // single figures do not add up to the combined one.
    bench::figure("date finder", pagesPerSecond(pages, [](const Page& p) {
                      return QBReceiptParserDate().findDatesInText(p.text, false).size();
                  }), "pages/s");
    bench::figure("IBAN finder", pagesPerSecond(pages, [](const Page& p) {
                      return QBReceiptParserBank().findBankInfoInText(p.text).size();
                  }), "pages/s");
    bench::figure("amount finder", pagesPerSecond(pages, [](const Page& p) {
                      return QBReceiptParserAmount().findAmountInText(p.text).size();
                  }), "pages/s");
    bench::figure("content fingerprint", pagesPerSecond(pages, [](const Page& p) {
                      return qsizetype(QBClassifier::tokenStringForPosition(p.text).size());
                  }), "pages/s");

    // The PDFs are built before the clock starts; opening them falls inside it.
    QList<QByteArray> pdfs;
    for (const Page& page : pages)
        pdfs.append(pdfOf(page));
    int grossRight = 0;
    int dateRight = 0;
    int currencyRight = 0;
    const double parseSeconds = bench::seconds([&] {
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const QBReceiptParserResult result = classicParse(pdfs[i]);
            // A comparison adds 1 or 0, and a missing value counts as wrong. Dividing in Decimal
            // keeps the expected amount exact: 123456 becomes 1234.56.
            grossRight += result.gross && *result.gross == Decimal(pages[i].grossCents) / Decimal(100);
            // Just the day is compared, so a time such as the 14:35 on German pages has no
            // influence.
            dateRight += result.date && result.date->date() == pages[i].date;
            currencyRight += result.currency == pages[i].currency;
        }
    });
    const auto score = [&](const char* field, int right) {
        std::printf("classic parser %s correct: %d/%d\n", field, right, int(pages.size()));
    };
    score("gross", grossRight);
    score("date", dateRight);
    score("currency", currencyRight);
    bench::figure("classic parser throughput", pages.size() / parseSeconds, "pages/s");
    return 0;
}
