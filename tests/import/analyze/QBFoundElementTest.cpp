/*
 * Exercises the elements that analysis finds on a page: amounts, dates and terms built on one base
 * with a box, a page and font details. The first tests cover the derived values (decimal amount,
 * sort weight, feature weight, distance), the last two the forms that leave the program. The
 * dictionary form and the keyed archive carry different sets of fields, so a new field has to be
 * considered for each of them.
 */
#include "import/analyze/QBFoundDate.h"
#include "import/analyze/QBFoundElement.h"
#include "import/analyze/QBFoundNumber.h"
#include "import/analyze/QBFoundTerm.h"

#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

TEST(QBFoundElementTest, FoundNumberIsItsAmountIntegerInHundredths)
{
    struct Case {
        std::int64_t integer;
        const char* decimal;
    };
    // The amount is the integer shifted by the decimal places: 1250 with 2 places is 12.5. The
    // description drops the trailing zero, and one hundredth stays exact as 0.01.
    for (const Case& c : {Case{1250, "12.5"}, Case{-1250, "-12.5"}, Case{0, "0"}, Case{1, "0.01"}}) {
        SCOPED_TRACE(c.integer);
        const QBFoundNumber number(c.integer, 2);
        EXPECT_EQ(number.integerValue(), c.integer);
        EXPECT_EQ(number.decimalNumber(), Decimal::fromString(QString::fromLatin1(c.decimal)));
        EXPECT_EQ(number.description(), QString::fromLatin1(c.decimal));
        EXPECT_EQ(number.value(), Value(number.decimalNumber()));
    }
    const QBFoundNumber plain;
    EXPECT_EQ(plain.integerValue(), 0);
    EXPECT_EQ(plain.decimalPlaces(), 0u);
    EXPECT_TRUE(plain.decimalNumber().isZero());
}

