/*
 * Checks day numbers, calendar arithmetic, working days, date parsing and writing, and
 * relative-time texts against fixed expectations. The functions under test depend on the user's
 * time zone, which is state shared beyond a single test, so a ZoneScope has to be alive before
 * dates are computed or rendered. Inputs come from utc for absolute instants and wall for clock
 * times in a zone, and local turns results back into text in the pinned zone. The relative-time
 * test also replaces the shared Localization and restores it at its end.
 */
#include "platform/foundation/Dates.h"

#include "platform/foundation/Localization.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <memory>

namespace {

// Pins the user's time zone for one test and puts the system zone back afterwards.
class ZoneScope {
public:
    // An unknown id gives an invalid QTimeZone. EXPECT is used because the ASSERT macros return
    // from the function, which a constructor does not allow; the test therefore goes on after the
    // failure.
    explicit ZoneScope(const char* ianaId) : m_zone(QByteArray(ianaId))
    {
        EXPECT_TRUE(m_zone.isValid()) << ianaId;
        setUserTimeZone(m_zone);
    }
    // An invalid zone removes the override. The previous override is not remembered, so the end of
    // an inner scope leads to the system zone and not to the outer scope's zone.
    ~ZoneScope() { setUserTimeZone(QTimeZone()); }
    const QTimeZone& zone() const { return m_zone; }

private:
    QTimeZone m_zone;
};

// The text needs its trailing Z: without an offset Qt would read it as local time, and the instant
// would depend on the machine.
QDateTime utc(const char* iso)
{
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    EXPECT_TRUE(date.isValid()) << iso;
    return date;
}

// The zone is passed in and not taken from the user setting, so callers hand over the zone of
// their ZoneScope to keep the two in step.
QDateTime wall(const QTimeZone& zone, int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    const QDateTime date(QDate(y, mo, d), QTime(h, mi, s), zone);
    EXPECT_TRUE(date.isValid());
    return date;
}

// The wall-clock text of an instant in the user's zone, "2025-04-03 10:00".
QString local(const QDateTime& date)
{
    return date.toTimeZone(userTimeZone()).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

TEST(DatesDayNumber, CalendarDayInTheUserZone)
{
    struct Case {
        const char* zone;
        const char* instant;
        qint64 day;
    };
    // Day 0 is 1 January 1970 in the user's zone, and 3 April 2025 is day 20181. One second before
    // the epoch must give -1, so the count rounds down; cutting towards zero would give 0 for both
    // days.
    const Case cases[] = {
        {"UTC", "1970-01-01T00:00:00Z", 0},
        {"UTC", "1969-12-31T23:59:59Z", -1},
        {"UTC", "2025-04-03T22:30:00Z", 20181},
        // 00:30 on 4 April in Berlin (CEST, UTC+2).
        {"Europe/Berlin", "2025-04-03T22:30:00Z", 20182},
        {"Europe/Berlin", "2025-04-03T21:59:59Z", 20181},
        // UTC+14: already the next day at 10:30 UTC.
        {"Pacific/Kiritimati", "2025-04-03T10:30:00Z", 20182},
        {"Pacific/Kiritimati", "2025-04-03T09:59:59Z", 20181},
        // UTC-7 in April: still the day before at 06:00 UTC.
        {"America/Los_Angeles", "2025-04-03T06:00:00Z", 20180},
        {"America/Los_Angeles", "2025-04-03T07:00:00Z", 20181},
    };
    for (const Case& c : cases) {
        ZoneScope scope(c.zone);
        EXPECT_EQ(days(utc(c.instant)), c.day) << c.zone << " " << c.instant;
    }
}

TEST(DatesDayNumber, DateFromDaysIsTheStartOfTheSameDay)
{
    const char* zones[] = {"UTC", "Europe/Berlin", "Pacific/Kiritimati", "America/Los_Angeles", "America/Santiago"};
    // Ordinary days, days of daylight-saving changes in Berlin and Los Angeles, and the day in
    // Santiago whose midnight does not exist (clocks jump from 00:00 to 01:00).
    const char* instants[] = {"2025-04-03T21:59:59Z", "2025-03-30T01:30:00Z", "2025-10-26T01:30:00Z",
                              "2025-03-09T11:00:00Z", "2025-11-02T09:30:00Z", "2024-09-08T12:00:00Z",
                              "1969-07-20T20:17:00Z", "2025-12-31T23:59:59.999Z"};
    for (const char* zone : zones) {
        ZoneScope scope(zone);
        for (const char* instant : instants) {
            const QDateTime date = utc(instant);
            const QDateTime start = dateFromDays(days(date));
            EXPECT_EQ(start, dayStart(date)) << zone << " " << instant;
            EXPECT_EQ(start, dayBillvane(date)) << zone << " " << instant;
            EXPECT_EQ(start.toTimeZone(scope.zone()).date(), date.toTimeZone(scope.zone()).date())
                << zone << " " << instant;
            EXPECT_LE(start, date);
            EXPECT_GT(start.addDays(1).addSecs(3600), date);  // within the day (23 to 25 hours)
            // The start must belong to the day it opens. If it lay even a millisecond too early,
            // it would fall on the day before and its number would be one lower.
            EXPECT_EQ(days(start), days(date));
        }
    }
}

TEST(DatesDayNumber, DayBoundariesAcrossDaylightSavingChanges)
{
    ZoneScope berlin("Europe/Berlin");
    // 30 March 2025 has 23 hours in Berlin, 26 October 25.
    const qint64 spring = days(utc("2025-03-30T12:00:00Z"));
    // A day number cannot be turned into its start by adding 24-hour steps to another start: from
    // the spring day that would land at 01:00 on the next day.
    EXPECT_EQ(dateFromDays(spring).secsTo(dateFromDays(spring + 1)), 23 * 3600);
    const qint64 autumn = days(utc("2025-10-26T12:00:00Z"));
    EXPECT_EQ(dateFromDays(autumn).secsTo(dateFromDays(autumn + 1)), 25 * 3600);
    // Midnight on 30 March is still at UTC+1, hence 23:00 UTC the evening before. The next
    // midnight is at UTC+2, hence 22:00 UTC, which makes the 23 hours between them.
    EXPECT_EQ(dateFromDays(spring), utc("2025-03-29T23:00:00Z"));
    EXPECT_EQ(dateFromDays(spring + 1), utc("2025-03-30T22:00:00Z"));

    // Replaces the Berlin override for the rest of the test, so the day number and its start below
    // are both worked out in Santiago.
    ZoneScope santiago("America/Santiago");
    // Midnight of 8 September 2024 was skipped; the day starts at 01:00.
    const QDateTime start = dateFromDays(days(utc("2024-09-08T12:00:00Z")));
    EXPECT_EQ(local(start), QStringLiteral("2024-09-08 01:00"));
}

TEST(DatesDaysSince, CountsCalendarDaysNotPeriodsOf24Hours)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    struct Case {
        QDateTime date;
        QDateTime other;
        qint64 expected;
    };
    // Two minutes across midnight count as one day, and almost 24 hours within one date count as
    // none. In the 23-hour case exactly 24 hours pass, yet two midnights lie between, so the
    // answer is 2. The sign is negative when the first date is the earlier one.
    const Case cases[] = {
        {wall(z, 2025, 4, 4, 0, 1), wall(z, 2025, 4, 3, 23, 59), 1},
        {wall(z, 2025, 4, 3, 23, 59), wall(z, 2025, 4, 4, 0, 1), -1},
        {wall(z, 2025, 4, 3, 23, 59), wall(z, 2025, 4, 3, 0, 0), 0},
        {wall(z, 2025, 3, 31, 0, 30), wall(z, 2025, 3, 29, 23, 30), 2},  // over the 23-hour day
        {wall(z, 2026, 1, 1), wall(z, 2025, 1, 1), 365},
        {wall(z, 2025, 1, 1), wall(z, 2024, 1, 1), 366},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daysSince(c.date, c.other), c.expected) << local(c.date).toStdString() << " since "
                                                          << local(c.other).toStdString();
}

TEST(DatesArithmetic, AddsMonthsAndYearsClampingMonthEnds)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    struct Case {
        QDateTime date;
        int days, months, years;
        const char* expected;
    };
    // A day that the target month lacks becomes that month's last day: 31 May plus 13 months
    // reaches June 2026 and ends on the 30th. From 29 February 2024, one month and one year give
    // 29 March 2025; adding the year first and clamping to 28 February before the month would give
    // the 28th.
    const Case cases[] = {
        {wall(z, 2025, 1, 31, 9, 15), 0, 1, 0, "2025-02-28 09:15"},
        {wall(z, 2024, 1, 31, 9, 15), 0, 1, 0, "2024-02-29 09:15"},
        {wall(z, 2025, 3, 31, 9, 15), 0, -1, 0, "2025-02-28 09:15"},
        {wall(z, 2024, 2, 29), 0, 0, 1, "2025-02-28 00:00"},
        {wall(z, 2024, 2, 29), 0, 1, 1, "2025-03-29 00:00"},
        {wall(z, 2025, 12, 15), 0, 1, 0, "2026-01-15 00:00"},
        {wall(z, 2025, 3, 1), -1, 0, 0, "2025-02-28 00:00"},
        {wall(z, 2025, 1, 31), 1, 1, 0, "2025-03-01 00:00"},  // months first, then days
        {wall(z, 2025, 5, 31), 0, 13, 0, "2026-06-30 00:00"},
        // The wall time stays over a daylight-saving change (23 hours later here)...
        {wall(z, 2025, 3, 29, 12), 1, 0, 0, "2025-03-30 12:00"},
        // ... and a time the change skips moves forward by the gap.
        {wall(z, 2025, 3, 29, 2, 30), 1, 0, 0, "2025-03-30 03:30"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local(dateByAddingDays(c.date, c.days, c.months, c.years)), QString::fromLatin1(c.expected))
            << local(c.date).toStdString() << " + " << c.days << "d " << c.months << "m " << c.years << "y";

    // The table compares clock times only. This line measures the time that really passes, which
    // shows that a day is added on the calendar and not as 24 hours.
    EXPECT_EQ(wall(z, 2025, 3, 29, 12).secsTo(dateByAddingDays(wall(z, 2025, 3, 29, 12), 1, 0, 0)), 23 * 3600);
    // An invalid date stays invalid and is not replaced by some default day.
    EXPECT_FALSE(dateByAddingDays(QDateTime(), 1, 0, 0).isValid());
}

TEST(DatesArithmetic, StartsAndEndsOfMonthsAndYears)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    // 23:30 UTC on New Year's Eve is already 2025 in Berlin.
    const QDateTime newYear = utc("2024-12-31T23:30:00Z");
    EXPECT_EQ(yearOfCommonEra(newYear), 2025);
    EXPECT_EQ(monthOfYear(newYear), 1);
    // Berlin is at UTC+1 in winter, so both starts lie at 23:00 UTC, half an hour before the
    // tested instant. Taking the month from the UTC date would give 1 December instead.
    EXPECT_EQ(monthStart(newYear), utc("2024-12-31T23:00:00Z"));
    EXPECT_EQ(yearStart(newYear), utc("2024-12-31T23:00:00Z"));

