/*
 * Fills documents from hand-made script results and checks which fields change and to what. The
 * fixture gives each test a fresh database in a temporary folder and one new document, and fixes
 * the time zone and default currency so that dates and the EUR fallback come out the same on every
 * machine. A test wraps its values with resultWith(), passes them to importPopulateDocWithInfo()
 * and reads the document back, with lines() turning the VAT lines into comparable texts. Values
 * missing or of the wrong type matter as much as good ones: some fields then keep their old value,
 * while the recognition mark and the currency are reset.
 */
#include "import/ImportPopulate.h"

#include "model/DocumentEntity.h"
#include "model/QBCoreData.h"
#include "model/TaxValueEntity.h"
#include "platform/foundation/Dates.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Builds the number from text, so 1.9 is exactly 1.9 and not the nearest binary fraction a double
// literal would give.
Decimal dec(const char* text)
{
    return Decimal::fromString(QString::fromUtf8(text));
}

// Puts the values under "info", the level at which the field names are looked up. Keys set beside
// "info" instead of inside it would not stand for document fields.
Value::Dictionary resultWith(Value::Dictionary info)
{
    return Value::Dictionary{{QStringLiteral("success"), true}, {QStringLiteral("info"), Value(std::move(info))}};
}

class ImportPopulateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Day numbers become dates in the user's time zone, so a zone left to the machine could
        // change the results. Both this and the currency lookup below are global and have to be in
        // place before the document is made.
        setUserTimeZone(QTimeZone("Europe/Berlin"));
        WorkspaceRelatedEntity::setDefaultCurrencyLookup([](const ManagedObjectContext*) { return QStringLiteral("EUR"); });
        stack = std::make_unique<QBCoreData>(dir.filePath(QStringLiteral("library/database.sqlite")));
        moc = stack->moc();
        moc->setNotificationCenter(nullptr);
        doc = DocumentEntity::makeWithMOC(moc.get());
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override
    {
        // The lookup and the time zone outlive the fixture object, so they are taken back here to
        // keep later tests in the same process from seeing them.
        WorkspaceRelatedEntity::setDefaultCurrencyLookup(nullptr);
        setUserTimeZone(QTimeZone());
    }

    // The VAT lines as (percent, amount) texts, in the order they were added.
    QList<std::pair<QString, QString>> lines() const
    {
        // A line without a percent or an amount shows up as a not-a-number text. The comparison
        // then fails with a readable difference instead of dereferencing an empty optional.
        QList<std::pair<QString, QString>> out;
        for (TaxValueEntity* line : doc->taxValues())
            out.append({line->percent().value_or(Decimal::notANumber()).toString(),
                        line->amount().value_or(Decimal::notANumber()).toString()});
        return out;
    }

    // Declared first and so destroyed last: the context goes, then the stack, and the folder with
    // the database file is removed after both. Reordering these members would delete the file
    // under an open database.
    QTemporaryDir dir;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;
    // Plain pointer that this fixture does not delete. A test may point it at another document,
    // and lines() then reads that one.
    DocumentEntity* doc = nullptr;
};

}  // namespace

TEST_F(ImportPopulateTest, WritesEveryValueOfAFullResult)
{
    // The gross is a double just below 11.90 on purpose, the kind of value script arithmetic
    // yields. Day 19796 counted from 1 January 1970 is 14 March 2024.
    importPopulateDocWithInfo(resultWith({{QStringLiteral("text"), QStringLiteral("Summe 11,90")},
                                          {QStringLiteral("ocr"), true},
                                          {QStringLiteral("date"), 19796},
                                          {QStringLiteral("gross"), 11.899999999999999},
                                          {QStringLiteral("net"), dec("10")},
                                          {QStringLiteral("tax"), dec("1.9")},
                                          {QStringLiteral("taxRate"), 19},
                                          {QStringLiteral("iban"), QStringLiteral("DE89370400440532013000")},
                                          {QStringLiteral("currency"), QStringLiteral("CHF")}}),
                              doc);
    EXPECT_EQ(doc->content(), QStringLiteral("Summe 11,90"));
    EXPECT_EQ(doc->ocr(), true);
    EXPECT_EQ(doc->date(), dateFromDays(19796));
    EXPECT_EQ(doc->date().date(), QDate(2024, 3, 14));
    // Rounding to cents turns 11.899999999999999 into 11.90, and the text form carries no trailing
    // zero.
    EXPECT_EQ(doc->gross()->toString(), QStringLiteral("11.9"));
    EXPECT_EQ(doc->net(), dec("10"));
    EXPECT_EQ(doc->tax(), dec("1.9"));
    // A total tax together with a rate yields one line that carries the whole tax: 19 percent,
    // 1.9.
    EXPECT_EQ(lines(), (QList<std::pair<QString, QString>>{{QStringLiteral("19"), QStringLiteral("1.9")}}));
    // The value given as "iban" is read back through countryString(), with the full text kept.
    EXPECT_EQ(doc->countryString(), QStringLiteral("DE89370400440532013000"));
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("CHF"));
    // Not touched: the direction (a new document's default) and the banks.
    EXPECT_EQ(doc->credit(), std::optional<bool>(false));
    EXPECT_TRUE(doc->banks().isEmpty());
}

