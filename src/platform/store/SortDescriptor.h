#pragma once

#include "platform/store/PropertyValue.h"

#include <QList>
#include <QString>

class ManagedObject;

// One key of an order: a key path, a direction and the way texts are compared.
//
// nil orders before every value. Numbers (booleans, integers, decimals, doubles) compare by value,
// dates by instant, texts by the chosen comparison; values of different kinds order by kind so a
// sort is always total. Sorting is stable: objects with equal keys keep their order.
class SortDescriptor {
public:
    enum class Comparison {
        Compare,                          // code units (the platform's compare:)
        CaseInsensitiveCompare,           // folded case (caseInsensitiveCompare:)
        LocalizedCompare,                 // the locale's collation (localizedCompare:)
        LocalizedCaseInsensitiveCompare,  // collation ignoring case (localizedCaseInsensitiveCompare:)
        LocalizedStandardCompare,         // collation with numbers by value, as file listings sort
    };

    SortDescriptor() = default;
    SortDescriptor(QString keyPath, bool ascending = true, Comparison comparison = Comparison::Compare)
        : m_keyPath(std::move(keyPath)), m_ascending(ascending), m_comparison(comparison)
    {
    }

    const QString& keyPath() const { return m_keyPath; }
    bool ascending() const { return m_ascending; }
    Comparison comparison() const { return m_comparison; }
    SortDescriptor reversed() const { return SortDescriptor(m_keyPath, !m_ascending, m_comparison); }

    // Negative, zero or positive as a orders before, with or after b under this descriptor.
    int compare(const PropertyValue& a, const PropertyValue& b) const;

    bool operator==(const SortDescriptor&) const = default;

private:
    QString m_keyPath;
    bool m_ascending = true;
    Comparison m_comparison = Comparison::Compare;
};

// Sorts objects (stably) by the descriptors, reading each object's key values once.
void sortObjects(QList<ManagedObject*>& objects, const QList<SortDescriptor>& descriptors);
