/*
 * Exercises the export tokens: how each kind turns a value of an object into text, how a template
 * of literals and tokens is joined into a line or a file path, and how templates are archived and
 * read back. The helpers at the top supply a sample document, build tokens of a given kind and
 * render a template. The later tests cover archives that must be refused, the labels and samples
 * shown for tokens, and the built-in templates. Expected texts rest on the locale and time zone
 * that the fixture sets.
 */
#include "export/QBToken.h"
#include "export/QBTokenAmount.h"
#include "export/QBTokenCounter.h"
#include "export/QBTokenCurrency.h"
#include "export/QBTokenDate.h"
#include "export/QBTokenNet.h"
#include "export/QBTokenTags.h"
#include "export/QBTokenTax.h"
#include "export/QBTokenUID.h"
#include "export/TokenTemplateDefaults.h"

#include "support/LogRecorder.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/KeyedArchive.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Pins the process-wide locale and user time zone for each test, since texts such as "3/5/24",
// "Tuesday" and "1,234.50" depend on them. TearDown has to undo both, or later tests in the same
// process would inherit them.
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        setUserTimeZone(QTimeZone::utc());
    }
    void TearDown() override
    {
        QLocale::setDefault(QLocale::system());
        // A default-constructed QTimeZone is an invalid zone, so UTC does not stay behind as the
        // user's choice.
        setUserTimeZone(QTimeZone());
    }
};

// A Tuesday in ISO week 10 and the first quarter. Month and day are single digits, so missing zero
// padding shows in the results.
const QDateTime march5 = QDateTime(QDate(2024, 3, 5), QTime(10, 30), QTimeZone::utc());

Value dictionary(std::initializer_list<std::pair<const char*, Value>> entries)
{
    Value::Dictionary out;
    for (const auto& [key, value] : entries)
        out.insert(QString::fromUtf8(key), value);
    return Value(std::move(out));
}

// A nested object with just a title, the shape that key paths such as "category.title" and
// "sender.title" walk into.
Value titled(const char* title)
{
    return dictionary({{"title", Value(title)}});
}

// A document as its key paths answer: lists' values under the qzRead names.
ValueTokenObject document()
{
    // Original and normalized amounts differ on purpose of the checks, so a token that reads the
    // wrong one is caught. They also add up: 1037.39 + 197.11 = 1234.50 and 840.34 + 159.66 =
    // 1000.00. The tags are unsorted and hold "b" twice.
    return ValueTokenObject(dictionary({
        {"date", Value(march5)},
        {"title", Value("Fuel")},
        {"name", Value("R-0042")},
        {"uid", Value("08105834d80b4c6c9cf5027b6cd4027e")},
        {"currencyCode", Value("USD")},
        {"qzReadGross", Value(Decimal::fromString(u"1234.5"))},
        {"gross", Value(Decimal::fromString(u"1234.5"))},
        {"amountNormalized", Value(Decimal::fromString(u"1000"))},
        {"net", Value(Decimal::fromString(u"1037.39"))},
        {"netNormalized", Value(Decimal::fromString(u"840.34"))},
        {"tax", Value(Decimal::fromString(u"197.11"))},
        {"taxNormalized", Value(Decimal::fromString(u"159.66"))},
        {"category", titled("Travel")},
        {"sender", titled("Shell")},
        {"tags", Value(Value::Array{titled("b"), titled("a"), titled("b")})},
    }));
}

// Returns the base type whatever the kind, so tokens of different kinds fit in one template or
// table. An option left out is nullopt, which is not the same as an empty text.
template <typename Kind>
std::shared_ptr<QBToken> make(const char* key, std::optional<QString> option = std::nullopt, const char* title = "T")
{
    return std::make_shared<Kind>(QString::fromUtf8(title), QString::fromUtf8(key), std::move(option));
}

// Puts "<nil>" in place of a missing result, so that having no text at all can be told from an
// empty string in a comparison.
QString render(const TokenTemplate& tokenTemplate, const TokenObject& object)
{
    return QBToken::stringForObject(object, tokenTemplate).value_or(QStringLiteral("<nil>"));
}

}  // namespace

