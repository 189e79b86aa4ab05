/*
 * Checks number, date and currency formatting against fixed texts for named locales, and checks
 * that formatted text can be read back. Inputs are built by three small helpers that turn literals
 * into strings, exact decimals and UTC instants, so the expected values do not pass through a
 * double or depend on the machine's zone. Most tests build a formatter from a pattern or style, a
 * locale and, for dates, a zone, then compare its output or its parsed value. The tests share just
 * the helpers and two constant zones, and the last one uses the same formatters from several
 * threads.
 */
#include "platform/foundation/Formatters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The result is unwrapped without a check, so the text must be a valid number in plain ASCII.
// Going through text keeps digits that a double literal would lose.
Decimal dec(const char* text)
{
    return Decimal::parse(QString::fromLatin1(text)).value();
}

// Expects ISO text without an offset or a trailing Z, such as 2025-03-31T22:30:00.
QDateTime utc(const char* iso)
{
    QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    // Text without an offset is read as local time. Setting the zone keeps the clock fields and
    // declares them to be UTC, whereas a conversion would shift them by the machine's own offset.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// Berlin is UTC+1 in winter and UTC+2 in summer, New York UTC-5 and UTC-4. The expected times
// below rest on these offsets.
const QTimeZone berlin("Europe/Berlin");
const QTimeZone newYork("America/New_York");

}  // namespace

TEST(FormatNumber, FormatsDecimalsExactly)
{
    struct Case {
        const char* pattern;
        const char* locale;
        const char* value;
        const char* expected;
    };
    // Rounding ties go to the even neighbour: 0.125 becomes 0.12 and 0.135 becomes 0.14. 2.675
    // must give 2.68, but as a double it lies slightly below the tie and would give 2.67. In
    // three-part patterns the zero part is used as it stands, so 0 prints as "0" and not "0.00",
    // and the brackets of the negative part replace the minus sign.
    const Case cases[] = {
        {"#,##0.00", "de_DE", "1234.56", "1.234,56"},
        {"#,##0.00", "en_US", "1234.56", "1,234.56"},
        {"#,##0.00", "de_CH", "1234.56", "1’234.56"},
        {"#,##0.00", "fr_FR", "1234.56", "1\u202f234,56"},
        {"#,##0.00", "de_DE", "1234.5", "1.234,50"},
        {"#,##0.00", "en_US", "-7.1", "-7.10"},
        {"#,##0.00", "en_US", "0", "0.00"},
        // Beyond what a double holds: every digit survives.
        {"#,##0.00", "en_US", "12345678901234567890.12", "12,345,678,901,234,567,890.12"},
        {"#,##0.00", "de_DE", "9999999999999999999999999999999999.99", "9.999.999.999.999.999.999.999.999.999.999.999,99"},
        {"0.00", "en_US", "0.10000000000000000000000000000000000001", "0.10"},
        // Half-even, as the platform's formatter rounds.
        {"#,##0.00", "en_US", "0.125", "0.12"},
        {"#,##0.00", "en_US", "0.135", "0.14"},
        {"#,##0.00", "en_US", "2.675", "2.68"},
        {"#,##0.00000", "de_DE", "1.5", "1,50000"},
        {"0.00%", "en_US", "0.07", "7.00%"},
        // positive;zero;negative
        {"0.00%;0.00%;-0.00%", "en_US", "0.19", "19.00%"},
        {"0.00%;0.00%;-0.00%", "en_US", "0", "0.00%"},
        {"0.00%;0.00%;-0.00%", "de_DE", "-0.07", "-7,00%"},
        {"#,##0.00;0;(#,##0.00)", "en_US", "0", "0"},
        {"#,##0.00;0;(#,##0.00)", "en_US", "-1234.5", "(1,234.50)"},
    };
    for (const Case& c : cases) {
        // All rows share the same check lines, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(c.pattern) + " " + c.locale + " " + c.value);
        const NumberFormatter formatter(QString::fromUtf8(c.pattern), QLocale(QString::fromLatin1(c.locale)));
        ASSERT_TRUE(formatter.isValid());
        EXPECT_EQ(formatter.format(dec(c.value)), u(c.expected));
    }
}