    const QDateTime march = wall(z, 2025, 3, 15, 18);
    EXPECT_EQ(local(monthStart(march)), QStringLiteral("2025-03-01 00:00"));
    // The end is the last millisecond inside the month, so one more millisecond gives the start of
    // the next. March also checks that the end uses the summer offset although the month began in
    // winter time.
    EXPECT_EQ(monthEnd(march).addMSecs(1), wall(z, 2025, 4, 1));
    EXPECT_EQ(local(yearStart(march)), QStringLiteral("2025-01-01 00:00"));
    EXPECT_EQ(monthEnd(wall(z, 2025, 12, 3)).addMSecs(1), wall(z, 2026, 1, 1));

    EXPECT_EQ(local(dateWithStartOfYear(2025)), QStringLiteral("2025-01-01 00:00"));
    EXPECT_EQ(local(dateWithStartOfYear(2025, 4)), QStringLiteral("2025-04-01 00:00"));
    // Months outside 1 to 12 carry into the year: 14 is February of the next year, 25 is January
    // two years on, and 0 is December of the year before.
    EXPECT_EQ(local(dateWithStartOfYear(2025, 14)), QStringLiteral("2026-02-01 00:00"));
    EXPECT_EQ(local(dateWithStartOfYear(2025, 25)), QStringLiteral("2027-01-01 00:00"));
    EXPECT_EQ(local(dateWithStartOfYear(2025, 0)), QStringLiteral("2024-12-01 00:00"));

