/*
 * Checks the layer that turns a PDF into words, hands them as JSON to the recognition script and
 * decides whether its answer counts. A small substitute script echoes its input under "info" and
 * counts its parsing calls, so the tests see both what was sent and whether anything was sent.
 * Each test makes its own bridge, because the counter and the prepared answer live in the script's
 * context. The entry points that take a PDF drop answers without a true "success", while
 * parseFeatures() and parseFound() return whatever object arrives.
 */
#include "import/JavascriptFeaturesAPI.h"

#include "ScriptFixtures.h"
#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/ValueConversions.h"

#include <gtest/gtest.h>

namespace {

// Echoes what it was handed and answers with the "success" set by setSuccess().
const QString standIn = QStringLiteral(R"(
    var calls = 0;
    var answer = { success: true };
    function setAnswer(a) { answer = a; return {}; }
    function callCount() { return { n: calls }; }
    function swiftParseFeatures(json, rates, currency) {
        calls++;
        return Object.assign({ info: { found: JSON.parse(json), rates: rates, currency: currency } }, answer);
    }
    function swiftParseFound(json) {
        calls++;
        return Object.assign({ info: { found: [] }, found: [], content: JSON.parse(json) }, answer);
    }
)");

// The unique name keeps the cache from mixing scripts up, and a new context starts with a count of
// 0 and an answer that reports success.
std::unique_ptr<JavascriptFeaturesAPI> makeApi()
{
    return std::make_unique<JavascriptFeaturesAPI>(scripts::uniqueName(QStringLiteral("features")), scripts::loaderFor(standIn));
}

int callCount(JavascriptFeaturesAPI& api)
{
    // Asking for the count does not raise it. The optional is read unchecked, so this suits only a
    // bridge running the script above.
    return static_cast<int>(api.call(QStringLiteral("callCount"), {})->value(QStringLiteral("n")).integerValue());
}

QByteArray receiptPdf()
{
    // Two lines of three words each. The author goes into the document information and is expected
    // back in the JSON.
    return fixtures::pdf({fixtures::textPage({"Summe 12,50 EUR", "MwSt 19% 2,00"})},
                         fixtures::Options{.info = "/Author (Shop) /Creator (Till)"});
}

}  // namespace

TEST(JavascriptFeaturesAPITest, HandsTheWordsRatesAndCurrencyToTheScript)
{
    auto api = makeApi();
    // One whole rate and one with a fraction, to show that both reach the script as numbers.
    std::optional<Value::Dictionary> answer =
        api->parseFeaturesFromPdfDocumentWithData(receiptPdf(), {Decimal(19), Decimal::fromString(u"7.5")}, QStringLiteral("EUR"));
    ASSERT_TRUE(answer.has_value());
    const Value info = answer->value(QStringLiteral("info"));
    EXPECT_EQ(info[QStringLiteral("rates")], Value(Value::Array{19, Decimal::fromString(u"7.5")}));
    EXPECT_EQ(info[QStringLiteral("currency")], Value(QStringLiteral("EUR")));

    // The script parsed this from the JSON text and returned it as an object, so the checks below
    // cover the encoding and the way back together.
    const Value found = info[QStringLiteral("found")];
    EXPECT_EQ(found[QStringLiteral("source")], Value(QStringLiteral("pdf")));
    EXPECT_EQ(found[QStringLiteral("author")], Value(QStringLiteral("Shop")));
    const Value page = found[QStringLiteral("pages")].at(0);
    EXPECT_EQ(page[QStringLiteral("size")][QStringLiteral("w")], Value(595));
    // Collected in page order, which must be reading order. Lines are split at the spaces and
    // nowhere else: "12,50" and "19%" each stay one word.
    QStringList words;
    for (const Value& item : page[QStringLiteral("items")].arrayValue()) {
        words.append(item[QStringLiteral("text")].stringValue());
        EXPECT_TRUE(item[QStringLiteral("box")][QStringLiteral("y")].isNumber());
    }
    EXPECT_EQ(words, (QStringList{QStringLiteral("Summe"), QStringLiteral("12,50"), QStringLiteral("EUR"), QStringLiteral("MwSt"),
                                  QStringLiteral("19%"), QStringLiteral("2,00")}));
    // Top-left origin: the first line stands near the top of the page.
    EXPECT_LT(toDouble(page[QStringLiteral("items")].at(0)[QStringLiteral("box")][QStringLiteral("y")]), 60);
}