// Renders each token as a template of its own, so the expected text is that token's output and
// nothing else.
TEST_F(TokenTest, EveryKindRendersWithItsOptions)
{
    const ValueTokenObject doc = document();
    struct Case {
        std::shared_ptr<QBToken> token;
        QString expected;
    };
    // Where no option is given, a date comes out in ISO form, an amount uses the normalized figure
    // (1,000.00, not 1,234.50) and a currency its code. An option the date token does not know
    // falls back to ISO as well. The short UID is the last six characters, and the tags "b", "a",
    // "b" become "a b", sorted and without the repeat. The plain token on "gross" shows the number
    // ungrouped and without padded decimals.
    const std::vector<Case> cases = {
        {make<QBTokenDate>("date"), "2024-03-05"},
        {make<QBTokenDate>("date", "iso"), "2024-03-05"},
        {make<QBTokenDate>("date", "unknown"), "2024-03-05"},
        {make<QBTokenDate>("date", "short"), "3/5/24"},
        {make<QBTokenDate>("date", "year"), "2024"},
        {make<QBTokenDate>("date", "month"), "03"},
        {make<QBTokenDate>("date", "day"), "05"},
        {make<QBTokenDate>("date", "week"), "10"},
        {make<QBTokenDate>("date", "weekday"), "Tuesday"},
        {make<QBTokenDate>("date", "quarter"), "01"},
        {make<QBTokenDate>("title"), "<nil>"},  // not a date: nothing
        {make<QBTokenCurrency>("currencyCode"), "USD"},
        {make<QBTokenCurrency>("currencyCode", "default"), "USD"},
        {make<QBTokenCurrency>("currencyCode", QBTokenCurrency::currencyCodeOption), "US Dollar"},
        {make<QBTokenCurrency>("currencyCode", QBTokenCurrency::currencySymbolOption), "$"},
        {make<QBTokenCurrency>("currencyCode", "currency"), "US Dollar"},
        {make<QBTokenCurrency>("currencyCode", "currencySymbol"), "$"},
        {make<QBTokenAmount>("gross"), "1,000.00"},
        {make<QBTokenAmount>("gross", "original"), "1,234.50"},
        {make<QBTokenNet>("net"), "840.34"},
        {make<QBTokenNet>("net", "original"), "1,037.39"},
        {make<QBTokenTax>("tax", "normalized"), "159.66"},
        {make<QBTokenTax>("tax", "original"), "197.11"},
        {make<QBTokenUID>("uid"), "08105834d80b4c6c9cf5027b6cd4027e"},
        {make<QBTokenUID>("uid", "long"), "08105834d80b4c6c9cf5027b6cd4027e"},
        {make<QBTokenUID>("uid", "short"), "d4027e"},
        {make<QBTokenTags>("tags"), "a b"},
        {make<QBToken>("sender.title"), "Shell"},
        {make<QBToken>("gross"), "1234.5"},  // read through qzReadGross
        {make<QBToken>("missing.key"), "<nil>"},
    };
    // The table repeats expected texts, so the class, key and option are printed to tell which
    // case failed.
    for (const Case& c : cases)
        EXPECT_EQ(render({c.token}, doc), c.expected)
            << c.token->className().toStdString() << " " << c.token->key().value_or("").toStdString() << " "
            << c.token->option().value_or("-").toStdString();
}

TEST_F(TokenTest, CounterUidTagsAndRelativeEdgeCases)
{
    // Renders one counter value with a given option; a null option builds the token without one.
    const auto counter = [](std::int64_t n, const char* option) {
        const ValueTokenObject reference(dictionary({{"counter", Value(static_cast<long long>(n))}, {"today", Value(march5)}}));
        return render({make<QBTokenCounter>("counter", option ? std::optional<QString>(option) : std::nullopt)}, reference);
    };
    EXPECT_EQ(counter(7, nullptr), "7");
    EXPECT_EQ(counter(7, "1"), "7");
    EXPECT_EQ(counter(7, "default"), "7");
    // A numeric option is a least number of digits: 7 with "3" is padded to 007, while 1234 with
    // "3" keeps its four digits and is not cut.
    EXPECT_EQ(counter(7, "3"), "007");
    EXPECT_EQ(counter(7, "10"), "0000000007");
    EXPECT_EQ(counter(1234, "3"), "1234");

    // Edge values: a UID shorter than the six characters of the short form is given whole, and an
    // empty tag list behaves like a missing key, adding nothing to the text around it.
    const ValueTokenObject shortUid(dictionary({{"uid", Value("abcd")}, {"tags", Value(Value::Array{})}}));
    EXPECT_EQ(render({make<QBTokenUID>("uid", "short")}, shortUid), "abcd");
    EXPECT_EQ(render({QStringLiteral("x"), make<QBTokenTags>("tags")}, shortUid), "x");
    EXPECT_EQ(render({QStringLiteral("x"), make<QBTokenTags>("none")}, shortUid), "x");

    // The relative form is measured against the present day, so this date comes from the clock and
    // not from the fixed march5.
    const ValueTokenObject today(dictionary({{"date", Value(QDateTime::currentDateTime())}}));
    EXPECT_EQ(render({make<QBTokenDate>("date", "relative")}, today), QStringLiteral("Today"));
}