TEST(FormatNumber, ParsesBackExactly)
{
    struct Case {
        const char* locale;
        const char* text;
        // No value means that the text must be refused.
        std::optional<const char*> expected;
    };
    // Parsing is looser than formatting in some ways: outer spaces, missing group separators and
    // more than two fraction digits are accepted. It must still use up the whole text, so "12abc"
    // is refused and does not yield 12.
    const Case cases[] = {
        {"de_DE", "1.234,56", "1234.56"},
        {"en_US", "1,234.56", "1234.56"},
        {"de_DE", " -7,10 ", "-7.1"},
        {"de_DE", "12,5", "12.5"},
        {"en_US", "12,345,678,901,234,567,890.12", "12345678901234567890.12"},
        {"en_US", "0.000000000000000000000000000001", "1e-30"},
        {"en_US", "1234.56", "1234.56"},
        {"de_DE", "1.234,56 EUR", std::nullopt},
        {"en_US", "1.234,56", std::nullopt},
        {"en_US", "12abc", std::nullopt},
        {"en_US", "", std::nullopt},
        {"en_US", "abc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        const NumberFormatter formatter(QStringLiteral("#,##0.00"), QLocale(QString::fromLatin1(c.locale)));
        const std::optional<Decimal> parsed = formatter.parse(u(c.text));
        if (c.expected) {
            // Stops the test on an empty result, because the next line dereferences it.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, dec(*c.expected));
        } else {
            EXPECT_FALSE(parsed);
        }
    }

    // A percent pattern scales both ways: 0.19 is written as 19.00%, and 19.00% is read as 0.19.
    const NumberFormatter percent(QStringLiteral("0.00%;0.00%;-0.00%"), QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(percent.parse(QStringLiteral("19.00%")), dec("0.19"));
    EXPECT_EQ(percent.parse(QStringLiteral("0.00%")), dec("0"));
    EXPECT_EQ(percent.parse(QStringLiteral("-7.00%")), dec("-0.07"));

    // Whatever is formatted reads back as the same value.
    const NumberFormatter german(QStringLiteral("#,##0.00"), QLocale(QStringLiteral("de_DE")));
    // The values have at most two fraction digits. The pattern would round a longer one, and it
    // could then not read back as the same value.
    for (const char* value : {"0.01", "-1000000.5", "98765432109876543210987654321.99"}) {
        EXPECT_EQ(german.parse(german.format(dec(value))), dec(value)) << value;
    }
}

TEST(FormatNumber, DigitsGroupingAndRefusedPatterns)
{
    // One formatter is changed step by step, so each expectation depends on the setters called
    // before it.
    NumberFormatter formatter(QStringLiteral("#,##0.00"), QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(formatter.minimumFractionDigits(), 2);
    EXPECT_EQ(formatter.maximumFractionDigits(), 2);
    formatter.setMaximumFractionDigits(4);
    EXPECT_EQ(formatter.format(dec("1.23456")), QStringLiteral("1.2346"));
    // With the minimum still at 2, 1.5 would print as 1.50. Lowering it to 0 lets trailing zeros
    // go.
    formatter.setMinimumFractionDigits(0);
    EXPECT_EQ(formatter.format(dec("1.5")), QStringLiteral("1.5"));
    formatter.setUsesGroupingSeparator(false);
    EXPECT_FALSE(formatter.usesGroupingSeparator());
    EXPECT_EQ(formatter.format(dec("1234567.25")), QStringLiteral("1234567.25"));

    EXPECT_EQ(formatter.format(Decimal::notANumber()), QStringLiteral("NaN"));

    // Two decimal points make the pattern invalid. Such a formatter can still be called: it
    // formats to an empty string and parses to no value.
    const NumberFormatter refused(QStringLiteral("0.0.0"), QLocale(QStringLiteral("en_US")));
    EXPECT_FALSE(refused.isValid());
    EXPECT_EQ(refused.format(dec("1")), QString());
    EXPECT_FALSE(refused.parse(QStringLiteral("1")));
}

TEST(FormatDate, FormatsInTheFormattersZone)
{
    // 22:30 UTC on 31 March is already 1 April in Berlin (summer time) but not in New York.
    const QDateTime late = utc("2025-03-31T22:30:00");
    const QLocale german(QStringLiteral("de_DE"));
    EXPECT_EQ(DateFormatter(QStringLiteral("dd.MM.yyyy HH:mm"), german, berlin).format(late), QStringLiteral("01.04.2025 00:30"));
    EXPECT_EQ(DateFormatter(QStringLiteral("dd.MM.yyyy HH:mm"), german, QTimeZone::utc()).format(late),
              QStringLiteral("31.03.2025 22:30"));
    EXPECT_EQ(DateFormatter(QStringLiteral("dd.MM.yyyy HH:mm"), german, newYork).format(late), QStringLiteral("31.03.2025 18:30"));
    // Just before midnight in winter time (UTC+1).
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy-MM-dd"), german, berlin).format(utc("2024-12-31T22:59:59")),
              QStringLiteral("2024-12-31"));
    // One second later than the case above, Berlin reaches midnight: 23:00 UTC plus one hour is
    // 00:00 on 1 January, so the year changes too.
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy-MM-dd"), german, berlin).format(utc("2024-12-31T23:00:00")),
              QStringLiteral("2025-01-01"));

    const QDateTime day = utc("2025-04-03T10:00:00");
    const QLocale english(QStringLiteral("en_US"));
    EXPECT_EQ(DateFormatter(QStringLiteral("EEEE, d. MMMM yyyy"), german, berlin).format(day), u("Donnerstag, 3. April 2025"));
    // Quarter and week are padded to two digits. US weeks start on Sunday and week 1 holds 1
    // January, so week 1 of 2025 starts on 29 December, and week 14 on 30 March.
    EXPECT_EQ(DateFormatter(QStringLiteral("qq ww"), english, berlin).format(day), QStringLiteral("02 14"));
    EXPECT_EQ(DateFormatter(DateFormatter::Style::Short, DateFormatter::Style::None, german, berlin).format(day),
              QStringLiteral("03.04.25"));
    EXPECT_EQ(DateFormatter(DateFormatter::Style::Short, DateFormatter::Style::None, english, berlin).format(day),
              QStringLiteral("4/3/25"));
    EXPECT_EQ(DateFormatter(DateFormatter::Style::Short, DateFormatter::Style::None, german, berlin).pattern(),
              QStringLiteral("dd.MM.yy"));
    EXPECT_EQ(DateFormatter(QStringLiteral("yyyy"), german, berlin).format(QDateTime()), QString());

    // With neither a date nor a time style there is nothing to format, so the formatter is
    // invalid.
    EXPECT_FALSE(DateFormatter(DateFormatter::Style::None, DateFormatter::Style::None, german, berlin).isValid());
}

TEST(FormatDate, RelativeStyleNamesTheDay)
{
    const QDateTime now = QDateTime::currentDateTime();
    const DateFormatter english(DateFormatter::Style::Medium, DateFormatter::Style::None, QLocale(QStringLiteral("en_US")),
                                QTimeZone(), true);
    EXPECT_EQ(english.format(now), QStringLiteral("Today"));
    // addDays moves the calendar day and keeps the clock time, so this is still yesterday when a
    // clock change makes the day 23 or 25 hours long.
    EXPECT_EQ(english.format(now.addDays(-1)), QStringLiteral("Yesterday"));
    const DateFormatter german(DateFormatter::Style::Medium, DateFormatter::Style::None, QLocale(QStringLiteral("de_DE")),
                               QTimeZone(), true);
    EXPECT_EQ(german.format(now), QStringLiteral("Heute"));
    // Further away: the medium style.
    EXPECT_EQ(german.format(utc("2020-05-06T12:00:00")), QStringLiteral("06.05.2020"));
}

TEST(FormatDate, ParsesStrictly)
{
    const DateFormatter formatter(QStringLiteral("dd.MM.yyyy"), QLocale(QStringLiteral("de_DE")), berlin);
    // The start of the day in the formatter's zone.
    EXPECT_EQ(formatter.parse(QStringLiteral("01.04.2025")), utc("2025-03-31T22:00:00"));
    // Outer spaces are ignored. In January Berlin is one hour ahead, so its midnight is 23:00 UTC
    // on the day before.
    EXPECT_EQ(formatter.parse(QStringLiteral(" 15.01.2025 ")), utc("2025-01-14T23:00:00"));
    // QDateTime compares instants and not zones, so the checks above would also pass for a result
    // in UTC. The zone needs its own check.
    EXPECT_EQ(formatter.parse(QStringLiteral("01.04.2025"))->timeZone(), berlin);
    // Impossible dates must not roll over, for example 29 February 2025 into 1 March. Trailing
    // text and other separators are refused as well.
    for (const char* text : {"32.01.2025", "01.13.2025", "29.02.2025", "01.04.2025x", "01-04-2025", "", "heute"}) {
        EXPECT_FALSE(formatter.parse(QString::fromLatin1(text))) << text;
    }

    const DateFormatter timed(QStringLiteral("yyyy-MM-dd HH:mm"), QLocale(QStringLiteral("en_US")), newYork);
    const std::optional<QDateTime> parsed = timed.parse(QStringLiteral("2025-11-02 23:45"));
    ASSERT_TRUE(parsed);
    // New York leaves summer time early on this day, so 23:45 is at UTC-5 and gives 04:45 UTC.
    // Using the offset valid at midnight, UTC-4, would give 03:45.
    EXPECT_EQ(*parsed, utc("2025-11-03T04:45:00"));
    EXPECT_EQ(timed.format(*parsed), QStringLiteral("2025-11-02 23:45"));
    EXPECT_FALSE(timed.parse(QStringLiteral("2025-11-02 24:10")));
}

TEST(FormatDate, SymbolsAndFormatDate)
{
    const QStringList months = DateFormatter::monthSymbols(QLocale(QStringLiteral("de_DE")));
    ASSERT_EQ(months.size(), 12);
    EXPECT_EQ(months.first(), QStringLiteral("Januar"));
    EXPECT_EQ(months[2], u("März"));
    const QStringList quarters = DateFormatter::quarterSymbols(QLocale(QStringLiteral("en_US")));
    ASSERT_EQ(quarters.size(), 4);
    EXPECT_EQ(quarters.first(), QStringLiteral("1st quarter"));

    // Built in the system zone because formatDate is given no zone here, so the expected day holds
    // on any machine.
    const QDateTime noon = QDateTime(QDate(2025, 4, 3), QTime(12, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(formatDate(noon, QStringLiteral("yyyy-MM-dd")), QStringLiteral("2025-04-03"));
    EXPECT_EQ(formatDate(noon, QStringLiteral("yyyy-MM-dd")), QStringLiteral("2025-04-03"));
    // The same pattern with two locales must give two results, so the pattern alone cannot
    // identify a formatter.
    EXPECT_EQ(formatDate(noon, QStringLiteral("EEEE"), QLocale(QStringLiteral("de_DE"))), QStringLiteral("Donnerstag"));
    EXPECT_EQ(formatDate(noon, QStringLiteral("EEEE"), QLocale(QStringLiteral("en_US"))), QStringLiteral("Thursday"));
    EXPECT_EQ(formatDate(QDateTime(), QStringLiteral("yyyy")), QString());
}

TEST(FormatCurrency, NamesAndSymbols)
{
    EXPECT_EQ(currencyName(QStringLiteral("EUR"), QLocale(QStringLiteral("de_DE"))), QStringLiteral("Euro"));
    EXPECT_EQ(currencyName(QStringLiteral("CHF"), QLocale(QStringLiteral("en_US"))), QStringLiteral("Swiss Franc"));
    EXPECT_EQ(currencySymbol(QStringLiteral("EUR"), QLocale(QStringLiteral("de_DE"))), u("€"));
    EXPECT_EQ(currencySymbol(QStringLiteral("USD"), QLocale(QStringLiteral("en_US"))), QStringLiteral("$"));
    // An unknown code of the right length and a code of the wrong length both give no value,
    // rather than the code itself as a name or symbol.
    EXPECT_EQ(currencyName(QStringLiteral("XQQ"), QLocale(QStringLiteral("en_US"))), std::nullopt);
    EXPECT_EQ(currencySymbol(QStringLiteral("EURO"), QLocale(QStringLiteral("en_US"))), std::nullopt);
}

TEST(FormatShared, OneFormatterOnManyThreads)
{
    const NumberFormatter numbers(QStringLiteral("#,##0.00"), QLocale(QStringLiteral("de_DE")));
    const DateFormatter dates(QStringLiteral("dd.MM.yyyy HH:mm:ss"), QLocale(QStringLiteral("de_DE")), berlin);
    // The threads only count mismatches here, and the test checks the total once they have
    // finished.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is captured by
        // reference, which holds because the threads are joined before these locals go out of
        // scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Dividing by 100 leaves at most two fraction digits, so the pattern loses
                // nothing: t = 7 and i = 299 give 72.99. The threads use separate ranges, so a
                // result mixed up between them shows as a mismatch.
                const Decimal value = Decimal(t * 1000 + i) / Decimal(100);
                if (numbers.parse(numbers.format(value)) != value)
                    ++failures;
                // Threads start 31 days apart, and each step of 3671 seconds (1:01:11) changes
                // hours, minutes and seconds. The last date falls in August 2025, before the
                // autumn clock change, so no Berlin time here occurs twice and each text stands
                // for one instant.
                const QDateTime date = utc("2025-01-01T00:00:00").addSecs(qint64(t) * 86400 * 31 + i * 3671);
                if (dates.parse(dates.format(date)) != date)
                    ++failures;
            }
        });
    }
    // Joining must come before the total is read, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
