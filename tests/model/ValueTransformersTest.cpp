/*
 * Checks the transformers that turn stored values into field text and typed text back into values.
 * The forward direction follows the current locale, while typed numbers are read alike in every
 * tested locale. Reading back returns a Result, which separates "nothing typed" from "refused".
 * Currency finder, date finder, IBAN validator and user time zone are global hooks, so the tests
 * that set one also reset it. Amounts with a currency and tags depend on an open library as well.
 */
#include "model/QBAmountDefaultCurrencyAfterTransformer.h"
#include "model/QBAmountDefaultCurrencyTransformer.h"
#include "model/QBAmountMagicTransformer.h"
#include "model/QBAmountTransformer.h"
#include "model/QBDecimalTransformer.h"
#include "model/QBExchangeTransformer.h"
#include "model/QBIBANTransformer.h"
#include "model/QBIntegerNumberTransformer.h"
#include "model/QBLongDateTransformer.h"
#include "model/QBNOTransformer.h"
#include "model/QBPercentTransformer.h"
#include "model/QBRelativeDateTransformer.h"
#include "model/QBShortDateTransformer.h"
#include "model/QBStringTransformer.h"
#include "model/QBTagsTransformer.h"
#include "model/QBUppercaseTransformer.h"
#include "model/QBValueTransformer.h"
#include "model/QBYESTransformer.h"

#include "LibraryAccessFixture.h"

#include "model/TagEntity.h"
#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

using modeltest::OpenLibrary;
using modeltest::ScopedLocale;

namespace {

// Builds the decimal from text, so that values such as 0.07 are exact and not rounded through a
// double.
Decimal dec(const char* text)
{
    return Decimal::fromString(QString::fromLatin1(text));
}

// For input that should be accepted. A refusal is recorded as a test failure and gives null, so a
// null that passes the test means "read as nothing".
Value reverse(const QBValueTransformer& transformer, const Value& typed)
{
    Result<Value> result = transformer.reverseTransformedValue(typed);
    EXPECT_TRUE(result.ok()) << typed.description().toStdString();
    return result.ok() ? result.value() : Value();
}

// Turns the no-break space and the narrow no-break space into plain ones, so a comparison does not
// depend on which of them the locale data uses.
QString nbsp(QString text)
{
    return text.replace(QChar(0x00A0), QLatin1Char(' ')).replace(QChar(0x202F), QLatin1Char(' '));
}

}  // namespace

TEST(ValueTransformers, LookedUpByClassName)
{
    const char* names[] = {"QBDecimalTransformer", "QBAmountTransformer", "QBAmountMagicTransformer",
                           "QBAmountDefaultCurrencyTransformer", "QBAmountDefaultCurrencyAfterTransformer",
                           "QBExchangeTransformer", "QBPercentTransformer", "QBShortDateTransformer",
                           "QBLongDateTransformer", "QBRelativeDateTransformer", "QBTagsTransformer",
                           "QBIBANTransformer", "QBUppercaseTransformer", "QBStringTransformer",
                           "QBIntegerNumberTransformer", "QBYESTransformer", "QBNOTransformer"};
    for (const char* name : names)
        EXPECT_NE(QBValueTransformer::valueTransformerForName(QString::fromLatin1(name)), nullptr) << name;
    // An unknown name gives null and not some general transformer, so a caller has to check the
    // result.
    EXPECT_EQ(QBValueTransformer::valueTransformerForName(QStringLiteral("NSNegateBoolean")), nullptr);
    // A pointer that is not null does not show its type. The cast makes sure the name leads to the
    // exchange transformer and not to a related decimal one.
    EXPECT_NE(dynamic_cast<QBExchangeTransformer*>(
                  QBValueTransformer::valueTransformerForName(QStringLiteral("QBExchangeTransformer")).get()),
              nullptr);
    for (const char* name : {"QBUppercaseTransformer", "QBStringTransformer", "QBYESTransformer", "QBNOTransformer"})
        EXPECT_FALSE(QBValueTransformer::valueTransformerForName(QString::fromLatin1(name))->allowsReverseTransformation());
    EXPECT_TRUE(QBAmountTransformer().allowsReverseTransformation());
}