TEST(QBFoundElementTest, DateSortWeightFavoursEarlyPagesThenHighAndRightBoxes)
{
    QBFoundDate date(dateWithYear(2024, 3, 14));
    date.setBbox(QRectF(100, 700, 50, 10));
    // The weight works out as 100'000'000'000 - page * 10'000'000 + y * 10'000 + x. Here page 0, y
    // 700 and x 100 give 7'000'100 above the base. One page costs as much as 1000 points of
    // height, so on ordinary page sizes an earlier page wins whatever the position of the box.
    EXPECT_EQ(date.sortWeight(), 100'007'000'100);
    date.setPage(1);
    EXPECT_EQ(date.sortWeight(), 99'997'000'100);
    // Fractions are cut off.
    date.setBbox(QRectF(100.9, 700.25, 50, 10));
    // The cut happens after the sum, so the fraction of y still counts: 700.25 * 10'000 is
    // 7'002'500, plus 100.9, less one page, ends in 2'600.9 and loses just the .9.
    EXPECT_EQ(date.sortWeight(), 99'997'002'600);
    EXPECT_EQ(date.value(), Value(dateWithYear(2024, 3, 14)));
}

TEST(QBFoundElementTest, ValidateFeatureRecordsValueFactorAndWeight)
{
    QBFoundNumber number(100, 2);
    // Recording needs a dictionary to be set first, even an empty one. The returned weight is
    // value times factor, 0.5 * 2 = 1, and all three numbers are stored under the feature's name.
    number.setFeatures(Value::Dictionary());
    EXPECT_DOUBLE_EQ(number.validateFeature(QStringLiteral("fontSize"), 0.5, 2), 1.0);
    EXPECT_EQ(number.features()->value(QStringLiteral("1-fontSize-value")), Value(0.5));
    EXPECT_EQ(number.features()->value(QStringLiteral("1-fontSize-factor")), Value(2.0));
    EXPECT_EQ(number.features()->value(QStringLiteral("1-fontSize-weight")), Value(1.0));

    // Without a dictionary the weight is still computed, but nothing is recorded and no dictionary
    // is created.
    QBFoundNumber withoutFeatures(100, 2);
    EXPECT_DOUBLE_EQ(withoutFeatures.validateFeature(QStringLiteral("fontSize"), 3, 1.1), 3.3);
    EXPECT_FALSE(withoutFeatures.features());
}

TEST(QBFoundElementTest, NormalizedDistanceOnRowColumnOrNeither)
{
    QBFoundElement element;
    element.setBbox(QRectF(100, 700, 50, 10));
    element.setPageBox(QRectF(0, 0, 595, 842));
    struct Case {
        const char* name;
        QRectF rect;
        double expected;
    };
    // On a shared row the result is 1 minus gap / page width: 59.5 / 595 is 0.1, which gives 0.9.
    // On a shared column the page height takes the width's place: 84.2 / 842 gives 0.9 too. A
    // larger result therefore means a closer box, except that boxes without a gap give 0. A gap of
    // 650 on a 595 wide page would go negative and is held at 0, which keeps -1 free for boxes
    // sharing neither row nor column.
    const QList<Case> cases{
        {"own box", QRectF(100, 700, 50, 10), 0},
        {"same row, a tenth of the page width to the right", QRectF(150 + 59.5, 700, 20, 10), 0.9},
        {"same row, to the left", QRectF(100 - 59.5 - 20, 702, 20, 4), 0.9},
        {"same row, touching", QRectF(150, 700, 20, 10), 0},
        {"same row, a page width away", QRectF(800, 700, 20, 10), 0},
        {"same column, 84.2 below", QRectF(110, 700 - 84.2 - 10, 20, 10), 0.9},
        {"neither row nor column", QRectF(300, 100, 20, 10), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(element.normalizedDistanceToRect(c.rect), c.expected, 1e-9);
    }
    // A gap on a page without width counts as no distance at all.
    element.setPageBox(QRectF());
    // The gap of 150 cannot be divided by a width of 0, so it is left out and the result is 1 - 0.
    EXPECT_DOUBLE_EQ(element.normalizedDistanceToRect(QRectF(300, 700, 20, 10)), 1);
}

TEST(QBFoundElementTest, DictionaryFormsHoldTheirClassesKeys)
{
    QBFoundElement plain;
    plain.setPage(2);
    plain.setBbox(QRectF(1, 2, 3, 4));
    plain.setBold(true);
    plain.setFontSize(11.5);
    const Value::Dictionary json = plain.jsonObject();
    // The keys come back in alphabetical order, so the expected list has to be kept sorted when a
    // key is added.
    EXPECT_EQ(json.keys(), (QStringList{"bbox", "bold", "fontSize", "landscape", "letter", "ocr", "page", "pageBox"}));
    EXPECT_EQ(json.value("page"), Value(2));
    EXPECT_EQ(json.value("bbox"), Value(Value::Dictionary{{"x", 1.0}, {"y", 2.0}, {"w", 3.0}, {"h", 4.0}}));
    EXPECT_EQ(json.value("bold"), Value(true));
    EXPECT_EQ(json.value("fontSize"), Value(11.5));

    QBFoundNumber number(1999, 2);
    const Value::Dictionary numberJson = number.jsonObject();
    // A currency or feature set that was never given reads as null here, not as an empty string or
    // dictionary.
    EXPECT_TRUE(numberJson.value("currencyCode").isNull());
    EXPECT_TRUE(numberJson.value("features").isNull());
    EXPECT_EQ(numberJson.value("number"), Value(Decimal::fromString(u"19.99")));
    EXPECT_EQ(numberJson.value("places"), Value(2));
    EXPECT_EQ(numberJson.value("decimalPlaces"), Value(2));
    number.setCurrencyCode(QStringLiteral("CHF"));
    EXPECT_EQ(number.jsonObject().value("currencyCode"), Value("CHF"));

    QBFoundDate date;
    date.setBbox(QRectF(10, 20, 1, 1));
    EXPECT_EQ(date.jsonObject().value("sortWeight"), Value(static_cast<long long>(date.sortWeight())));
    // A date element without a date leaves the key out altogether, while its sort weight is still
    // written.
    EXPECT_FALSE(date.jsonObject().contains("date"));
}

TEST(QBFoundElementTest, KeyedCodingKeepsCodedFieldsOnly)
{
    // Every setter gets a value that differs from the default, so that a field missing from the
    // archive shows up as a default after reading.
    auto number = std::make_shared<QBFoundNumber>(-4711, 2);
    number->setPage(3);
    number->setPageBox(QRectF(0, 0, 595.5, 842));
    number->setBbox(QRectF(10.25, 700, 42, 12));
    number->setString(QStringLiteral("47,11-"));
    number->setKey(QStringLiteral("k"));
    number->setNumberString(QStringLiteral("47,11"));
    number->setDebugInfo({{QStringLiteral("why"), QStringLiteral("test")}});
    number->setRange(TextRange{5, 6});
    number->setOcr(true);
    number->setBold(true);
    number->setFontSize(12);
    number->setSortWeight(3.5);
    number->setCurrencyCode(QStringLiteral("EUR"));
    number->setFeatures(Value::Dictionary{{QStringLiteral("a"), 1}});

    auto date = std::make_shared<QBFoundDate>(dateWithYear(2023, 12, 31));
    date->setDateString(QStringLiteral("31.12.2023"));
    date->setUserInfo(Value(QStringLiteral("info")));
    auto term = std::make_shared<QBFoundTerm>();
    term->setKey(QStringLiteral("summe"));
    term->setTermInfo({{QStringLiteral("weight"), 1.0}});

    Result<QByteArray> archive = KeyedArchiver::archivedData(ArchiveObject(ArchiveObject::Array{number, date, term}));
    ASSERT_TRUE(archive);
    KeyedArchiveClasses classes;
    // The unarchiver is given a list of permitted classes. One call on the base class covers the
    // number, date and term elements read below.
    QBFoundElement::allowClasses(classes);
    Result<ArchiveObject> read = KeyedUnarchiver::unarchivedObject(archive.value(), classes);
    ASSERT_TRUE(read) << read.error().message.toStdString();
    ASSERT_EQ(read->array().size(), 3);

    auto readNumber = read->array()[0].objectAs<QBFoundNumber>();
    ASSERT_NE(readNumber, nullptr);
    EXPECT_EQ(readNumber->page(), 3);
    EXPECT_EQ(readNumber->pageBox(), number->pageBox());
    EXPECT_EQ(readNumber->bbox(), number->bbox());
    EXPECT_EQ(readNumber->string(), number->string());
    EXPECT_EQ(readNumber->key(), QStringLiteral("k"));
    EXPECT_EQ(readNumber->integerValue(), -4711);
    EXPECT_EQ(readNumber->numberString(), QStringLiteral("47,11"));
    EXPECT_EQ(readNumber->debugInfo(), number->debugInfo());
    // From here on the fields are not coded and return as defaults. That includes the decimal
    // places: -4711 was written as -47.11 but comes back with 0 places, so the scale must not be
    // taken from the archive.
    EXPECT_EQ(readNumber->range(), (TextRange{0, 0}));
    EXPECT_FALSE(readNumber->isOcr());
    EXPECT_FALSE(readNumber->bold());
    EXPECT_EQ(readNumber->fontSize(), 0);
    EXPECT_EQ(readNumber->decimalPlaces(), 0u);
    EXPECT_EQ(readNumber->sortWeight(), 0);
    EXPECT_TRUE(readNumber->currencyCode().isEmpty());
    EXPECT_FALSE(readNumber->features());

    auto readDate = read->array()[1].objectAs<QBFoundDate>();
    ASSERT_NE(readDate, nullptr);
    EXPECT_EQ(readDate->date(), date->date());
    EXPECT_EQ(readDate->dateString(), QStringLiteral("31.12.2023"));
    EXPECT_EQ(readDate->userInfo(), Value(QStringLiteral("info")));

    auto readTerm = read->array()[2].objectAs<QBFoundTerm>();
    ASSERT_NE(readTerm, nullptr);
    EXPECT_EQ(readTerm->key(), QStringLiteral("summe"));
    // The key belongs to the coded base fields, the term's own info does not.
    EXPECT_TRUE(readTerm->termInfo().isEmpty());
}
