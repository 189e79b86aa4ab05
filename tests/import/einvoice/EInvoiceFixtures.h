/*
 * Gives e-invoice tests two sides to compare: what the XML says and what a PDF or a stored
 * document holds. expectedOf() reads the key values straight from the XML, while pdfText() and
 * englishAmount() bring a PDF and a number into a form that can be matched as text. zugferdPdf()
 * packs an XML into a PDF through the command-line tools qpdf and fix-qdf, which must be on the
 * search path; it answers empty bytes when a step fails, so callers have to check. LibraryFixture
 * sets a default currency lookup shared by the whole process, so two of them must not be alive at
 * once.
 */
#pragma once

// Helpers of the e-invoice tests: the example invoices of the shared corpus with the values
// read from their XML by Qt's own reader, ZUGFeRD and Factur-X PDFs made with qpdf, a small
// library context for documents, and a way to call blocking functions off the main thread.

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "model/TaxValueEntity.h"
#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFPage.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Numbers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace einvoice {

// Runs `body` on a thread of its own and waits for it: the blocking script calls refuse the
// main thread.
template <typename F>
auto offMain(F body) -> decltype(body())
{
    // The result is created before the thread runs, so the return type of `body` must be default
    // constructible and cannot be void.
    decltype(body()) result{};
    // Capturing by reference works because join() comes before the return. An exception leaving
    // `body` would end the whole program, as it does on any std::thread.
    std::thread thread([&] { result = body(); });
    thread.join();
    return result;
}

inline QByteArray readFile(const QString& path) { return testsupport::readFile(path); }
inline bool writeFile(const QString& path, const QByteArray& data) { return testsupport::writeFile(path, data); }

// The example invoices of the corpus, as paths relative to its folder ("cii/x.xml"). Named here
// because the test cases are listed before the corpus folder is known;
// corpusFilesOnDisk() tells when the folder holds others.
inline QStringList corpusFiles()
{
    // Spelling and case both count, since corpusPath() appends these names unchanged; the two BIS3
    // files really end in .XML. A file added to the corpus folder becomes a test case only when it
    // is listed here too.
    return {
        "cii/CII-BR-CO-10-RoundingIssue.xml",
        "cii/CII_business_example_01.xml",
        "cii/CII_business_example_02.xml",
        "cii/CII_business_example_Z.xml",
        "cii/CII_example1.xml",
        "cii/CII_example2.xml",
        "cii/CII_example3.xml",
        "cii/CII_example4.xml",
        "cii/CII_example5.xml",
        "cii/CII_example6.xml",
        "cii/CII_example7.xml",
        "cii/CII_example8.xml",
        "cii/CII_example9.xml",
        "cii/XRechnung-O.xml",
        "cii/huf_example_cii.xml",
        "ubl/BIS3_Invoice_negativ.XML",
        "ubl/BIS3_Invoice_positive.XML",
        "ubl/FT_G2G_TD01_con_Allegato,_Bonifico_e_Split_Payment.xml",
        "ubl/guide-example1.xml",
        "ubl/guide-example2.xml",
        "ubl/guide-example3.xml",
        "ubl/issue116.xml",
        "ubl/sample-discount-price.xml",
        "ubl/ubl-tc434-creditnote1.xml",
        "ubl/ubl-tc434-example1.xml",
        "ubl/ubl-tc434-example10.xml",
        "ubl/ubl-tc434-example2.xml",
        "ubl/ubl-tc434-example3.xml",
        "ubl/ubl-tc434-example4.xml",
        "ubl/ubl-tc434-example5.xml",
        "ubl/ubl-tc434-example6.xml",
        "ubl/ubl-tc434-example7.xml",
        "ubl/ubl-tc434-example8.xml",
        "ubl/ubl-tc434-example9.xml",
    };
}