TEST(ValueTransformers, DecimalForwardInGermanAndEnglish)
{
    // One value feeds three formats: two digits, five digits, and percent, which multiplies by 100
    // and does not group, so 1234.5 gives 123450.00%. The value 0.005 lies halfway between 0.00
    // and 0.01 and is shown as 0,00, while the exchange format keeps it as 0,00500. Null gives
    // empty text in each format.
    const struct {
        const char* locale;
        const char* value;  // nullptr: nothing
        QString decimal, exchange, percent;
    } cases[] = {
        {"en_US", "1234.5", "1,234.50", "1,234.50000", "123450.00%"},
        {"de_DE", "1234.5", "1.234,50", "1.234,50000", "123450,00%"},
        {"en_US", "-7.1", "-7.10", "-7.10000", "-710.00%"},
        {"de_DE", "-7.1", "-7,10", "-7,10000", "-710,00%"},
        {"en_US", "0.07", "0.07", "0.07000", "7.00%"},
        {"de_DE", "0.07", "0,07", "0,07000", "7,00%"},
        {"de_DE", "0.005", "0,00", "0,00500", "0,50%"},
        {"en_US", nullptr, "", "", ""},
    };
    for (const auto& c : cases) {
        ScopedLocale locale(QString::fromLatin1(c.locale));
        const Value value = c.value ? Value(dec(c.value)) : Value();
        SCOPED_TRACE(std::string(c.locale) + " " + (c.value ? c.value : "nothing"));
        EXPECT_EQ(QBDecimalTransformer().transformedValue(value), Value(c.decimal));
        EXPECT_EQ(QBAmountTransformer().transformedValue(value), Value(c.decimal));
        EXPECT_EQ(QBExchangeTransformer().transformedValue(value), Value(c.exchange));
        // Only the percent text is normalised before comparing; the others must match exactly.
        EXPECT_EQ(nbsp(QBPercentTransformer().transformedValue(value).stringValue()), c.percent);
    }
    EXPECT_EQ(QBDecimalTransformer().myFormatString(), QStringLiteral("#,##0.00"));
    EXPECT_EQ(QBExchangeTransformer().myFormatString(), QStringLiteral("#,##0.00000"));
}

TEST(ValueTransformers, DecimalForwardOfWhatIsNoDecimal)
{
    LogRecorder log;
    ScopedLocale locale(QStringLiteral("en_US"));
    // A plain integer is still formatted, with a log entry. Text is not parsed in this direction
    // and gives null.
    EXPECT_EQ(QBDecimalTransformer().transformedValue(Value(12)), Value(QStringLiteral("12.00")));
    EXPECT_TRUE(log->contains(QStringLiteral("Only decimals supported")));
    EXPECT_TRUE(QBDecimalTransformer().transformedValue(Value(QStringLiteral("abc"))).isNull());
}

TEST(ValueTransformers, DecimalReverseOfTypedText)
{
    // When both separators occur, the last one is the decimal separator, so 1.234,56 and 1,234.56
    // mean the same. A single separator is taken as decimal even before three digits: 1.234
    // becomes 1.234 and not 1234. Apostrophes, spaces and currency text are skipped, while a minus
    // sign after the currency still counts. Without digits the result is null.
    const struct {
        const char* typed;
        const char* expected;  // nullptr: nothing
    } cases[] = {
        {"1.234,56", "1234.56"}, {"1,234.56", "1234.56"}, {"1 234,56", "1234.56"}, {"1'234.56", "1234.56"},
        {"12,5", "12.5"},        {"EUR -7,10", "-7.10"},  {"1.234", "1.234"},      {"1,234", "1.234"},
        // Several grouping separators of one kind group thousands.
        {"1.000.000", "1000000"}, {"1,000,000", "1000000"}, {"-1.000.000,50", "-1000000.50"},
        {"12.345.678", "12345678"},
        // Repeated separators that do not group thousands: the last one is the decimal separator.
        {"1.2.3", "12.3"},
        {"1\u00a0234,56", "1234.56"}, {"1\u202f234,56", "1234.56"},
        {"2,500.75 EUR", "2500.75"}, {"+5", "5"}, {"  42  ", "42"},
        {"abc", nullptr}, {"", nullptr}, {"   ", nullptr}, {"-", nullptr},
    };
    for (const auto& c : cases) {
        // Each text runs under both locales with one expected value, which shows that reading
        // ignores the locale.
        for (const char* locale : {"de_DE", "en_US"}) {
            ScopedLocale scoped(QString::fromLatin1(locale));
            // Decoded as UTF-8 because two entries contain no-break spaces outside ASCII.
            const Value result = reverse(QBDecimalTransformer(), Value(QString::fromUtf8(c.typed)));
            if (!c.expected) {
                EXPECT_TRUE(result.isNull()) << c.typed;
                continue;
            }
            // Stops at a null result, since reading it as a decimal below would say nothing
            // useful.
            ASSERT_TRUE(result.isDecimal()) << c.typed;
            EXPECT_EQ(result.decimalValue(), dec(c.expected)) << c.typed << " in " << locale;
        }
    }
    EXPECT_TRUE(reverse(QBDecimalTransformer(), Value()).isNull());
    // Exchange and amount transformers read typed text the same way.
    EXPECT_EQ(reverse(QBExchangeTransformer(), Value(QStringLiteral("0,9235"))), Value(dec("0.9235")));
    EXPECT_EQ(reverse(QBAmountTransformer(), Value(QStringLiteral("1.000.000"))), Value(dec("1000000")));
}