TEST_F(TokenTest, RenderingJoinsCollapsesAndDropsMissingValues)
{
    const ValueTokenObject doc = document();
    // White space is collapsed after joining: "  a " and " b\n\tc  " meet in a run of two spaces
    // that becomes one, the newline and tab become one space, and both ends are trimmed.
    EXPECT_EQ(render({QStringLiteral("  a "), QStringLiteral(" b\n\tc  ")}, doc), "a b c");
    // The document has no "notes", so that token adds nothing, and the blank literal before it is
    // left as the single space in front of B.
    EXPECT_EQ(render({QStringLiteral("A"), make<QBTokenDate>("date"), QStringLiteral("  "), make<QBToken>("notes"),
                          QStringLiteral("B")},
                  doc),
              "A2024-03-05 B");
    // When nothing but white space remains, the result is missing altogether and not an empty
    // string.
    EXPECT_EQ(render({QStringLiteral("  "), make<QBToken>("notes")}, doc), "<nil>");
    EXPECT_EQ(render({}, doc), "<nil>");

    const TokenTemplate tokenTemplate = {make<QBToken>("title"), QStringLiteral(" / "), make<QBTokenAmount>("gross", "original")};
    // The overload taking archived bytes has to agree with the one taking a template. Empty or
    // unreadable bytes give no text.
    EXPECT_EQ(QBToken::stringForObject(doc, billvaneDataSerialize(tokenTemplate)), QBToken::stringForObject(doc, tokenTemplate));
    EXPECT_EQ(QBToken::stringForObject(doc, QByteArray()), std::nullopt);
    LogRecorder log;
    EXPECT_EQ(QBToken::stringForObject(doc, QByteArray("not an archive")), std::nullopt);
}

TEST_F(TokenTest, FilePathsStayInsideTheirFolder)
{
    const ValueTokenObject doc = document();
    // The file path counterpart of render, with the same "<nil>" marker for a missing result.
    const auto path = [&](const TokenTemplate& t, const ValueTokenObject& object) {
        return QBToken::filePathForObject(object, t).value_or(QStringLiteral("<nil>"));
    };
    // The slash comes from a literal of the template, so it really divides folder and file name.
    EXPECT_EQ(path({make<QBToken>("category.title"), QStringLiteral("/"), make<QBTokenDate>("date")}, doc), "Travel/2024-03-05");

    struct Case {
        const char* value;     // the category title
        const char* literal;   // text before the token
        QString expected;
    };
    // Slashes are treated by origin. In a value, "/" and "\" turn into "-", so "Travel/Hotels"
    // stays one folder name. In literals they separate, and empty, "." and ".." parts are dropped
    // and not resolved: "a/../../" before "x" gives "a/x", so ".." does not take "a" away. A value
    // that is exactly ".." becomes "--", but in "..-..-etc" the dots stay because the part as a
    // whole is no longer "..".
    const std::vector<Case> cases = {
        {"Travel/Hotels", "", "Travel-Hotels"},
        {"..", "", "--"},
        {"../../etc", "", "..-..-etc"},
        {"x", "/", "x"},
        {"x", "../", "x"},
        {"x", "a/../../", "a/x"},
        {"x", "//./a//", "a/x"},
        {"\\..\\", "", "-..-"},
    };
    for (const Case& c : cases) {
        const ValueTokenObject object(dictionary({{"category", titled(c.value)}}));
        const QString rendered = path({QString::fromUtf8(c.literal), make<QBToken>("category.title")}, object);
        EXPECT_EQ(rendered, c.expected) << c.value << " after " << c.literal;
        // These two rules are checked apart from the expected texts, so they also hold for rows
        // added to the table later.
        EXPECT_FALSE(rendered.startsWith(u'/'));
        EXPECT_FALSE(rendered.split(u'/').contains(QStringLiteral("..")));
    }
    // The only part is dropped, which leaves no path at all instead of an empty one.
    EXPECT_EQ(path({QStringLiteral("../")}, doc), "<nil>");
}

