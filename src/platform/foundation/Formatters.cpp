/*
 * Turns numbers and dates into localized text and back through ICU, and looks up month, quarter
 * and currency names. Each formatter builds its ICU object in the constructor; when ICU refuses
 * the pattern the pointer stays null, isValid() is false, and formatting or parsing then answers a
 * null text or nothing. After construction the ICU objects are used under the mutex of their Impl,
 * which lets const formatters be shared. formatDate() relies on that: it keeps ready
 * DateFormatters in a static cache and asks them for the text. The name and currency lookups hold
 * no state of their own.
 */
#include "platform/foundation/Formatters.h"

#include "platform/foundation/BoundedCache_p.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/IcuSupport_p.h"
#include "platform/foundation/VelLogger.h"


#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/fmtable.h>
#include <unicode/parsepos.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>

#include <cmath>
#include <mutex>

namespace {

// ICU's zone for a Qt zone: by its IANA id, or by its offset where ICU does not know the id.
std::unique_ptr<icu::TimeZone> icuZone(const QTimeZone& zone)
{
    const QByteArray id = zone.id();
    if (!id.isEmpty()) {
        // ICU does not answer null for an id it does not know but a special "unknown" zone that
        // behaves like GMT. Without the comparison below, such a zone would silently shift times
        // to GMT.
        std::unique_ptr<icu::TimeZone> known(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString())));
        if (known && *known != icu::TimeZone::getUnknown())
            return known;
    }
    if (zone.isValid()) {
        // The offset is the one in force now, turned from seconds into milliseconds: +05:30 is
        // 19800 s, so 19800000. A SimpleTimeZone made this way has no daylight saving rules, so
        // dates in another season get the same offset.
        const int offsetMs = zone.offsetFromUtc(QDateTime::currentDateTimeUtc()) * 1000;
        return std::make_unique<icu::SimpleTimeZone>(offsetMs, icu::UnicodeString::fromUTF8(id.toStdString()));
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

// Splits a pattern at the section separators ";" outside quotes.
QStringList patternSections(const QString& pattern)
{
    // The quotes stay in the sections, because ICU has to read them again. A doubled quote ''
    // flips the flag twice and so changes nothing. There is at least one section, as the rest
    // after the last separator is appended even when empty: "0;" gives "0" and "".
    QStringList sections;
    QString current;
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        if (c == u';' && !quoted) {
            sections.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    sections.append(current);
    return sections;
}

// Answers null when ICU has no symbols for the locale or refuses the pattern; callers test the
// pointer, not a status.
std::unique_ptr<icu::DecimalFormat> makeDecimalFormat(const QString& pattern, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(locale, status);
    if (U_FAILURE(status))
        return nullptr;
    // The format adopts the symbols, also when it fails.
    auto format = std::make_unique<icu::DecimalFormat>(icuAlias(pattern), symbols.release(), status);
    if (U_FAILURE(status))
        return nullptr;
    return format;
}

}  // namespace

// ---- NumberFormatter ------------------------------------------------------------------------

struct NumberFormatter::Impl {
    QString pattern;
    QLocale locale;
    // Mutable so that the const methods can lock it too.
    mutable std::mutex mutex;
    std::unique_ptr<icu::DecimalFormat> format;  // positive and negative values
    std::unique_ptr<icu::DecimalFormat> zero;    // zero, when the pattern has a section for it

    // Takes no lock itself: the caller must hold the mutex. Going through here keeps the main and
    // the zero format on the same settings.
    template <typename F>
    void forEachFormat(F&& apply)
    {
        if (format)
            apply(*format);
        if (zero)
            apply(*zero);
    }
};

NumberFormatter::NumberFormatter(const QString& pattern, const QLocale& locale) : d(std::make_unique<Impl>())
{
    d->pattern = pattern;
    d->locale = locale;
    const icu::Locale icu = icuLocale(locale);
    const QStringList sections = patternSections(pattern);
    // ICU patterns know only "positive;negative", so the order "positive;zero;negative" is taken
    // apart here. "0.00;0;(0.00)" becomes the main format "0.00;(0.00)" and the zero format "0".
    if (sections.size() == 3) {
        d->format = makeDecimalFormat(sections[0] + u';' + sections[2], icu);
        d->zero = makeDecimalFormat(sections[1], icu);
        // A refused zero section makes the whole formatter invalid, rather than letting zero fall
        // back to the main format unnoticed.
        if (!d->zero)
            d->format.reset();
    } else {
        // One or two sections are already in ICU's form, and four or more are left to ICU to
        // accept or refuse.
        d->format = makeDecimalFormat(pattern, icu);
    }
    if (!d->format)
        logWarn(QStringLiteral("number format pattern refused: \"%1\""), pattern);
}

NumberFormatter::~NumberFormatter() = default;

bool NumberFormatter::isValid() const
{
    return d->format != nullptr;
}

QString NumberFormatter::pattern() const
{
    return d->pattern;
}

QLocale NumberFormatter::locale() const
{
    return d->locale;
}

int NumberFormatter::minimumFractionDigits() const
{
    std::lock_guard lock(d->mutex);
    // Read from the main format only. Until a setter has run, the zero section may have other
    // digits, taken from its own part of the pattern.
    return d->format ? d->format->getMinimumFractionDigits() : 0;
}

void NumberFormatter::setMinimumFractionDigits(int digits)
{
    std::lock_guard lock(d->mutex);
    d->forEachFormat([&](icu::DecimalFormat& format) { format.setMinimumFractionDigits(digits); });
}

int NumberFormatter::maximumFractionDigits() const
{
    std::lock_guard lock(d->mutex);
    return d->format ? d->format->getMaximumFractionDigits() : 0;
}

void NumberFormatter::setMaximumFractionDigits(int digits)
{
    std::lock_guard lock(d->mutex);
    d->forEachFormat([&](icu::DecimalFormat& format) { format.setMaximumFractionDigits(digits); });
}

bool NumberFormatter::usesGroupingSeparator() const
{
    std::lock_guard lock(d->mutex);
    return d->format && d->format->isGroupingUsed();
}

void NumberFormatter::setUsesGroupingSeparator(bool uses)
{
    std::lock_guard lock(d->mutex);
    d->forEachFormat([&](icu::DecimalFormat& format) { format.setGroupingUsed(uses); });
}

QString NumberFormatter::format(const Decimal& value) const
{
    std::lock_guard lock(d->mutex);
    if (!d->format)
        return QString();
    icu::UnicodeString out;
    icu::FieldPosition position;
    UErrorCode status = U_ZERO_ERROR;
    // NaN takes the double overload and the main format, ahead of the route through decimal text
    // used for the other values.
    if (value.isNaN()) {
        d->format->format(std::nan(""), out, position, status);
        return U_SUCCESS(status) ? fromIcu(out) : QString();
    }
    // The choice depends on the value itself, not on its rounded text. With "0.00;0;(0.00)", 0
    // gives "0", while 0.001 goes through the main format and gives "0.00".
    const icu::DecimalFormat& format = value.isZero() && d->zero ? *d->zero : *d->format;
    // The plain decimal text goes to ICU as it stands: exact for any number of digits.
    const QByteArray digits = value.toString().toLatin1();
    const icu::Formattable number(icu::StringPiece(digits.constData(), int32_t(digits.size())), status);
    if (U_FAILURE(status))
        return QString();
    format.format(number, out, position, status);
    return U_SUCCESS(status) ? fromIcu(out) : QString();
}

std::optional<Decimal> NumberFormatter::parse(const QString& text) const
{
    const QString input = text.trimmed();
    if (input.isEmpty() || !fitsIcu(input))
        return std::nullopt;
    std::lock_guard lock(d->mutex);
    auto parseWith = [&](const icu::DecimalFormat& format) -> std::optional<Decimal> {
        icu::Formattable result;
        icu::ParsePosition position(0);
        format.parse(icuAlias(input), result, position);
        // ICU stops quietly at the first character it cannot use, so the end position must match
        // the whole input. "12abc" stops at 2 of 5 and is refused.
        if (position.getErrorIndex() >= 0 || position.getIndex() != input.size())
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // The decimal text is taken instead of a double, so digits beyond double precision
        // survive. It points into `result`, so it has to be copied before the lambda returns.
        const icu::StringPiece number = result.getDecimalNumber(status);
        if (U_FAILURE(status))
            return std::nullopt;
        return Decimal::parse(QString::fromLatin1(number.data(), number.size()));
    };
    if (!d->format)
        return std::nullopt;
    // The main format has precedence; the zero format is tried only for text the main one could
    // not read in full.
    if (auto value = parseWith(*d->format))
        return value;
    if (d->zero)
        return parseWith(*d->zero);
    return std::nullopt;
}

// ---- DateFormatter --------------------------------------------------------------------------

struct DateFormatter::Impl {
    QLocale locale;
    QTimeZone zone;
    mutable std::mutex mutex;
    std::unique_ptr<icu::DateFormat> format;

    // Last step of both constructors, to be called once `format` is set. The zone is stored even
    // without a format, so timeZone() still answers. An invalid requested zone means the user's
    // zone.
    void finish(const QTimeZone& requested)
    {
        zone = requested.isValid() ? requested : userTimeZone();
        if (!format)
            return;
        // The format takes ownership of the zone, hence release().
        format->adoptTimeZone(icuZone(zone).release());
        // Strict parsing refuses impossible dates; a lenient format would roll 31 February over
        // into March.
        format->setLenient(false);
    }
};

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style)
{
    switch (style) {
    case DateFormatter::Style::None:
        return icu::DateFormat::kNone;
    case DateFormatter::Style::Short:
        return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium:
        return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long:
        return icu::DateFormat::kLong;
    case DateFormatter::Style::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

}  // namespace

DateFormatter::DateFormatter(const QString& pattern, const QLocale& locale, const QTimeZone& zone)
    : d(std::make_unique<Impl>())
{
    d->locale = locale;
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(icuAlias(pattern), icuLocale(locale), status);
    // An empty pattern counts as refused even when ICU accepts it.
    if (U_SUCCESS(status) && !pattern.isEmpty())
        d->format = std::move(format);
    else
        logWarn(QStringLiteral("date format pattern refused: \"%1\""), pattern);
    d->finish(zone);
}

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle, const QLocale& locale, const QTimeZone& zone,
                             bool relative)
    : d(std::make_unique<Impl>())
{
    d->locale = locale;
    // With both styles None no format is made: the formatter is invalid, and nothing is logged.
    if (dateStyle != Style::None || timeStyle != Style::None) {
        icu::DateFormat::EStyle date = icuStyle(dateStyle);
        // The relative flag is a bit added to the date style; the time style goes without it.
        if (relative && dateStyle != Style::None)
            date = icu::DateFormat::EStyle(date | icu::DateFormat::kRelative);
        d->format.reset(icu::DateFormat::createDateTimeInstance(date, icuStyle(timeStyle), icuLocale(locale)));
        // A day word stands alone in a cell or field: "Today", "Heute".
        if (d->format && relative) {
            UErrorCode status = U_ZERO_ERROR;
            d->format->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
        }
    }
    d->finish(zone);
}