TEST(ValueTransformers, PercentReverse)
{
    // The typed number is divided by 100 with or without the sign, so 19 becomes 0.19. This is the
    // inverse of the forward direction.
    for (const char* typed : {"19", "19 %", "19%", "19,0"})
        EXPECT_EQ(reverse(QBPercentTransformer(), Value(QString::fromLatin1(typed))), Value(dec("0.19"))) << typed;
    EXPECT_EQ(reverse(QBPercentTransformer(), Value(QStringLiteral("7,5 %"))), Value(dec("0.075")));
    EXPECT_TRUE(reverse(QBPercentTransformer(), Value(QStringLiteral("none"))).isNull());
}

TEST(ValueTransformers, AmountsWithTheDefaultCurrency)
{
    OpenLibrary open(QStringLiteral("CHF"));
    for (const char* locale : {"en_US", "de_DE"}) {
        ScopedLocale scoped(QString::fromLatin1(locale));
        // The amount part is taken from the plain amount transformer, so this test fixes only the
        // position of the code and the space, not the number format.
        const QString amount = QBAmountTransformer().transformedValue(Value(Decimal(12))).stringValue();
        EXPECT_EQ(QBAmountDefaultCurrencyTransformer().transformedValue(Value(Decimal(12))),
                  Value(QStringLiteral("CHF ") + amount));
        EXPECT_EQ(QBAmountDefaultCurrencyAfterTransformer().transformedValue(Value(Decimal(12))),
                  Value(amount + QStringLiteral(" CHF")));
    }
    // Null keeps the currency code with its space and leaves the amount empty. A value of the
    // wrong type gives fully empty text instead.
    EXPECT_EQ(QBAmountDefaultCurrencyTransformer().transformedValue(Value()), Value(QStringLiteral("CHF ")));
    EXPECT_EQ(QBAmountDefaultCurrencyAfterTransformer().transformedValue(Value()), Value(QStringLiteral(" CHF")));
    EXPECT_EQ(QBAmountDefaultCurrencyTransformer().transformedValue(Value(QStringLiteral("x"))), Value(QString("")));
    // On the way back the currency code is ignored and only the number is returned.
    EXPECT_EQ(reverse(QBAmountDefaultCurrencyTransformer(), Value(QStringLiteral("CHF 12,50"))), Value(dec("12.50")));
}

TEST(ValueTransformers, MagicAmountsCarryTheTypedCurrency)
{
    OpenLibrary open(QStringLiteral("EUR"));
    QString defaultSeen;
    QBParserServices::setCurrencyFinder([&](const QString& text, const QString& defaultCurrency) {
        defaultSeen = defaultCurrency;
        return text.contains(QStringLiteral("USD")) ? QStringLiteral("USD") : QString();
    });
    // When a currency is found, the result is a dictionary of value and code. Without one it is
    // the bare decimal, so code that takes the result has to accept both shapes.
    const Value withCurrency = reverse(QBAmountMagicTransformer(), Value(QStringLiteral("12,50 USD")));
    EXPECT_EQ(withCurrency, Value(Value::Dictionary{{QStringLiteral("value"), Value(dec("12.50"))},
                                                    {QStringLiteral("currencyCode"), Value(QStringLiteral("USD"))}}));
    EXPECT_EQ(defaultSeen, QStringLiteral("EUR"));
    EXPECT_EQ(reverse(QBAmountMagicTransformer(), Value(QStringLiteral("12,50"))), Value(dec("12.50")));
    // A currency without a number gives null, not a dictionary lacking its value.
    EXPECT_TRUE(reverse(QBAmountMagicTransformer(), Value(QStringLiteral("USD"))).isNull());
    // The finder refers to a local variable, so it has to be removed before the test ends.
    QBParserServices::setCurrencyFinder({});

    ScopedLocale locale(QStringLiteral("de_DE"));
    // The forward direction also takes both shapes and shows only the number; the typed currency
    // is left out.
    EXPECT_EQ(QBAmountMagicTransformer().transformedValue(withCurrency), Value(QStringLiteral("12,50")));
    EXPECT_EQ(QBAmountMagicTransformer().transformedValue(Value(dec("3"))), Value(QStringLiteral("3,00")));
}

