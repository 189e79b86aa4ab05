#pragma once

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

// A two-way map between internal and external names. Lookups are exact and case-sensitive; a name
// without an entry passes unchanged. When a name occurs twice on one side, the later pair wins for
// that direction. Filled once at construction, so reads from several threads need no lock.
class QZStringMapper {
public:
    // Pairs of (internal name, external name), in order.
    explicit QZStringMapper(const std::vector<std::pair<QString, QString>>& pairs);
    virtual ~QZStringMapper();

    virtual QString toExternal(const QString& internalName) const;
    virtual QString toInternal(const QString& externalName) const;

private:
    QHash<QString, QString> m_intToExt;
    QHash<QString, QString> m_extToInt;
};
