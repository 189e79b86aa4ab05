/*
 * Checks that dates in several languages and notations are found, read correctly and reported at
 * their place in the source text. The table runs DateExpressions with the year fixed to 2024, so
 * rows with two-digit years give the same result whenever the tests run. The tests through
 * QBReceiptParserDate expect only dates with four-digit years. Both groups take their time zone
 * from a shared fixture, because each finding is a point in time that depends on the zone.
 */
#include "import/analyze/QBReceiptParserDate.h"

#include "import/analyze/QBReceiptParserDate_p.h"

#include "platform/foundation/Dates.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTimeZone>

#include <vector>

namespace {

// The conversion does not compose characters: "a" followed by U+0308 stays two units. The rows
// with decomposed umlauts rely on this to reach the parser in that form.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// Day and month fixed, in a time zone with daylight saving.
class DateFinderFixture {
public:
    // GoogleTest creates a new fixture object for each test, so the zone is set before the body
    // starts and reset after it ends.
    DateFinderFixture() { setUserTimeZone(QTimeZone("Europe/Berlin")); }
    // Resets to a default-constructed zone instead of restoring an earlier one, so two of these
    // fixtures must not overlap.
    ~DateFinderFixture() { setUserTimeZone(QTimeZone()); }
};

struct DateCase {
    const char* text;
    // Affects slash dates only, and only when both numbers could be a month: "03/04/2023" becomes
    // 4 March, while "13/04/2023" stays 13 April and "31.12.2023" is read day first regardless.
    bool modeUSA;
    // Matched text and day of each date, in order.
    std::vector<std::pair<const char*, QDate>> dates;
};

void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.text << (c.modeUSA ? " (month first)" : "");
}

// The fixture is a private base because only its constructor and destructor are wanted; nothing in
// the test calls it.
class DateFinderTest : public testing::TestWithParam<DateCase>, DateFinderFixture {};

TEST_P(DateFinderTest, FindsTheDatesOfTheText)
{
    const DateCase& c = GetParam();
    const QString text = u8(c.text);
    // Two-digit years read in 2024.
    const auto found = DateExpressions(2024).findDatesInText(text, c.modeUSA, {});
    // A wrong count has to end the test here, before the loop indexes the expected dates.
    ASSERT_EQ(found.size(), qsizetype(c.dates.size())) << c.text;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const auto& [matched, day] = c.dates[size_t(i)];
        EXPECT_EQ(text.sliced(found[i].range.location, found[i].range.length), u8(matched)) << c.text;
        // The expected point in time is built only now, inside the test body, because the table is
        // evaluated before a fixture has set the zone. That is why the rows hold plain QDate
        // values.
        EXPECT_EQ(found[i].date, dateWithYear(day.year(), day.month(), day.day())) << c.text;
    }
}

// Must stay above the table, whose rows copy it.
const QDate april3(2023, 4, 3);

