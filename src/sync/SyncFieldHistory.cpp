/*
 * Keeps the version recorded under each key of one object, as a vector of pairs sorted by key, and
 * converts it to and from the JSON held in the object's color property. Lookups and insertions
 * share one binary search, so every path that fills the vector must keep it sorted. Changes stay
 * in memory until storeIn() is called: read, modify, then store. The free functions at the end
 * handle the object's index, a separate number that is not part of the JSON.
 */
#include "sync/SyncFieldHistory.h"

#include "model/BaseEntity.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/VelLogger.h"

#include <algorithm>
#include <charconv>
#include <optional>


namespace {

const QString colorKey = QStringLiteral("color");
const QString indexKey = QStringLiteral("index");

}  // namespace

SyncFieldHistory SyncFieldHistory::fromData(const QByteArray& color)
{
    SyncFieldHistory history;
    history.load(color);
    return history;
}

void SyncFieldHistory::load(const QByteArray& color)
{
    // Cleared before parsing, so empty or unreadable data gives an empty history and not the
    // previous object's entries.
    m_entries.clear();
    if (color.isEmpty())
        return;
    const Result<Value> parsed = parseJson(color);
    if (!parsed) {
        VelLogger::shared().warn(QStringLiteral("Error syncHistory.get: ") + parsed.error().message);
        return;
    }
    // Valid JSON of another kind, such as an array, leaves the history empty without a log line.
    if (parsed->isDictionary()) {
        const QMap<QString, Value> entries = parsed->dictionaryValue();
        m_entries.reserve(static_cast<std::size_t>(entries.size()));
        // QMap iterates in ascending key order, so appending is enough to keep the vector sorted
        // for lowerBound().
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            m_entries.emplace_back(it.key(), it.value());
    }
}

void SyncFieldHistory::readFrom(const BaseEntity& object)
{
    load(object.color());
}

SyncFieldHistory SyncFieldHistory::of(const BaseEntity& object)
{
    return fromData(object.color());
}

namespace {

// The compact JSON of entries that are all integers, byte for byte what writeJson() makes of
// them; nothing when an entry is of another type (read so from an older value).
std::optional<QByteArray> integerEntriesJson(const std::vector<std::pair<QString, Value>>& entries)
{
    // Keys are field names: printable ASCII that needs no escape, written straight into a buffer
    // of the exact size. Any other key takes the general writer.
    char digits[24];
    // Two braces and n - 1 commas make n + 1 characters. For a=1 and bc=20 that is 3, then 1 + 3 +
    // 1 = 5 and 2 + 3 + 2 = 7 are added, giving the 15 characters of {"a":1,"bc":20}.
    qsizetype size = entries.empty() ? 2 : 1 + static_cast<qsizetype>(entries.size());  // braces, commas
    for (const auto& [key, value] : entries) {
        if (!value.isInteger())
            return std::nullopt;
        for (const QChar c : key)
            if (c.unicode() < 0x20 || c.unicode() >= 0x80 || c == u'"' || c == u'\\')
                return std::nullopt;
        // Formatted here only to learn its length. A signed 64-bit integer needs at most 20
        // characters, so the 24 in the buffer suffice.
        const auto written = std::to_chars(digits, digits + sizeof digits, value.integerValue());
        size += key.size() + 3 + (written.ptr - digits);  // quotes and colon
    }
    // The bytes start out undefined, so the second pass has to write exactly as many as the first
    // one counted.
    QByteArray out(size, Qt::Uninitialized);
    char* p = out.data();
    char* const end = p + size;
    *p++ = '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            *p++ = ',';
        *p++ = '"';
        for (const QChar c : entries[i].first)
            *p++ = static_cast<char>(c.unicode());
        *p++ = '"';
        *p++ = ':';
        p = std::to_chars(p, end, entries[i].second.integerValue()).ptr;
    }
    *p++ = '}';
    // Checks in debug builds that both passes agree; a change to the format must be made in both.
    Q_ASSERT(p == end);
    return out;
}