    EXPECT_EQ(local(dateWithYear(2025, 4, 3)), QStringLiteral("2025-04-03 00:00"));
    // Days carry over in the same way and are not clamped as in dateByAddingDays: 30 February 2025
    // is two days past the 28th, so 2 March, and day 0 is the last day of the month before.
    EXPECT_EQ(local(dateWithYear(2025, 1, 32)), QStringLiteral("2025-02-01 00:00"));
    EXPECT_EQ(local(dateWithYear(2025, 2, 30)), QStringLiteral("2025-03-02 00:00"));
    EXPECT_EQ(local(dateWithYear(2025, 13, 1)), QStringLiteral("2026-01-01 00:00"));
    EXPECT_EQ(local(dateWithYear(2025, 3, 0)), QStringLiteral("2025-02-28 00:00"));
}

TEST(DatesWorkingDays, FirstAndLastWorkingDayOfMonths)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    struct Case {
        int year, month;
        const char* first;
        const char* last;
    };
    // Weekends are skipped, forwards for the first day and backwards for the last. 1 May 2025 is a
    // public holiday in Berlin and is still expected as a working day, so holidays play no part.
    const Case cases[] = {
        {2025, 6, "2025-06-02 10:00", "2025-06-30 10:00"},  // starts on a Sunday
        {2025, 3, "2025-03-03 10:00", "2025-03-31 10:00"},  // starts on a Saturday
        {2025, 8, "2025-08-01 10:00", "2025-08-29 10:00"},  // ends on a Sunday
        {2025, 5, "2025-05-01 10:00", "2025-05-30 10:00"},  // ends on a Saturday
        {2027, 2, "2027-02-01 10:00", "2027-02-26 10:00"},
    };
    for (const Case& c : cases) {
        // The middle of the month at 17:45 makes sure that neither the day nor the minutes of the
        // input show up in the result.
        const QDateTime inMonth = wall(z, c.year, c.month, 15, 17, 45);
        EXPECT_EQ(local(firstWorkingDayInMonthWithHourOfDay(inMonth, 10)), QString::fromLatin1(c.first));
        EXPECT_EQ(local(lastWorkingDayInMonthWithHourOfDay(inMonth, 10)), QString::fromLatin1(c.last));
    }
    // Hours run from 0 to 23; 24 gives an invalid date and does not roll over to the next day.
    EXPECT_FALSE(firstWorkingDayInMonthWithHourOfDay(wall(z, 2025, 6, 1), 24).isValid());
}