// In "12.05.20234" even the shorter reading "12.05.20" is ruled out, since another digit follows
// it; likewise "112.05.2023" must not yield "12.05.2023". "02/30/2024" fails although 30 can only
// be the day, because February has no such day. Matched texts keep the spelling of the source,
// including decomposed accents and a zero standing for an O.
INSTANTIATE_TEST_SUITE_P(
    Table, DateFinderTest,
    testing::Values(
        DateCase{"Datum: 03.04.2023", false, {{"03.04.2023", april3}}},
        DateCase{"3. April 2023", false, {{"3. April 2023", april3}}},
        DateCase{"3 apr 2023", false, {{"3 apr 2023", april3}}},
        DateCase{"April 3rd, 2023", false, {{"April 3rd, 2023", april3}}},
        DateCase{"3 Apr '23", false, {{"3 Apr '23", april3}}},
        DateCase{"3 Apr \u201923", false, {{"3 Apr \u201923", april3}}},
        DateCase{"2023-04-03", false, {{"2023-04-03", april3}}},
        DateCase{"03-04-2023", false, {{"03-04-2023", april3}}},
        DateCase{"3. 4. 23", false, {{"3. 4. 23", april3}}},
        DateCase{"3.apr.23", false, {{"3.apr.23", april3}}},
        DateCase{"3apr23", false, {{"3apr23", april3}}},
        DateCase{"03.04 23", false, {{"03.04 23", april3}}},
        // Slash dates: day first unless month first is asked for; what cannot be a month is a day.
        DateCase{"03/04/2023", false, {{"03/04/2023", april3}}},
        DateCase{"03/04/2023", true, {{"03/04/2023", QDate(2023, 3, 4)}}},
        DateCase{"13/04/2023", false, {{"13/04/2023", QDate(2023, 4, 13)}}},
        DateCase{"13/04/2023", true, {{"13/04/2023", QDate(2023, 4, 13)}}},
        DateCase{"12/31/2023", false, {{"12/31/2023", QDate(2023, 12, 31)}}},
        DateCase{"31.12.2023", true, {{"31.12.2023", QDate(2023, 12, 31)}}},
        // Two-digit years in 2024: up to 25 in this century, from 26 in the last.
        DateCase{"15.01.24", false, {{"15.01.24", QDate(2024, 1, 15)}}},
        DateCase{"15.01.25", false, {{"15.01.25", QDate(2025, 1, 15)}}},
        DateCase{"15.01.26", false, {{"15.01.26", QDate(1926, 1, 15)}}},
        DateCase{"15.01.99", false, {{"15.01.99", QDate(1999, 1, 15)}}},
        // A day the month does not have is no date.
        DateCase{"31.02.2023", false, {}},
        DateCase{"29.02.2023", false, {}},
        DateCase{"31.04.2023", false, {}},
        DateCase{"02/30/2024", true, {}},
        DateCase{"29.02.2024", false, {{"29.02.2024", QDate(2024, 2, 29)}}},
        // A digit touching the date.
        DateCase{"12.05.20234", false, {}},
        DateCase{"112.05.2023", false, {}},
        // A recognised O read as zero.
        DateCase{"3. 0kt 2023", false, {{"3. 0kt 2023", QDate(2023, 10, 3)}}},
        // "März" with a composed and with a decomposed "ä", in any case.
        DateCase{"3. M\u00E4rz 2023", false, {{"3. M\u00E4rz 2023", QDate(2023, 3, 3)}}},
        DateCase{"3. Ma\u0308rz 2023", false, {{"3. Ma\u0308rz 2023", QDate(2023, 3, 3)}}},
        DateCase{"3. MA\u0308RZ 2023", false, {{"3. MA\u0308RZ 2023", QDate(2023, 3, 3)}}},
        DateCase{"3. M\u00C4RZ 2023", false, {{"3. M\u00C4RZ 2023", QDate(2023, 3, 3)}}},
        DateCase{"3. M\u00E4r 2023", false, {{"3. M\u00E4r 2023", QDate(2023, 3, 3)}}},
        DateCase{"25 de\u0301c. 2023", false, {{"25 de\u0301c. 2023", QDate(2023, 12, 25)}}},
        // German receipts.
        DateCase{"Datum 24.12.2023 14:35 Uhr  Bon 4711", false, {{"24.12.2023", QDate(2023, 12, 24)}}},
        DateCase{"Rechnungsdatum: 31. Dez. 2023\nLieferdatum: 28.12.23", false,
                 {{"31. Dez. 2023", QDate(2023, 12, 31)}, {"28.12.23", QDate(2023, 12, 28)}}},
        DateCase{"Wien, am 5. J\u00E4nner 2024", false, {{"5. J\u00E4nner 2024", QDate(2024, 1, 5)}}},
        // English receipts.
        DateCase{"Invoice date: Jan 5, 2023  Due: February 4th, 2023", false,
                 {{"Jan 5, 2023", QDate(2023, 1, 5)}, {"February 4th, 2023", QDate(2023, 2, 4)}}},
        DateCase{"Date 07/04/2023 11:02", true, {{"07/04/2023", QDate(2023, 7, 4)}}},
        // French receipts.
        DateCase{"Paris, le 14 juillet 2023", false, {{"14 juillet 2023", QDate(2023, 7, 14)}}},
        DateCase{"Date : 3 f\u00E9vr. 2023", false, {{"3 f\u00E9vr. 2023", QDate(2023, 2, 3)}}},
        DateCase{"Le 1 ao\u00FBt 2023", false, {{"1 ao\u00FBt 2023", QDate(2023, 8, 1)}}},
        // Spanish and Italian.
        DateCase{"5 enero 2023 / 6 gennaio 2023", false,
                 {{"5 enero 2023", QDate(2023, 1, 5)}, {"6 gennaio 2023", QDate(2023, 1, 6)}}},
        DateCase{"kein Datum, nur 12,50 EUR", false, {}},
        DateCase{"", false, {}}));

