// Reading the e-invoice embedded in ZUGFeRD and Factur-X PDFs, refusing hostile input, and the
// native handling of the script's answers.

#include "import/einvoice/JavascriptEInvoiceAPI.h"

#include "EInvoiceFixtures.h"
#include "import/js/ScriptFixtures.h"
#include "support/LogRecorder.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace einvoice;

namespace {

// The namespace of a UBL invoice.
#define UBL_INVOICE "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"

bool logged(const LogRecorder& log, const QString& part)
{
    for (const QString& message : log.messages())
        if (message.contains(part, Qt::CaseInsensitive))
            return true;
    return false;
}

QString allLogged(const LogRecorder& log)
{
    return log.messages().join(QStringLiteral(" | "));
}

// zlib data, as a Flate stream holds it (qCompress puts the length in front).
QByteArray zlibCompress(const QByteArray& data)
{
    return qCompress(data, 9).mid(4);
}

// A PDF written by hand whose name tree holds one file with this (already encoded) stream data
// and filter.
QByteArray pdfWithEmbeddedStream(const QByteArray& name, const QByteArray& data, const QByteArray& filter)
{
    fixtures::Builder b;
    const int catalog = b.add({});
    const int pages = b.add({});
    const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    const int file = b.add(fixtures::Builder::stream("/Type /EmbeddedFile /Subtype /text#2Fxml" + filter, data));
    const int fileSpecObject = b.add("<< /Type /Filespec /F (" + name + ") /UF (" + name + ") /EF << /F " + QByteArray::number(file)
                           + " 0 R >> >>");
    b.set(pages, "<< /Type /Pages /Kids [" + QByteArray::number(page) + " 0 R] /Count 1 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R /Names << /EmbeddedFiles << /Names [("
                       + name + ") " + QByteArray::number(fileSpecObject) + " 0 R] >> >> >>");
    return b.build(catalog, 0);
}

QByteArray nested(int depth)
{
    QByteArray xml = "<Invoice xmlns=\"" UBL_INVOICE "\">";
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml + "</Invoice>";
}

const QByteArray doctypeXml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Invoice [<!ENTITY x \"y\">]>\n"
                              "<Invoice xmlns=\"" UBL_INVOICE "\">&x;</Invoice>";

// A stand-in script that would answer every call with a PDF and values, so a refusal shows
// that the script was never asked.
const QString eagerScript = QStringLiteral(R"(
    function answer(resolve) { resolve({ pdfData: "JVBERi0=", info: { gross: 1, currency: "USD" } }); }
    function swiftAsyncPdfFromXml(resolve, reject, xml, language) { answer(resolve); }
    function swiftAsyncParseZugferdPdf(resolve, reject, pdf) { answer(resolve); }
)");

class EInvoicePdfTest : public testing::Test {
protected:
    void SetUp() override { scripts::initResources(); }

    bool parse(const QByteArray& pdf, DocumentEntity* doc)
    {
        return offMain([&] {
            JavascriptEInvoiceAPI api;
            return api.parseEInvoice(pdf, doc);
        });
    }

    LibraryFixture library;
};

}  // namespace

// ZUGFeRD and Factur-X PDFs made with qpdf: the invoice is found through the embedded-files
// name tree or the catalog's associated files, also when the dictionaries sit in compressed
// object streams, and the document gets its values.
TEST_F(EInvoicePdfTest, ReadsEmbeddedInvoices)
{
    REQUIRE_SHARED_CORPUS();
    struct Case {
        const char* label;
        QByteArray xml;
        ZugferdOptions options;
        const char* gross;
        const char* currency;
        const char* iban;
    };
    const Case cases[] = {
        {"ZUGFeRD 2, name tree", readFile(corpusPath(QStringLiteral("cii/CII_example3.xml"))), {"zugferd-invoice.xml"},
         // The sample's account fails the IBAN check, so the document keeps none.
         "1125.00", "DKK", ""},
        {"Factur-X, associated file, object streams", readFile(corpusPath(QStringLiteral("cii/CII_example1.xml"))),
         {"factur-x.xml", true, false, true}, "250.33", "EUR", "NL57RABO0107307510"},
        {"associated file only, unusual name", readFile(corpusPath(QStringLiteral("cii/CII_example9.xml"))),
         {"invoice-data.xml", true, true, true}, "177.87", "EUR", "NL13RABO0377815500"},
        {"XRechnung in UBL", readFile(corpusPath(QStringLiteral("ubl/ubl-tc434-example2.xml"))), {"xrechnung.xml"}, "1801.78",
         "NOK", "NO9386011117947"},
        {"ZUGFeRD 1", zugferdOneInvoice(), {"ZUGFeRD-invoice.xml", false, false, true}, "529.87", "EUR",
         "DE08700901001234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray pdf = zugferdPdf(c.xml, c.options);
        ASSERT_FALSE(pdf.isEmpty()) << "qpdf could not make the PDF";
        if (c.options.objectStreams) {
            ASSERT_TRUE(pdf.contains("/ObjStm"));
        }
        DocumentEntity* doc = library.newDocument();
        ASSERT_TRUE(parse(pdf, doc));
        EXPECT_EQ(doc->gross().value_or(Decimal::notANumber()).toString(), Decimal::fromString(QString::fromLatin1(c.gross)).toString());
        EXPECT_EQ(doc->currencyCode(), QString::fromLatin1(c.currency));
        EXPECT_EQ(doc->countryString(), QString::fromLatin1(c.iban));
        // The content is the PDF's own text, which the import reads afterwards; the rendering's
        // text is not written.
        EXPECT_TRUE(doc->content().isEmpty());
    }
}

// A name tree split into kids, and a file name written as UTF-16 with its byte-order mark, as
// larger PDFs have them.
TEST_F(EInvoicePdfTest, FindsInvoiceThroughNestedNameTree)
{
    REQUIRE_SHARED_CORPUS();
    const QByteArray invoice = readFile(corpusPath(QStringLiteral("ubl/ubl-tc434-example3.xml")));
    ASSERT_FALSE(invoice.isEmpty());
    QByteArray utf16Name = "<FEFF";
    for (char c : QByteArray("factur-x.xml"))
        utf16Name += "00" + QByteArray::number(static_cast<int>(c), 16).toUpper();
    utf16Name += ">";
    fixtures::Builder b;
    const int catalog = b.add({});
    const int pages = b.add({});
    const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    const int file = b.add(fixtures::Builder::stream("/Type /EmbeddedFile /Filter /FlateDecode", zlibCompress(invoice)));
    const int fileSpecObject = b.add("<< /Type /Filespec /UF " + utf16Name + " /EF << /UF " + QByteArray::number(file) + " 0 R >> >>");
    const int leaf = b.add("<< /Limits [(a) (z)] /Names [(factur-x.xml) " + QByteArray::number(fileSpecObject) + " 0 R] >>");
    const int middle = b.add("<< /Kids [" + QByteArray::number(leaf) + " 0 R] >>");
    b.set(pages, "<< /Type /Pages /Kids [" + QByteArray::number(page) + " 0 R] /Count 1 >>");
    b.set(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R /Names << /EmbeddedFiles << /Kids ["
                       + QByteArray::number(middle) + " 0 R] >> >> >>");
    DocumentEntity* doc = library.newDocument();
    ASSERT_TRUE(parse(b.build(catalog, 0), doc));
    EXPECT_EQ(doc->gross().value_or(Decimal::notANumber()).toString(), QStringLiteral("2005"));
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("DKK"));
    EXPECT_EQ(LibraryFixture::taxLines(doc), (QMap<Decimal, Decimal>{{Decimal(25), Decimal(225)}, {Decimal(10), Decimal(80)}}));
}

// PDFs that carry no readable invoice answer NO, leave the document as it was and say why.
TEST_F(EInvoicePdfTest, RejectsPdfsWithoutReadableInvoice)
{
    REQUIRE_SHARED_CORPUS();
    const QByteArray invoice = readFile(corpusPath(QStringLiteral("cii/CII_example3.xml")));
    const QByteArray packed = zlibCompress(invoice);
    ASSERT_FALSE(packed.isEmpty());
    const QByteArray bomb = zlibCompress(QByteArray(33 * 1024 * 1024, ' '));
    struct Case {
        const char* label;
        QByteArray pdf;
        const char* reason;
    };
    const Case cases[] = {
        {"no attachment", basePdf(), "carries no e-invoice"},
        {"XML that is no invoice", zugferdPdf("<?xml version=\"1.0\"?><notes><n>hello</n></notes>", {"notes.xml"}),
         "not an e-invoice"},
        {"truncated Flate stream", pdfWithEmbeddedStream("factur-x.xml", packed.left(packed.size() / 2), " /Filter /FlateDecode"),
         "compressed data ends early"},
        {"damaged Flate stream", pdfWithEmbeddedStream("factur-x.xml", QByteArray(64, '\xff'), " /Filter /FlateDecode"),
         "damaged"},
        {"stream inflating beyond the cap", pdfWithEmbeddedStream("factur-x.xml", bomb, " /Filter /FlateDecode"),
         "inflates beyond"},
        {"unsupported filter", pdfWithEmbeddedStream("factur-x.xml", "abc", " /Filter /LZWDecode"), "unsupported stream filter"},
        {"embedded XML with DOCTYPE", zugferdPdf(doctypeXml), "DOCTYPE"},
        {"embedded XML nested too deeply", zugferdPdf(nested(500)), "nested deeper than"},
        {"embedded XML with an undeclared entity", zugferdPdf("<Invoice xmlns=\"" UBL_INVOICE "\">&nbsp;</Invoice>"),
         "undeclared entity"},
        {"not a PDF", QByteArray("hello, world"), "not a PDF"},
        {"encrypted", pdfWithEmbeddedStream("factur-x.xml", invoice, "").replace("/Size", "/Encrypt << /Filter /Standard >> /Size"),
         "encrypted"},
        {"empty data", QByteArray(), "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(!c.pdf.isEmpty() || QByteArray(c.reason) == "empty");
        LogRecorder log;
        DocumentEntity* doc = library.newDocument();
        doc->setCurrencyCode(QStringLiteral("CHF"));
        doc->setContent(QStringLiteral("before"));
        EXPECT_FALSE(parse(c.pdf, doc));
        EXPECT_EQ(doc->currencyCode(), QStringLiteral("CHF"));
        EXPECT_EQ(doc->content(), QStringLiteral("before"));
        EXPECT_FALSE(doc->gross().has_value());
        EXPECT_TRUE(logged(log, QString::fromLatin1(c.reason))) << allLogged(log).toStdString();
    }
    // An unmarked attachment with a sound invoice is still found: the filter test above failed
    // for its reason, not for want of an invoice.
    EXPECT_TRUE(parse(pdfWithEmbeddedStream("factur-x.xml", packed, " /Filter /FlateDecode"), library.newDocument()));
}

// Hostile XML and oversized input are refused before the script is called, with the reason in
// the log; the document is not touched.
TEST_F(EInvoicePdfTest, RefusesHostileInputBeforeTheScript)
{
    struct Case {
        const char* label;
        QString xml;
        const char* reason;
    };
    const Case cases[] = {
        {"DOCTYPE", QString::fromUtf8(doctypeXml), "DOCTYPE"},
        {"entity expansion",
         QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
                        "<lolz>&lol2;</lolz>"),
         "DOCTYPE"},
        {"external entity", QStringLiteral("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>"), "DOCTYPE"},
        {"entity declaration alone", QStringLiteral("<r><!ENTITY e \"x\"></r>"), "entity declarations"},
        {"undeclared entity", QStringLiteral("<r>&nbsp;</r>"), "not well-formed"},
        {"deep nesting", QString::fromUtf8(nested(JavascriptEInvoiceAPI::maxXmlDepth + 1)), "nested deeper than 100 levels"},
        {"not well-formed", QStringLiteral("<r><a></r>"), "not well-formed"},
        {"above the size cap", QStringLiteral("<r>") + QString(JavascriptEInvoiceAPI::maxXmlCharacters, QLatin1Char('x')) + QStringLiteral("</r>"),
         "larger than the limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogRecorder log;
        DocumentEntity* doc = library.newDocument();
        doc->setCurrencyCode(QStringLiteral("CHF"));
        const std::optional<QByteArray> pdf = offMain([&] {
            JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("eager")), scripts::loaderFor(eagerScript));
            return api.pdfFromXml(c.xml, doc);
        });
        EXPECT_FALSE(pdf.has_value());
        EXPECT_EQ(doc->currencyCode(), QStringLiteral("CHF"));
        EXPECT_TRUE(logged(log, QString::fromLatin1(c.reason))) << allLogged(log).toStdString();
    }
    // Nesting up to the limit passes to the script.
    const std::optional<QByteArray> deepEnough = offMain([&] {
        JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("eager")), scripts::loaderFor(eagerScript));
        return api.pdfFromXml(QString::fromUtf8(nested(JavascriptEInvoiceAPI::maxXmlDepth - 1)), nullptr);
    });
    EXPECT_TRUE(deepEnough.has_value());

    LogRecorder log;
    const bool parsed = offMain([&] {
        JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("eager")), scripts::loaderFor(eagerScript));
        return api.parseEInvoice(QByteArray(JavascriptEInvoiceAPI::maxPdfBytes + 1, '%'), nullptr);
    });
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(logged(log, QStringLiteral("PDF is larger than the limit"))) << allLogged(log).toStdString();
}