TEST(DatesWorkingDays, NextWeekDay)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    // Weekly reminders on Mondays, counted from the day after Wednesday 16 December 2026: each
    // next cursor is the reminder plus one day.
    QDateTime cursor = dateByAddingDays(wall(z, 2026, 12, 16, 15, 0), 1, 0, 0);
    QStringList reminders;
    for (int i = 0; i < 6; ++i) {
        // Weekdays count from 1 for Sunday to 7 for Saturday, so 2 is Monday. QDate::dayOfWeek
        // counts from 1 for Monday, and the two must not be mixed.
        const QDateTime reminder = nextWeekDay(cursor, 2, 10);
        reminders.append(local(reminder));
        // A cursor that already stands on the wanted day and hour is returned as it is, so without
        // this extra day the loop would give the same Monday six times.
        cursor = dateByAddingDays(reminder, 1, 0, 0);
    }
    EXPECT_EQ(reminders, QStringList({"2026-12-21 10:00", "2026-12-28 10:00", "2027-01-04 10:00",
                                      "2027-01-11 10:00", "2027-01-18 10:00", "2027-01-25 10:00"}));

    // Monday 2 June 2025: before 10:00 the same day, after it the Monday after.
    EXPECT_EQ(local(nextWeekDay(wall(z, 2025, 6, 2, 9, 0), 2, 10)), QStringLiteral("2025-06-02 10:00"));
    // The limit is inclusive: exactly 10:00 still counts as today, and one minute later the answer
    // moves on by a week.
    EXPECT_EQ(local(nextWeekDay(wall(z, 2025, 6, 2, 10, 0), 2, 10)), QStringLiteral("2025-06-02 10:00"));
    EXPECT_EQ(local(nextWeekDay(wall(z, 2025, 6, 2, 10, 1), 2, 10)), QStringLiteral("2025-06-09 10:00"));
    EXPECT_EQ(local(nextWeekDay(wall(z, 2025, 6, 2, 12, 0), 1, 10)), QStringLiteral("2025-06-08 10:00"));  // Sunday
    EXPECT_EQ(local(nextWeekDay(wall(z, 2025, 6, 2, 12, 0), 7, 8)), QStringLiteral("2025-06-07 08:00"));   // Saturday
    // Weekday numbers outside 1 to 7 give an invalid date; they do not wrap around.
    EXPECT_FALSE(nextWeekDay(wall(z, 2025, 6, 2), 0, 10).isValid());
    EXPECT_FALSE(nextWeekDay(wall(z, 2025, 6, 2), 8, 10).isValid());
}

