#pragma once

// Translation of predicates into SQL conditions over a root table aliased "t".
//
// A translation is exact: for every stored row it yields 1 exactly when the in-memory evaluation of
// the predicate over the row's committed values yields true (never NULL, so NOT and OR keep their
// meaning). Forms whose SQL meaning would differ (decimals, which are stored as text; text
// ordering; options other than [c] and [d]; blocks) are not translated. Constants always travel as
// bound parameters.

#include "platform/store/Predicate.h"
#include "platform/store/StoreSchema_p.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct SqlFragment {
    QString sql;
    QList<Value> binds;
};

class SqlPredicateTranslator {
public:
    SqlPredicateTranslator(const StoreSchema& schema, const EntityDescription* entity, std::uint32_t storeTag);

    // The exact condition, or nothing.
    std::optional<SqlFragment> translate(const Predicate& predicate);
    // A condition that holds for every row the predicate accepts (and maybe more): conjuncts of an
    // AND that cannot be translated are left out.
    SqlFragment translateSuperset(const Predicate& predicate);

    // The SQL value of a key path through to-one relations ending at an attribute or a to-one
    // relation; `relation` is set for the latter (its value is the destination's key).
    struct ValueExpression {
        SqlFragment fragment;
        const AttributeDescription* attribute = nullptr;
        const RelationshipDescription* relation = nullptr;
    };
    std::optional<ValueExpression> keyPathValue(const QStringList& path);

private:
    struct Target;
    std::optional<SqlFragment> comparison(const Predicate& p);
    std::optional<ValueExpression> valueOn(const QString& alias, const EntityDescription* entity,
                                           const QStringList& path, int from);
    std::optional<SqlFragment> compareValue(const ValueExpression& value, ComparisonOperator op,
                                            const PropertyValue& constant, ComparisonOptions options);
    std::optional<SqlFragment> membersSource(const QString& ownerAlias, const RelationshipDescription* relation,
                                             const QString& memberAlias);
    std::optional<SqlFragment> toManyComparison(const Predicate& p, const QString& alias,
                                                const EntityDescription* entity, const QStringList& path,
                                                int toManyIndex);
    QString newAlias();

    const StoreSchema& m_schema;
    const EntityDescription* m_entity;
    std::uint32_t m_storeTag;
    int m_aliases = 0;
};

// Registers the SQL function vfold(text, flags) (flags: 1 case, 2 diacritics) on a connection, so
// [c] and [d] comparisons run in SQL with the same folding as in memory.
struct sqlite3;
bool registerFoldFunction(sqlite3* db);