// The script guards itself too, for XML that reaches it without the native checks.
TEST_F(EInvoicePdfTest, ScriptRefusesHostileXmlOnItsOwn)
{
    struct Case {
        const char* label;
        QByteArray xml;
        const char* reason;
    };
    const Case cases[] = {
        {"DOCTYPE", doctypeXml, "document type declaration"},
        {"deep nesting", nested(150), "nested deeper than"},
        {"bad character reference", "<Invoice>&#0;</Invoice>", "invalid character reference"},
        {"unclosed element", "<Invoice><a>", "ends before its element"},
        {"not an invoice", "<CrossIndustryInvoice xmlns=\"urn:example:other\"/>", "not an e-invoice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogRecorder log;
        const std::optional<Value::Dictionary> answer = offMain([&] {
            JavascriptEInvoiceAPI api;
            return api.callBlockingReturningObject(QStringLiteral("swiftAsyncPdfFromXml"),
                                                   {Value(QString::fromUtf8(c.xml)), Value(QStringLiteral("en"))});
        });
        EXPECT_FALSE(answer.has_value());
        EXPECT_TRUE(logged(log, QString::fromLatin1(c.reason))) << allLogged(log).toStdString();
    }
}

// How the answers of the script are used: "pdfData" decides whether anything is filled, and
// invalid base64 gives no PDF after the document has been filled.
TEST(EInvoiceAnswerTest, AnswersDecidePdfAndFilling)
{
    struct Case {
        const char* label;
        const char* answer;  // the object the stand-in resolves with
        bool pdf;
        bool filled;
    };
    const Case cases[] = {
        {"PDF and values", R"({ pdfData: "JVBERi0xLjQ=", info: { gross: 12.5, currency: "USD" } })", true, true},
        {"values without PDF", R"({ info: { gross: 12.5, currency: "USD" } })", false, false},
        {"PDF that is not a text", R"({ pdfData: 7, info: { gross: 12.5, currency: "USD" } })", false, false},
        {"PDF that is not base64", R"({ pdfData: "JVBER i0=", info: { gross: 12.5, currency: "USD" } })", false, true},
        {"unpadded base64", R"({ pdfData: "JVBERi0xLjQ", info: { gross: 12.5, currency: "USD" } })", false, true},
    };
    LibraryFixture library;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString script = QStringLiteral("function swiftAsyncPdfFromXml(resolve, reject, xml, language) { resolve(%1); }")
                                   .arg(QString::fromUtf8(c.answer));
        DocumentEntity* doc = library.newDocument();
        doc->setCurrencyCode(QStringLiteral("CHF"));
        const std::optional<QByteArray> pdf = offMain([&] {
            JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("answer")), scripts::loaderFor(script));
            return api.pdfFromXml(QStringLiteral("<Invoice/>"), doc);
        });
        EXPECT_EQ(pdf.has_value(), c.pdf);
        if (pdf) {
            EXPECT_EQ(*pdf, QByteArray("%PDF-1.4"));
        }
        EXPECT_EQ(doc->currencyCode(), c.filled ? QStringLiteral("USD") : QStringLiteral("CHF"));
        EXPECT_EQ(doc->gross().has_value(), c.filled);
    }
}