TEST_F(ImportPopulateTest, WithoutInfoNothingChanges)
{
    // Both values differ from what a filling without them would leave (false and EUR), so an
    // unwanted reset would show.
    doc->setOcr(true);
    doc->setCurrencyCode(QStringLiteral("USD"));
    // Three ways to have no usable info: no result at all, a result without the key, and an "info"
    // that is text instead of a dictionary. None of them may reach the resets checked further
    // down.
    importPopulateDocWithInfo(std::nullopt, doc);
    importPopulateDocWithInfo(Value::Dictionary{{QStringLiteral("success"), true}}, doc);
    importPopulateDocWithInfo(Value::Dictionary{{QStringLiteral("info"), QStringLiteral("text")}}, doc);
    EXPECT_EQ(doc->ocr(), true);
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("USD"));

    // An empty info resets the recognition mark and the currency, and nothing else.
    doc->setGross(dec("5"));
    importPopulateDocWithInfo(resultWith({}), doc);
    EXPECT_EQ(doc->ocr(), false);
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("EUR"));
    EXPECT_EQ(doc->gross(), dec("5"));
    EXPECT_TRUE(doc->taxValues().isEmpty());
}

TEST_F(ImportPopulateTest, TaxLinesFollowTheTotalTax)
{
    using Lines = QList<std::pair<QString, QString>>;
    // Only the first two entries are usable. The others are dropped one by one: zero rate, zero
    // amount, no amount, a rate given as text, a negative rate. The good amounts add up to 5, the
    // total used with this list below.
    const Value taxes = Value::Array{Value::Array{19, dec("3.8")}, Value::Array{7, dec("1.2")}, Value::Array{0, 1},
                                     Value::Array{7, 0}, Value::Array{16}, Value::Array{QStringLiteral("19"), 1},
                                     Value::Array{-7, 1}};
    // An empty tax means the document must end up without a total tax. Amounts and rates are
    // rounded to two places: 0.004 becomes zero and counts as no tax, and 19.456 becomes 19.46. A
    // bad inner list costs just its own line, but one entry that is no list, as in [[19, 1], 7],
    // discards the good one as well.
    struct Case {
        const char* what;
        Value::Dictionary info;
        std::optional<QString> tax;
        Lines expected;
    } cases[] = {
        {"rate gives one line", {{QStringLiteral("tax"), dec("3.8")}, {QStringLiteral("taxRate"), 19}}, QStringLiteral("3.8"),
         Lines{{QStringLiteral("19"), QStringLiteral("3.8")}}},
        {"zero tax writes nothing", {{QStringLiteral("tax"), 0}, {QStringLiteral("taxRate"), 19}}, std::nullopt, Lines{}},
        {"tax rounding to zero writes nothing", {{QStringLiteral("tax"), dec("0.004")}, {QStringLiteral("taxRate"), 19}}, std::nullopt, Lines{}},
        {"list of lines, bad ones skipped", {{QStringLiteral("tax"), 5}, {QStringLiteral("taxes"), taxes}}, QStringLiteral("5"),
         Lines{{QStringLiteral("19"), QStringLiteral("3.8")}, {QStringLiteral("7"), QStringLiteral("1.2")}}},
        {"rate beats the list", {{QStringLiteral("tax"), 5}, {QStringLiteral("taxRate"), dec("19.456")}, {QStringLiteral("taxes"), taxes}},
         QStringLiteral("5"), Lines{{QStringLiteral("19.46"), QStringLiteral("5")}}},
        {"rate of another type counts as missing", {{QStringLiteral("tax"), 5}, {QStringLiteral("taxRate"), QStringLiteral("19")}},
         QStringLiteral("5"), Lines{}},
        {"a list that is not of lists adds nothing",
         {{QStringLiteral("tax"), 5}, {QStringLiteral("taxes"), Value::Array{Value::Array{19, 1}, 7}}}, QStringLiteral("5"), Lines{}},
        {"lines without a total tax are not written", {{QStringLiteral("taxes"), taxes}}, std::nullopt, Lines{}},
        {"tax of another type", {{QStringLiteral("tax"), true}, {QStringLiteral("taxRate"), 19}}, std::nullopt, Lines{}},
    };
    for (const Case& c : cases) {
        // Lines are added to those already there, so every case needs a document of its own. The
        // fixture's pointer follows along because lines() reads from it.
        DocumentEntity* d = DocumentEntity::makeWithMOC(moc.get());
        doc = d;
        importPopulateDocWithInfo(resultWith(c.info), d);
        EXPECT_EQ(d->tax().has_value(), c.tax.has_value()) << c.what;
        // A missing tax has already been reported by the check above, and this guard keeps it from
        // being dereferenced.
        if (c.tax && d->tax()) {
            EXPECT_EQ(d->tax()->toString(), *c.tax) << c.what;
        }
        EXPECT_EQ(lines(), c.expected) << c.what;
    }
}