// Where the key stands among entries sorted by key, or would stand.
template <typename Entries>
auto lowerBound(Entries& entries, const QString& key)
{
    // Compares with QString's own operator<, the order QMap uses in load(). A different order here
    // would make the search miss stored keys.
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const std::pair<QString, Value>& entry, const QString& k) { return entry.first < k; });
}

}  // namespace

SyncFieldHistory::Entries::const_iterator SyncFieldHistory::find(const QString& key) const
{
    const auto it = lowerBound(m_entries, key);
    // For an absent key the search stops at its would-be place, so the key is compared too: with
    // entries a and c, looking for b lands on c and must return the end.
    return it != m_entries.cend() && it->first == key ? it : m_entries.cend();
}

QMap<QString, Value> SyncFieldHistory::toMap() const
{
    QMap<QString, Value> map;
    for (const auto& [key, value] : m_entries)
        map.insert(key, value);
    return map;
}

QStringList SyncFieldHistory::keys() const
{
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(m_entries.size()));
    for (const auto& entry : m_entries)
        keys.append(entry.first);
    return keys;
}

Result<QByteArray> SyncFieldHistory::json() const
{
    // Both routes give the same bytes for integer entries; the general one also covers other value
    // types and keys that need escaping, and only it can report an error.
    if (std::optional<QByteArray> fast = integerEntriesJson(m_entries))
        return std::move(*fast);
    return writeJson(Value(toMap()));
}

QByteArray SyncFieldHistory::toData() const
{
    const Result<QByteArray> data = json();
    // Entries are integers, or values that were read from JSON: every one has a JSON form.
    return data ? *data : QByteArrayLiteral("{}");
}

void SyncFieldHistory::storeIn(BaseEntity& object) const
{
    // On failure the object keeps the data it had, whereas toData() falls back to an empty
    // dictionary.
    const Result<QByteArray> data = json();
    if (!data) {
        VelLogger::shared().error(QStringLiteral("Error syncHistory.set: ") + data.error().message);
        return;
    }
    object.setSilentPrimitiveValue(PropertyValue(*data), colorKey);
}

// Gives nothing both for an absent key and for an entry that is not an integer, so callers cannot
// tell the two apart.
std::optional<std::int64_t> SyncFieldHistory::version(const QString& key) const
{
    const auto it = find(key);
    if (it == m_entries.cend() || !it->second.isInteger())
        return std::nullopt;
    return it->second.integerValue();
}

// Overwrites without comparing: a lower version replaces a higher one, so deciding which wins is
// up to the caller.
void SyncFieldHistory::setVersion(const QString& key, std::int64_t version)
{
    // An object's history soon holds a few dozen entries: room for them at once.
    if (m_entries.capacity() == 0)
        m_entries.reserve(32);
    // Searched after the reserve above, which would invalidate an iterator taken earlier.
    const auto it = lowerBound(m_entries, key);
    Value value(static_cast<long long>(version));
    if (it != m_entries.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    // Inserting at the found position keeps the order: b goes between a and c.
    m_entries.emplace(it, key, std::move(value));
}

void SyncFieldHistory::remove(const QString& key)
{
    const auto it = find(key);
    if (it != m_entries.cend())
        m_entries.erase(it);
}

Value SyncFieldHistory::toValue() const
{
    return Value(toMap());
}

QString SyncFieldHistory::description() const
{
    return toValue().description();
}

bool SyncFieldHistory::operator==(const SyncFieldHistory& other) const
{
    return toValue() == other.toValue();
}

// Gives each member of a set its own entry beside plain fields: field tags and member u1 become
// tags.u1.
QString SyncFieldHistory::memberKey(const QString& field, const QString& memberUid)
{
    return field + QLatin1Char('.') + memberUid;
}

// Matches the bare field name only, so a key built by memberKey(), such as tags.u1, is not a set
// field.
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

// Moves the index only upward and returns the value in force afterwards. With a current index of
// 7, version 5 or 7 writes nothing and returns 7, while 9 is stored and returned.
std::int64_t raiseSyncIndex(BaseEntity& object, std::int64_t version)
{
    const std::int64_t current = object.index();
    if (version <= current)
        return current;
    setSyncIndex(object, version);
    return version;
}