TEST(DatesISO8601, WritesOneFormThatReadsBackAsTheSameInstant)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    // The output is in UTC with three digits of milliseconds, whatever zone the date carries:
    // 12:20:30 in Berlin summer time is written as 10:20:30.000Z.
    EXPECT_EQ(ISO8601String(wall(z, 2025, 4, 3, 12, 20, 30)), QStringLiteral("2025-04-03T10:20:30.000Z"));
    EXPECT_EQ(ISO8601String(utc("2025-01-02T03:04:05.067Z")), QStringLiteral("2025-01-02T03:04:05.067Z"));
    EXPECT_EQ(ISO8601String(QDateTime()), QString());

    // Covers instants before the epoch, the moment Berlin changes to summer time, a date made from
    // a day number, and the current time, which brings different milliseconds on each run.
    const QDateTime instants[] = {utc("2025-04-03T10:20:30.123Z"), utc("1970-01-01T00:00:00Z"),
                                  utc("1969-12-31T23:59:59.999Z"), utc("2025-03-30T01:00:00Z"),
                                  dateFromDays(20181), QDateTime::currentDateTimeUtc()};
    for (const QDateTime& instant : instants) {
        const auto back = qbDateFromJSONString(ISO8601String(instant));
        ASSERT_TRUE(back.has_value()) << ISO8601String(instant).toStdString();
        // Milliseconds since the epoch compare the instants alone, without regard to the zone each
        // date is expressed in.
        EXPECT_EQ(back->toMSecsSinceEpoch(), instant.toMSecsSinceEpoch()) << ISO8601String(instant).toStdString();
    }
}

TEST(DatesJSONString, AcceptedAndRefusedForms)
{
    ZoneScope scope("Europe/Berlin");
    struct Case {
        const char* text;
        const char* expectedUtc;  // nullptr: refused
    };
    // The offset is taken off to reach UTC, so 00:30 at +14:00 falls on the day before. Fractions
    // are filled up or cut to three digits: ",25" is 250 ms and ".123456" is 123 ms. Outer white
    // space is accepted, but other text after the date refuses the whole string, as do one-digit
    // months, hour 24 and second 60.
    const Case cases[] = {
        {"2025-04-03T10:20:30Z", "2025-04-03T10:20:30.000Z"},
        {"2025-04-03t10:20:30z", "2025-04-03T10:20:30.000Z"},
        {"2025-04-03T12:20:30+02:00", "2025-04-03T10:20:30.000Z"},
        {"2025-04-03T12:20:30.5+0200", "2025-04-03T10:20:30.500Z"},
        {"2025-04-03T05:20:30-05", "2025-04-03T10:20:30.000Z"},
        {"2025-04-03T10:20:30.123456Z", "2025-04-03T10:20:30.123Z"},
        {"2025-04-03T10:20:30,25Z", "2025-04-03T10:20:30.250Z"},
        {"2025-04-04T00:30:00+14:00", "2025-04-03T10:30:00.000Z"},
        // No offset: the user's local time; a plain date: the start of that day.
        {"2025-04-03T12:20", "2025-04-03T10:20:00.000Z"},
        {"2025-04-03 12:20:30", "2025-04-03T10:20:30.000Z"},
        {"2025-04-03", "2025-04-02T22:00:00.000Z"},
        {"  2025-04-03T10:20:30Z\n", "2025-04-03T10:20:30.000Z"},
        {"", nullptr},
        {"2025-13-01", nullptr},
        {"2025-02-29", nullptr},
        {"2025-4-3", nullptr},
        {"03.04.2025", nullptr},
        {"1743675630", nullptr},
        {"2025-04-03T", nullptr},
        {"2025-04-03T24:00:00Z", nullptr},
        {"2025-04-03T10:60:00Z", nullptr},
        {"2025-04-03T10:20:60Z", nullptr},
        {"2025-04-03T10:20:30.Z", nullptr},
        {"2025-04-03T10:20:30+25:00", nullptr},
        {"2025-04-03T10:20:30Zjunk", nullptr},
        {"2025-04-03T10:20:30 UTC", nullptr},
        {"2025-04-03junk", nullptr},
    };
    for (const Case& c : cases) {
        const auto date = qbDateFromJSONString(QString::fromLatin1(c.text));
        if (!c.expectedUtc) {
            EXPECT_FALSE(date.has_value()) << c.text;
            continue;
        }
        // ASSERT is needed because the next line dereferences the optional. A failure here ends
        // the test, so later rows are not tried.
        ASSERT_TRUE(date.has_value()) << c.text;
        EXPECT_EQ(ISO8601String(*date), QString::fromLatin1(c.expectedUtc)) << c.text;
    }
}

