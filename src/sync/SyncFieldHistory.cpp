#include "sync/SyncFieldHistory.h"

#include "model/BaseEntity.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"

#include <charconv>
#include <optional>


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

namespace {

// The compact JSON of entries that are all integers, byte for byte what writeJson() makes of
// them; nothing when an entry is of another type (read so from an older value).
std::optional<QByteArray> integerEntriesJson(const QMap<QString, Value>& entries)
{
    QByteArray out;
    qsizetype size = 2;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it->isInteger())
            return std::nullopt;
        size += it.key().size() + 24;
    }
    out.reserve(size);
    out += '{';
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it != entries.cbegin())
            out += ',';
        appendJsonString(out, it.key());
        out += ':';
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, it->integerValue());
        out.append(buffer, result.ptr - buffer);
    }
    out += '}';
    return out;
}

Result<QByteArray> entriesJson(const QMap<QString, Value>& entries)
{
    if (std::optional<QByteArray> fast = integerEntriesJson(entries))
        return std::move(*fast);
    return writeJson(Value(entries));
}

}  // namespace

QByteArray SyncFieldHistory::toData() const
{
    const Result<QByteArray> data = entriesJson(m_entries);
    // Entries are integers, or values that were read from JSON: every one has a JSON form.
    return data ? *data : QByteArrayLiteral("{}");
}

void SyncFieldHistory::storeIn(BaseEntity& object) const
{
    const Result<QByteArray> data = entriesJson(m_entries);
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
