/*
 * Does calendar arithmetic on instants and turns them to and from text. An instant is first read
 * as a calendar date in the user's zone, the arithmetic is done on that date, and startOf or
 * makeLocal turns the outcome back into an instant, so days lengthened or shortened by a clock
 * change come out right. The zone comes from userTimeZone, which serves either the override or a
 * briefly cached system zone, both shared behind one mutex. A zone set with setUserTimeZone
 * therefore affects later calls, not dates already made. Unusable input gives an invalid date, 0,
 * an empty text or nothing.
 */
#include "platform/foundation/Dates.h"

#include "platform/foundation/Localization.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace {

// Julian day number of 1970-01-01, the origin of day numbers.
constexpr qint64 unixEpochJulianDay = 2440588;

// Guards both the override and the cached system zone inside userTimeZone. It is a function-local
// static, so it exists from the first call on, even one made while other statics are being set up.
QMutex& zoneMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hands out a reference to the shared zone, so callers must hold zoneMutex for as long as they use
// it.
QTimeZone& zoneOverride()
{
    static QTimeZone zone;  // invalid: no override
    return zone;
}

// The calendar date of an instant in the user's zone.
QDate localDate(const QDateTime& date, const QTimeZone& zone)
{
    return date.toTimeZone(zone).date();
}

// The instant of a wall-clock time in `zone`. A time that a daylight-saving change skips (02:30 on
// the morning clocks go forward) is read with the offset that held before the change, which moves
// it forward by the length of the gap (02:30 becomes 03:30).
QDateTime makeLocal(QDate date, QTime time, const QTimeZone& zone)
{
    QDateTime result(date, time, zone);
    if (result.isValid() || !date.isValid() || !time.isValid())
        return result;
    // The wall time is first treated as if it were UTC, merely to have an instant to calculate
    // with. With an offset of +1 h before the change, 02:30 becomes 01:30 UTC, which the zone then
    // shows as 03:30 at its new offset of +2 h.
    const QDateTime wallAsUtc(date, time, QTimeZone::utc());
    // The offset is sampled a full day earlier, which lies before the change.
    const int offsetBefore = zone.offsetFromUtc(wallAsUtc.addSecs(-86400));
    return wallAsUtc.addSecs(-offsetBefore).toTimeZone(zone);
}

// The first moment of the day need not be 00:00: where a clock change skips midnight, startOfDay
// gives the first time that exists. An invalid date gives an invalid instant.
QDateTime startOf(QDate date, const QTimeZone& zone)
{
    if (!date.isValid())
        return {};
    return date.startOfDay(zone);
}

bool validHour(int hour)
{
    return hour >= 0 && hour <= 23;
}

// Looks at the weekday alone, so public holidays count as working days. An invalid date has
// weekday 0 and passes too, which lets the searching loops below end.
bool isWorkingDay(QDate date)
{
    return date.dayOfWeek() <= 5;  // Monday 1 ... Friday 5
}

}  // namespace

// Answers a copy, since a reference to the shared zone would be used after the lock is gone.
// Callers that need the zone more than once fetch it once and reuse it, so that a change made
// meanwhile cannot mix two zones in one result.
QTimeZone userTimeZone()
{
    QMutexLocker lock(&zoneMutex());
    if (zoneOverride().isValid())
        return zoneOverride();
    // The system's zone is looked up at most once a minute: asking for it reads the zone files,
    // and day numbers are worked out for every changed date.
    static QTimeZone system;
    // A steady clock keeps the one-minute limit right when the system time is set. A changed
    // system zone may thus go unnoticed for up to a minute.
    static std::chrono::steady_clock::time_point lookedUp;
    const auto now = std::chrono::steady_clock::now();
    if (!system.isValid() || now - lookedUp >= std::chrono::minutes(1)) {
        system = QTimeZone::systemTimeZone();
        lookedUp = now;
    }
    return system;
}

// An invalid zone removes the override, and userTimeZone falls back to the system's zone.
void setUserTimeZone(const QTimeZone& zone)
{
    QMutexLocker lock(&zoneMutex());
    zoneOverride() = zone;
}

// Counts calendar days in the user's zone, not spans of 24 hours: 1970-01-01 23:30 UTC is day 0 in
// UTC but day 1 in a zone one hour ahead. An invalid date stops a build with assertions and gives
// 0 otherwise, which is also the number of 1970-01-01.
qint64 days(const QDateTime& date)
{
    Q_ASSERT(date.isValid());
    if (!date.isValid())
        return 0;
    return localDate(date, userTimeZone()).toJulianDay() - unixEpochJulianDay;
}

