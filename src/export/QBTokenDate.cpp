/*
 * Renders a date by one of two routes: the locale's own formatter for "short" and "relative", and
 * a fixed pattern for everything else. Unlike the counter, currency and id tokens, a value of the
 * wrong type gives no text here instead of going to the base class. The menu renders the current
 * moment through the same method, so its titles show today's values.
 */
#include "export/QBTokenDate.h"

#include "platform/foundation/Formatters.h"
#include "platform/foundation/Localization.h"

#include <QDateTime>

namespace {

// Translates the format with its placeholder still in it, then fills in the sample; the reverse
// order would look up a text that changes daily.
QString optionTitle(const QString& format, const QString& sample)
{
    return lc(format).replace(QStringLiteral("%@"), sample);
}

}  // namespace

std::optional<QString> QBTokenDate::stringForValue(const Value& value, const std::optional<QString>& option) const
{
    if (!value.isDate())
        return std::nullopt;
    const QDateTime date = value.dateValue();
    const QString chosen = option.value_or(QString());
    if (chosen == QLatin1String("short"))
        return DateFormatter(DateFormatter::Style::Short, DateFormatter::Style::None).format(date);
    if (chosen == QLatin1String("relative"))
        return DateFormatter(DateFormatter::Style::Medium, DateFormatter::Style::None, QLocale(), QTimeZone(), true)
            .format(date);
    // This default also serves a missing or unknown option, so "iso" needs no branch. The others
    // keep one part of the date: in March, "month" gives "03" with its leading zero.
    QString pattern = QStringLiteral("yyyy-MM-dd");
    if (chosen == QLatin1String("year"))
        pattern = QStringLiteral("yyyy");
    else if (chosen == QLatin1String("month"))
        pattern = QStringLiteral("MM");
    else if (chosen == QLatin1String("day"))
        pattern = QStringLiteral("dd");
    else if (chosen == QLatin1String("week"))
        pattern = QStringLiteral("ww");
    else if (chosen == QLatin1String("weekday"))
        pattern = QStringLiteral("EEEE");
    else if (chosen == QLatin1String("quarter"))
        pattern = QStringLiteral("qq");
    return formatDate(date, pattern);
}

std::optional<QList<TokenOption>> QBTokenDate::options(const TokenSettings& settings) const
{
    // One sample is taken for all entries, so they cannot straddle midnight and disagree.
    const Value sample = sampleValue(settings);
    const auto entry = [&](const char* id, const char* format) {
        const QString identifier = QString::fromLatin1(id);
        return TokenOption{identifier, optionTitle(QString::fromLatin1(format), stringForValue(sample, identifier).value_or(QString()))};
    };
    return QList<TokenOption>{entry("iso", "ISO: %@"), entry("short", "Localized: %@"), entry("year", "Year: %@"),
        entry("month", "Month: %@"), entry("day", "Day: %@"), entry("week", "Week: %@"),
        entry("weekday", "Weekday: %@"), entry("quarter", "Quarter: %@")};
}

Value QBTokenDate::sampleValue(const TokenSettings&) const
{
    return Value(QDateTime::currentDateTime());
}

QStringList QBTokenDate::kindChain() const
{
    return { QStringLiteral("QBTokenDate"), QStringLiteral("QBToken")};
}

std::shared_ptr<QBToken> QBTokenDate::make(std::optional<QString> title, std::optional<QString> key,
                                     std::optional<QString> option) const
{
    return std::make_shared<QBTokenDate>(std::move(title), std::move(key), std::move(option));
}