TEST(ValueTransformers, DateReverseOfTypedText)
{
    const QTimeZone zone("Europe/Berlin");
    setUserTimeZone(zone);
    // "Now" is passed in, which keeps the cases for missing or short years independent of the day
    // the test runs.
    auto at = [&](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(10, 0), zone); };
    // Missing parts are filled in from now: a lone day takes its month and year, and a day with a
    // month takes the year unless that lies more than 7 days ahead, when the year before is used.
    // Two-digit years reach 20 years ahead: in 2026, 46 means 2046 and 47 means 1947. With the
    // month first, 3.4.25 becomes 4 March, and 13.12.26 is refused rather than read the other way
    // round.
    const struct {
        const char* typed;
        QDateTime now;
        bool monthFirst;
        QDate expected;  // null: nothing
    } cases[] = {
        {"3.4.25", at(2026, 6, 1), false, QDate(2025, 4, 3)},
        {"3.4.25", at(2026, 6, 1), true, QDate(2025, 3, 4)},
        {"3/4/2025", at(2026, 6, 1), false, QDate(2025, 4, 3)},
        {"3.4.46", at(2026, 6, 1), false, QDate(2046, 4, 3)},
        {"3.4.47", at(2026, 6, 1), false, QDate(1947, 4, 3)},
        {"24.12", at(2026, 1, 2), false, QDate(2025, 12, 24)},
        {"24.12", at(2026, 12, 20), false, QDate(2026, 12, 24)},
        {"27.12", at(2026, 12, 20), false, QDate(2026, 12, 27)},   // 7 days ahead: this year
        {"28.12", at(2026, 12, 20), false, QDate(2025, 12, 28)},   // 8 days ahead: the year before
        {"15", at(2026, 6, 10), false, QDate(2026, 6, 15)},
        {" 7 - 8 - 2024", at(2026, 6, 10), false, QDate(2024, 8, 7)},
        // A day or month out of its range is no date.
        {"31.2.26", at(2026, 6, 1), false, QDate()},
        {"12.13.26", at(2026, 6, 1), false, QDate()},
        {"13.12.26", at(2026, 6, 1), true, QDate()},
        {"32", at(2026, 6, 1), false, QDate()},
        {"31", at(2026, 6, 1), false, QDate()},  // June has 30 days
        {"0", at(2026, 6, 1), false, QDate()},
        {"abc", at(2026, 6, 1), false, QDate()},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> date =
            QBShortDateTransformer::dateFromString(QString::fromLatin1(c.typed), c.now, c.monthFirst);
        if (!c.expected.isValid()) {
            // The streamed text is evaluated only when the expectation fails, which is when a date
            // is present to dereference.
            EXPECT_FALSE(date.has_value()) << c.typed << " gave " << date->toString().toStdString();
            continue;
        }
        ASSERT_TRUE(date.has_value()) << c.typed;
        EXPECT_EQ(*date, dateWithYear(c.expected.year(), c.expected.month(), c.expected.day())) << c.typed;
    }

    // What the numbers cannot read goes to the receipt parser's date finder.
    QBParserServices::setDateFinder([](const QString& text, bool) -> std::optional<QDateTime> {
        if (text.contains(QStringLiteral("Ostern")))
            return QDateTime(QDate(2026, 4, 5), QTime(15, 30), userTimeZone());
        return std::nullopt;
    });
    // The digit 0 alone is no date, so the whole text goes on to the finder. Its answer has the
    // time 15:30, but only the day is kept.
    EXPECT_EQ(QBShortDateTransformer::dateFromString(QStringLiteral("0 Ostern"), at(2026, 6, 1), false),
              dateWithYear(2026, 4, 5));
    QBParserServices::setDateFinder({});

    EXPECT_TRUE(reverse(QBLongDateTransformer(), Value()).isNull());
    EXPECT_EQ(reverse(QBShortDateTransformer(), Value(QStringLiteral("3.4.2025"))), Value(dateWithYear(2025, 4, 3)));
    setUserTimeZone(QTimeZone());
}