// The ZUGFeRD call: the PDF goes to the script as standard base64; an object fills the
// document, anything else (a rejection, a text) answers NO and fills nothing.
TEST(EInvoiceAnswerTest, ParseAnswersYesOnlyForObjects)
{
    const QString script = QStringLiteral(R"(
        function swiftAsyncParseZugferdPdf(resolve, reject, pdf) {
            if (pdf === "JVBERi0xLjQKJcOk") resolve({ info: { gross: 3, currency: "GBP" } });
            else if (pdf === "cmVqZWN0") reject("no invoice here");
            else resolve("just a text");
        }
    )");
    struct Case {
        QByteArray pdf;
        bool yes;
    };
    const Case cases[] = {{QByteArray("%PDF-1.4\n%\xc3\xa4"), true}, {QByteArray("reject"), false}, {QByteArray("other"), false}};
    LibraryFixture library;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdf.toStdString());
        DocumentEntity* doc = library.newDocument();
        doc->setCurrencyCode(QStringLiteral("CHF"));
        const bool yes = offMain([&] {
            JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("parse")), scripts::loaderFor(script));
            return api.parseEInvoice(c.pdf, doc);
        });
        EXPECT_EQ(yes, c.yes);
        EXPECT_EQ(doc->currencyCode(), c.yes ? QStringLiteral("GBP") : QStringLiteral("CHF"));
    }
}