// The example invoices in the corpus folder.
inline QStringList corpusFilesOnDisk()
{
    // A missing folder gives an empty list, not an error.
    const QDir root(testsupport::sharedCorpusDir() + QStringLiteral("/en16931"));
    QStringList out;
    for (const QString& sub : {QStringLiteral("cii"), QStringLiteral("ubl")}) {
        const QDir dir(root.filePath(sub));
        // The suffix is compared without regard to case, or the names ending in .XML would be
        // missed. The subfolder is put in front to match the form used by corpusFiles().
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            if (name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
                out.append(sub + QLatin1Char('/') + name);
    }
    return out;
}

// Joins the names without looking at the disk, so it also answers a path for a file that does not
// exist.
inline QString corpusPath(const QString& relative)
{
    return testsupport::sharedCorpusDir() + QStringLiteral("/en16931/") + relative;
}

// What an invoice says, read with QXmlStreamReader: number, currency, grand total and the VAT
// amount per rate of its breakdown (amounts in the invoice currency).
struct Expected {
    QString number;
    QString currency;
    // Both totals stay not-a-number until the XML gives an amount in the invoice currency, so a
    // missing total cannot pass for zero.
    Decimal grandTotal = Decimal::notANumber();
    Decimal vatTotal = Decimal::notANumber();
    // Keyed by percentage. Breakdown lines that share a rate are added up into one entry.
    QMap<Decimal, Decimal> vatByRate;
};

// Walks the XML once, with the names of the open elements kept in `path`, and recognises a value
// by its name together with its parents. Amounts are collected with their currencies and filtered
// only after the loop, so the result does not depend on where the currency code stands in the
// file.
inline Expected expectedOf(const QByteArray& xml)
{
    struct Amount {
        QString currency;
        Decimal value;
    };
    Expected out;
    QXmlStreamReader reader(xml);
    QStringList path;
    // Decided by the root element alone: Invoice or CreditNote means UBL, and anything else is
    // read as CII.
    bool ubl = false;
    QList<Amount> grandTotals;
    QList<Amount> vatTotals;
    // The breakdown lines: CII ApplicableTradeTax of the header settlement; UBL TaxSubtotal of
    // each TaxTotal (grouped by the TaxTotal's currency).
    struct Line {
        // Stays empty for CII lines, which the filter at the end lets through as being in the
        // invoice currency.
        QString currency;
        Decimal rate = Decimal(0);
        Decimal amount = Decimal(0);
    };
    QList<Line> lines;
    // The currency of the latest TaxTotal. Its TaxAmount comes before its TaxSubtotal elements, so
    // each subtotal can take over the value set here.
    QString taxTotalCurrency;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.name().toString();
            if (path.isEmpty())
                ubl = name == QLatin1String("Invoice") || name == QLatin1String("CreditNote");
            // Both ancestors are taken before the new name is pushed; afterwards path.last() would
            // be the element itself.
            const QString parent = path.isEmpty() ? QString() : path.last();
            const QString grandParent = path.size() >= 2 ? path[path.size() - 2] : QString();
            const QString currencyID = reader.attributes().value(QLatin1String("currencyID")).toString();
            path.append(name);
            // Tax entries count only below ApplicableHeaderTradeSettlement. Invoice lines have
            // ApplicableTradeTax elements as well, and taking those in would distort the
            // breakdown. The parent checks also make sure that lines.last() has an entry to refer
            // to.
            if (!ubl) {
                // readElementText() consumes the end tag too, so the EndElement branch never sees
                // it. Each branch that reads text therefore has to pop its name from `path`
                // itself, or the parent checks of later elements would go wrong. The commas keep
                // reading and popping within the one statement of the branch.
                if (name == QLatin1String("ID") && parent == QLatin1String("ExchangedDocument"))
                    out.number = reader.readElementText().trimmed(), path.removeLast();
                else if (name == QLatin1String("InvoiceCurrencyCode"))
                    out.currency = reader.readElementText().trimmed(), path.removeLast();
                else if (name == QLatin1String("GrandTotalAmount"))
                    grandTotals.append({currencyID, Decimal::fromString(reader.readElementText().trimmed())}),
                        path.removeLast();
                else if (name == QLatin1String("TaxTotalAmount"))
                    vatTotals.append({currencyID, Decimal::fromString(reader.readElementText().trimmed())}), path.removeLast();
                else if (name == QLatin1String("ApplicableTradeTax") && parent == QLatin1String("ApplicableHeaderTradeSettlement"))
                    lines.append(Line{});
                else if (name == QLatin1String("CalculatedAmount") && parent == QLatin1String("ApplicableTradeTax")
                         && grandParent == QLatin1String("ApplicableHeaderTradeSettlement"))
                    lines.last().amount = Decimal::fromString(reader.readElementText().trimmed()), path.removeLast();
                else if (name == QLatin1String("RateApplicablePercent") && parent == QLatin1String("ApplicableTradeTax")
                         && grandParent == QLatin1String("ApplicableHeaderTradeSettlement"))
                    lines.last().rate = Decimal::fromString(reader.readElementText().trimmed()), path.removeLast();
            } else {
                // The name has been pushed already, so a size of 2 means a direct child of the
                // root. The IDs of parties, lines and tax categories lie deeper and are skipped.
                if (name == QLatin1String("ID") && path.size() == 2)
                    out.number = reader.readElementText().trimmed(), path.removeLast();
                else if (name == QLatin1String("DocumentCurrencyCode"))
                    out.currency = reader.readElementText().trimmed(), path.removeLast();
                else if (name == QLatin1String("TaxInclusiveAmount") && parent == QLatin1String("LegalMonetaryTotal"))
                    grandTotals.append({currencyID, Decimal::fromString(reader.readElementText().trimmed())}),
                        path.removeLast();
                else if (name == QLatin1String("TaxAmount") && parent == QLatin1String("TaxTotal"))
                    taxTotalCurrency = currencyID,
                    vatTotals.append({currencyID, Decimal::fromString(reader.readElementText().trimmed())}), path.removeLast();
                else if (name == QLatin1String("TaxSubtotal"))
                    lines.append(Line{taxTotalCurrency, Decimal(0), Decimal(0)});
                else if (name == QLatin1String("TaxAmount") && parent == QLatin1String("TaxSubtotal"))
                    lines.last().amount = Decimal::fromString(reader.readElementText().trimmed()), path.removeLast();
                else if (name == QLatin1String("Percent") && parent == QLatin1String("TaxCategory")
                         && grandParent == QLatin1String("TaxSubtotal"))
                    lines.last().rate = Decimal::fromString(reader.readElementText().trimmed()), path.removeLast();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Closes the elements whose text was not read above, which keeps `path` in step with
            // the reader.
            path.removeLast();
        }
    }
    // Malformed XML fails the calling test, but the function goes on and returns what was
    // collected up to the error.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // The first fitting amount wins. With USD as the invoice currency, the totals 10 EUR and 11
    // USD give 11; an amount without a currency is taken to be in the invoice currency.
    for (const Amount& a : grandTotals)
        if (a.currency.isEmpty() || a.currency == out.currency) {
            out.grandTotal = a.value;
            break;
        }
    for (const Amount& a : vatTotals)
        if (a.currency.isEmpty() || a.currency == out.currency) {
            out.vatTotal = a.value;
            break;
        }
    // Two lines at 19 percent with 10 and 5 become one entry of 15. A line without a percentage
    // keeps the rate 0 and is counted there.
    for (const Line& line : lines)
        if (line.currency.isEmpty() || line.currency == out.currency)
            out.vatByRate[line.rate] = out.vatByRate.value(line.rate, Decimal(0)) + line.amount;
    return out;
}