TEST(ValueTransformers, DateForwardInGermanAndEnglish)
{
    const QTimeZone zone("Europe/Berlin");
    setUserTimeZone(zone);
    // The zone is named explicitly and equals the user zone, so the day shown does not depend on
    // the machine's own zone.
    const QDateTime date(QDate(2025, 4, 3), QTime(14, 5), zone);
    {
        ScopedLocale locale(QStringLiteral("de_DE"));
        EXPECT_EQ(QBShortDateTransformer().transformedValue(Value(date)), Value(QStringLiteral("03.04.25")));
        // Only month and year are compared, which leaves room for the rest of the locale's long
        // format.
        EXPECT_TRUE(QBLongDateTransformer().transformedValue(Value(date)).stringValue().contains(QStringLiteral("April 2025")));
    }
    {
        ScopedLocale locale(QStringLiteral("en_US"));
        EXPECT_EQ(QBShortDateTransformer().transformedValue(Value(date)), Value(QStringLiteral("4/3/25")));
        EXPECT_TRUE(QBLongDateTransformer().transformedValue(Value(date)).stringValue().contains(QStringLiteral("April 3, 2025")));
        // The text depends on the moment of the run, so no exact wording is expected.
        EXPECT_FALSE(QBRelativeDateTransformer().transformedValue(Value(QDateTime::currentDateTime())).stringValue().isEmpty());
    }
    // Null, text and an invalid date all give empty text. Even text that looks like a date is not
    // parsed in this direction.
    for (const Value& noDate : {Value(), Value(QStringLiteral("3.4.25")), Value(QDateTime())})
        EXPECT_EQ(QBShortDateTransformer().transformedValue(noDate), Value(QString(""))) << noDate.description().toStdString();
    setUserTimeZone(QTimeZone());
}

TEST(ValueTransformers, IbansAreNormalisedAndInvalidOnesRefused)
{
    QBParserServices::setIbanValidator([](const QString& iban) { return iban == QLatin1String("DE89370400440532013000"); });
    const QBIBANTransformer transformer;
    EXPECT_EQ(transformer.transformedValue(Value(QStringLiteral(" de89 3704 0044\t0532 0130 00 "))),
              Value(QStringLiteral("DE89370400440532013000")));
    EXPECT_EQ(reverse(transformer, Value(QStringLiteral("de89 3704 0044 0532 0130 00"))),
              Value(QStringLiteral("DE89370400440532013000")));

    // Calls the transformer directly, because the reverse helper would record the expected refusal
    // as a failure.
    Result<Value> invalid = transformer.reverseTransformedValue(Value(QStringLiteral("DE89 3704 0044 0532 0130 01")));
    ASSERT_FALSE(invalid.ok()) << "a mistyped IBAN is refused, not stored as the empty text";
    EXPECT_FALSE(invalid.error().message.isEmpty());
    EXPECT_FALSE(invalid.error().message.contains(QStringLiteral("DE89"))) << "the message carries no IBAN";

    EXPECT_EQ(reverse(transformer, Value(QStringLiteral("   "))), Value(QString(""))) << "an empty field clears it";
    // Null stays null when shown, whereas a field of only spaces reads back as empty text. The two
    // are kept apart.
    EXPECT_TRUE(transformer.transformedValue(Value()).isNull());
    QBParserServices::setIbanValidator({});
}

