// How right the values read from invoices are: date, gross, VAT total, currency and IBAN.
//
// Sets:
//   - "e-invoice": every PDF of the ZUGFeRD 1 corpus read through the e-invoice script, compared
//     with the XML embedded in it;
//   - "printed": the same PDFs with their XML removed (qpdf --remove-attachment), read by the
//     value-extraction script from the page alone;
//   - "generated": invoices and receipts written here in six languages and four layouts (labels
//     beside their values, labels above them in columns, till receipts, and the e-invoice
//     script's own rendering of document records), with one or two VAT rates and credit notes;
//   - "scanned": some of the generated pages drawn as scans and read back by the real text
//     recognition.
// For each set, one line per value "<value> right: N/M" and "<set> every value right: N/M (P %)".
// With --verbose, every document that misses a value is named with what was expected and read.
//
//   bench_accuracy           200 generated documents, 40 of them scanned
//   bench_accuracy --full    600 generated documents, 120 of them scanned

#include "BenchSupport.h"

#include "VanteoResources.h"
#include "import/JavascriptFeaturesAPI.h"
#include "import/PDFTextRecognizer.h"
#include "import/analyze/QBReceiptParserBank.h"
#include "import/einvoice/JavascriptEInvoiceAPI.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Value.h"
#include "pdf/SmartFoundCoding.h"
#include "pdf/SmartFoundDocument.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/pdf/PdfFile.h"
#include "platform/pdf/PdfWriter.h"
#include "support/PdfBytes.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

// Set in `main` before the worker thread starts and only read after that, so it needs no lock.
bool verbose = false;

// --- What a document holds ----------------------------------------------------------------------

struct Values {
    // Counted from 1970-01-01 as day 0, the same count the scripts' "date" is compared in. Unset
    // means that no usable date was found.
    std::optional<qint64> day;    // day number
    // Whole hundredths make the comparison exact: 1,589.80 is held as 158980. Unset differs from
    // 0, so a total that was not found never equals an expected amount.
    std::optional<qint64> gross;  // hundredths
    // Not optional, unlike the gross: an answer that leaves the VAT out and one that says 0 count
    // as the same.
    qint64 tax = 0;               // hundredths, 0 without VAT
    QString currency;
    QString iban;
};

// 2014-01-31 gives 16101. An invalid date would give 0, which is also a real day, so callers check
// validity first.
qint64 dayOf(const QDate& date)
{
    return QDate(1970, 1, 1).daysTo(date);
}

// Takes the three numeric kinds a script's answer can hold. Text, or a key that is not there,
// gives no number rather than 0, so the caller can tell a missing value from a zero.
std::optional<double> number(const Value& v)
{
    if (v.isInteger())
        return double(v.integerValue());
    if (v.isReal())
        return v.realValue();
    if (v.isDecimal())
        return v.decimalValue().toDouble();
    return std::nullopt;
}

// Rounds instead of cutting, because 19.99 * 100 is slightly below 1999 in binary and a plain cast
// would give 1998. Halves go away from zero, so credit notes round like invoices.
std::optional<qint64> cents(const Value& v)
{
    const std::optional<double> n = number(v);
    if (!n)
        return std::nullopt;
    return qint64(std::llround(*n * 100));
}

// What an extraction answer's "info" says.
Values valuesOf(const Value::Dictionary& info)
{
    Values v;
    // A day with a fraction is left unset instead of being rounded, so it counts as a miss.
    if (const std::optional<double> day = number(info.value(QStringLiteral("date"))); day && *day == std::floor(*day))
        v.day = qint64(*day);
    v.gross = cents(info.value(QStringLiteral("gross")));
    // A missing VAT becomes 0 here, whereas the missing gross above stays unset.
    v.tax = cents(info.value(QStringLiteral("tax"))).value_or(0);
    v.currency = info.value(QStringLiteral("currency")).stringValue();
    // Spaces and case are removed from the comparison, so an IBAN printed in groups of four equals
    // the same one written in one run.
    v.iban = info.value(QStringLiteral("iban")).stringValue().remove(u' ').toUpper();
    return v;
}

// An unset amount shows as "-". A plain `qint64` such as the VAT converts to a set value, so it
// shows as a number even when it is 0.
QString money(std::optional<qint64> c)
{
    return c ? QString::number(double(*c) / 100, 'f', 2) : QStringLiteral("-");
}

QString describe(const Values& v)
{
    // The five texts are passed in one `arg` call, which fills all places at once; a percent sign
    // inside a value is therefore not taken for another place.
    return QStringLiteral("date %1, gross %2, VAT %3, %4, IBAN %5")
        .arg(v.day ? QDate(1970, 1, 1).addDays(*v.day).toString(Qt::ISODate) : QStringLiteral("-"), money(v.gross),
             money(v.tax), v.currency.isEmpty() ? QStringLiteral("-") : v.currency,
             v.iban.isEmpty() ? QStringLiteral("-") : v.iban);
}

// Counts one set. Each document goes through `add` once, also when nothing could be read from it,
// so `documents` is the common denominator of all the lines `print` writes. Both values are taken
// by copy, and the adjustments made before comparing stay inside `add`.
struct Tally {
    QString name;
    int documents = 0, date = 0, gross = 0, tax = 0, currency = 0, iban = 0, all = 0;

    // A document without a currency of its own gets the library's (`fallback`).
    void add(const QString& what, Values expected, Values read, const QString& fallback = QStringLiteral("EUR"))
    {
        // Both sides get the fallback. A page from which no currency was read is therefore right
        // when the library's currency is the expected one, and wrong otherwise.
        if (expected.currency.isEmpty())
            expected.currency = fallback;
        if (read.currency.isEmpty())
            read.currency = fallback;
        // The document keeps an IBAN only when it passes the program's check.
        if (!QBReceiptParserBank::validateIBAN(expected.iban))
            expected.iban.clear();
        // An IBAN that fails the check counts as none on either side. One misread digit thus gives
        // a miss where a valid IBAN was expected, but no miss where there was none.
        if (!QBReceiptParserBank::validateIBAN(read.iban))
            read.iban.clear();
        ++documents;
        // Two unset optionals compare equal, so a value that neither side has counts as right. An
        // unset one never equals a set one.
        const bool d = expected.day == read.day, g = expected.gross == read.gross, t = expected.tax == read.tax,
                   c = expected.currency == read.currency, i = expected.iban == read.iban;
        date += d;
        gross += g;
        tax += t;
        currency += c;
        iban += i;
        all += d && g && t && c && i;
        if (verbose && !(d && g && t && c && i))
            std::printf("  %s miss %s:\n    expected %s\n    read     %s\n", qPrintable(name), qPrintable(what),
                        qPrintable(describe(expected)), qPrintable(describe(read)));
    }

    void print() const
    {
        const auto line = [&](const char* value, int right) {
            std::printf("%s %s right: %d/%d\n", qPrintable(name), value, right, documents);
        };
        line("date", date);
        line("gross", gross);
        line("VAT", tax);
        line("currency", currency);
        line("IBAN", iban);
        // The share is taken only when there are documents; an empty set prints 0/0 and 0.0 %.
        std::printf("%s every value right: %d/%d (%.1f %%)\n", qPrintable(name), all, documents,
                    documents ? 100.0 * all / documents : 0.0);
        std::fflush(stdout);
    }
};

// --- The ZUGFeRD corpus ---------------------------------------------------------------------------

std::optional<QByteArray> runQpdf(const QStringList& arguments)
{
    // Looks for `qpdf` on the search path and gives it a minute. Failing to start, running out of
    // time, crashing and any exit code but 0 and 3 all answer nothing. Success with no output
    // answers an empty array, which is what removing an attachment into a file relies on.
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), arguments);
    if (!qpdf.waitForFinished(60000))
        return std::nullopt;
    // 3: done, with warnings.
    if (qpdf.exitStatus() != QProcess::NormalExit || (qpdf.exitCode() != 0 && qpdf.exitCode() != 3))
        return std::nullopt;
    return qpdf.readAllStandardOutput();
}