TEST(DatesHumanString, CompleteDatesOnly)
{
    // A zone behind UTC shows whether the day is built in the user's zone: midnight UTC of 3 April
    // would read as 2 April in Los Angeles.
    ZoneScope scope("America/Los_Angeles");
    struct Case {
        const char* text;
        DateOrder order;
        const char* expected;  // local day, nullptr: nothing
    };
    constexpr auto DMY = DateOrder::DayMonthYear;
    constexpr auto MDY = DateOrder::MonthDayYear;
    // The order matters only for all-number dates with the year last: 03/04/2025 is 3 April or 4
    // March. Dates that start with the year or name the month read the same under both. Numbers
    // that do not fit the order are refused and not swapped, so 13/25/2025 gives nothing, and both
    // separators must be the same.
    const Case cases[] = {
        {"3.4.2025", DMY, "2025-04-03"},
        {"03.04.2025", DMY, "2025-04-03"},
        {"3. 4. 2025", DMY, "2025-04-03"},
        {"03/04/2025", DMY, "2025-04-03"},
        {"03/04/2025", MDY, "2025-03-04"},
        {"3.4.2025", MDY, "2025-03-04"},
        {"3-4-2025", DMY, "2025-04-03"},
        {"31.12.2025", DMY, "2025-12-31"},
        {"12/31/2025", MDY, "2025-12-31"},
        {"29.2.2024", DMY, "2024-02-29"},
        {"2025-04-03", DMY, "2025-04-03"},
        {"2025-04-03", MDY, "2025-04-03"},
        {"2025/4/3", DMY, "2025-04-03"},
        {"3 April 2025", DMY, "2025-04-03"},
        {"3. April 2025", DMY, "2025-04-03"},
        {"03. Apr. 2025", DMY, "2025-04-03"},
        {"3 april, 2025", DMY, "2025-04-03"},
        {"  3   APRIL 2025 ", DMY, "2025-04-03"},
        {"3. März 2025", DMY, "2025-03-03"},
        {"3. Ma\u0308rz 2025", DMY, "2025-03-03"},  // decomposed umlaut
        {"3. Maerz 2025", DMY, "2025-03-03"},
        {"1. Dezember 2025", DMY, "2025-12-01"},
        {"17. Okt. 2025", DMY, "2025-10-17"},
        {"1 Mai 2025", DMY, "2025-05-01"},
        {"April 3, 2025", DMY, "2025-04-03"},
        {"Apr 3rd 2025", MDY, "2025-04-03"},
        {"September 21st, 2025", DMY, "2025-09-21"},
        {"21st September 2025", DMY, "2025-09-21"},
        // Incomplete or two-digit years: the caller's own reading takes these.
        {"April 2025", DMY, nullptr},
        {"3.4.", DMY, nullptr},
        {"3.4", DMY, nullptr},
        {"24.12", DMY, nullptr},
        {"15", DMY, nullptr},
        {"3.4.25", DMY, nullptr},
        {"3 April", DMY, nullptr},
        {"3 April 25", DMY, nullptr},
        // Not a calendar day, or not a date at all.
        {"29.2.2025", DMY, nullptr},
        {"32.1.2025", DMY, nullptr},
        {"3.13.2025", DMY, nullptr},
        {"13/25/2025", MDY, nullptr},
        {"0.1.2025", DMY, nullptr},
        {"3 Foo 2025", DMY, nullptr},
        {"3/4-2025", DMY, nullptr},
        {"am 3.4.2025", DMY, nullptr},
        {"3.4.2025 10:00", DMY, nullptr},
        {"", DMY, nullptr},
        {"abc", DMY, nullptr},
    };
    for (const Case& c : cases) {
        const auto date = qbDateFromHumanString(QString::fromUtf8(c.text), c.order);
        if (!c.expected) {
            EXPECT_FALSE(date.has_value()) << c.text << " gave " << local(date.value_or(QDateTime())).toStdString();
            continue;
        }
        ASSERT_TRUE(date.has_value()) << c.text;
        EXPECT_EQ(local(*date), QString::fromLatin1(c.expected) + QStringLiteral(" 00:00")) << c.text;
        // The text above stops at minutes; this also rules out stray seconds and milliseconds.
        EXPECT_EQ(*date, dayStart(*date)) << c.text;
    }
}

