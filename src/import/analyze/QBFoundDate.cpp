/*
 * Gives a found date its sort weight, its text and JSON forms and its keyed coding. Both coding
 * directions handle the base class's keys first and then "date" and "dateString".
 */
#include "import/analyze/QBFoundDate.h"

#include "platform/foundation/Dates.h"

std::int64_t QBFoundDate::sortWeight() const
{
    // One page is worth 1,000 points of height, and one point of height 10,000 points of x: page
    // 0, y 700, x 50 gives 100,007,000,050.
    const double weight = (10000.0 - static_cast<double>(page())) * 10'000'000.0 + bbox().y() * 10'000.0 + bbox().x();
    return static_cast<std::int64_t>(weight);
}

QString QBFoundDate::description() const
{
    return descriptionDate(m_date);
}

Value::Dictionary QBFoundDate::jsonObject() const
{
    Value::Dictionary json = QBFoundElement::jsonObject();
    json.insert(QStringLiteral("sortWeight"), Value(static_cast<long long>(sortWeight())));
    return json;
}

void QBFoundDate::encode(KeyedArchiver& archiver) const
{
    QBFoundElement::encode(archiver);
    // An invalid date is stored as an empty object, not as a date value.
    archiver.encodeObject(QStringLiteral("date"), m_date.isValid() ? ArchiveObject(Value(m_date)) : ArchiveObject());
    archiver.encodeString(QStringLiteral("dateString"), m_dateString);
}

Result<void> QBFoundDate::decode(KeyedUnarchiver& unarchiver)
{
    Result<void> base = decodeBase(unarchiver, *this);
    if (!base)
        return base;
    Result<ArchiveObject> date = unarchiver.decodeObject(QStringLiteral("date"));
    if (!date)
        return date.error();
    setDate(date.value().value().dateValue());
    Result<std::optional<QString>> text = unarchiver.decodeString(QStringLiteral("dateString"));
    if (!text)
        return text.error();
    // A missing text reads as empty; only a failed read is an error.
    setDateString(text.value().value_or(QString()));
    return Result<void>::success();
}