// The expected values from the invoice XML (ZUGFeRD 1, CrossIndustryDocument).
Values valuesOfXml(const QByteArray& xml)
{
    Values v;
    QXmlStreamReader reader(xml);
    // The names of the elements now open, outermost first, so that a name can be judged by its
    // parent. `readElementText` runs past the end tag, and that end never reaches the loop. Each
    // branch that calls it must therefore drop its own name, or every later parent would be wrong.
    QStringList path;
    // Broken XML ends this loop just as the end of the document does, and the values found up to
    // there are kept.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            path.append(reader.name().toString());
            const QString name = path.last();
            const QString parent = path.size() > 1 ? path[path.size() - 2] : QString();
            if ((name == u"DateTimeString" && parent == u"IssueDateTime") || name == u"IssueDateTime") {
                // The older form holds the date in IssueDateTime itself.
                const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                // "20140131" gives day 16101, while a date in another form is invalid and leaves
                // the day unset. The first valid date stays, so issue dates further down do not
                // replace it.
                const QDate date = QDate::fromString(text, QStringLiteral("yyyyMMdd"));
                if (date.isValid() && !v.day)
                    v.day = dayOf(date);
                path.removeLast();
            } else if (name == u"GrandTotalAmount" || (name == u"TaxTotalAmount" && parent.contains(u"MonetarySummation"))) {
                // The attributes belong to the start tag, so they must be read before
                // `readElementText` moves the reader on.
                const QString currency = reader.attributes().value(QStringLiteral("currencyID")).toString();
                const Decimal amount = Decimal::fromString(reader.readElementText().trimmed());
                const qint64 c = qint64(std::llround(amount.toDouble() * 100));
                // The total's own currency only fills a gap. An InvoiceCurrencyCode element
                // overrides it if it comes later and blocks it if it came earlier, so the order of
                // the two does not matter.
                if (name == u"GrandTotalAmount") {
                    v.gross = c;
                    if (v.currency.isEmpty())
                        v.currency = currency;
                } else {
                    v.tax = c;
                }
                path.removeLast();
            } else if (name == u"InvoiceCurrencyCode") {
                v.currency = reader.readElementText().trimmed();
                path.removeLast();
            } else if (name == u"IBANID" && parent == u"PayeePartyCreditorFinancialAccount" && v.iban.isEmpty()) {
                // Only the payee's account is taken, and the first one that is not empty; an empty
                // element leaves the way open for the next.
                v.iban = reader.readElementText().remove(u' ').trimmed().toUpper();
                path.removeLast();
            }
        } else if (reader.isEndElement() && !path.isEmpty()) {
            // Only elements that no branch above has read to their end arrive here, so each name
            // is dropped exactly once.
            path.removeLast();
        }
    }
    return v;
}

// The library a German user has: its VAT rates and currency.
const QList<Decimal> germanRates{Decimal(19), Decimal(7)};

// Reads the page as a user's library would, with that library's VAT rates and currency given to
// the script. Without an answer it returns empty values, which the tally then counts as misses
// wherever something was expected.
Values readPrinted(const QByteArray& pdf, const QList<Decimal>& rates, const QString& currency)
{
    JavascriptFeaturesAPI api;
    const std::optional<Value::Dictionary> answer = api.parseFeaturesFromPdfDocumentWithData(pdf, rates, currency);
    if (!answer)
        return {};
    return valuesOf(answer->value(QStringLiteral("info")).dictionaryValue());
}

// Where a page says something else than the XML attached to it, the page is what a reader of
// the printed invoice can give. Each such case was read on the page.
Values pageValues(const QString& file, Values fromXml)
{
    // Files are recognised by their names, and only the fields that differ are replaced; the rest
    // still comes from the XML. This applies to the "printed" set alone, since the "e-invoice" set
    // is held against the XML as it is.
    if (file.startsWith(u"Konik_acme_invoice-42")) {
        // The attached XML is a sample of another invoice (119.00 of 2014-11-08); the page bills
        // 1,589.80 of 31.01.2014 and names the seller's account.
        fromXml.day = dayOf(QDate(2014, 1, 31));
        fromXml.gross = 158980;
        fromXml.tax = 26980;
        fromXml.iban = QStringLiteral("DE34501900000012345678");
    } else if (file.contains(u"RE-20140519_499")) {
        // The XML leaves the seller's IBAN empty; the page's footer prints it.
        fromXml.iban = QStringLiteral("DE88200800000970375700");
    } else if (file.contains(u"RE-20150613_503")) {
        // The XML is that of invoice 502 (571.04); the page bills 406.82 with 48.82 VAT.
        fromXml.gross = 40682;
        fromXml.tax = 4882;
    } else if (file.contains(u"SEPA_Prenotification")) {
        // The XML names no account of the seller; the page's footer does (the IBAN in the text
        // above it is the customer's, debited).
        fromXml.iban = QStringLiteral("DE08700901001234567890");
    } else if (file.contains(u"RE-20151008_504")) {
        // The XML dates the invoice 2014-10-08 and names no currency; the page says 08.10.2015
        // and prints its amounts in euros.
        fromXml.day = dayOf(QDate(2015, 10, 8));
        fromXml.currency = QStringLiteral("EUR");
    }
    return fromXml;
}

// Each file goes through both readers, first whole and then without its XML. A file with no XML is
// in neither set, and one that cannot be stripped counts only in the first, so the two totals can
// differ.
void corpus(const QString& folder)
{
    Tally einvoice{QStringLiteral("e-invoice")};
    Tally printed{QStringLiteral("printed")};
    QTemporaryDir temporary;
    // Sorted by name, so the misses of two runs are listed in the same order and can be compared.
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QString path = QDir(folder).filePath(name);
        const std::optional<QByteArray> xml =
            runQpdf({path, QStringLiteral("--show-attachment=ZUGFeRD-invoice.xml")});
        if (!xml || xml->isEmpty()) {
            std::printf("no invoice XML in %s\n", qPrintable(name));
            continue;
        }
        Values expected = valuesOfXml(*xml);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();

        JavascriptEInvoiceAPI api;
        // The script takes the PDF as base64 text. The call blocks until the answer is there,
        // which is why this runs on the worker thread and not on the main one.
        const std::optional<Value::Dictionary> answer = api.callBlockingReturningObject(
            QStringLiteral("swiftAsyncParseZugferdPdf"), {Value(QString::fromLatin1(bytes.toBase64()))});
        einvoice.add(name, expected, answer ? valuesOf(answer->value(QStringLiteral("info")).dictionaryValue()) : Values{});

        // The stripped copy goes to a temporary folder, which is deleted when this function
        // returns; the corpus itself is not changed.
        const QString stripped = temporary.filePath(name);
        if (!runQpdf({path, QStringLiteral("--remove-attachment=ZUGFeRD-invoice.xml"), stripped})) {
            std::printf("qpdf could not remove the XML of %s\n", qPrintable(name));
            continue;
        }
        QFile strippedFile(stripped);
        if (!strippedFile.open(QIODevice::ReadOnly))
            continue;
        printed.add(name, pageValues(name, expected), readPrinted(strippedFile.readAll(), germanRates, QStringLiteral("EUR")));
    }
    einvoice.print();
    printed.print();
}

// --- Generated documents --------------------------------------------------------------------------