// The text of every page of a PDF, pages joined by a line break; empty when it does not open.
inline QString pdfText(const QByteArray& pdf, int* pageCount = nullptr)
{
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    if (!document)
        return {};
    // Written only when the PDF opens. After a failure the caller's variable keeps its old value,
    // so it should be initialised.
    if (pageCount)
        *pageCount = document->pageCount();
    QStringList pages;
    // A page without text adds an empty string, so the pages after it keep their position.
    for (int i = 0; i < document->pageCount(); ++i)
        pages.append(document->page(i)->string().value_or(QString()));
    return pages.join(QLatin1Char('\n'));
}

// An amount as the English rendering writes it: "1,801.78", "-5.00".
inline QString englishAmount(const Decimal& value)
{
    // The number's own text may lack the point or the second decimal, so both are completed below
    // before the commas go in.
    QString text = twoDigits(value).toString();
    // The sign is taken off for the grouping and put back at the end. Left in place, "-100.00"
    // would turn into "-,100.00".
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text.remove(0, 1);
    qsizetype dot = text.indexOf(QLatin1Char('.'));
    // A whole number such as "5" becomes "5.00", and the point is then at 4 - 3 = 1.
    if (dot < 0) {
        text += QStringLiteral(".00");
        // Needed by the grouping loop, which counts from the point.
        dot = text.size() - 3;
    } else if (text.size() - dot == 2) {
        // "1801.5" has its point at 4 and a length of 6; the difference of 2 means a single
        // decimal, so a zero is added.
        text += QLatin1Char('0');
    }
    // Works from right to left, so an inserted comma does not shift the places still to come. For
    // "1801.78" the point is at 4 and the comma goes in at 1, giving "1,801.78". For "801.78" the
    // start is 0 and the loop does not run, so no comma leads the number.
    for (qsizetype i = dot - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(','));
    return (negative ? QStringLiteral("-") : QString()) + text;
}