TEST(DateFinder, TwoDigitYearsFallIntoTheHundredYearsUpToNextYear)
{
    struct Case {
        int y;
        int currentYear;
        int year;
    };
    // In 2024 the limit is next year's 25: 25 gives 2025 and 26 goes back to 1926. In 2100, 0
    // stays in the new century as 2100, while 2 is past the limit of 1 and gives 2002.
    for (const Case& c : {Case{25, 2024, 2025}, Case{26, 2024, 1926}, Case{0, 2024, 2000}, Case{99, 2024, 1999},
                          Case{0, 2099, 2000}, Case{1, 2099, 1901}, Case{0, 2100, 2100}, Case{2, 2100, 2002}}) {
        // The current year is passed in, so the check does not depend on the clock.
        EXPECT_EQ(DateExpressions::yearForTwoDigitYear(c.y, c.currentYear), c.year) << c.y << " in " << c.currentYear;
    }
}

class DateFinderRanges : public testing::Test, DateFinderFixture {};

TEST_F(DateFinderRanges, RangesAndBlockReferToTheTextAsPassedIn)
{
    // Lower-casing would make each "İ" two code units long; ranges stay those of the text.
    const QString text = u8("\u0130\u0130 03.04.2023 \u0130 3. M\u00C4RZ 2023");
    QList<std::pair<TextRange, QDateTime>> calls;
    const auto found = QBReceiptParserDate().findDatesInText(
        text, false, [&](const QString& searched, TextRange range, const QDateTime& date) {
            EXPECT_EQ(searched, text);
            calls.append({range, date});
        });
    ASSERT_EQ(found.size(), 2);
    ASSERT_EQ(calls.size(), 2);
    // Two capitals and a blank come first, hence 3. Had positions been taken from a lower-cased
    // copy, the dates would appear to start at 5 and 19 instead of 3 and 16.
    EXPECT_EQ(found[0].range, (TextRange{3, 10}));
    EXPECT_EQ(found[1].range, (TextRange{16, 12}));
    EXPECT_EQ(calls[0].first, found[0].range);
    // The callback and the result list must agree in order as well as in values.
    EXPECT_EQ(calls[1].second, found[1].date);
}

// The two dates are the days on which Berlin changes its clocks, one 23 and the other 25 hours
// long, so adding or dividing by fixed 24-hour days would show up here.
TEST_F(DateFinderRanges, DatesAreTheStartOfTheirDay)
{
    // The last Sunday of March: the clocks go forward at 02:00.
    const auto found = QBReceiptParserDate().findDatesInText(u8("26.03.2023 und 29.10.2023"), false);
    ASSERT_EQ(found.size(), 2);
    for (const auto& f : found) {
        // Taking the start of the day again must change nothing, which proves that the finding is
        // already there.
        EXPECT_EQ(f.date, dayStart(f.date));
        EXPECT_EQ(f.date.timeZone(), userTimeZone());
    }
    // The expected number comes from calendar days and ignores hours. Midnight in Berlin is 23:00
    // UTC of the day before on this date, so counting in UTC days would give one too few.
    EXPECT_EQ(days(found[0].date), QDate(1970, 1, 1).daysTo(QDate(2023, 3, 26)));
    EXPECT_EQ(days(found[1].date), QDate(1970, 1, 1).daysTo(QDate(2023, 10, 29)));
}

TEST_F(DateFinderRanges, EmptyTextAndNoDateCallNoBlock)
{
    int calls = 0;
    const auto count = [&](auto&&...) { ++calls; };
    // A null QString is passed here, whereas the table row with "" covers an empty but non-null
    // one.
    EXPECT_TRUE(QBReceiptParserDate().findDatesInText(QString(), false, count).isEmpty());
    EXPECT_TRUE(QBReceiptParserDate().findDatesInText(u8("Summe 12,50"), true, count).isEmpty());
    EXPECT_EQ(calls, 0);
}

TEST_F(DateFinderRanges, LargeTextsDoNotHang)
{
    // 100 KB of digits, points and month names that never form a date, then one date.
    const QString noise = u8("1.2.3x 12.13.99999 31 Dezember 1 Jan. 2 ");
    // The noise offers many near misses, such as a one-digit year, a month 13 and a month name
    // without a usable year. The real date at the end shows that the search still gets through to
    // it.
    const QString text = noise.repeated(100000 / noise.size()) + u8("3. April 2023");
    const auto found = QBReceiptParserDate().findDatesInText(text, false);
    ASSERT_EQ(found.size(), 1);
    // "3. April 2023" is 13 units long and ends the text.
    EXPECT_EQ(found[0].range.location, text.size() - 13);

    EXPECT_TRUE(QBReceiptParserDate().findDatesInText(QString(100000, u'1'), false).isEmpty());
    const QString dates = u8("Beleg vom 03.04.2023\n").repeated(5000);
    // Month first is requested, but the dates use dots, so it makes no difference; one finding per
    // line is expected.
    EXPECT_EQ(QBReceiptParserDate().findDatesInText(dates, true).size(), 5000);
}

}  // namespace