TEST_F(TokenTest, ArchivesRoundTripEveryKindAndNameTheClasses)
{
    // One token of each kind, with and without options, between literals. The last literal holds a
    // newline and a slash, which have to be stored as they are, since clean-up belongs to
    // rendering.
    TokenTemplate tokenTemplate = {QStringLiteral("Ref "), make<QBToken>("name", std::nullopt, "Reference"),
        make<QBTokenDate>("date", "year"), make<QBTokenCurrency>("currencyCode", QBTokenCurrency::currencySymbolOption),
        make<QBTokenAmount>("gross"), make<QBTokenNet>("net", "original"), make<QBTokenTax>("tax"),
        make<QBTokenUID>("uid", "short"), make<QBTokenCounter>("counter", "4"), make<QBTokenTags>("tags"),
        QStringLiteral("\n/")};
    // A token with no title, key or option, to see that absent texts survive storage as absent;
    // the title is the exception handled in the loop.
    tokenTemplate.append(std::make_shared<QBToken>(std::nullopt, std::nullopt, std::nullopt));

    const QByteArray data = billvaneDataSerialize(tokenTemplate);
    ASSERT_FALSE(data.isEmpty());
    // The signature at the start of a binary property list.
    EXPECT_TRUE(data.startsWith("bplist00"));
    const std::optional<TokenTemplate> read = billvaneDataUnserialize(data);
    ASSERT_TRUE(read);
    // Must stop the test on a mismatch, because the loop indexes both templates by the same
    // position.
    ASSERT_EQ(read->size(), tokenTemplate.size());
    for (qsizetype i = 0; i < read->size(); ++i) {
        // get_if gives null when the item is a token, so literals are compared here and tokens
        // fall through to the checks below.
        if (const QString* text = std::get_if<QString>(&tokenTemplate.at(i))) {
            EXPECT_EQ(std::get<QString>(read->at(i)), *text);
            continue;
        }
        const auto& original = std::get<std::shared_ptr<QBToken>>(tokenTemplate.at(i));
        const auto& back = std::get<std::shared_ptr<QBToken>>(read->at(i));
        // Class name and chain show that the reader restored the same kind; equal texts alone
        // would also match a plain QBToken.
        EXPECT_EQ(back->className(), original->className());
        EXPECT_EQ(back->classChain(), original->classChain());
        EXPECT_EQ(back->key(), original->key());
        EXPECT_EQ(back->option(), original->option());
        // A token stored without a title reads back titled "Test".
        EXPECT_EQ(back->title(), original->title() ? original->title() : std::optional<QString>(QStringLiteral("Test")));
    }

    // The stored form: each token under its class chain with only its present texts.
    const Result<Value> archive = KeyedArchiver::archivedValue(ArchiveObject(ArchiveObject::Array{
        ArchiveObject(std::static_pointer_cast<QBToken>(make<QBTokenNet>("net", "original")))}));
    ASSERT_TRUE(archive);
    // The checks in the loop run just for entries that match, so an archive with no matching entry
    // would pass unnoticed without these flags.
    bool sawClass = false;
    bool sawToken = false;
    // The $objects array mixes class descriptions, tokens and plain strings, so entries are
    // recognised by the keys they hold and not by position.
    for (const Value& entry : (*archive)[QStringLiteral("$objects")].arrayValue()) {
        if (entry[QStringLiteral("$classname")].stringValue() == QLatin1String("QBTokenNet")) {
            sawClass = true;
            // The chain runs from the class itself up to the root. QBTokenAmount stands in it
            // because the net token is a kind of amount token, and the stored form has to say so.
            EXPECT_EQ(entry[QStringLiteral("$classes")], Value(Value::Array{Value("QBTokenNet"), Value("QBTokenAmount"),
                                                              Value("QBToken"), Value("NSObject")}));
        }
        if (entry.contains(QStringLiteral("option"))) {
            sawToken = true;
            QStringList keys = entry.dictionaryValue().keys();
            keys.sort();
            // Sorted, "$class" comes first because '$' precedes the letters. The list is exact, so
            // an extra stored field fails here too.
            EXPECT_EQ(keys, (QStringList{"$class", "key", "option", "title"}));
        }
    }
    EXPECT_TRUE(sawClass && sawToken);
}