// The rendering calls get the user's language, "en" when the locale has none.
TEST(EInvoiceAnswerTest, LanguageCodeOfTheLocale)
{
    const QString script = QStringLiteral(R"(
        function swiftAsyncPdfFromJson(resolve, reject, record, language) {
            resolve({ pdfData: language === record.want ? "b2s=" : "bm8=" });
        }
    )");
    const std::pair<QLocale, const char*> cases[] = {
        {QLocale(QLocale::German, QLocale::Austria), "de"},
        {QLocale(QLocale::French, QLocale::Canada), "fr"},
        {QLocale::c(), "en"},
    };
    const QLocale saved;
    for (const auto& [locale, want] : cases) {
        SCOPED_TRACE(want);
        QLocale::setDefault(locale);
        EXPECT_EQ(JavascriptEInvoiceAPI::languageCode(), QString::fromLatin1(want));
        const std::optional<QByteArray> pdf = offMain([&] {
            JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("language")), scripts::loaderFor(script));
            return api.pdfFromJson(Value::Dictionary{{"id", "x"}, {"want", want}});
        });
        EXPECT_EQ(pdf.value_or(QByteArray()), QByteArray("ok"));
    }
    QLocale::setDefault(saved);
}

// Only standard, padded base64 without anything else decodes.
TEST(EInvoiceAnswerTest, StrictBase64)
{
    const std::pair<const char*, std::optional<QByteArray>> cases[] = {
        {"QUJD", QByteArray("ABC")}, {"QUI=", QByteArray("AB")}, {"QQ==", QByteArray("A")}, {"", QByteArray()},
        {"+/+/", QByteArray("\xfb\xff\xbf")},
        {"QUI", std::nullopt}, {"QQ", std::nullopt}, {"QU JD", std::nullopt}, {"QUJD\n", std::nullopt},
        {"-_-_", std::nullopt}, {"Q===", std::nullopt}, {"QQ==QUJD", std::nullopt}, {"QU=D", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(JavascriptEInvoiceAPI::decodeBase64(QString::fromLatin1(text)), want) << text;
}

// The main thread stays free: the blocking calls refuse it.
TEST(EInvoiceAnswerTest, RefusedOnTheMainThread)
{
    JavascriptEInvoiceAPI api(scripts::uniqueName(QStringLiteral("eager")), scripts::loaderFor(eagerScript));
    EXPECT_FALSE(api.pdfFromXml(QStringLiteral("<Invoice/>"), nullptr).has_value());
    EXPECT_FALSE(api.parseEInvoice(QByteArray("%PDF-1.4"), nullptr));
}