// A ZUGFeRD 1 invoice (CrossIndustryDocument) of two VAT rates, with a profile of its own.
inline QByteArray zugferdOneInvoice()
{
    // The amounts depend on each other, so a change to one has to be carried through: 7 percent of
    // 275.00 is 19.25, 19 percent of 198.00 is 37.62, together 56.87, and with the net 473.00 that
    // makes 529.87. Several element names differ from those expectedOf() looks for: it would find
    // the currency and the totals here, but no number and no rates. The XML declaration must
    // directly follow the opening parenthesis, since nothing may stand before it.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<rsm:CrossIndustryDocument xmlns:rsm="urn:ferd:CrossIndustryDocument:invoice:1p0"
  xmlns:ram="urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:12"
  xmlns:udt="urn:un:unece:uncefact:data:standard:UnqualifiedDataType:15">
  <rsm:SpecifiedExchangedDocumentContext>
    <ram:GuidelineSpecifiedDocumentContextParameter>
      <ram:ID>urn:ferd:CrossIndustryDocument:invoice:1p0:extended-custom</ram:ID>
    </ram:GuidelineSpecifiedDocumentContextParameter>
  </rsm:SpecifiedExchangedDocumentContext>
  <rsm:HeaderExchangedDocument>
    <ram:ID>471102</ram:ID>
    <ram:Name>RECHNUNG</ram:Name>
    <ram:TypeCode>380</ram:TypeCode>
    <ram:IssueDateTime><udt:DateTimeString format="102">20130305</udt:DateTimeString></ram:IssueDateTime>
  </rsm:HeaderExchangedDocument>
  <rsm:SpecifiedSupplyChainTradeTransaction>
    <ram:ApplicableSupplyChainTradeAgreement>
      <ram:SellerTradeParty>
        <ram:Name>Lieferant GmbH</ram:Name>
        <ram:PostalTradeAddress>
          <ram:PostcodeCode>80333</ram:PostcodeCode><ram:LineOne>Lieferantenstraße 20</ram:LineOne>
          <ram:CityName>München</ram:CityName><ram:CountryID>DE</ram:CountryID>
        </ram:PostalTradeAddress>
        <ram:SpecifiedTaxRegistration><ram:ID schemeID="VA">DE123456789</ram:ID></ram:SpecifiedTaxRegistration>
      </ram:SellerTradeParty>
      <ram:BuyerTradeParty><ram:Name>Kunden AG Mitte</ram:Name></ram:BuyerTradeParty>
    </ram:ApplicableSupplyChainTradeAgreement>
    <ram:ApplicableSupplyChainTradeSettlement>
      <ram:InvoiceCurrencyCode>EUR</ram:InvoiceCurrencyCode>
      <ram:SpecifiedTradeSettlementPaymentMeans>
        <ram:TypeCode>58</ram:TypeCode>
        <ram:PayeePartyCreditorFinancialAccount><ram:IBANID>DE08700901001234567890</ram:IBANID></ram:PayeePartyCreditorFinancialAccount>
      </ram:SpecifiedTradeSettlementPaymentMeans>
      <ram:ApplicableTradeTax>
        <ram:CalculatedAmount currencyID="EUR">19.25</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode>
        <ram:BasisAmount currencyID="EUR">275.00</ram:BasisAmount><ram:CategoryCode>S</ram:CategoryCode>
        <ram:ApplicablePercent>7.00</ram:ApplicablePercent>
      </ram:ApplicableTradeTax>
      <ram:ApplicableTradeTax>
        <ram:CalculatedAmount currencyID="EUR">37.62</ram:CalculatedAmount><ram:TypeCode>VAT</ram:TypeCode>
        <ram:BasisAmount currencyID="EUR">198.00</ram:BasisAmount><ram:CategoryCode>S</ram:CategoryCode>
        <ram:ApplicablePercent>19.00</ram:ApplicablePercent>
      </ram:ApplicableTradeTax>
      <ram:SpecifiedTradePaymentTerms><ram:Description>Zahlbar innerhalb 30 Tagen netto</ram:Description></ram:SpecifiedTradePaymentTerms>
      <ram:SpecifiedTradeSettlementMonetarySummation>
        <ram:LineTotalAmount currencyID="EUR">473.00</ram:LineTotalAmount>
        <ram:ChargeTotalAmount currencyID="EUR">0.00</ram:ChargeTotalAmount>
        <ram:AllowanceTotalAmount currencyID="EUR">0.00</ram:AllowanceTotalAmount>
        <ram:TaxBasisTotalAmount currencyID="EUR">473.00</ram:TaxBasisTotalAmount>
        <ram:TaxTotalAmount currencyID="EUR">56.87</ram:TaxTotalAmount>
        <ram:GrandTotalAmount currencyID="EUR">529.87</ram:GrandTotalAmount>
        <ram:DuePayableAmount currencyID="EUR">529.87</ram:DuePayableAmount>
      </ram:SpecifiedTradeSettlementMonetarySummation>
    </ram:ApplicableSupplyChainTradeSettlement>
    <ram:IncludedSupplyChainTradeLineItem>
      <ram:AssociatedDocumentLineDocument><ram:LineID>1</ram:LineID></ram:AssociatedDocumentLineDocument>
      <ram:SpecifiedSupplyChainTradeAgreement>
        <ram:NetPriceProductTradePrice><ram:ChargeAmount currencyID="EUR">9.90</ram:ChargeAmount></ram:NetPriceProductTradePrice>
      </ram:SpecifiedSupplyChainTradeAgreement>
      <ram:SpecifiedSupplyChainTradeDelivery><ram:BilledQuantity unitCode="C62">20.0000</ram:BilledQuantity></ram:SpecifiedSupplyChainTradeDelivery>
      <ram:SpecifiedSupplyChainTradeSettlement>
        <ram:ApplicableTradeTax><ram:TypeCode>VAT</ram:TypeCode><ram:ApplicablePercent>19.00</ram:ApplicablePercent></ram:ApplicableTradeTax>
        <ram:SpecifiedTradeSettlementMonetarySummation><ram:LineTotalAmount currencyID="EUR">198.00</ram:LineTotalAmount></ram:SpecifiedTradeSettlementMonetarySummation>
      </ram:SpecifiedSupplyChainTradeSettlement>
      <ram:SpecifiedTradeProduct><ram:Name>Trennblätter A4</ram:Name></ram:SpecifiedTradeProduct>
    </ram:IncludedSupplyChainTradeLineItem>
  </rsm:SpecifiedSupplyChainTradeTransaction>
</rsm:CrossIndustryDocument>
)";
}