DateFormatter::~DateFormatter() = default;

bool DateFormatter::isValid() const
{
    return d->format != nullptr;
}

QString DateFormatter::pattern() const
{
    std::lock_guard lock(d->mutex);
    // The cast gives null both for a missing format and for an ICU format that has no single
    // pattern, so either case answers a null text. For a formatter made from styles this is the
    // pattern ICU chose for the locale.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(d->format.get());
    if (!simple)
        return QString();
    icu::UnicodeString out;
    simple->toPattern(out);
    return fromIcu(out);
}

QLocale DateFormatter::locale() const
{
    return d->locale;
}

QTimeZone DateFormatter::timeZone() const
{
    // Needs no lock, since the zone is set during construction and not changed afterwards.
    return d->zone;
}

QString DateFormatter::format(const QDateTime& date) const
{
    if (!date.isValid())
        return QString();
    std::lock_guard lock(d->mutex);
    if (!d->format)
        return QString();
    icu::UnicodeString out;
    icu::FieldPosition position;
    // UDate counts milliseconds since 1970 in UTC, as Qt does. The zone of `date` therefore plays
    // no part: midnight UTC shows as 01:00 in a formatter set to UTC+1.
    d->format->format(UDate(date.toMSecsSinceEpoch()), out, position);
    return fromIcu(out);
}