// The reverse of days, as long as the zone stays the same: 0 gives the start of 1970-01-01. The
// time of day is not recovered.
QDateTime dateFromDays(qint64 days)
{
    return startOf(QDate::fromJulianDay(days + unixEpochJulianDay), userTimeZone());
}

QDateTime dayStart(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = userTimeZone();
    return startOf(localDate(date, zone), zone);
}

QDateTime dayBillvane(const QDateTime& date)
{
    return dayStart(date);
}

QDateTime monthStart(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = userTimeZone();
    const QDate day = localDate(date, zone);
    return startOf(QDate(day.year(), day.month(), 1), zone);
}

// Takes the start of the next month and steps back one millisecond, so month lengths, leap years
// and clock changes need no special case. The result is the last millisecond that still belongs to
// the month.
QDateTime monthEnd(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = userTimeZone();
    const QDate day = localDate(date, zone);
    return startOf(QDate(day.year(), day.month(), 1).addMonths(1), zone).addMSecs(-1);
}

QDateTime yearStart(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = userTimeZone();
    return startOf(QDate(localDate(date, zone).year(), 1, 1), zone);
}

QDateTime dateWithStartOfYear(int year)
{
    return startOf(QDate(year, 1, 1), userTimeZone());
}

// Months outside 1 to 12 roll over into neighbouring years: month 13 of 2024 is January 2025,
// month 0 is December 2023. Only the year itself can make the start date invalid here.
QDateTime dateWithStartOfYear(int year, int month)
{
    const QDate first(year, 1, 1);
    if (!first.isValid())
        return {};
    return startOf(first.addMonths(month - 1), userTimeZone());
}

// Month and day are added as distances from 1 January, so values that are too large or too small
// roll over: 30 February 2025 is 1 February plus 29 days, which is 2 March. The text readers below
// use dayIfValid instead, which refuses such dates.
QDateTime dateWithYear(int year, int month, int day)
{
    const QDate first(year, 1, 1);
    if (!first.isValid())
        return {};
    return startOf(first.addMonths(month - 1).addDays(day - 1), userTimeZone());
}

// 0 marks an invalid date and cannot be mistaken for a real one, as QDate has no year 0. The same
// holds for the month below.
int yearOfCommonEra(const QDateTime& date)
{
    if (!date.isValid())
        return 0;
    return localDate(date, userTimeZone()).year();
}

int monthOfYear(const QDateTime& date)
{
    if (!date.isValid())
        return 0;
    return localDate(date, userTimeZone()).month();
}

// Positive when `date` is the later one. Only the calendar dates count, so 23:59 and 00:01 on the
// next morning are one day apart.
qint64 daysSince(const QDateTime& date, const QDateTime& other)
{
    if (!date.isValid() || !other.isValid())
        return 0;
    const QTimeZone zone = userTimeZone();
    return localDate(other, zone).daysTo(localDate(date, zone));
}

// Keeps the wall-clock time across clock changes, so adding one day may span 23 or 25 hours.
// Months are added before days, and a day the target month lacks is cut to its last: 31 January
// 2025 plus 1 month and 1 day goes to 28 February, then 1 March.
QDateTime dateByAddingDays(const QDateTime& date, int days, int months, int years)
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = userTimeZone();
    const QDateTime local = date.toTimeZone(zone);
    // Years and months move together, so 29 February + 1 year 1 month is 29 March.
    const qint64 allMonths = qint64(years) * 12 + months;
    // The sum is made in 64 bits, and only one that fits the int taken by addMonths goes on.
    if (allMonths > std::numeric_limits<int>::max() || allMonths < std::numeric_limits<int>::min())
        return {};
    const QDate target = local.date().addMonths(int(allMonths)).addDays(days);
    return makeLocal(target, local.time(), zone);
}