struct Language {
    // `formatDate` and `receipt` compare this code. A language added to the table without a branch
    // there gets their default date forms and English or general till words.
    QString code;
    QString invoice, credit, invoiceNumber, invoiceDate, orderDate, dueDate, customer;
    QString quantity, description, price, amount;
    QString net, vat, gross, due, page, thanks;
    QStringList months;
    // The separators of written amounts: 1234.56 is "1.234,56" in German, "1,234.56" in English
    // and "1 234,56" in French.
    QChar decimal, group;
    // The first is the normal rate and the second the reduced one, and the generators rely on that
    // order: 200 and 55 stand for 20 % and 5.5 %.
    QList<int> rates;  // in tenths of a percent
};

// The entries are filled by position, so a label left out shifts all that follow it, and `months`
// needs twelve names because it is indexed by month. The number of languages also decides which
// kind of document each index gets in `generated`, so adding one changes the whole set.
const QList<Language>& languages()
{
    static const QList<Language> all{
        {QStringLiteral("de"), QStringLiteral("Rechnung"), QStringLiteral("Gutschrift"), QStringLiteral("Rechnungsnummer"),
         QStringLiteral("Rechnungsdatum"), QStringLiteral("Bestelldatum"), QStringLiteral("F\u00E4llig am"),
         QStringLiteral("Kundennummer"), QStringLiteral("Menge"), QStringLiteral("Bezeichnung"), QStringLiteral("Einzelpreis"),
         QStringLiteral("Betrag"), QStringLiteral("Nettobetrag"), QStringLiteral("MwSt."), QStringLiteral("Gesamtbetrag"),
         QStringLiteral("Zu zahlen"), QStringLiteral("Seite 1 von 1"), QStringLiteral("Vielen Dank f\u00FCr Ihren Auftrag."),
         {QStringLiteral("Januar"), QStringLiteral("Februar"), QStringLiteral("M\u00E4rz"), QStringLiteral("April"),
          QStringLiteral("Mai"), QStringLiteral("Juni"), QStringLiteral("Juli"), QStringLiteral("August"),
          QStringLiteral("September"), QStringLiteral("Oktober"), QStringLiteral("November"), QStringLiteral("Dezember")},
         u',', u'.', {190, 70}},
        {QStringLiteral("en"), QStringLiteral("Invoice"), QStringLiteral("Credit Note"), QStringLiteral("Invoice No."),
         QStringLiteral("Invoice Date"), QStringLiteral("Order Date"), QStringLiteral("Due Date"),
         QStringLiteral("Customer No."), QStringLiteral("Qty"), QStringLiteral("Description"), QStringLiteral("Unit price"),
         QStringLiteral("Amount"), QStringLiteral("Subtotal"), QStringLiteral("VAT"), QStringLiteral("Total"),
         QStringLiteral("Amount due"), QStringLiteral("Page 1 of 1"), QStringLiteral("Thank you for your business."),
         {QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"), QStringLiteral("April"),
          QStringLiteral("May"), QStringLiteral("June"), QStringLiteral("July"), QStringLiteral("August"),
          QStringLiteral("September"), QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")},
         u'.', u',', {200, 50}},
        {QStringLiteral("fr"), QStringLiteral("Facture"), QStringLiteral("Avoir"), QStringLiteral("N\u00B0 de facture"),
         QStringLiteral("Date de facture"), QStringLiteral("Date de commande"), QStringLiteral("Date d'\u00E9ch\u00E9ance"),
         QStringLiteral("N\u00B0 client"), QStringLiteral("Qt\u00E9"), QStringLiteral("D\u00E9signation"),
         QStringLiteral("Prix unitaire"), QStringLiteral("Montant"), QStringLiteral("Total HT"), QStringLiteral("TVA"),
         QStringLiteral("Total TTC"), QStringLiteral("Net \u00E0 payer"), QStringLiteral("Page 1 sur 1"),
         QStringLiteral("Merci de votre confiance."),
         {QStringLiteral("janvier"), QStringLiteral("f\u00E9vrier"), QStringLiteral("mars"), QStringLiteral("avril"),
          QStringLiteral("mai"), QStringLiteral("juin"), QStringLiteral("juillet"), QStringLiteral("ao\u00FBt"),
          QStringLiteral("septembre"), QStringLiteral("octobre"), QStringLiteral("novembre"), QStringLiteral("d\u00E9cembre")},
         u',', u' ', {200, 55}},
        {QStringLiteral("nl"), QStringLiteral("Factuur"), QStringLiteral("Creditnota"), QStringLiteral("Factuurnummer"),
         QStringLiteral("Factuurdatum"), QStringLiteral("Besteldatum"), QStringLiteral("Vervaldatum"),
         QStringLiteral("Klantnummer"), QStringLiteral("Aantal"), QStringLiteral("Omschrijving"), QStringLiteral("Prijs"),
         QStringLiteral("Bedrag"), QStringLiteral("Subtotaal"), QStringLiteral("BTW"), QStringLiteral("Totaal"),
         QStringLiteral("Te betalen"), QStringLiteral("Pagina 1 van 1"), QStringLiteral("Bedankt voor uw bestelling."),
         {QStringLiteral("januari"), QStringLiteral("februari"), QStringLiteral("maart"), QStringLiteral("april"),
          QStringLiteral("mei"), QStringLiteral("juni"), QStringLiteral("juli"), QStringLiteral("augustus"),
          QStringLiteral("september"), QStringLiteral("oktober"), QStringLiteral("november"), QStringLiteral("december")},
         u',', u'.', {210, 90}},
        {QStringLiteral("it"), QStringLiteral("Fattura"), QStringLiteral("Nota di credito"), QStringLiteral("Numero fattura"),
         QStringLiteral("Data fattura"), QStringLiteral("Data ordine"), QStringLiteral("Scadenza"),
         QStringLiteral("Codice cliente"), QStringLiteral("Q.t\u00E0"), QStringLiteral("Descrizione"), QStringLiteral("Prezzo"),
         QStringLiteral("Importo"), QStringLiteral("Imponibile"), QStringLiteral("IVA"), QStringLiteral("Totale"),
         QStringLiteral("Totale da pagare"), QStringLiteral("Pagina 1 di 1"), QStringLiteral("Grazie per la fiducia."),
         {QStringLiteral("gennaio"), QStringLiteral("febbraio"), QStringLiteral("marzo"), QStringLiteral("aprile"),
          QStringLiteral("maggio"), QStringLiteral("giugno"), QStringLiteral("luglio"), QStringLiteral("agosto"),
          QStringLiteral("settembre"), QStringLiteral("ottobre"), QStringLiteral("novembre"), QStringLiteral("dicembre")},
         u',', u'.', {220, 100}},
        {QStringLiteral("es"), QStringLiteral("Factura"), QStringLiteral("Factura rectificativa"),
         QStringLiteral("N\u00BA de factura"), QStringLiteral("Fecha de factura"), QStringLiteral("Fecha de pedido"),
         QStringLiteral("Vencimiento"), QStringLiteral("N\u00BA cliente"), QStringLiteral("Cant."),
         QStringLiteral("Descripci\u00F3n"), QStringLiteral("Precio"), QStringLiteral("Importe"),
         QStringLiteral("Base imponible"), QStringLiteral("IVA"), QStringLiteral("Total"), QStringLiteral("Total a pagar"),
         QStringLiteral("P\u00E1gina 1 de 1"), QStringLiteral("Gracias por su compra."),
         {QStringLiteral("enero"), QStringLiteral("febrero"), QStringLiteral("marzo"), QStringLiteral("abril"),
          QStringLiteral("mayo"), QStringLiteral("junio"), QStringLiteral("julio"), QStringLiteral("agosto"),
          QStringLiteral("septiembre"), QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")},
         u',', u'.', {210, 100}},
    };
    return all;
}

// One run of text on the page. `pdfOf` turns `y` around and, for right-aligned pieces, works out
// the left edge.
struct Piece {
    double x, y;  // PDF points, y from the top of the page
    QString text;
    double size = 10;
    bool right = false;  // x is where the text ends
    bool bold = false;
};

// A document together with the answer it should give. It has either `pieces`, drawn by `pdfOf`, or
// a `record`, rendered by the script; `generated` decides by whether `record` is set.
struct Generated {
    QString what;
    QList<Piece> pieces;
    // A4 in PDF points, unless the generator sets its own size as the till receipt does.
    double width = 595.28, height = 841.89;
    std::optional<Value::Dictionary> record;  // rendered by the e-invoice script instead
    QString recordLanguage;
    Values expected;
    QList<Decimal> rates;
    // Serves twice: as the currency given to the extraction and as the tally's fallback when no
    // currency was read.
    QString libraryCurrency = QStringLiteral("EUR");
};

// The sign is taken off first, so the remainder of the division cannot be negative: -123456 gives
// "-1.234,56" in German and 5 gives "0,05".
QString formatAmount(qint64 c, const Language& l, bool grouping = true)
{
    const bool negative = c < 0;
    const qint64 a = std::llabs(c);
    QString whole = QString::number(a / 100);
    // Separators go in from the right, so positions further left stay valid: 1234567 becomes
    // 1234.567 and then 1.234.567. With three digits or fewer the loop does not run.
    if (grouping)
        for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
            whole.insert(i, l.group);
    return (negative ? QStringLiteral("-") : QString()) + whole + l.decimal +
           QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
}

// 190 gives "19 %" and 55 gives "5,5 %" in French; the decimal part appears only when it is not
// zero.
QString formatRate(int tenths, const Language& l)
{
    QString r = QString::number(tenths / 10);
    if (tenths % 10)
        r += l.decimal + QString::number(tenths % 10);
    return r + QStringLiteral(" %");
}

// The date as people of the language write it; `monthFirst` for American English.
QString formatDate(const QDate& d, const Language& l, int style, bool monthFirst)
{
    const QString dd = QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
    const QString mm = QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0'));
    const QString month = l.months[d.month() - 1];
    const QString y = QString::number(d.year());
    // Style 0 is all digits. 31 January 2014 is 31.01.2014 in German, 31-01-2014 in Dutch,
    // 01/31/2014 with the month first and 31/01/2014 otherwise.
    if (style == 0) {
        if (l.code == u"de")
            return dd + u'.' + mm + u'.' + y;
        if (l.code == u"nl")
            return dd + u'-' + mm + u'-' + y;
        if (l.code == u"en")
            return monthFirst ? mm + u'/' + dd + u'/' + y : dd + u'/' + mm + u'/' + y;
        return dd + u'/' + mm + u'/' + y;
    }
    // Style 1 spells the month out: "31. Januar 2014", "31 de enero de 2014", "January 31, 2014".
    // French, Dutch and Italian keep two digits for the day, as in "05 mars 2014".
    if (style == 1) {
        if (l.code == u"en")
            return monthFirst ? month + u' ' + QString::number(d.day()) + QStringLiteral(", ") + y
                              : QString::number(d.day()) + u' ' + month + u' ' + y;
        if (l.code == u"de")
            return QString::number(d.day()) + QStringLiteral(". ") + month + u' ' + y;
        if (l.code == u"es")
            return QString::number(d.day()) + QStringLiteral(" de ") + month + QStringLiteral(" de ") + y;
        return dd + u' ' + month + u' ' + y;
    }
    // Short forms: ISO, or a two-digit year.
    if (l.code == u"de")
        return dd + u'.' + mm + u'.' + y.right(2);
    return y + u'-' + mm + u'-' + dd;
}

// Builds the two check digits of an IBAN. The country and "00" go behind the account, letters
// become numbers from A = 10 to Z = 35, and the check is 98 less the remainder by 97. For DE and
// 370400440532013000 the remainder is 9, so the check digits are 89.
QString ibanOf(const QString& country, const QString& bban)
{
    QString digits;
    for (QChar c : bban + country + QStringLiteral("00")) {
        if (c.isDigit())
            digits += c;
        else
            digits += QString::number(c.toUpper().unicode() - 'A' + 10);
    }
    // The number is far too long for an integer type, so the remainder is carried digit by digit.
    // It stays below 97, and the value in between never exceeds 969.
    int rest = 0;
    for (QChar c : digits)
        rest = (rest * 10 + (c.unicode() - '0')) % 97;
    // The result lies between 2 and 98, so it needs the leading zero when it has one digit.
    return country + QStringLiteral("%1").arg(98 - rest, 2, 10, QLatin1Char('0')) + bban;
}

// Groups of four as printed on paper; the last group may be shorter. `valuesOf` takes the spaces
// out again.
QString grouped(const QString& iban)
{
    QString out;
    for (qsizetype i = 0; i < iban.size(); i += 4)
        out += (i ? QStringLiteral(" ") : QString()) + iban.mid(i, 4);
    return out;
}

struct Item {
    QString name;
    int quantity;
    // Net price of one unit in hundredths, before the sign of a credit note is applied.
    qint64 price;
    int rate;  // tenths of a percent
};

const QStringList articleNames{
    QStringLiteral("Consulting"), QStringLiteral("Webdesign"), QStringLiteral("Hosting 12 months"),
    QStringLiteral("Toner cartridge XL"), QStringLiteral("Office chair"), QStringLiteral("Paper A4 500"),
    QStringLiteral("Books"), QStringLiteral("Coffee beans 1kg"), QStringLiteral("Support hours"),
    QStringLiteral("Monitor 27\""), QStringLiteral("USB-C cable 2m"), QStringLiteral("Delivery")};

// Makes a one-page letter. It first draws the facts, then lays out head, positions, totals and
// footer from the top down, and finally stores the same facts as the expected values. Expected
// amounts are computed from the rounded numbers that are printed, never read back from the text.
Generated letterInvoice(std::mt19937& random, const Language& l, int layout)
{
    Generated g;
    // The sequence of `mt19937` is fixed by the C++ standard, while the results of the standard
    // distributions are not, so the raw number is reduced here by hand. `n` must be above zero.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const bool english = l.code == u"en";
    const bool american = english && pick(2) == 0;
    const bool credit = pick(8) == 0;
    const bool twoRates = pick(2) == 0;
    // Half of the English letters are American and in dollars; the others split evenly between
    // pounds and euros. Other languages always use euros and skip these draws.
    const QString code = american ? QStringLiteral("USD") : english && pick(2) ? QStringLiteral("GBP") : QStringLiteral("EUR");
    QList<int> rates = american ? QList<int>{70} : code == u"GBP" ? QList<int>{200, 50} : l.rates;
    for (int r : rates)
        g.rates.append(Decimal(r) / Decimal(10));
    g.libraryCurrency = code == u"EUR" ? QStringLiteral("EUR") : code;
    const QDate date = QDate(2014, 1, 1).addDays(pick(3600));
    const int dateStyle = pick(3);

    QList<Item> items;
    const int count = 1 + pick(5);
    // With two rates, every second position takes the reduced one; the American list has a single
    // rate, so `value(1, rates[0])` falls back to it. The braces evaluate left to right, which
    // fixes the order of the draws within a position.
    for (int i = 0; i < count; ++i)
        items.append({articleNames[pick(articleNames.size())], 1 + pick(4), qint64(50 + pick(150000)),
                      twoRates && i % 2 ? rates.value(1, rates[0]) : rates[0]});
    // A single position would carry only the first rate, so a second one is added to bring the
    // other rate onto the page.
    if (twoRates && count == 1)
        items.append({articleNames[pick(articleNames.size())], 1, qint64(100 + pick(5000)), rates.value(1, rates[0])});

    const QString symbol = code == u"EUR" ? QStringLiteral("\u20AC") : code == u"GBP" ? QStringLiteral("\u00A3") : QStringLiteral("$");
    // Placed before the amount, the symbol also comes before a minus sign, as in "$-12.00".
    const int currencyStyle = pick(3);  // symbol after, code after, symbol before
    const auto withCurrency = [&](const QString& a) {
        if (currencyStyle == 0)
            return a + u' ' + symbol;
        if (currencyStyle == 1)
            return a + u' ' + code;
        return symbol + a;
    };
    // Half of the credit notes print negative amounts, the others positive ones under a credit
    // title. The expected values take the same sign as the page.
    const int sign = credit && pick(2) ? -1 : 1;
    const bool grouping = pick(3) != 0;

    double y = 60;
    const auto put = [&](double x, double yy, const QString& text, bool right = false, double size = 10, bool bold = false) {
        g.pieces.append({x, yy, text, size, right, bold});
    };
    put(50, y, QStringLiteral("Nordlicht Handel GmbH"), false, 14, true);
    y += 16;
    put(50, y, QStringLiteral("Hafenstra\u00DFe 12 \u00B7 20457 Hamburg \u00B7 Tel. +49 40 123456"), false, 8);
    y += 40;
    put(50, y, QStringLiteral("Muster Kunde AG"));
    put(50, y + 12, QStringLiteral("Lindenweg 7"));
    put(50, y + 24, QStringLiteral("80331 M\u00FCnchen"));

    const QString number = QStringLiteral("%1-%2").arg(date.year()).arg(1000 + pick(9000));
    const QString written = formatDate(date, l, dateStyle, american);
    const QDate ordered = date.addDays(-1 - pick(20));
    // The due date is 14 to 33 days after the invoice and the order date 1 to 20 days before it.
    // They are there to be confused with the invoice date, which alone is expected.
    const QDate due = date.addDays(14 + pick(20));
    const QString orderText = formatDate(ordered, l, dateStyle, american);
    const QString dueText = formatDate(due, l, dateStyle, american);
    const bool withOrder = pick(2) == 0;
    if (layout == 0) {
        // Labels with their values on the right, above the address block.
        double my = y;
        const auto meta = [&](const QString& label, const QString& value) {
            put(330, my, label + u':');
            put(450, my, value);
            my += 13;
        };
        meta(l.invoiceNumber, number);
        if (withOrder)
            meta(l.orderDate, orderText);
        meta(l.invoiceDate, written);
        meta(l.customer, QString::number(10000 + pick(90000)));
        meta(l.dueDate, dueText);
        // The title goes below the longer of the two columns. Five labels end 65 points below the
        // top of the address, so the title starts at 85.
        y = std::max(y + 40, my) + 20;
        put(50, y, (credit ? l.credit : l.invoice) + u' ' + number, false, 16, true);
        y += 30;
    } else {
        y += 50;
        put(50, y, (credit ? l.credit : l.invoice), false, 16, true);
        y += 26;
        // Labels in a row, their values below them.
        QStringList labels{l.invoiceNumber, l.customer, l.invoiceDate};
        QStringList values{number, QString::number(10000 + pick(90000)), written};
        // The order date is inserted at the same place in both lists, because label and value are
        // paired by index. It ends up directly left of the invoice date.
        if (withOrder) {
            labels.insert(2, l.orderDate);
            values.insert(2, orderText);
        }
        for (int i = 0; i < labels.size(); ++i) {
            put(50 + 125 * i, y, labels[i], false, 8);
            put(50 + 125 * i, y + 11, values[i]);
        }
        y += 40;
    }

    // Positions.
    put(50, y, l.quantity, false, 9, true);
    put(90, y, l.description, false, 9, true);
    put(390, y, l.price, true, 9, true);
    put(450, y, l.vat, true, 9, true);
    put(540, y, l.amount, true, 9, true);
    y += 14;
    // The map is sorted by its key, so the VAT lines are printed from the lowest rate to the
    // highest.
    QMap<int, qint64> netByRate;
    qint64 net = 0;
    for (const Item& item : items) {
        // The sign goes in here once and carries through to net, VAT and gross, so nothing further
        // down has to treat credit notes separately.
        const qint64 line = item.price * item.quantity * sign;
        put(50, y, QString::number(item.quantity));
        put(90, y, item.name);
        put(390, y, formatAmount(item.price * sign, l, grouping), true);
        put(450, y, formatRate(item.rate, l), true);
        put(540, y, formatAmount(line, l, grouping), true);
        netByRate[item.rate] += line;
        net += line;
        y += 13;
    }
    y += 14;
    qint64 tax = 0;
    QList<std::pair<int, qint64>> taxes;
    for (auto it = netByRate.cbegin(); it != netByRate.cend(); ++it) {
        // VAT is rounded once for each rate on the sum of its positions, not for each position. A
        // net of 12345 at 19 % is 2345.55 and gives 2346.
        const qint64 t = qint64(std::llround(double(it.value()) * it.key() / 1000.0));
        taxes.append({it.key(), t});
        tax += t;
    }
    const qint64 gross = net + tax;
    const auto total = [&](const QString& label, const QString& value, bool bold = false) {
        put(330, y, label, false, 10, bold);
        put(540, y, value, true, 10, bold);
        y += 14;
    };
    total(l.net, formatAmount(net, l, grouping));
    for (const auto& [rate, amount] : taxes) {
        // The second layout also prints the net amount of the rate within the label, so its VAT
        // line holds two amounts and only the right one is the tax.
        if (layout == 0)
            total(l.vat + u' ' + formatRate(rate, l), formatAmount(amount, l, grouping));
        else
            total(l.vat + u' ' + formatRate(rate, l) + u' ' + formatAmount(netByRate[rate], l, grouping),
                  formatAmount(amount, l, grouping));
    }
    // This is the only place on the page where the currency is written with an amount; the table
    // and the other totals show bare numbers.
    total(pick(2) ? l.gross : l.due, withCurrency(formatAmount(gross, l, grouping)), true);

    // One letter in five has no IBAN, and there the expected value stays empty, so a number
    // invented by the reader would count as a miss.
    const bool withIban = pick(5) != 0;
    QString iban;
    if (withIban) {
        static const QList<std::pair<QString, QString>> banks{
            {QStringLiteral("DE"), QStringLiteral("370400440532013000")}, {QStringLiteral("FR"), QStringLiteral("20041010050500013M02606")},
            {QStringLiteral("NL"), QStringLiteral("ABNA0417164300")},     {QStringLiteral("IT"), QStringLiteral("X0542811101000000123456")},
            {QStringLiteral("ES"), QStringLiteral("21000418450200051332")}, {QStringLiteral("GB"), QStringLiteral("NWBK60161331926819")}};
        const auto& [country, bban] = banks[pick(banks.size())];
        QString b = bban;
        // A different account each time: the last digits vary.
        for (int k = 0; k < 3; ++k)
            b[b.size() - 1 - k] = QChar(u'0' + pick(10));
        // The check digits are worked out after the account number has changed. With fixed ones
        // the tally would reject the expected IBAN and treat it as none.
        iban = ibanOf(country, b);
    }
    // The footer has a fixed place. With five positions and two rates the totals end at about 380
    // points, well above it; much longer lists would run into it.
    const double footer = 780;
    put(50, footer, QStringLiteral("Nordlicht Handel GmbH \u00B7 Amtsgericht Hamburg HRB 12345 \u00B7 USt-IdNr. DE123456789"), false, 7);
    if (withIban)
        put(50, footer + 10, QStringLiteral("IBAN ") + grouped(iban) + QStringLiteral(" \u00B7 BIC COBADEFFXXX"), false, 7);
    put(540, footer + 20, l.page, true, 7);
    put(50, footer - 30, l.thanks);

    g.expected.day = dayOf(date);
    g.expected.gross = gross;
    g.expected.tax = tax;
    g.expected.currency = code;
    g.expected.iban = iban;
    g.what = QStringLiteral("%1 %2 layout %3%4%5 date style %6").arg(l.code, credit ? QStringLiteral("credit note") : QStringLiteral("invoice"))
                 .arg(layout).arg(twoRates ? QStringLiteral(" two rates") : QString(), american ? QStringLiteral(" US") : QString())
                 .arg(dateStyle);
    return g;
}

// A till receipt: a narrow page, whole amounts with "-", the total in words of the till.
Generated receipt(std::mt19937& random, const Language& l)
{
    Generated g;
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // About 80 mm wide, the usual width of a till roll.
    g.width = 226;
    g.height = 500;
    for (int r : l.rates)
        g.rates.append(Decimal(r) / Decimal(10));
    const QDate date = QDate(2015, 1, 1).addDays(pick(3000));
    double y = 30;
    // `y` is captured by reference, so every piece lands on the current line and moving down is
    // left to the code between the calls.
    const auto put = [&](double x, const QString& text, bool right = false) {
        g.pieces.append({x, y, text, 9, right, false});
    };
    put(20, QStringLiteral("B\u00C4CKEREI KORNFELD"));
    y += 11;
    put(20, QStringLiteral("Marktplatz 3, 04109 Leipzig"));
    y += 20;
    qint64 gross = 0;
    QMap<int, qint64> grossByRate;
    const int count = 2 + pick(5);
    const bool whole = pick(3) == 0;
    static const QStringList goods{QStringLiteral("Brot"), QStringLiteral("Kaffee"), QStringLiteral("Croissant"),
                                   QStringLiteral("Kuchen"), QStringLiteral("Saft 0,5l"), QStringLiteral("Br\u00F6tchen x6")};
    for (int i = 0; i < count; ++i) {
        const qint64 price = whole ? qint64(100 * (1 + pick(9))) : qint64(50 + pick(1500));
        // Every third article has the normal rate and the others the reduced one. A receipt of two
        // articles therefore shows one rate, and longer ones show both.
        const int rate = l.rates[i % 3 == 2 ? 0 : l.rates.size() - 1];
        gross += price;
        grossByRate[rate] += price;
        put(20, goods[pick(goods.size())]);
        // A whole price of 300 is printed as "3,-" in German, without cents.
        const QString amount = whole ? QString::number(price / 100) + l.decimal + u'-' : formatAmount(price, l, false);
        // The letter after the price ties the article to its row in the VAT table below.
        put(200, amount + (rate == l.rates[0] ? QStringLiteral(" A") : QStringLiteral(" B")), true);
        y += 11;
    }
    y += 6;
    const QString totalWord = l.code == u"de" ? QStringLiteral("SUMME") : l.code == u"fr" ? QStringLiteral("TOTAL")
                              : l.code == u"nl" ? QStringLiteral("TOTAAL") : l.code == u"it" ? QStringLiteral("TOTALE")
                              : QStringLiteral("TOTAL");
    // The sum of whole prices is whole too, so dividing by 100 loses nothing. Half of these
    // receipts still print the total with cents.
    const bool grossWhole = whole && pick(2);
    put(20, totalWord + (pick(2) ? QStringLiteral(" EUR") : QString()));
    put(200, grossWhole ? QString::number(gross / 100) + l.decimal + u'-' : formatAmount(gross, l, false), true);
    y += 13;
    // The next ten euros above the total, or ten more: for 12.34 the customer gives 20.00 or
    // 30.00. It is always more than the total, so the largest amount on the page is never the
    // right answer.
    const qint64 given = (gross / 1000 + 1) * 1000 + (pick(2) ? 1000 : 0);
    const QString cash = l.code == u"de" ? QStringLiteral("Bar") : l.code == u"fr" ? QStringLiteral("Esp\u00E8ces")
                         : l.code == u"nl" ? QStringLiteral("Contant") : l.code == u"it" ? QStringLiteral("Contanti")
                         : l.code == u"es" ? QStringLiteral("Efectivo") : QStringLiteral("Cash");
    const QString change = l.code == u"de" ? QStringLiteral("R\u00FCckgeld") : l.code == u"fr" ? QStringLiteral("Rendu")
                           : l.code == u"nl" ? QStringLiteral("Wisselgeld") : l.code == u"it" ? QStringLiteral("Resto")
                           : l.code == u"es" ? QStringLiteral("Cambio") : QStringLiteral("Change");
    put(20, cash);
    put(200, formatAmount(given, l, false), true);
    y += 11;
    put(20, change);
    put(200, formatAmount(given - gross, l, false), true);
    y += 18;
    // The VAT table of a till: rate, net, VAT, gross.
    put(20, l.vat);
    put(100, l.code == u"de" ? QStringLiteral("Netto") : QStringLiteral("Net"), true);
    put(150, l.vat, true);
    put(200, l.code == u"de" ? QStringLiteral("Brutto") : QStringLiteral("Gross"), true);
    y += 11;
    qint64 tax = 0;
    for (auto it = grossByRate.cbegin(); it != grossByRate.cend(); ++it) {
        // Till prices include the VAT, so it is taken out of the gross: 1070 at 7 % is 1070 * 70 /
        // 1070 = 70, which leaves a net of 1000.
        const qint64 t = qint64(std::llround(double(it.value()) * it.key() / (1000.0 + it.key())));
        tax += t;
        put(20, (it.key() == l.rates[0] ? QStringLiteral("A ") : QStringLiteral("B ")) + formatRate(it.key(), l));
        put(100, formatAmount(it.value() - t, l, false), true);
        put(150, formatAmount(t, l, false), true);
        put(200, formatAmount(it.value(), l, false), true);
        y += 11;
    }
    y += 12;
    const QTime time(8 + pick(10), pick(60));
    const QString when = (l.code == u"de" ? date.toString(QStringLiteral("dd.MM.yyyy")) : date.toString(QStringLiteral("dd/MM/yyyy"))) +
                         u' ' + time.toString(QStringLiteral("HH:mm"));
    put(20, when);
    put(200, QStringLiteral("Bon %1").arg(1000 + pick(9000)), true);
    y += 11;
    put(20, l.thanks);
    // No IBAN is set because none is printed. The currency is euros even where the page does not
    // say so; the library's own currency covers that case.
    g.expected.day = dayOf(date);
    g.expected.gross = gross;
    g.expected.tax = tax;
    g.expected.currency = QStringLiteral("EUR");
    g.what = QStringLiteral("%1 receipt%2").arg(l.code, whole ? QStringLiteral(" whole amounts") : QString());
    return g;
}

// A document record as the test-data generator makes them, rendered by the e-invoice script.
Generated rendered(std::mt19937& random, const QString& language)
{
    // Builds the data of an invoice instead of its page. The pieces stay empty, and the expected
    // VAT has to follow the script's way of rounding, since the script computes the totals it
    // prints.
    Generated g;
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const QDate date = QDate(2016, 1, 1).addDays(pick(3000));
    const bool credit = pick(8) == 0;
    const bool twoRates = pick(2) == 0;
    Value::Array items;
    qint64 net = 0;
    QMap<int, qint64> byRate;
    const int count = 1 + pick(4);
    for (int i = 0; i < count; ++i) {
        const qint64 price = 100 + pick(90000);
        const int quantity = 1 + pick(3);
        // Whole percent here, not tenths as in the language table.
        const int rate = twoRates && i % 2 ? 7 : 19;
        Value::Dictionary item;
        item.insert(QStringLiteral("name"), Value(articleNames[pick(articleNames.size())]));
        item.insert(QStringLiteral("quantity"), Value(qint64(quantity)));
        item.insert(QStringLiteral("price"), Value(QString::number(double(price) / 100, 'f', 2)));
        item.insert(QStringLiteral("taxRate"), Value(qint64(rate)));
        items.append(Value(item));
        net += price * quantity;
        byRate[rate] += price * quantity;
    }
    qint64 tax = 0;
    // Hundredths times percent, plus 50, divided by 100: 1050 at 19 % is 199.5 and becomes 200.
    // This rounds correctly only for positive amounts, which holds because credit notes keep
    // positive prices here.
    for (auto it = byRate.cbegin(); it != byRate.cend(); ++it) {
        // The script rounds each rate's VAT half up to cents.
        tax += (it.value() * it.key() + 50) / 100;
    }
    static const QStringList banks{QStringLiteral("370400440532013000"), QStringLiteral("500105175407324931")};
    const QString iban = ibanOf(QStringLiteral("DE"), banks[pick(banks.size())]);
    Value::Dictionary record;
    record.insert(QStringLiteral("id"), Value(QStringLiteral("gen%1").arg(pick(100000))));
    record.insert(QStringLiteral("type"), Value(credit ? QStringLiteral("creditNote") : QStringLiteral("invoice")));
    record.insert(QStringLiteral("number"), Value(QStringLiteral("RE-%1").arg(pick(100000))));
    record.insert(QStringLiteral("date"), Value(date.toString(Qt::ISODate)));
    record.insert(QStringLiteral("dueDate"), Value(date.addDays(14).toString(Qt::ISODate)));
    record.insert(QStringLiteral("currency"), Value(QStringLiteral("EUR")));
    Value::Dictionary seller;
    seller.insert(QStringLiteral("name"), Value(QStringLiteral("Werkstatt Blau GmbH")));
    seller.insert(QStringLiteral("address"), Value(QStringLiteral("Am Markt 1, 50667 K\u00F6ln")));
    seller.insert(QStringLiteral("vatId"), Value(QStringLiteral("DE987654321")));
    record.insert(QStringLiteral("seller"), Value(seller));
    record.insert(QStringLiteral("items"), Value(items));
    record.insert(QStringLiteral("iban"), Value(iban));
    g.record = record;
    g.recordLanguage = language;
    // The rates are German whatever language the record is rendered in, matching the 19 and 7 used
    // for its items.
    g.rates = germanRates;
    g.expected.day = dayOf(date);
    g.expected.gross = net + tax;
    g.expected.tax = tax;
    g.expected.currency = QStringLiteral("EUR");
    g.expected.iban = iban;
    g.what = QStringLiteral("rendered record %1%2%3").arg(language, credit ? QStringLiteral(" credit note") : QString(),
                                                          twoRates ? QStringLiteral(" two rates") : QString());
    return g;
}

// The pieces as a PDF: Helvetica in WinAnsi, right-aligned pieces measured with the font's
// advances.
QByteArray pdfOf(const Generated& g)
{
    static const int helvetica[95] = {278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
        556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667,
        556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556,
        556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
    const auto encode = [](const QString& text, double* width, double size) {
        QByteArray bytes;
        double w = 0;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            // A character that has no byte in the mapping below is drawn as a question mark. The
            // range 0x80 to 0x9F is left out because WinAnsi uses it for other characters, such as
            // the euro sign at 0x80.
            char byte = '?';
            if (u == 0x20AC)
                byte = char(0x80);
            else if (u == 0x2013)
                byte = char(0x96);
            else if (u == 0x00B7)
                byte = char(0xB7);
            else if (u < 0x100 && (u < 0x80 || u > 0x9F))
                byte = char(u);
            const unsigned char b = static_cast<unsigned char>(byte);
            // The table starts at the space, so "A", code 65, is entry 33. Widths are in
            // thousandths of the font size, and bytes outside plain ASCII count as 556.
            w += (b >= 32 && b < 127 ? helvetica[b - 32] : 556) * size / 1000;
            // Brackets and backslashes would end or change a PDF string, so they are escaped. The
            // extra backslash is not drawn and does not add to the width.
            if (byte == '(' || byte == ')' || byte == '\\')
                bytes += '\\';
            bytes += byte;
        }
        *width = w;
        return bytes;
    };
    QByteArray content;
    for (const Piece& p : g.pieces) {
        double width = 0;
        const QByteArray text = encode(p.text, &width, p.size);
        const double x = p.right ? p.x - width : p.x;
        // PDF counts from the bottom of the page: a piece 60 points from the top of an A4 page is
        // placed at 781.89.
        const double y = g.height - p.y;
        content += "BT /" + QByteArray(p.bold ? "F2" : "F1") + " " + QByteArray::number(p.size) + " Tf " +
                   QByteArray::number(x, 'f', 2) + " " + QByteArray::number(y, 'f', 2) + " Td (" + text + ") Tj ET\n";
    }
    const QByteArray box = "[0 0 " + QByteArray::number(g.width) + " " + QByteArray::number(g.height) + "]";
    // The place in this list is the object's number, starting at 1, and the references inside are
    // written out by hand. Moving or inserting an object means changing them, and also the 1 and 7
    // passed below.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
            " /Resources << /Font << /F1 4 0 R /F2 6 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Creator (bench_accuracy) >>",
    };
    return testsupport::pdfFromObjects(objects, {"1.4", 1, 7});
}

// The page drawn as a grey scan at 200 dpi with a little noise, as one image page.
std::optional<QByteArray> scanOf(const QByteArray& pdf, std::mt19937& random)
{
    // Only the first page is drawn. Any step that fails answers nothing, and the caller then has
    // an empty scan that is not recognised.
    const Result<std::shared_ptr<const PdfFile>> file = PdfFile::load(pdf);
    if (!file)
        return std::nullopt;
    const PdfPageGeometry geometry = (*file)->geometry(0);
    const QRectF media = geometry.mediaBox;
    // A point is 1/72 inch, so an A4 page becomes 1653 by 2338 pixels.
    const QSize pixels(int(media.width() / 72 * 200), int(media.height() / 72 * 200));
    const Result<QImage> drawn = (*file)->render(0, 0, pixels);
    if (!drawn)
        return std::nullopt;
    // One byte for each pixel, which the loop below depends on when it indexes the row by `x`.
    QImage image = drawn->convertToFormat(QImage::Format_Grayscale8);
    std::uniform_int_distribution<int> jitter(-18, 18);
    // Each pixel moves by up to 18 steps. Without the clamp a white pixel of 255 raised by 10
    // would wrap to 9 and leave a black dot.
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[x] = uchar(std::clamp(int(row[x]) + jitter(random), 0, 255));
    }
    // The page keeps its size in points, so the image has the intended resolution when it is
    // recognised.
    const Result<QByteArray> page = PdfWriter::imagePage(image, media.size());
    if (!page)
        return std::nullopt;
    return *page;
}