std::optional<QDateTime> DateFormatter::parse(const QString& text) const
{
    const QString input = text.trimmed();
    if (input.isEmpty() || !fitsIcu(input))
        return std::nullopt;
    std::lock_guard lock(d->mutex);
    if (!d->format)
        return std::nullopt;
    icu::ParsePosition position(0);
    const UDate date = d->format->parse(icuAlias(input), position);
    // As with numbers, the trimmed text must be used up to its end. UDate is a double, so it must
    // be finite before it is rounded to whole milliseconds.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.size() || !std::isfinite(date))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date)), d->zone);
}

namespace {

QStringList symbols(const QLocale& locale, bool quarters)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::DateFormatSymbols data(icuLocale(locale), status);
    if (U_FAILURE(status))
        return {};
    int32_t count = 0;
    // FORMAT asks for the form used inside a full date, which in some languages differs from the
    // name standing alone; WIDE asks for the unabbreviated name.
    const icu::UnicodeString* names =
        quarters ? data.getQuarters(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE)
                 : data.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    QStringList result;
    for (int32_t i = 0; i < count; ++i)
        result.append(fromIcu(names[i]));
    return result;
}

}  // namespace

QStringList DateFormatter::monthSymbols(const QLocale& locale)
{
    return symbols(locale, false);
}