// The first time at or after `from` that falls on the weekday at the full hour. Weekdays run from
// 1 for Sunday to 7 for Saturday, and a moment equal to `from` counts as a hit.
QDateTime nextWeekDay(const QDateTime& from, int weekday, int hourOfDay)
{
    if (!from.isValid() || weekday < 1 || weekday > 7 || !validHour(hourOfDay))
        return {};
    const QTimeZone zone = userTimeZone();
    const QDate start = localDate(from, zone);
    const int wanted = weekday == 1 ? 7 : weekday - 1;  // in Monday-first numbering
    // Adding 7 keeps the remainder from going negative. From a Wednesday (3) to a Monday (1) it is
    // (1 - 3 + 7) % 7 = 5 days; the same weekday gives 0.
    const int ahead = (wanted - start.dayOfWeek() + 7) % 7;
    QDateTime result = makeLocal(start.addDays(ahead), QTime(hourOfDay, 0), zone);
    // Happens only when the wanted weekday is today and its hour has passed; the hit is then a
    // week later.
    if (result < from)
        result = makeLocal(start.addDays(ahead + 7), QTime(hourOfDay, 0), zone);
    return result;
}

// Searches forward from the 1st, at most two steps: 1 June 2025 is a Sunday, so the answer is
// Monday 2 June. It depends only on the month of `date` and may lie before `date` itself.
QDateTime firstWorkingDayInMonthWithHourOfDay(const QDateTime& date, int hourOfDay)
{
    if (!date.isValid() || !validHour(hourOfDay))
        return {};
    const QTimeZone zone = userTimeZone();
    const QDate day = localDate(date, zone);
    QDate candidate(day.year(), day.month(), 1);
    while (!isWorkingDay(candidate))
        candidate = candidate.addDays(1);
    return makeLocal(candidate, QTime(hourOfDay, 0), zone);
}

// The mirror of the function above, searching back from the month's last day: 31 May 2025 is a
// Saturday, so the answer is Friday 30 May.
QDateTime lastWorkingDayInMonthWithHourOfDay(const QDateTime& date, int hourOfDay)
{
    if (!date.isValid() || !validHour(hourOfDay))
        return {};
    const QTimeZone zone = userTimeZone();
    const QDate day = localDate(date, zone);
    QDate candidate(day.year(), day.month(), day.daysInMonth());
    while (!isWorkingDay(candidate))
        candidate = candidate.addDays(-1);
    return makeLocal(candidate, QTime(hourOfDay, 0), zone);
}

QString ISO8601String(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Checked after the change to UTC, which can move a date across a year's end. The format has
    // room for four-digit years without a sign only.
    if (d.year() < 1 || d.year() > 9999)
        return {};
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second(), t.msec());
}