TEST(DatesTimeAgo, EnglishTextsAndTheirTranslations)
{
    ZoneScope scope("Europe/Berlin");
    const QTimeZone& z = scope.zone();
    // Holding the pointer keeps the previous object alive while another one is shared. The new
    // Localization has no translations yet, so the English texts come through unchanged.
    const auto previous = Localization::shared();
    Localization::setShared(std::make_shared<Localization>());

    // A fixed present is passed to each call, so the results do not depend on the clock of the
    // machine.
    const QDateTime now = wall(z, 2025, 4, 10, 12, 0);
    struct Case {
        QDateTime date;
        const char* expected;
    };
    // Units round down: 5 minutes 59 seconds is "5 minutes ago". Below 24 hours the elapsed time
    // decides, so 13:00 on the day before is "23 hours ago", while 08:00 on that day, 28 hours
    // back, is "yesterday". Months follow the calendar: 10 March is a full month before 10 April,
    // but 12 March is still "29 days ago".
    const Case cases[] = {
        {now.addSecs(-30), "just now"},
        {now.addSecs(20), "just now"},
        {now.addSecs(-60), "1 minute ago"},
        {now.addSecs(-5 * 60 - 59), "5 minutes ago"},
        {now.addSecs(-3600), "1 hour ago"},
        {now.addSecs(-23 * 3600), "23 hours ago"},
        {wall(z, 2025, 4, 9, 8, 0), "yesterday"},
        {wall(z, 2025, 4, 5, 12, 0), "5 days ago"},
        {wall(z, 2025, 3, 12, 12, 0), "29 days ago"},
        {wall(z, 2025, 3, 10, 12, 0), "1 month ago"},
        {wall(z, 2024, 10, 10, 12, 0), "6 months ago"},
        {wall(z, 2024, 4, 10, 12, 0), "1 year ago"},
        {wall(z, 2020, 4, 1, 12, 0), "5 years ago"},
        {now.addSecs(5 * 60), "in 5 minutes"},
        {wall(z, 2025, 4, 11, 18, 0), "tomorrow"},
        {wall(z, 2025, 4, 13, 12, 0), "in 3 days"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeAgoInWords(c.date, now), QString::fromLatin1(c.expected)) << local(c.date).toStdString();
    // A missing date gives an empty text, not a phrase.
    EXPECT_EQ(timeAgoInWords(QDateTime(), now), QString());

    Localization::shared()->setPreferredLanguages({QStringLiteral("de-DE")});
    // The key is the English text with %1 still in it, so the lookup comes before the number is
    // put in. Entries stored under "de" also serve the preferred language "de-DE".
    Localization::shared()->insert(QStringLiteral("de"), QStringLiteral("%1 days ago"), QStringLiteral("vor %1 Tagen"));
    Localization::shared()->insert(QStringLiteral("de"), QStringLiteral("yesterday"), QStringLiteral("gestern"));
    EXPECT_EQ(timeAgoInWords(wall(z, 2025, 4, 5, 12, 0), now), QStringLiteral("vor 5 Tagen"));
    EXPECT_EQ(timeAgoInWords(wall(z, 2025, 4, 9, 8, 0), now), QStringLiteral("gestern"));

    // The checks above are all EXPECT, which do not leave the function, so a failed one still
    // reaches this line and later tests get the previous object back.
    Localization::setShared(previous);
}

TEST(DatesUserZone, OverrideAndReturnToTheSystemZone)
{
    {
        // The inner block ends the scope before the last check, which needs the override to be
        // gone.
        ZoneScope scope("Pacific/Kiritimati");
        EXPECT_EQ(userTimeZone().id(), QByteArray("Pacific/Kiritimati"));
    }
    EXPECT_EQ(userTimeZone(), QTimeZone::systemTimeZone());
}
