#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

// Calendar operations on dates (instants, QDateTime). Every calendar question (which day, month or
// year an instant belongs to, where a day starts, what "one month later" means) is answered in the
// user's time zone with the Gregorian calendar. The zone is the system's unless it was set with
// setUserTimeZone(), which tests use to pin zone and day boundaries.
//
// Results are QDateTime values in the user's zone; they compare by instant like any QDateTime. An
// invalid input date gives an invalid result (and 0 where the answer is a number).

// The time zone every calendar operation uses.
QTimeZone userTimeZone();
// Overrides the user's time zone; an invalid zone returns to the system zone.
void setUserTimeZone(const QTimeZone& zone);

// The day number: the calendar day of `date` in the user's time zone, counted in whole days from
// 1970-01-01 (day 0). Negative before 1970. Scripts compute the same number as
// Date.UTC(y, m - 1, d) / 86400000, so a day keeps its number on every machine.
qint64 days(const QDateTime& date);
// The start (first instant) of day number `days` in the user's time zone.
QDateTime dateFromDays(qint64 days);

// The first instant of the date's calendar day (00:00, or the first existing time where a
// daylight-saving change skips midnight).
QDateTime dayStart(const QDateTime& date);
// The date reduced to its calendar day. It keeps the first instant of that day, the same instant
// that dateFromDays(days(date)) gives, so a day date written as a day number and read back on
// another machine of the same zone is equal to the one stored here.
QDateTime dayBillvane(const QDateTime& date);
// The first instant of the date's month.
QDateTime monthStart(const QDateTime& date);
// The last instant of the date's month: one millisecond before the next month starts.
QDateTime monthEnd(const QDateTime& date);
// The first instant of the date's year.
QDateTime yearStart(const QDateTime& date);

// The first instant of 1 January of `year`.
QDateTime dateWithStartOfYear(int year);
// The first instant of `month` of `year`; months above 12 count on into the next years (month 13
// is January of the next year) and months below 1 count back into the years before.
QDateTime dateWithStartOfYear(int year, int month);
// The first instant of the day of these components. Out-of-range components roll over as calendar
// arithmetic does: day 32 of January is 1 February, month 13 is January of the next year, day 0
// is the last day of the month before.
QDateTime dateWithYear(int year, int month, int day);

// The calendar year of the date (common era; 0 for an invalid date).
int yearOfCommonEra(const QDateTime& date);
// The month of the date, 1 (January) to 12 (0 for an invalid date).
int monthOfYear(const QDateTime& date);

// The whole calendar days from `other` to `date`: positive when `date` lies on a later day,
// negative when `other` is later, 0 on the same calendar day whatever the times of day.
qint64 daysSince(const QDateTime& date, const QDateTime& other);

// The date shifted in the user's calendar by whole years and months, then by days, keeping the
// wall-clock time of day. A day that the target month lacks is clamped to its last day
// (31 January + 1 month = 28 or 29 February); a time of day that a daylight-saving change skips
// moves forward by the length of the gap.
QDateTime dateByAddingDays(const QDateTime& date, int days, int months, int years);

// The first moment at `hourOfDay`:00 on `weekday` (1 Sunday, 2 Monday ... 7 Saturday) that is not
// earlier than `from`: the same day when `from` is that weekday before the hour, otherwise a day
// of the following seven. Invalid for a weekday outside 1...7 or an hour outside 0...23.
QDateTime nextWeekDay(const QDateTime& from, int weekday, int hourOfDay);
// The first Monday-to-Friday day of the date's month at `hourOfDay`:00 (invalid for an hour outside
// 0...23). Public holidays are not known here.
QDateTime firstWorkingDayInMonthWithHourOfDay(const QDateTime& date, int hourOfDay);
// The last Monday-to-Friday day of the date's month at `hourOfDay`:00.
QDateTime lastWorkingDayInMonthWithHourOfDay(const QDateTime& date, int hourOfDay);

// The ISO-8601 text of the instant in UTC, always with milliseconds:
// "2025-04-03T10:20:30.000Z". It reads back with qbDateFromJSONString() as the same instant.
// Years 1 to 9999; an invalid date gives the empty text.
QString ISO8601String(const QDateTime& date);

// Reads a date written in a JSON file or record: an ISO-8601 date-time
// ("2025-04-03T10:20:30Z", "2025-04-03T12:20:30.5+02:00", "2025-04-03 12:20", offsets as
// "+02:00", "+0200" or "+02"; without an offset the time is the user's local time) or a plain
// ISO-8601 date ("2025-04-03", the start of that day in the user's zone). Fractions of a second
// beyond milliseconds are cut off. Surrounding white space is ignored; anything else, and any
// component out of range (month 13, 30 February, hour 24), answers nothing.
std::optional<QDateTime> qbDateFromJSONString(QStringView text);

// The order of day and month in a numeric date such as "03/04/2025".
enum class DateOrder { DayMonthYear, MonthDayYear };

// Reads a date typed by a person, the whole text being the date. Answers the start of that day in
// the user's zone, and nothing unless day, month and a four-digit year are all given and form a
// real calendar day. Accepted forms (case is ignored):
// - numeric day, month and year with ".", "/" or "-" between them ("3.4.2025", "03/04/2025",
//   "3. 4. 2025"), day and month in `order`;
// - year first: "2025-04-03", "2025/04/03";
// - a month name or its abbreviation in English or German: "3 April 2025", "3. April 2025",
//   "03. Apr. 2025", "3. März 2025", "April 3, 2025", "Apr 3rd 2025".
// Two-digit years, a missing year ("3.4.", "24.12") or a missing day ("April 2025") answer
// nothing, so that a caller's own, more forgiving reading can take over.
std::optional<QDateTime> qbDateFromHumanString(QStringView text,
                                               DateOrder order = DateOrder::DayMonthYear);

// A short English text of how long ago (or how far ahead) `date` lies from `now`: "just now",
// "5 minutes ago", "1 hour ago", "yesterday", "12 days ago", "3 months ago", "2 years ago", and
// "in 5 minutes", "tomorrow", "in 3 days" ... for the future. The texts are localisation keys
// (through lc), so a translation table can replace them; "%1" stands for the number. An invalid
// date gives the empty text.
QString timeAgoInWords(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTimeUtc());

// A short text of the date for logs and descriptions: "2025-04-03 12:20:30" in the user's zone.
QString descriptionDate(const QDateTime& date);