namespace {

// A small reader over the text of an ISO-8601 date.
class IsoReader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit IsoReader(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    // Moves on only when the character matches, so alternatives can be tried one after another. At
    // the end peek gives a null character, which matches none of the separators asked for.
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count)
    {
        // The position changes only after all digits have been read, so a failed call consumes
        // nothing.
        if (m_pos + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = m_text[m_pos + i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        m_pos += count;
        return value;
    }
    // A run of ASCII digits of any length; the milliseconds they stand for as a fraction of a
    // second (further digits are cut off).
    std::optional<int> fractionMilliseconds()
    {
        int ms = 0;
        int count = 0;
        while (!atEnd() && peek().unicode() >= u'0' && peek().unicode() <= u'9') {
            if (count < 3)
                ms = ms * 10 + (peek().unicode() - u'0');
            ++count;
            ++m_pos;
        }
        if (count == 0)
            return std::nullopt;
        // Fills up short fractions: "5" is 500 ms and "25" is 250 ms, while "1239" was already cut
        // to 123.
        for (int i = count; i < 3; ++i)
            ms *= 10;
        return ms;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

}  // namespace

// Reads from left to right and refuses anything left over. A date alone means the start of that
// day in the user's zone, a time without an offset is wall time in that zone, and a time with Z or
// an offset comes back in UTC. Seconds and their fraction may be missing, minutes may not.
std::optional<QDateTime> qbDateFromJSONString(QStringView text)
{
    IsoReader reader(text.trimmed());
    const auto year = reader.digits(4);
    if (!year || !reader.take(u'-'))
        return std::nullopt;
    const auto month = reader.digits(2);
    if (!month || !reader.take(u'-'))
        return std::nullopt;
    const auto day = reader.digits(2);
    if (!day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    const QTimeZone zone = userTimeZone();
    if (reader.atEnd())
        return startOf(date, zone);

    if (!reader.take(u'T') && !reader.take(u't') && !reader.take(u' '))
        return std::nullopt;
    const auto hour = reader.digits(2);
    if (!hour || !reader.take(u':'))
        return std::nullopt;
    const auto minute = reader.digits(2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    int millisecond = 0;
    if (reader.take(u':')) {
        const auto s = reader.digits(2);
        if (!s)
            return std::nullopt;
        second = *s;
        if (reader.take(u'.') || reader.take(u',')) {
            const auto ms = reader.fractionMilliseconds();
            if (!ms)
                return std::nullopt;
            millisecond = *ms;
        }
    }
    // Hour 24 and the leap second 60 are refused here, before QTime is built.
    if (*hour > 23 || *minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(*hour, *minute, second, millisecond);

    if (reader.atEnd())
        return makeLocal(date, time, zone);
    if (reader.take(u'Z') || reader.take(u'z')) {
        if (!reader.atEnd())
            return std::nullopt;
        return QDateTime(date, time, QTimeZone::utc());
    }
    int sign = 0;
    if (reader.take(u'+'))
        sign = 1;
    else if (reader.take(u'-') || reader.take(u'\u2212'))
        sign = -1;
    else
        return std::nullopt;
    const auto offsetHours = reader.digits(2);
    if (!offsetHours)
        return std::nullopt;
    int offsetMinutes = 0;
    if (!reader.atEnd()) {
        // The colon is optional, hence the ignored answer: "+0200" and "+02:00" read the same, and
        // "+02" has already skipped this block.
        reader.take(u':');
        const auto m = reader.digits(2);
        if (!m || !reader.atEnd())
            return std::nullopt;
        offsetMinutes = *m;
    }
    if (*offsetHours > 18 || offsetMinutes > 59)
        return std::nullopt;
    // East of Greenwich is positive: for 12:00+02:00 this is 7200, and taking it off gives 10:00
    // UTC.
    const int offsetSeconds = sign * (*offsetHours * 3600 + offsetMinutes * 60);
    // The wall time minus its offset is the UTC instant.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

namespace {

// Month names and abbreviations in English and German, in lower case.
const QHash<QString, int>& monthNames()
{
    // Built once and only read afterwards. New words must be in lower case and with composed
    // letters, because the lookup lowers the word and qbDateFromHumanString composes it first.
    static const QHash<QString, int> names = [] {
        QHash<QString, int> n;
        const auto add = [&n](int month, std::initializer_list<const char16_t*> words) {
            for (const char16_t* w : words)
                n.insert(QString::fromUtf16(w), month);
        };
        add(1, {u"january", u"jan", u"januar", u"jänner", u"jän"});
        add(2, {u"february", u"feb", u"februar"});
        add(3, {u"march", u"mar", u"märz", u"maerz", u"mär", u"mrz"});
        add(4, {u"april", u"apr"});
        add(5, {u"may", u"mai"});
        add(6, {u"june", u"jun", u"juni"});
        add(7, {u"july", u"jul", u"juli"});
        add(8, {u"august", u"aug"});
        add(9, {u"september", u"sep", u"sept"});
        add(10, {u"october", u"oct", u"oktober", u"okt"});
        add(11, {u"november", u"nov"});
        add(12, {u"december", u"dec", u"dezember", u"dez"});
        return n;
    }();
    return names;
}

// Refuses dates that do not exist, such as 31 April, rather than rolling them over.
std::optional<QDateTime> dayIfValid(int year, int month, int day)
{
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    return startOf(QDate(year, month, day), userTimeZone());
}

std::optional<QDateTime> dayWithMonthName(int year, const QString& monthName, int day)
{
    const auto found = monthNames().constFind(monthName.toLower());
    if (found == monthNames().constEnd())
        return std::nullopt;
    return dayIfValid(year, *found, day);
}

}  // namespace

// The text must match one of four shapes as a whole. The first shape that matches decides: if its
// date does not exist, the answer is nothing and no other shape is tried.
std::optional<QDateTime> qbDateFromHumanString(QStringView text, DateOrder order)
{
    // Composed characters, so that "März" matches however it was typed; single blanks.
    const QString input = text.toString().normalized(QString::NormalizationForm_C).simplified();
    if (input.isEmpty())
        return std::nullopt;

    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    // 3.4.2025, 03/04/2025, 3-4-2025, 3. 4. 2025
    static const QRegularExpression numeric(
        QStringLiteral(R"(^([0-9]{1,2}) ?([./-]) ?([0-9]{1,2}) ?\2 ?([0-9]{4})$)"), options);
    // 2025-04-03, 2025/04/03
    static const QRegularExpression yearFirst(QStringLiteral(R"(^([0-9]{4})([/-])([0-9]{1,2})\2([0-9]{1,2})$)"), options);
    // 3 April 2025, 3. April 2025, 03. Apr. 2025, 3 April, 2025
    static const QRegularExpression dayMonthName(
        QStringLiteral(R"(^([0-9]{1,2})(?:st|nd|rd|th)?(?:\. ?| )(\p{L}+)\.?,? ?([0-9]{4})$)"), options);
    // April 3, 2025; Apr 3rd 2025
    static const QRegularExpression monthNameDay(
        QStringLiteral(R"(^(\p{L}+)\.? ([0-9]{1,2})(?:st|nd|rd|th|\.)?,? ([0-9]{4})$)"), options);

    // The order matters only for this shape: 03/04/2025 is 3 April with DayMonthYear and 4 March
    // with MonthDayYear. No swap is attempted, so 13/04/2025 read month first gives nothing. Both
    // separators must be the same, which is why group 2 is skipped.
    if (const auto m = numeric.match(input); m.hasMatch()) {
        const int first = m.captured(1).toInt();
        const int second = m.captured(3).toInt();
        const int year = m.captured(4).toInt();
        switch (order) {
        case DateOrder::DayMonthYear:
            return dayIfValid(year, second, first);
        case DateOrder::MonthDayYear:
            return dayIfValid(year, first, second);
        }
        return std::nullopt;
    }
    if (const auto m = yearFirst.match(input); m.hasMatch())
        return dayIfValid(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    if (const auto m = dayMonthName.match(input); m.hasMatch())
        return dayWithMonthName(m.captured(3).toInt(), m.captured(2), m.captured(1).toInt());
    if (const auto m = monthNameDay.match(input); m.hasMatch())
        return dayWithMonthName(m.captured(3).toInt(), m.captured(1), m.captured(2).toInt());
    return std::nullopt;
}

namespace {

// One and many are separate whole texts, so each can be worded on its own; `many` needs a %1 for
// the number. Both are read as Latin-1.
QString countText(qint64 count, const char* one, const char* many)
{
    if (count == 1)
        return lc(QString::fromLatin1(one));
    return lc(QString::fromLatin1(many)).arg(count);
}

}  // namespace

// Units are cut off, not rounded: 119 seconds are "1 minute ago". Under a minute the direction is
// dropped, so a moment slightly in the future is "just now" as well.
QString timeAgoInWords(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid())
        return {};
    const qint64 seconds = date.secsTo(now);  // positive for the past
    const bool past = seconds >= 0;
    const qint64 magnitude = std::llabs(seconds);
    if (magnitude < 60)
        return lc(QStringLiteral("just now"));
    if (magnitude < 3600) {
        const qint64 minutes = magnitude / 60;
        return past ? countText(minutes, "1 minute ago", "%1 minutes ago")
                    : countText(minutes, "in 1 minute", "in %1 minutes");
    }
    if (magnitude < 86400) {
        const qint64 hours = magnitude / 3600;
        return past ? countText(hours, "1 hour ago", "%1 hours ago") : countText(hours, "in 1 hour", "in %1 hours");
    }
    // From a day on, calendar days count: yesterday evening is "yesterday" this morning.
    const qint64 calendarDays = std::max<qint64>(1, std::llabs(daysSince(now, date)));
    // The lower bound of 1 above covers a 25-hour day, where 24 hours can pass within one calendar
    // date.
    if (calendarDays == 1)
        return lc(past ? QStringLiteral("yesterday") : QStringLiteral("tomorrow"));
    if (calendarDays < 30)
        return past ? countText(calendarDays, "1 day ago", "%1 days ago")
                    : countText(calendarDays, "in 1 day", "in %1 days");
    if (calendarDays < 365) {
        // Months count as 30 days and years as 365: 59 days are 1 month, 364 days are 12 months,
        // and 729 days are still 1 year.
        const qint64 months = calendarDays / 30;
        return past ? countText(months, "1 month ago", "%1 months ago")
                    : countText(months, "in 1 month", "in %1 months");
    }
    const qint64 years = calendarDays / 365;
    return past ? countText(years, "1 year ago", "%1 years ago") : countText(years, "in 1 year", "in %1 years");
}

QString descriptionDate(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return date.toTimeZone(userTimeZone()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