// A PDF of one plain page, as the base for attachments.
inline QByteArray basePdf()
{
    return fixtures::pdf({fixtures::textPage({"Invoice attached"})});
}

// With the defaults the file is reachable through the embedded-files name tree alone. Setting
// dropNameTree without associated removes that entry and puts no /AF in its place.
struct ZugferdOptions {
    // Used both as the name of the temporary file and, through qpdf, as the name inside the PDF.
    // It must be a plain file name and differ from base.pdf, attached.pdf and out.pdf, which lie
    // in the same folder.
    QByteArray fileName = "factur-x.xml";
    // List the file among the catalog's associated files (/AF) with /AFRelationship
    // /Alternative, as Factur-X does.
    bool associated = false;
    // Remove the embedded-files name tree, so only /AF leads to the file.
    bool dropNameTree = false;
    // Put the dictionaries into compressed object streams.
    bool objectStreams = false;
    // The PDF the file is attached to; empty for basePdf().
    QByteArray base;
};

// Runs a tool to its end and tells whether it succeeded. False covers a program that is not
// installed, one that does not finish within 15 seconds, a crash and any exit code other than 0
// and 3. A process still running at a timeout is killed when the QProcess goes out of scope.
inline bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                    QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // Signals the end of input. A tool that reads its standard input to the end, as fix-qdf does
    // here, would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(15000))
        return false;
    // Filled before the exit code is judged, so after a false result it may hold partial output.
    if (output)
        *output = process.readAllStandardOutput();
    // qpdf exits with 3 when it succeeded with warnings.
    return process.exitStatus() == QProcess::NormalExit && (process.exitCode() == 0 || process.exitCode() == 3);
}

