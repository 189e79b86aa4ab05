/*
 * Orders managed objects by a list of sort descriptors. sortObjects reads the value of each key
 * path once per object into a row of keys, then compares rows descriptor by descriptor until one
 * tells two objects apart. SortDescriptor::compare passes each pair to compareValues, which
 * settles values of different kinds by rank and looks at content only within one kind.
 */
#include "platform/store/SortDescriptor.h"

#include "platform/foundation/TextFolding.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext_p.h"

#include <QCollator>

#include <algorithm>
#include <optional>

namespace {

// Order of kinds when values of different kinds meet: nil, numbers, dates, texts, bytes, IDs, lists.
int kindRank(const PropertyValue& v)
{
    if (v.isNull())
        return 0;
    if (v.isObjectID())
        return 6;
    if (v.isList())
        return 7;
    switch (v.value().type()) {
    case Value::Type::Null:
        return 0;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
    case Value::Type::Decimal:
        return 1;
    case Value::Type::Date:
        return 2;
    case Value::Type::String:
        return 3;
    case Value::Type::Data:
        return 4;
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return 5;
    }
    return 5;
}

// Brings the four numeric types to one Decimal, so true, 1 and 1.00 can be compared by value. It
// covers exactly the types that kindRank puts in rank 1, which is why compareValues dereferences
// the result unchecked; a type added to that rank must be handled here too.
std::optional<::Decimal> number(const Value& v)
{
    if (v.isBool())
        return ::Decimal(v.boolValue() ? 1 : 0);
    if (v.isInteger())
        return ::Decimal(v.integerValue());
    if (v.isDecimal())
        return v.decimalValue();
    if (v.isReal())
        return ::Decimal::fromDouble(v.realValue());
    return std::nullopt;
}

// Reduces a result to -1, 0 or 1, so negating it for descending order cannot overflow.
int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int compareTexts(const QString& a, const QString& b, SortDescriptor::Comparison comparison)
{
    switch (comparison) {
    case SortDescriptor::Comparison::Compare:
        return sign(QString::compare(a, b, Qt::CaseSensitive));
    case SortDescriptor::Comparison::CaseInsensitiveCompare:
        return sign(TextFolding::compare(a, b, TextFolding::CaseInsensitive));
    case SortDescriptor::Comparison::LocalizedCompare:
        return sign(TextFolding::localizedCompare(a, b));
    case SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare: {
        // The folded texts decide first; only when they tie does the collation of the unfolded
        // texts order them, as with "Anna" and "anna".
        const int c = TextFolding::localizedCompare(TextFolding::fold(a, true, false), TextFolding::fold(b, true, false));
        return c != 0 ? sign(c) : sign(TextFolding::localizedCompare(a, b));
    }
    case SortDescriptor::Comparison::LocalizedStandardCompare: {
        // One collator per thread, built on first use: QCollator is reentrant, but one object must
        // not be shared between threads. Numeric mode puts "file9" before "file10".
        thread_local QCollator collator = [] {
            QCollator c;
            c.setNumericMode(true);
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        return sign(collator.compare(a, b));
    }
    }
    return 0;
}

int compareValues(const PropertyValue& a, const PropertyValue& b, SortDescriptor::Comparison comparison)
{
    const int ra = kindRank(a);
    const int rb = kindRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1:
        return sign(::Decimal::compare(*number(a.value()), *number(b.value())));
    case 2: {
        const qint64 x = a.value().dateValue().toMSecsSinceEpoch();
        const qint64 y = b.value().dateValue().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 3:
        return compareTexts(a.value().stringValue(), b.value().stringValue(), comparison);
    case 4: {
        const QByteArray x = a.value().dataValue();
        const QByteArray y = b.value().dataValue();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    case 6: {
        const ObjectID x = a.objectID();
        const ObjectID y = b.objectID();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
        return sign(QString::compare(a.description(), b.description()));
    }
}

}  // namespace

int SortDescriptor::compare(const PropertyValue& a, const PropertyValue& b) const
{
    const int c = compareValues(a, b, m_comparison);
    // Descending flips the whole result, kinds included: nil comes first ascending and last
    // descending.
    return m_ascending ? c : -c;
}

void sortObjects(QList<ManagedObject*>& objects, const QList<SortDescriptor>& descriptors)
{
    if (descriptors.isEmpty() || objects.size() < 2)
        return;
    struct Keyed {
        ManagedObject* object;
        std::vector<PropertyValue> keys;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(objects.size()));
    std::vector<QStringList> paths;
    for (const SortDescriptor& d : descriptors)
        paths.push_back(d.keyPath().split(QLatin1Char('.')));
    for (ManagedObject* o : objects) {
        Keyed k{o, {}};
        k.keys.reserve(paths.size());
        for (const QStringList& path : paths) {
            // A path that yields nothing counts as nil. The entry is added all the same, so that
            // keys[i] keeps belonging to descriptors[i].
            auto v = storedValueForKeyPath(o, path);
            k.keys.push_back(v ? v.value() : PropertyValue());
        }
        keyed.push_back(std::move(k));
    }
    auto less = [&](const Keyed& a, const Keyed& b) {
        for (qsizetype i = 0; i < descriptors.size(); ++i) {
            const int c = descriptors[i].compare(a.keys[i], b.keys[i]);
            if (c != 0)
                return c < 0;
        }
        // Rows equal in every key must give false, as the standard algorithms need a strict order;
        // the stable sort then keeps their former order.
        return false;
    };
    if (!std::is_sorted(keyed.begin(), keyed.end(), less))
        std::stable_sort(keyed.begin(), keyed.end(), less);
    for (qsizetype i = 0; i < objects.size(); ++i)
        objects[i] = keyed[static_cast<std::size_t>(i)].object;
}