// Makes all documents, reads them from their pages, then scans a share of them and reads those
// again. Rendering is finished before the clock starts, so the first figure covers reading and
// comparing only.
void generated(int count, int scans)
{
    // One generator with a fixed seed serves all documents and then the noise of the scans. Its
    // draws must stay on one thread and in this order, or each run would test other documents.
    std::mt19937 random(20240527);
    std::vector<Generated> docs;
    const QList<Language>& langs = languages();
    for (int i = 0; i < count; ++i) {
        const Language& l = langs[i % langs.size()];
        // With six languages, indexes 0 to 5 are letters with labels beside the values, 6 to 11
        // letters with labels above, 12 to 17 receipts and 18 to 23 rendered records; then it
        // starts again.
        switch ((i / langs.size()) % 4) {
        case 0:
            docs.push_back(letterInvoice(random, l, 0));
            break;
        case 1:
            docs.push_back(letterInvoice(random, l, 1));
            break;
        case 2:
            docs.push_back(receipt(random, l));
            break;
        default: {
            // The records use their own three languages, chosen by index, and not the language
            // picked above.
            static const QStringList rendering{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr")};
            docs.push_back(rendered(random, rendering[i % 3]));
            break;
        }
        }
    }
    std::vector<QByteArray> pdfs(docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        if (docs[i].record) {
            JavascriptEInvoiceAPI api;
            // A record that cannot be rendered leaves an empty PDF. It still counts in the
            // generated set, where its values are missed, but no scan is made of it.
            pdfs[i] = api.pdfFromJson(*docs[i].record).value_or(QByteArray());
            if (pdfs[i].isEmpty())
                std::printf("the e-invoice script rendered no PDF for %s\n", qPrintable(docs[i].what));
        } else {
            pdfs[i] = pdfOf(docs[i]);
        }
    }

    Tally tally{QStringLiteral("generated")};
    const double seconds = bench::seconds([&] {
        for (size_t i = 0; i < docs.size(); ++i)
            tally.add(QStringLiteral("%1 #%2").arg(docs[i].what).arg(i), docs[i].expected,
                      readPrinted(pdfs[i], docs[i].rates, docs[i].libraryCurrency), docs[i].libraryCurrency);
    });
    // BENCH_ACCURACY_KEEP=folder keeps the generated PDFs too.
    if (const QString keep = qEnvironmentVariable("BENCH_ACCURACY_KEEP"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        for (size_t i = 0; i < docs.size(); ++i) {
            // The number is the one behind "#" in the lines of missed documents, so a miss leads
            // straight to its file.
            QFile out(QDir(keep).filePath(QStringLiteral("generated-%1.pdf").arg(i)));
            if (out.open(QIODevice::WriteOnly))
                out.write(pdfs[i]);
        }
    }
    tally.print();
    bench::figure("generated extraction", 1000 * seconds / std::max<size_t>(1, docs.size()), "ms/document");

    // Scans: every n-th generated document, drawn and recognised, in parallel.
    std::vector<size_t> chosen;
    // 200 documents and 40 scans give a step of 5. Since 5 and the cycle of 24 kinds and languages
    // share no factor, the scans reach every combination.
    const size_t step = std::max<size_t>(1, docs.size() / std::max(1, scans));
    for (size_t i = 0; i < docs.size() && int(chosen.size()) < scans; i += step)
        if (!pdfs[i].isEmpty())
            chosen.push_back(i);
    // Sized in advance, one slot for each scan, so every worker writes to its own element and no
    // lock is needed. Growing the vector from the threads would break that.
    std::vector<std::optional<QByteArray>> recognised(chosen.size());
    std::vector<QByteArray> scanned(chosen.size());
    // The scans are drawn before the threads start, because they all share the one random
    // generator.
    for (size_t k = 0; k < chosen.size(); ++k)
        scanned[k] = scanOf(pdfs[chosen[k]], random).value_or(QByteArray());
    // Each worker takes the next free index in a single atomic step, so no scan is done twice and
    // a slow page does not hold up the others.
    std::atomic<size_t> next{0};
    // The number of hardware threads may be reported as 0; the clamp then still gives one worker.
    // Twelve threads give 6 workers, and 8 is the most.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    const double ocrSeconds = bench::seconds([&] {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (size_t k = next++; k < chosen.size(); k = next++)
                    if (!scanned[k].isEmpty())
                        recognised[k] = PDFTextRecognizer::performWithData(scanned[k], QStringLiteral("com.adobe.pdf"));
            });
        // Joined inside the timed block, so the time covers all scans and `recognised` is complete
        // before it is read.
        for (std::thread& w : workers)
            w.join();
    });
    // BENCH_ACCURACY_KEEP=folder keeps the recognised scans, to look at with --show.
    if (const QString keep = qEnvironmentVariable("BENCH_ACCURACY_KEEP"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        for (size_t k = 0; k < chosen.size(); ++k) {
            QFile out(QDir(keep).filePath(QStringLiteral("scan-%1.pdf").arg(chosen[k])));
            if (recognised[k] && out.open(QIODevice::WriteOnly))
                out.write(*recognised[k]);
        }
    }
    Tally scanTally{QStringLiteral("scanned")};
    for (size_t k = 0; k < chosen.size(); ++k) {
        const Generated& g = docs[chosen[k]];
        // A scan that was not recognised keeps these empty values and still counts, so failures
        // lower the result instead of vanishing from it.
        Values read;
        if (recognised[k])
            read = readPrinted(*recognised[k], g.rates, g.libraryCurrency);
        scanTally.add(QStringLiteral("%1 #%2").arg(g.what).arg(chosen[k]), g.expected, read, g.libraryCurrency);
    }
    scanTally.print();
    // Elapsed time divided by the number of scans. As several run at once, one scan takes longer
    // than this figure.
    bench::figure("scan recognition", 1000 * ocrSeconds / std::max<size_t>(1, chosen.size()), "ms/document");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vanteoInitResources();
    const bool full = bench::fullRun(argc, argv);
    for (int i = 1; i < argc; ++i)
        verbose = verbose || std::strcmp(argv[i], "--verbose") == 0;
    QString shared = qEnvironmentVariable("VANTEO_SHARED_DIR");
    // Without the variable, the shared folder is looked for relative to the program's own folder,
    // so the working directory does not matter.
    if (shared.isEmpty())
        shared = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../../shared"));
    const QString folder = QDir(shared).absoluteFilePath(QStringLiteral("corpora/zugferd-v1"));

    // --show FILE: the extraction answer for one PDF, to see why a value is missed.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--show") != 0)
            continue;
        QFile file(QString::fromLocal8Bit(argv[i + 1]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray pdf = file.readAll();
        if (const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf)) {
            // The words found on the page with their places are written here as JSON, beside the
            // printed answer. A document that cannot be opened writes nothing.
            QFile found(QStringLiteral("/tmp/bench_accuracy_found.json"));
            if (found.open(QIODevice::WriteOnly))
                found.write(toJSONData(found_coding::encode(document->foundDocumentByWords())).valueOr({}));
        }
        JavascriptFeaturesAPI api;
        const std::optional<Value::Dictionary> answer =
            api.parseFeaturesFromPdfDocumentWithData(pdf, germanRates, QStringLiteral("EUR"));
        Value::Dictionary info = answer ? answer->value(QStringLiteral("info")).dictionaryValue() : Value::Dictionary{};
        const QString text = info.value(QStringLiteral("text")).stringValue();
        // The full text is printed first by itself and removed here, so the JSON that follows
        // shows just the values.
        info.remove(QStringLiteral("text"));
        std::printf("%s\n\n%s\n", qPrintable(text), qPrintable(toJSONString(Value(info)).valueOr(QString())));
        return 0;
    }
    // The scripts' blocking calls are refused on the main thread, and text recognition hands its
    // page edits to it: the work runs beside the main event loop.
    std::thread work([&] {
        // Without the corpus the two sets made from it are left out, and the generated ones still
        // run.
        if (QDir(folder).exists())
            corpus(folder);
        else
            std::printf("no ZUGFeRD corpus at %s\n", qPrintable(folder));
        generated(full ? 600 : 200, full ? 120 : 40);
        // Queued to the application's thread, so quitting is handled by the event loop itself.
        // Should the work end before the loop starts, the call waits in the queue and is not lost.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    // The thread uses `app` and `folder` by reference, so it has to end before they go; a thread
    // not joined would also end the program with an error.
    work.join();
    // The result is 0 however many values were missed; the figures are in the output only.
    return 0;
}