// A PDF carrying `xml` as an attachment, made with qpdf --add-attachment; empty on failure.
inline QByteArray zugferdPdf(const QByteArray& xml, const ZugferdOptions& options = {})
{
    // The folder and all files in it vanish on return, which is why the result is read into memory
    // at the end.
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base.pdf"));
    const QString attachment = dir.filePath(QString::fromUtf8(options.fileName));
    const QString qdf = dir.filePath(QStringLiteral("attached.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    if (!writeFile(base, options.base.isEmpty() ? basePdf() : options.base) || !writeFile(attachment, xml))
        return {};
    // The QDF form writes dictionaries as plain, regularly indented text, and disabling object
    // streams keeps them out of compressed streams. The text edits below rely on both.
    if (!runTool(QStringLiteral("qpdf"), {base, QStringLiteral("--add-attachment"), attachment, QStringLiteral("--mimetype=text/xml"),
                                          QStringLiteral("--description=Invoice"), QStringLiteral("--"), QStringLiteral("--qdf"),
                                          QStringLiteral("--object-streams=disable"), qdf}))
        return {};
    QByteArray text = readFile(qdf);
    if (options.associated) {
        // The (?!endobj) guard keeps a match within one object. Without it the pattern could start
        // at an earlier object and run on to the file specification, capturing the wrong number.
        static const QRegularExpression fileSpecObject(QStringLiteral("(\\d+) 0 obj\\n<<\\n(?:(?!endobj).)*?/Type /Filespec"),
                                             QRegularExpression::DotMatchesEverythingOption);
        // Latin-1 maps each byte to one character, so binary stream content cannot upset the
        // conversion.
        const QRegularExpressionMatch m = fileSpecObject.match(QString::fromLatin1(text));
        if (!m.hasMatch())
            return {};
        text.replace("  /Type /Filespec", "  /AFRelationship /Alternative\n  /Type /Filespec");
        // /AF holds a reference built from the captured number: object 7 gives "[ 7 0 R ]".
        text.replace("  /Type /Catalog", "  /AF [ " + m.captured(1).toLatin1() + " 0 R ]\n  /Type /Catalog");
    }
    if (options.dropNameTree) {
        // Spells out the exact layout of a /Names dictionary that holds nothing but
        // /EmbeddedFiles. With other entries in it the pattern does not match, and the function
        // gives up instead of returning a PDF that still has its name tree.
        static const QRegularExpression names(QStringLiteral("  /Names <<\\n    /EmbeddedFiles \\d+ 0 R\\n  >>\\n"));
        QString latin = QString::fromLatin1(text);
        if (!latin.contains(names))
            return {};
        latin.remove(names);
        text = latin.toLatin1();
    }
    QByteArray fixed;
    // The edits shift everything after them, so the byte offsets in the cross-reference table no
    // longer fit. fix-qdf reads the edited text from standard input and writes a corrected file to
    // standard output.
    if (!runTool(QStringLiteral("fix-qdf"), {}, text, &fixed) || !writeFile(qdf, fixed))
        return {};
    // Compression and object streams have to come last, since after this step the dictionaries may
    // no longer be readable as text.
    QStringList args{qdf};
    args << (options.objectStreams ? QStringLiteral("--object-streams=generate") : QStringLiteral("--object-streams=disable"))
         << QStringLiteral("--compress-streams=y") << out;
    if (!runTool(QStringLiteral("qpdf"), args))
        return {};
    return readFile(out);
}

// A library store with documents, in a folder of its own.
class LibraryFixture {
public:
    LibraryFixture()
    {
        // The lookup ignores its context, so the default currency is EUR whatever the store
        // contains.
        WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
        stack = std::make_unique<QBCoreData>(dir.filePath(QStringLiteral("library/database.sqlite")));
        moc = stack->moc();
        moc->setNotificationCenter(nullptr);
    }
    // Resets the shared lookup so that it does not carry over into later tests. This runs before
    // the members are destroyed, so the store is still open at that point.
    ~LibraryFixture() { WorkspaceRelatedEntity::setDefaultCurrencyLookup(nullptr); }

    DocumentEntity* newDocument() { return DocumentEntity::makeWithMOC(moc.get()); }

    // The VAT lines of a document by rate.
    static QMap<Decimal, Decimal> taxLines(DocumentEntity* doc)
    {
        // Adds up lines of the same rate as expectedOf() does for vatByRate, so the two maps can
        // be compared directly. A missing percentage or amount goes in as not-a-number, so it
        // cannot pass for a zero rate or a zero amount.
        QMap<Decimal, Decimal> out;
        for (TaxValueEntity* line : doc->taxValues())
            {
            const Decimal rate = line->percent().value_or(Decimal::notANumber());
            out[rate] = out.value(rate, Decimal(0)) + line->amount().value_or(Decimal::notANumber());
        }
        return out;
    }

    // Members are destroyed in reverse order, so the context and the store are released before the
    // folder with the database file is deleted. Keep `dir` first.
    QTemporaryDir dir;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;
};

}  // namespace einvoice