TEST(JavascriptFeaturesAPITest, KeepsOnlyAnswersThatReportSuccess)
{
    // The answer is laid over the script's default reply and replaces its success mark. The number
    // 1 counts as true, but the text "true" does not, and a missing mark is a refusal.
    struct Case {
        const char* what;
        Value answer;
        bool kept;
    } cases[] = {
        {"true", Value::Dictionary{{QStringLiteral("success"), true}}, true},
        {"one", Value::Dictionary{{QStringLiteral("success"), 1}}, true},
        {"false", Value::Dictionary{{QStringLiteral("success"), false}}, false},
        {"zero", Value::Dictionary{{QStringLiteral("success"), 0}}, false},
        {"text", Value::Dictionary{{QStringLiteral("success"), QStringLiteral("true")}}, false},
        {"missing", Value::Dictionary{{QStringLiteral("other"), true}}, false},
    };
    const QByteArray pdf = receiptPdf();
    // One parsed document serves all cases, while the bridge is made anew for each so that no
    // prepared answer carries over.
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    ASSERT_TRUE(document);
    for (const Case& c : cases) {
        auto api = makeApi();
        // Has to go through the same bridge as the parsing calls, since the answer is a variable
        // in that bridge's context.
        ASSERT_TRUE(api->call(QStringLiteral("setAnswer"), {c.answer}).has_value());
        // The routes from raw data and from an opened document must judge an answer alike.
        EXPECT_EQ(api->parseFeaturesFromPdfDocumentWithData(pdf, {}, QStringLiteral("EUR")).has_value(), c.kept) << c.what;
        EXPECT_EQ(api->parseFeaturesFromPdfDocumentWithPdfDocument(document.get()).has_value(), c.kept) << c.what;
        // The raw entry points answer whatever object came back.
        EXPECT_TRUE(api->parseFeatures(document->foundDocumentByWords(), {}, QStringLiteral("EUR")).has_value()) << c.what;
    }
}

TEST(JavascriptFeaturesAPITest, NoScriptCallWithoutADocument)
{
    LogRecorder log;
    auto api = makeApi();
    // Bytes that are no PDF, no bytes and no document all have to stop before the script. An empty
    // answer alone would not prove that, hence the count of 0 below.
    EXPECT_FALSE(api->parseFeaturesFromPdfDocumentWithData(QByteArray("not a PDF at all"), {}, QStringLiteral("EUR")).has_value());
    EXPECT_FALSE(api->parseFeaturesFromPdfDocumentWithData(QByteArray(), {}, QStringLiteral("EUR")).has_value());
    EXPECT_FALSE(api->parseFeaturesFromPdfDocumentWithPdfDocument(nullptr).has_value());
    EXPECT_EQ(callCount(*api), 0);

    // A page without text: no words, and the script's answer is still taken.
    fixtures::Page blank;
    // A readable document without words is not a failure, so the script is called once and decides
    // for itself.
    std::optional<Value::Dictionary> answer =
        api->parseFeaturesFromPdfDocumentWithData(fixtures::pdf({blank}), {}, QStringLiteral("EUR"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(callCount(*api), 1);
}

TEST(JavascriptFeaturesAPITest, FoundContentThatCannotBeEncodedIsReported)
{
    LogRecorder log;
    auto api = makeApi();
    SmartFoundDocument document = scripts::foundFromText({QStringLiteral("Summe 1,00")});
    (*document.pages)[0].dpi = std::numeric_limits<double>::infinity();
    // JSON has no way to write infinity, so the page's infinite dpi makes the encoding fail for
    // both entry points.
    EXPECT_FALSE(api->parseFeatures(document, {}, QStringLiteral("EUR")).has_value());
    EXPECT_FALSE(api->parseFound(document).has_value());
    EXPECT_TRUE(log.contains(VelLogLevel::Error, QStringLiteral("JSON encoding failed")));
    // The script must not be handed partial or empty text after a failed encoding.
    EXPECT_EQ(callCount(*api), 0);
}