TEST_F(ImportPopulateTest, TypesAreTestedExactly)
{
    // Known values are set first, so that "left alone" can be told apart from "cleared".
    doc->setDate(dateFromDays(100));
    doc->setContent(QStringLiteral("before"));
    doc->setGross(dec("1"));
    // Every entry has a type its field does not take: a number as text, text as a boolean, a day
    // with a fraction, an amount as text, a list as iban and a number as currency. "12.50" is not
    // parsed, although it reads like an amount.
    importPopulateDocWithInfo(resultWith({{QStringLiteral("text"), 12},
                                          {QStringLiteral("ocr"), QStringLiteral("yes")},
                                          {QStringLiteral("date"), dec("19.5")},
                                          {QStringLiteral("gross"), QStringLiteral("12.50")},
                                          {QStringLiteral("iban"), Value::Array{}},
                                          {QStringLiteral("currency"), 978}}),
                              doc);
    EXPECT_EQ(doc->content(), QStringLiteral("before"));
    // A mark of the wrong type counts as missing, and missing means false. The currency below
    // falls back to EUR in the same way, while content, date and gross keep what they had.
    EXPECT_EQ(doc->ocr(), false);
    EXPECT_EQ(doc->date(), dateFromDays(100));
    EXPECT_EQ(doc->gross(), dec("1"));
    EXPECT_TRUE(doc->countryString().isEmpty());
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("EUR"));

    // Booleans also come as 0 and 1; a whole day number may come as a decimal without fraction;
    // a day far outside any calendar leaves the date alone.
    importPopulateDocWithInfo(resultWith({{QStringLiteral("ocr"), 1}, {QStringLiteral("date"), dec("19796.0")}}), doc);
    EXPECT_EQ(doc->ocr(), true);
    EXPECT_EQ(doc->date().date(), QDate(2024, 3, 14));
    // The 64-bit type is needed for the shift, which would overflow a plain int. The date still
    // holds the value from the filling before, which is what the next check relies on.
    importPopulateDocWithInfo(resultWith({{QStringLiteral("date"), Value(std::int64_t{1} << 60)}}), doc);
    EXPECT_EQ(doc->date().date(), QDate(2024, 3, 14));
}

TEST_F(ImportPopulateTest, SignsStayAndAmountsAreCutToCents)
{
    // The direction is set against the default, so a filling that derived it from the negative
    // amounts or reset it would be noticed.
    doc->setCredit(true);
    importPopulateDocWithInfo(resultWith({{QStringLiteral("gross"), -5}, {QStringLiteral("net"), dec("-4.205")}}), doc);
    EXPECT_EQ(doc->gross(), dec("-5"));
    // Halves are rounded away from zero: -4.205 becomes -4.21, where truncation or rounding half
    // to even would give -4.20.
    EXPECT_EQ(doc->net(), dec("-4.21"));
    EXPECT_EQ(doc->credit(), true);
}

TEST_F(ImportPopulateTest, CurrencyFallsBackToTheDefaultOnEveryFilling)
{
    importPopulateDocWithInfo(resultWith({{QStringLiteral("currency"), QStringLiteral("USD")}}), doc);
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("USD"));
    // The second result names no currency, so the USD from the first is replaced by the default
    // instead of being kept.
    importPopulateDocWithInfo(resultWith({{QStringLiteral("gross"), 3}}), doc);
    EXPECT_EQ(doc->currencyCode(), QStringLiteral("EUR"));
}

TEST_F(ImportPopulateTest, LinesAreAddedToThoseAlreadyThere)
{
    importPopulateDocWithInfo(resultWith({{QStringLiteral("tax"), 1}, {QStringLiteral("taxRate"), 7}}), doc);
    importPopulateDocWithInfo(resultWith({{QStringLiteral("tax"), 2}, {QStringLiteral("taxRate"), 19}}), doc);
    // The total is replaced and not summed (2, not 3), while the lines pile up: 7 percent from the
    // first filling and 19 percent from the second. Filling a document twice therefore leaves
    // lines that no longer match its total.
    EXPECT_EQ(doc->tax(), dec("2"));
    EXPECT_EQ(doc->taxValues().size(), 2);
}