TEST_F(TokenTest, ArchivesOfOtherClassesDoNotRead)
{
    LogRecorder log;
    // Goes through the real archiver, so the archives below are well formed and are refused for
    // what they contain, not for damaged bytes.
    const auto archived = [](const ArchiveObject& root) { return KeyedArchiver::archivedData(root).value(); };
    // A plain dictionary, a date inside the list, a number, a lone text.
    EXPECT_FALSE(billvaneDataUnserialize(archived(ArchiveObject(ArchiveObject::Dictionary{{"a", ArchiveObject("b")}}))));
    // The text "x" would be accepted by itself, so one unsuitable item is enough to refuse the
    // whole list; it is not skipped.
    EXPECT_FALSE(billvaneDataUnserialize(archived(ArchiveObject(ArchiveObject::Array{ArchiveObject("x"), ArchiveObject(Value(march5))}))));
    EXPECT_FALSE(billvaneDataUnserialize(archived(ArchiveObject(ArchiveObject::Array{ArchiveObject(Value(5))}))));
    // Text is fine as an item but not as the root, which has to be a list.
    EXPECT_FALSE(billvaneDataUnserialize(archived(ArchiveObject("x"))));
    EXPECT_FALSE(billvaneDataUnserialize(QByteArray()));

    // A class outside the token kinds.
    class Foreign : public Archivable {
    public:
        // The archive records the name given here, so the reader meets a class that is not one of
        // the token kinds.
        QString className() const override { return QStringLiteral("NSURL"); }
        void encode(KeyedArchiver& archiver) const override { archiver.encodeString(QStringLiteral("NS.relative"), QStringLiteral("file:///etc")); }
    };
    EXPECT_FALSE(billvaneDataUnserialize(archived(ArchiveObject(ArchiveObject::Array{ArchiveObject(std::make_shared<Foreign>())}))));
    // A token whose title is no text.
    class BadToken : public Archivable {
    public:
        // Claims the name of a real token class, so it gets past the class name and has to be
        // refused for its title, the number 3. A title of the wrong type is an error, unlike a
        // title that is absent.
        QString className() const override { return QStringLiteral("QBToken"); }
        void encode(KeyedArchiver& archiver) const override { archiver.encodeInt64(QStringLiteral("title"), 3); }
    };
    EXPECT_FALSE(billvaneDataUnserialize(archived(ArchiveObject(ArchiveObject::Array{ArchiveObject(std::make_shared<BadToken>())}))));
}

TEST_F(TokenTest, LabelsOptionsAndCopies)
{
    // The label shows the chosen option in brackets where it says more than the title: "year"
    // gives "Date (Year: ...)", while "iso", "relative" and no option give the title alone.
    const auto date = make<QBTokenDate>("date", "iso", "Date");
    EXPECT_EQ(date->displayString(), "Date");
    date->setOption(QStringLiteral("year"));
    // A label has no object to take a date from, so its sample is made from today and the expected
    // year has to be computed.
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_EQ(date->displayString(), QStringLiteral("Date (Year: %1)").arg(year));
    date->setOption(QStringLiteral("relative"));
    EXPECT_EQ(date->displayString(), "Date");
    date->setOption(std::nullopt);
    EXPECT_EQ(date->displayString(), "Date");
    EXPECT_EQ(date->options()->size(), 8);
    EXPECT_EQ(date->options()->at(0).id, "iso");

    EXPECT_EQ(make<QBTokenUID>("uid", std::nullopt, "ID")->options()->at(1), (TokenOption{"short", "Short: d4027e"}));
    EXPECT_EQ(make<QBTokenCurrency>("c")->options()->at(2), (TokenOption{QBTokenCurrency::currencySymbolOption, "Symbol: €"}));
    // Settings that replace the built-in samples. The code CHF becomes the label of the normalized
    // amount, and 42 becomes the counter sample, "0042" at four digits. Without settings the
    // counter sample is 1, hence "001" for three digits.
    const TokenSettings library{QStringLiteral("CHF"), 42};
    EXPECT_EQ(make<QBTokenAmount>("gross")->options(library)->at(0), (TokenOption{"normalized", "CHF"}));
    EXPECT_EQ(make<QBTokenAmount>("gross", "original", "Amount")->displayString(library), "Amount (Original)");
    EXPECT_EQ(make<QBTokenAmount>("gross")->sampleString(), "1,234.56");
    EXPECT_EQ(make<QBTokenCounter>("counter", "4")->sampleString(library), "0042");
    EXPECT_EQ(make<QBTokenCounter>("counter")->options()->at(2), (TokenOption{"3", "001"}));
    EXPECT_EQ(make<QBTokenTags>("tags")->sampleString(), "tag1 tag2 tag3");
    // A plain token has no kind to draw a sample from: the known key "sender.title" has its own
    // sample, while an unknown key falls back to the title in a "<#...>" placeholder.
    EXPECT_EQ(make<QBToken>("sender.title")->sampleString(), "Sender");
    EXPECT_EQ(make<QBToken>("nothing", std::nullopt, "Notes")->sampleString(), "<#Notes>");
    EXPECT_FALSE(make<QBTokenTags>("tags")->hasMenu());

    // A token with exactly one option, the boundary between having a menu and having choices to
    // offer in it.
    class OneOption : public QBToken {
    public:
        using QBToken::QBToken;
        std::optional<QList<TokenOption>> options(const TokenSettings&) const override { return QList<TokenOption>{{"only", "Only"}}; }
    };
    const OneOption single(QStringLiteral("One"), std::nullopt);
    EXPECT_TRUE(single.hasMenu());
    // One option still counts as a menu, yet gives no menu options since there is nothing to
    // choose between; the date token with its eight options does give them.
    EXPECT_FALSE(single.menuOptions());
    EXPECT_TRUE(date->menuOptions());

    // Copying through the base pointer has to keep the kind, and changing the copy's option must
    // leave the original at "3".
    const auto original = make<QBTokenCounter>("counter", "3", "Counter");
    const std::shared_ptr<QBToken> copy = original->copy();
    EXPECT_EQ(copy->className(), "QBTokenCounter");
    copy->setOption(QStringLiteral("5"));
    EXPECT_EQ(original->option(), QStringLiteral("3"));
}

