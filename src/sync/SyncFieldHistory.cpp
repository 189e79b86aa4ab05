#include "sync/SyncFieldHistory.h"

#include "model/BaseEntity.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"


namespace {

const QString colorKey = QStringLiteral("color");
const QString indexKey = QStringLiteral("index");

}  // namespace

SyncFieldHistory SyncFieldHistory::fromData(const QByteArray& color)
{
    SyncFieldHistory history;
    if (color.isEmpty())
        return history;
    const Result<Value> parsed = parseJson(color);
    if (!parsed) {
        VelLogger::shared().warn(QStringLiteral("Error syncHistory.get: ") + parsed.error().message);
        return history;
    }
    if (parsed->isDictionary())
        history.m_entries = parsed->dictionaryValue();
    return history;
}

SyncFieldHistory SyncFieldHistory::of(const BaseEntity& object)
{
    return fromData(object.color());
}

QByteArray SyncFieldHistory::toData() const
{
    const Result<QByteArray> data = writeJson(toValue());
    // Entries are integers, or values that were read from JSON: every one has a JSON form.
    return data ? *data : QByteArrayLiteral("{}");
}

void SyncFieldHistory::storeIn(BaseEntity& object) const
{
    const Result<QByteArray> data = writeJson(toValue());
    if (!data) {
        VelLogger::shared().error(QStringLiteral("Error syncHistory.set: ") + data.error().message);
        return;
    }
    object.setSilentPrimitiveValue(PropertyValue(*data), colorKey);
}

std::optional<std::int64_t> SyncFieldHistory::version(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd() || !it->isInteger())
        return std::nullopt;
    return it->integerValue();
}

void SyncFieldHistory::setVersion(const QString& key, std::int64_t version)
{
    m_entries.insert(key, Value(static_cast<long long>(version)));
}

void SyncFieldHistory::remove(const QString& key)
{
    m_entries.remove(key);
}

Value SyncFieldHistory::toValue() const
{
    return Value(m_entries);
}

QString SyncFieldHistory::description() const
{
    return toValue().description();
}

bool SyncFieldHistory::operator==(const SyncFieldHistory& other) const
{
    return Value(m_entries) == Value(other.m_entries);
}

QString SyncFieldHistory::memberKey(const QString& field, const QString& memberUid)
{
    return field + QLatin1Char('.') + memberUid;
}

bool SyncFieldHistory::isSetField(const QString& attribute)
{
    return attribute == QLatin1String("tags") || attribute == QLatin1String("taxValues")
        || attribute == QLatin1String("banks");
}

std::int64_t syncIndex(const BaseEntity& object)
{
    return object.index();
}

void setSyncIndex(BaseEntity& object, std::int64_t version)
{
    object.setSilentPrimitiveValue(PropertyValue(Value(static_cast<long long>(version))), indexKey);
}

std::int64_t raiseSyncIndex(BaseEntity& object, std::int64_t version)
{
    const std::int64_t current = object.index();
    if (version <= current)
        return current;
    setSyncIndex(object, version);
    return version;
}