TEST(ValueTransformers, TextsIntegersAndFlags)
{
    EXPECT_EQ(QBUppercaseTransformer().transformedValue(Value(QStringLiteral("chf"))), Value(QStringLiteral("CHF")));
    EXPECT_EQ(QBStringTransformer().transformedValue(Value(42)), Value(QStringLiteral("42")));
    EXPECT_TRUE(QBStringTransformer().transformedValue(Value()).isNull());
    EXPECT_EQ(QBIntegerNumberTransformer().transformedValue(Value(42)), Value(QStringLiteral("42")));

    // Unlike the decimal transformers, this one never gives null here: empty text, letters and a
    // null value all read as 0.
    const struct {
        const char* typed;
        qint64 expected;
    } integers[] = {{"", 0}, {"42", 42}, {" 17 ", 17}, {"abc", 0}, {"-3", -3}};
    for (const auto& c : integers)
        EXPECT_EQ(reverse(QBIntegerNumberTransformer(), Value(QString::fromLatin1(c.typed))), Value(c.expected)) << c.typed;
    EXPECT_EQ(reverse(QBIntegerNumberTransformer(), Value()), Value(0));

    // The NO side is uneven: null gives the boolean true, while a present value gives the integer
    // 0 or 1. The text "YES" counts as true.
    const struct {
        Value value;
        Value yes, no;
    } flags[] = {
        {Value(), Value(false), Value(true)},
        {Value(true), Value(true), Value(0)},
        {Value(false), Value(false), Value(1)},
        {Value(1), Value(true), Value(0)},
        {Value(0), Value(false), Value(1)},
        {Value(QStringLiteral("YES")), Value(true), Value(0)},
    };
    for (const auto& c : flags) {
        EXPECT_EQ(QBYESTransformer().transformedValue(c.value), c.yes) << c.value.description().toStdString();
        EXPECT_EQ(QBNOTransformer().transformedValue(c.value), c.no) << c.value.description().toStdString();
    }
    // Checks the type by itself, in addition to the comparison of values above.
    EXPECT_TRUE(QBNOTransformer().transformedValue(Value(true)).isInteger());
}

TEST(ValueTransformers, TagsBothWays)
{
    OpenLibrary open;
    TagEntity* travel = TagEntity::makeWithMOC(open.moc());
    travel->setTitle(QStringLiteral("Travel"));

    // Three spellings differing in case and trailing space all match the existing tag. It is
    // returned once and no new tag is made.
    const QList<TagEntity*> same = QBTagsTransformer::tagNamesToSet(
        {QStringLiteral("Travel"), QStringLiteral("travel "), QStringLiteral("TRAVEL")}, open.moc());
    EXPECT_EQ(same, QList<TagEntity*>({travel})) << "titles match as the document's tag list matches them";

    // The first Office makes a tag and the second one finds it. The empty title is skipped, so one
    // tag results.
    const QList<TagEntity*> made =
        QBTagsTransformer::tagNamesToSet({QStringLiteral("Office"), QStringLiteral("Office"), QString()}, open.moc());
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first()->title(), QStringLiteral("Office"));
    // Travel and Office are the only tags. They are counted although this test has not saved the
    // context.
    EXPECT_EQ(open.moc()->qzCount(TagEntity::entityName()), 2);
    EXPECT_EQ(QBTagsTransformer::titles({travel, made.first()}), QStringList({QStringLiteral("Travel"), QStringLiteral("Office")}));

    // The reverse direction gives one entry for the tag, and the forward direction resolves it to
    // its title again. No context is passed, unlike with tagNamesToSet.
    const Value uris = reverse(QBTagsTransformer(), Value(Value::Array{Value(QStringLiteral("Office"))}));
    ASSERT_EQ(uris.size(), 1);
    EXPECT_EQ(QBTagsTransformer().transformedValue(uris), Value(Value::Array{Value(QStringLiteral("Office"))}));
    // An empty list becomes null and not an empty array. Forward, a value that is no array gives
    // null too.
    EXPECT_TRUE(reverse(QBTagsTransformer(), Value(Value::Array{})).isNull());
    EXPECT_TRUE(QBTagsTransformer().transformedValue(Value(QStringLiteral("Office"))).isNull());
}

TEST(ValueTransformers, DateReverseFollowsTheDayMonthOrderDefault)
{
    OpenLibrary open;
    EXPECT_EQ(reverse(QBShortDateTransformer(), Value(QStringLiteral("3.4.2025"))), Value(dateWithYear(2025, 4, 3)));
    // The default is consulted when text is read, so switching it affects the next call, even for
    // the same text.
    open.defaultsOn.insert(QStringLiteral("DateFormatMDY"));
    EXPECT_EQ(reverse(QBShortDateTransformer(), Value(QStringLiteral("3.4.2025"))), Value(dateWithYear(2025, 3, 4)));
    // Confirms the month-first order for the long format as well: read day first, 31 would be the
    // month and the text no date.
    EXPECT_EQ(reverse(QBLongDateTransformer(), Value(QStringLiteral("12/31/2025"))), Value(dateWithYear(2025, 12, 31)));
}