TEST_F(TokenTest, DefaultTemplates)
{
    const ValueTokenObject doc = document();
    const std::optional<QByteArray> exportPattern = TokenTemplateDefaults::archivedPatternForKey(QStringLiteral("exportPattern"));
    ASSERT_TRUE(exportPattern);
    // The default export path puts the category as the folder, then date, sender and short UID
    // joined by hyphens, all taken from document().
    EXPECT_EQ(QBToken::filePathForObject(doc, *exportPattern), QStringLiteral("Travel/2024-03-05-Shell-d4027e"));

    struct Case {
        const char* key;
        QString rendered;
    };
    // The remaining patterns that render from a document. The bottom right one gives 1,000.00, so
    // it uses the normalized amount and not the original 1,234.50.
    for (const Case& c : std::vector<Case>{{"topLeftPattern", "R-0042"}, {"topRightPattern", "2024-03-05"},
             {"bottomLeftPattern", "Fuel"}, {"bottomRightPattern", "1,000.00"}, {"reasonPattern", "Fuel"}}) {
        const std::optional<QByteArray> data = TokenTemplateDefaults::archivedPatternForKey(QString::fromUtf8(c.key));
        ASSERT_TRUE(data) << c.key;
        EXPECT_EQ(QBToken::stringForObject(doc, *data), c.rendered) << c.key;
    }
    // The reference pattern draws on a counter, which document() does not hold, so it needs an
    // object of its own.
    const ValueTokenObject reference(dictionary({{"counter", Value(12)}, {"today", Value(march5)}}));
    EXPECT_EQ(QBToken::stringForObject(reference, *TokenTemplateDefaults::archivedPatternForKey(QStringLiteral("referencePattern"))),
              QStringLiteral("12"));
    // A key that names no pattern gives nothing, even though it looks like a settings key.
    EXPECT_FALSE(TokenTemplateDefaults::archivedPatternForKey(QStringLiteral("QBDefaultCurrency")));

    const TokenTemplate exportTokens = TokenTemplateDefaults::exportPattern();
    // Seven items: four tokens and the three literals between them. Positions 3 and 6 are then the
    // hyphen after the date and the closing UID.
    ASSERT_EQ(exportTokens.size(), 7);
    EXPECT_EQ(std::get<QString>(exportTokens.at(3)), "-");
    const auto uid = std::get<std::shared_ptr<QBToken>>(exportTokens.at(6));
    EXPECT_EQ(uid->className(), "QBTokenUID");
    EXPECT_EQ(uid->option(), QStringLiteral("short"));

    const TokenTemplate palette = TokenTemplateDefaults::defaultToken();
    EXPECT_EQ(palette.size(), 25);
    EXPECT_EQ(std::get<QString>(palette.at(1)), "\n");
    // The last of the 25 items, so adding or removing one anywhere before it shifts this index.
    EXPECT_EQ(std::get<std::shared_ptr<QBToken>>(palette.at(24))->title(), QStringLiteral("Unique ID"));
}