QStringList DateFormatter::quarterSymbols(const QLocale& locale)
{
    return symbols(locale, true);
}

// ---- Free functions -------------------------------------------------------------------------

QString formatDate(const QDateTime& date, const QString& pattern, const std::optional<QLocale>& locale)
{
    if (!date.isValid() || pattern.isEmpty())
        return QString();
    static BoundedCache<QString, std::shared_ptr<const DateFormatter>> formatters(64);
    const QLocale effective = locale.value_or(QLocale());
    const QTimeZone zone = userTimeZone();
    // Locale and user zone are part of the key, so a change of either leads to another formatter
    // instead of stale output. The separator keeps neighbouring parts from running together.
    const QString key = pattern + u'\x1f' + effective.bcp47Name() + u'\x1f' + QString::fromLatin1(zone.id());
    std::shared_ptr<const DateFormatter> formatter = formatters.find(key);
    if (!formatter)
        formatter = formatters.insert(key, std::make_shared<const DateFormatter>(pattern, effective, zone));
    return formatter->format(date);
}

namespace {

std::optional<QString> currencyText(const QString& currencyCode, const QLocale& locale, UCurrNameStyle style)
{
    if (currencyCode.size() != 3)
        return std::nullopt;
    // ICU expects a zero-terminated UTF-16 code, which u16string provides; "eur" is looked up as
    // "EUR".
    const std::u16string code = currencyCode.toUpper().toStdU16String();
    const QByteArray localeId = icuLocale(locale).getName();
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    const UChar* name =
        ucurr_getName(code.c_str(), localeId.constData(), style, &isChoiceFormat, &length, &status);
    if (U_FAILURE(status) || !name)
        return std::nullopt;
    const QString text(reinterpret_cast<const QChar*>(name), length);
    // ICU answers the code itself for a currency it has no data for.
    if (status == U_USING_DEFAULT_WARNING && text.compare(currencyCode, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // A text equal to the code is still answered when ICU did not report falling back to its
    // default.
    return text;
}

}  // namespace

std::optional<QString> currencyName(const QString& currencyCode, const QLocale& locale)
{
    return currencyText(currencyCode, locale, UCURR_LONG_NAME);
}

std::optional<QString> currencySymbol(const QString& currencyCode, const QLocale& locale)
{
    return currencyText(currencyCode, locale, UCURR_SYMBOL_NAME);
}
