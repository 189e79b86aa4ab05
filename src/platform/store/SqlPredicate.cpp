/*
 * Turns a predicate tree into an SQL condition with bound parameters, for use on rows of the table
 * aliased "t". A predicate whose SQL result could differ from its evaluation in memory is refused
 * with nullopt, and translateSuperset then offers a weaker condition instead. Control runs from
 * translate through comparison, which resolves the key path with valueOn or hands a to-many step
 * to toManyComparison, and ends in compareValue, which writes the actual test. Two rules hold
 * throughout: binds are listed in the order of their question marks in the text, and a finished
 * condition yields 0 or 1, not NULL. Conditions that fold text call the SQL function vfold, so
 * registerFoldFunction must have run on the connection first.
 */
#include "platform/store/SqlPredicate_p.h"

#include "platform/foundation/TextFolding.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

// The limit applies to each list separately and counts nulls and duplicates too. A longer list
// makes the comparison untranslatable, so that it is left to memory.
constexpr qsizetype maximumListParameters = 500;

// Despite the name, the glue is the caller's choice, and " OR " is passed as well. The outer
// parentheses let the result stand after NOT or beside another operator without changing its
// meaning.
QString joinAnd(const QStringList& parts, const char* glue)
{
    return QLatin1Char('(') + parts.join(QLatin1StringView(glue)) + QLatin1Char(')');
}

SqlFragment constantFragment(bool value) { return SqlFragment{value ? QStringLiteral("1") : QStringLiteral("0"), {}}; }

// Carries over the binds only; the caller joins the SQL text itself. Both must happen in the same
// order, or values end up at the wrong question marks.
void append(SqlFragment& into, const SqlFragment& from) { into.binds.append(from.binds); }

unsigned foldFlags(ComparisonOptions o)
{
    return (o.caseInsensitive ? TextFolding::CaseInsensitive : 0u) |
           (o.diacriticInsensitive ? TextFolding::DiacriticInsensitive : 0u);
}

// The bound form of a constant compared with an attribute of the given type, or nothing when
// SQL would compare it differently than memory does.
std::optional<Value> bindable(AttributeType type, const Value& c)
{
    switch (type) {
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        // Booleans are compared as the numbers 0 and 1, so a true constant also works against an
        // integer attribute.
        if (c.isBool())
            return Value(c.boolValue() ? 1 : 0);
        if (c.isInteger())
            return c;
        // A decimal passes only when it is a whole number in the 64-bit range: 3.00 converts to 3
        // and still equals the original, while 3.5 does not survive the round trip and is left to
        // memory.
        if (c.isDecimal()) {
            const auto i = c.decimalValue().toInt64();
            if (i && ::Decimal(*i) == c.decimalValue())
                return Value(static_cast<long long>(*i));
        }
        return std::nullopt;
    case AttributeType::Date:
        // Dates are compared as integer milliseconds since the epoch; an invalid date has no such
        // number and is refused.
        if (c.isDate() && c.dateValue().isValid())
            return Value(static_cast<long long>(c.dateValue().toMSecsSinceEpoch()));
        return std::nullopt;
    case AttributeType::Double:
        if (c.isReal() || c.isInteger())
            return c;
        return std::nullopt;
    case AttributeType::String:
        if (c.isString())
            return c;
        return std::nullopt;
    case AttributeType::Binary:
        if (c.isData())
            return c;
        return std::nullopt;
    // Decimals are stored as text, which SQL would order character by character. compareValue has
    // its own branch for testing them for equality.
    case AttributeType::Decimal:
        return std::nullopt;
    }
    return std::nullopt;
}

bool isOrdering(ComparisonOperator op)
{
    return op == ComparisonOperator::Less || op == ComparisonOperator::LessOrEqual ||
           op == ComparisonOperator::Greater || op == ComparisonOperator::GreaterOrEqual;
}

// Gives nullptr for operators without a plain infix form. Callers check the operator before they
// paste the result into SQL.
const char* sqlOperator(ComparisonOperator op)
{
    switch (op) {
    case ComparisonOperator::Less:
        return "<";
    case ComparisonOperator::LessOrEqual:
        return "<=";
    case ComparisonOperator::Greater:
        return ">";
    case ComparisonOperator::GreaterOrEqual:
        return ">=";
    case ComparisonOperator::Equal:
        return "=";
    case ComparisonOperator::NotEqual:
        return "<>";
    case ComparisonOperator::BeginsWith:
    case ComparisonOperator::EndsWith:
    case ComparisonOperator::Contains:
    case ComparisonOperator::Like:
    case ComparisonOperator::Matches:
    case ComparisonOperator::In:
    case ComparisonOperator::Between:
        return nullptr;
    }
    return nullptr;
}

}  // namespace

SqlPredicateTranslator::SqlPredicateTranslator(const StoreSchema& schema, const EntityDescription* entity,
                                               std::uint32_t storeTag)
    : m_schema(schema), m_entity(entity), m_storeTag(storeTag)
{
}

// The counter runs for the translator's whole life, so nested subqueries never share an alias; a
// repeated one would hide the outer table that the inner condition refers to. Translations that
// fail midway merely leave gaps in the numbering.
QString SqlPredicateTranslator::newAlias() { return QStringLiteral("a%1").arg(++m_aliases); }

// Exact translation or nothing: the condition selects the same rows as the predicate would in
// memory. One untranslatable part therefore makes the whole tree fail.
std::optional<SqlFragment> SqlPredicateTranslator::translate(const Predicate& p)
{
    switch (p.kind()) {
    case Predicate::Kind::True:
        return constantFragment(true);
    case Predicate::Kind::False:
        return constantFragment(false);
    case Predicate::Kind::And:
    case Predicate::Kind::Or: {
        SqlFragment out;
        QStringList parts;
        for (const PredicatePtr& s : p.subpredicates()) {
            auto f = translate(*s);
            if (!f)
                return std::nullopt;
            parts.append(f->sql);
            append(out, *f);
        }
        // Without parts, AND is true and OR is false, the neutral value of each.
        if (parts.isEmpty())
            return constantFragment(p.kind() == Predicate::Kind::And);
        out.sql = joinAnd(parts, p.kind() == Predicate::Kind::And ? " AND " : " OR ");
        return out;
    }
    case Predicate::Kind::Not: {
        auto f = translate(*p.subpredicates().first());
        if (!f)
            return std::nullopt;
        // Plain NOT is enough because the inner condition is never NULL. In SQL, NOT NULL is NULL
        // again, and rows holding nil would drop out of the negated result.
        f->sql = QStringLiteral("(NOT ") + f->sql + QLatin1Char(')');
        return f;
    }
    case Predicate::Kind::Comparison:
        return comparison(p);
    case Predicate::Kind::Block:
    case Predicate::Kind::Invalid:
        return std::nullopt;
    }
    return std::nullopt;
}

// Gives a condition that holds for at least every row the predicate matches, so the caller must
// still test the fetched objects in memory. For "age > 3 AND block" it returns only the age test,
// and when nothing can be used it returns "1".
SqlFragment SqlPredicateTranslator::translateSuperset(const Predicate& p)
{
    if (auto exact = translate(p))
        return *exact;
    // Only an AND can lose a part and merely let more rows through. Leaving out a branch of an OR
    // would lose matches, and a weakened condition under NOT would exclude rows that belong in the
    // result.
    if (p.kind() != Predicate::Kind::And)
        return constantFragment(true);
    SqlFragment out;
    QStringList parts;
    for (const PredicatePtr& s : p.subpredicates()) {
        // Recursing lets an AND nested in this one contribute its translatable parts too.
        SqlFragment f = translateSuperset(*s);
        if (f.sql == QLatin1StringView("1"))
            continue;
        parts.append(f.sql);
        append(out, f);
    }
    if (parts.isEmpty())
        return constantFragment(true);
    out.sql = joinAnd(parts, " AND ");
    return out;
}

// The alias "t" is fixed: the query that uses the fragment must give that name to the table of
// m_entity.
std::optional<SqlPredicateTranslator::ValueExpression> SqlPredicateTranslator::keyPathValue(const QStringList& path)
{
    return valueOn(QStringLiteral("t"), m_entity, path, 0);
}

// Resolves the path from the given component on, as seen from a row called alias. Each to-one step
// before the last becomes a scalar subquery: for a path x.y.z, a1 is the row that x points to and
// a2 the row that a1's y points to. A to-many step, an unknown name or a component after an
// attribute gives nullopt.
std::optional<SqlPredicateTranslator::ValueExpression> SqlPredicateTranslator::valueOn(
    const QString& alias, const EntityDescription* entity, const QStringList& path, int from)
{
    if (from >= path.size())
        return std::nullopt;
    const PropertyDescription* prop = entity->propertyNamed(path[from]);
    if (!prop)
        return std::nullopt;
    const bool last = from == path.size() - 1;
    if (const AttributeDescription* a = prop->asAttribute()) {
        if (!last)
            return std::nullopt;  // "name.length" is handled by the comparison
        ValueExpression v;
        v.fragment.sql = alias + QLatin1Char('.') + sqlQuoted(StoreSchema::columnFor(a));
        v.attribute = a;
        return v;
    }
    const RelationshipDescription* r = prop->asRelationship();
    if (r->isToMany())
        return std::nullopt;
    const QString column = alias + QLatin1Char('.') + sqlQuoted(StoreSchema::columnFor(r));
    // A path ending in a to-one needs no subquery, because the column already holds the
    // destination's key.
    if (last) {
        ValueExpression v;
        v.fragment.sql = column;
        v.relation = r;
        return v;
    }
    const EntityDescription* dest = r->destinationEntity();
    const QString inner = newAlias();
    // The alias is taken before the recursion, so the inner levels can refer to this row's
    // columns.
    auto rest = valueOn(inner, dest, path, from + 1);
    if (!rest)
        return std::nullopt;
    // The copy keeps the attribute or relation of the last step, from which compareValue chooses
    // its form. Only the SQL is wrapped. When the to-one is empty, the subquery finds no row and
    // yields NULL, so the value reads as nil.
    ValueExpression v = *rest;
    v.fragment.sql = QStringLiteral("(SELECT ") + rest->fragment.sql + QStringLiteral(" FROM ") +
                     sqlQuoted(m_schema.tableFor(dest)) + QLatin1Char(' ') + inner + QStringLiteral(" WHERE ") +
                     inner + QStringLiteral("._pk = ") + column + QLatin1Char(')');
    return v;
}

// Writes the test of one resolved value against a constant. A value with neither attribute nor
// relation stands for SELF. Nil rows must give a definite answer, so equality uses IS and IS NOT,
// and the other tests are wrapped in COALESCE(..., 0).
std::optional<SqlFragment> SqlPredicateTranslator::compareValue(const ValueExpression& value, ComparisonOperator op,
                                                                const PropertyValue& constant,
                                                                ComparisonOptions options)
{
    const QString& x = value.fragment.sql;
    SqlFragment out;
    // The value's own binds come first because its text stands before the constant. Some forms
    // below repeat that text; this works since valueOn produces no binds, and a value that had
    // some would need them once per repetition.
    out.binds = value.fragment.binds;

    // Relations (and SELF): keys compared with IDs.
    if (value.relation || !value.attribute) {
        const EntityDescription* root =
            value.relation ? value.relation->destinationEntity()->rootEntity() : m_entity->rootEntity();
        // A key identifies an object only within one store and one root entity. An ID from
        // elsewhere could carry the same number and must not be compared by it, so it yields no
        // key.
        auto keyOf = [&](const PropertyValue& c) -> std::optional<long long> {
            const ObjectID id = c.objectID();
            if (id.isNull() || id.storeTag() != m_storeTag || id.entity()->rootEntity() != root)
                return std::nullopt;
            return id.primaryKey();
        };
        if (op == ComparisonOperator::Equal || op == ComparisonOperator::NotEqual) {
            const bool equal = op == ComparisonOperator::Equal;
            if (constant.isNull()) {
                out.sql = QLatin1Char('(') + x + (equal ? QStringLiteral(" IS NULL)") : QStringLiteral(" IS NOT NULL)"));
                return out;
            }
            if (!constant.isObjectID())
                return std::nullopt;
            const auto key = keyOf(constant);
            // An object of another store or entity tree can never be the one referred to, so
            // equality is false and inequality true for every row, nil included.
            if (!key)
                return constantFragment(!equal);
            // IS and IS NOT treat NULL as an ordinary value: an empty relation gives 1 for IS NOT
            // 5, where <> would give NULL.
            out.sql = QLatin1Char('(') + x + (equal ? QStringLiteral(" IS ?)") : QStringLiteral(" IS NOT ?)"));
            out.binds.append(Value(*key));
            return out;
        }
        if (op == ComparisonOperator::In && constant.isList()) {
            const auto& list = constant.list();
            if (list.size() > maximumListParameters)
                return std::nullopt;
            QStringList marks;
            bool withNull = false;
            for (const PropertyValue& e : list) {
                // Nulls are kept out of the SQL list, where x IN (1, NULL) would give NULL rather
                // than 0 for x = 2. They become a separate IS NULL test joined with OR.
                if (e.isNull()) {
                    withNull = true;
                    continue;
                }
                if (!e.isObjectID())
                    return std::nullopt;
                // Foreign or null IDs cannot match and are simply left out. If nothing remains,
                // the list matches no row.
                if (const auto key = keyOf(e)) {
                    marks.append(QStringLiteral("?"));
                    out.binds.append(Value(*key));
                }
            }
            QStringList parts;
            if (!marks.isEmpty())
                parts.append(QStringLiteral("COALESCE(") + x + QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) +
                             QStringLiteral("), 0)"));
            if (withNull)
                parts.append(x + QStringLiteral(" IS NULL"));
            if (parts.isEmpty())
                return constantFragment(false);
            out.sql = joinAnd(parts, " OR ");
            return out;
        }
        return std::nullopt;
    }

    const AttributeType type = value.attribute->type();
    if (constant.isObjectID())
        return std::nullopt;

    if (constant.isNull()) {
        if (op == ComparisonOperator::Equal) {
            out.sql = QLatin1Char('(') + x + QStringLiteral(" IS NULL)");
            return out;
        }
        if (op == ComparisonOperator::NotEqual) {
            out.sql = QLatin1Char('(') + x + QStringLiteral(" IS NOT NULL)");
            return out;
        }
        // Nothing is a member of a nil list, and nothing orders against nil: even nil <= nil is
        // false.
        if (op == ComparisonOperator::In)
            return constantFragment(false);
        if (isOrdering(op) || op == ComparisonOperator::BeginsWith || op == ComparisonOperator::EndsWith ||
            op == ComparisonOperator::Contains)
            return constantFragment(false);
        return std::nullopt;
    }

    if (op == ComparisonOperator::In) {
        if (!constant.isList())
            return std::nullopt;
        const auto& list = constant.list();
        if (list.size() > maximumListParameters)
            return std::nullopt;
        // IN compares the column as it is stored, so lists that ignore case or accents are
        // evaluated in memory.
        if (type == AttributeType::String && (options.caseInsensitive || options.diacriticInsensitive))
            return std::nullopt;
        QStringList marks;
        bool withNull = false;
        for (const PropertyValue& e : list) {
            if (e.isNull()) {
                withNull = true;
                continue;
            }
            if (!e.isValue())
                return std::nullopt;
            // One element that cannot be bound exactly refuses the whole list, since dropping it
            // might lose matches.
            const auto b = bindable(type, e.value());
            if (!b)
                return std::nullopt;
            marks.append(QStringLiteral("?"));
            out.binds.append(*b);
        }
        QStringList parts;
        if (!marks.isEmpty())
            parts.append(QStringLiteral("COALESCE(") + x + QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) +
                         QStringLiteral("), 0)"));
        if (withNull)
            parts.append(x + QStringLiteral(" IS NULL"));
        if (parts.isEmpty())
            return constantFragment(false);
        out.sql = joinAnd(parts, " OR ");
        return out;
    }

    if (op == ComparisonOperator::Between) {
        const auto& bounds = constant.list();
        if (bounds.size() != 2)
            return std::nullopt;
        // Both bounds go through the ordinary comparison, so they follow the same rules for types
        // and nil. {3, 7} on an integer becomes >= 3 AND <= 7; a nil bound makes its half false.
        // Texts and decimals are refused here, as their ordering is.
        auto low = compareValue(value, ComparisonOperator::GreaterOrEqual, bounds[0], options);
        auto high = compareValue(value, ComparisonOperator::LessOrEqual, bounds[1], options);
        if (!low || !high)
            return std::nullopt;
        SqlFragment both;
        both.sql = QLatin1Char('(') + low->sql + QStringLiteral(" AND ") + high->sql + QLatin1Char(')');
        both.binds = low->binds + high->binds;
        return both;
    }

    if (constant.isList())
        return std::nullopt;
    const Value& c = constant.value();

    if (type == AttributeType::String) {
        if (!c.isString())
            return std::nullopt;
        const unsigned flags = foldFlags(options);
        if (op == ComparisonOperator::Equal || op == ComparisonOperator::NotEqual) {
            const bool equal = op == ComparisonOperator::Equal;
            if (flags == 0) {
                out.sql = QLatin1Char('(') + x + (equal ? QStringLiteral(" IS ?)") : QStringLiteral(" IS NOT ?)"));
                out.binds.append(c);
                return out;
            }
            // The constant is folded here with the same flags that vfold gets for the column, so
            // both sides lose the same distinctions. The flags are bound first because their
            // question mark comes first. A nil text makes vfold NULL and the condition 0, hence 1
            // under NOT.
            const QString cond = QStringLiteral("COALESCE(vfold(") + x + QStringLiteral(", ?) = ?, 0)");
            out.sql = equal ? cond : QStringLiteral("(NOT ") + cond + QLatin1Char(')');
            out.binds.append(Value(static_cast<int>(flags)));
            out.binds.append(Value(TextFolding::fold(c.stringValue(), flags)));
            return out;
        }
        if (op == ComparisonOperator::BeginsWith || op == ComparisonOperator::EndsWith ||
            op == ComparisonOperator::Contains) {
            const QString part = TextFolding::fold(c.stringValue(), flags);
            // An empty search text matches nothing, although instr would find it at position 1 in
            // any text. The folded form is tested as well, since folding may leave nothing of a
            // text.
            if (c.stringValue().isEmpty() || part.isEmpty())
                return constantFragment(false);
            const QString folded = QStringLiteral("vfold(") + x + QStringLiteral(", ?)");
            out.binds.append(Value(static_cast<int>(flags)));
            // instr counts from 1 and reports the first occurrence, so a result of 1 means the
            // text begins with the part.
            if (op == ComparisonOperator::BeginsWith) {
                out.sql = QStringLiteral("COALESCE(instr(") + folded + QStringLiteral(", ?) = 1, 0)");
                out.binds.append(Value(part));
            } else if (op == ComparisonOperator::Contains) {
                out.sql = QStringLiteral("COALESCE(instr(") + folded + QStringLiteral(", ?) > 0, 0)");
                out.binds.append(Value(part));
            } else {
                // A negative start makes substr count from the end: for ".txt" it takes the last
                // four characters and compares them. A shorter text yields fewer characters and
                // cannot be equal. The part is bound twice, once for its length and once for the
                // comparison.
                out.sql = QStringLiteral("COALESCE(substr(") + folded + QStringLiteral(", -length(?)) = ?, 0)");
                out.binds.append(Value(part));
                out.binds.append(Value(part));
            }
            return out;
        }
        // Like, Matches and the ordering of texts are left to memory.
        return std::nullopt;
    }

    if (type == AttributeType::Decimal && (op == ComparisonOperator::Equal || op == ComparisonOperator::NotEqual)) {
        // A decimal is stored as its plain text in its own scale ("0", "0.00", "-0"): only whether
        // it is zero is read here, as a number; "NaN" is no number. Other decimal comparisons are
        // evaluated in memory.
        const bool zero = (c.isInteger() && c.integerValue() == 0) || (c.isBool() && !c.boolValue()) ||
                          (c.isReal() && c.realValue() == 0.0) || (c.isDecimal() && c.decimalValue().isZero());
        if (zero) {
            // "NaN" must be excluded by name because casting text that is no number to REAL gives
            // 0. The NULL test comes first so that a nil row gives 0 instead of NULL, and thus
            // counts as unequal to zero.
            const QString isZero = QStringLiteral("(") + x + QStringLiteral(" IS NOT NULL AND ") + x +
                                   QStringLiteral(" <> 'NaN' AND CAST(") + x + QStringLiteral(" AS REAL) = 0)");
            out.sql = op == ComparisonOperator::Equal ? isZero : QStringLiteral("(NOT ") + isZero + QLatin1Char(')');
            return out;
        }
        // Any other number is equal exactly when the text is its plain form: the normalised one a
        // decimal is written in ("49.9"), or one with trailing zeros ("49.90", ...).
        std::optional<::Decimal> number;
        if (c.isInteger())
            number = ::Decimal(static_cast<long long>(c.integerValue()));
        else if (c.isDecimal() && !c.decimalValue().isNaN())
            number = c.decimalValue();
        // A double other than zero has no decimal text that could be relied on to match the stored
        // one, so it is left to memory.
        if (!number)
            return std::nullopt;
        QStringList marks;
        // Lists every spelling with more trailing zeros: 49.9 has scale 1 and gives "49.9",
        // "49.90", "49.900" and so on, up to maxDigits decimals. The std::max keeps at least one
        // spelling in the list when the number's own scale is larger than that.
        for (int scale = number->scale(); scale <= std::max(number->scale(), ::Decimal::maxDigits); ++scale) {
            marks.append(QStringLiteral("?"));
            out.binds.append(Value(number->toFixed(scale)));
        }
        const QString in = QStringLiteral("COALESCE(") + x + QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) +
                           QStringLiteral("), 0)");
        out.sql = op == ComparisonOperator::Equal ? in : QStringLiteral("(NOT ") + in + QLatin1Char(')');
        return out;
    }

    // Handles the remaining types: booleans, integers, dates, doubles and the equality of bytes.
    // Decimal ordering arrives here as well and is refused by bindable.
    if (op == ComparisonOperator::Equal || op == ComparisonOperator::NotEqual || isOrdering(op)) {
        if (type == AttributeType::Binary && isOrdering(op))
            return std::nullopt;
        const auto b = bindable(type, c);
        if (!b)
            return std::nullopt;
        if (op == ComparisonOperator::Equal)
            out.sql = QLatin1Char('(') + x + QStringLiteral(" IS ?)");
        else if (op == ComparisonOperator::NotEqual)
            out.sql = QLatin1Char('(') + x + QStringLiteral(" IS NOT ?)");
        else
            out.sql = QStringLiteral("COALESCE(") + x + QLatin1Char(' ') + QLatin1StringView(sqlOperator(op)) +
                      QStringLiteral(" ?, 0)");
        out.binds.append(*b);
        return out;
    }
    return std::nullopt;
}

// Builds the text from " FROM" through a WHERE clause that selects the members of one owner's
// to-many relation, with m as the member's alias. The clause is left open so that callers can put
// SELECT 1 or SELECT COUNT(*) before it and append further " AND" conditions. The entity numbers
// are its only binds, so anything appended binds after them.
std::optional<SqlFragment> SqlPredicateTranslator::membersSource(const QString& ownerAlias,
                                                                 const RelationshipDescription* relation,
                                                                 const QString& m)
{
    const EntityDescription* dest = relation->destinationEntity();
    SqlFragment out;
    QStringList marks;
    for (int n : m_schema.entityNumbers(dest, true)) {
        marks.append(QStringLiteral("?"));
        out.binds.append(Value(n));
    }
    // The key match alone is not enough: only rows whose entity number is listed for the
    // destination count as members.
    const QString entities = m + QStringLiteral("._ent IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    if (relation->isManyToMany()) {
        // joinTableFor reports which side of the join table the relation stands on. The owner's
        // key is in _a and the member's in _b, or the other way round when seen from the inverse
        // side.
        bool ownerSide = false;
        const JoinTable* join = m_schema.joinTableFor(relation, &ownerSide);
        if (!join)
            return std::nullopt;
        const QString j = newAlias();
        const QString mine = ownerSide ? QStringLiteral("_a") : QStringLiteral("_b");
        const QString theirs = ownerSide ? QStringLiteral("_b") : QStringLiteral("_a");
        out.sql = QStringLiteral(" FROM ") + sqlQuoted(join->name) + QLatin1Char(' ') + j + QStringLiteral(" JOIN ") +
                  sqlQuoted(m_schema.tableFor(dest)) + QLatin1Char(' ') + m + QStringLiteral(" ON ") + m +
                  QStringLiteral("._pk = ") + j + QLatin1Char('.') + theirs + QStringLiteral(" WHERE ") + j +
                  QLatin1Char('.') + mine + QStringLiteral(" = ") + ownerAlias + QStringLiteral("._pk AND ") + entities;
        return out;
    }
    // For one-to-many, the link is stored with the member: its inverse to-one column holds the
    // owner's key. Without an inverse there is no column to search.
    const RelationshipDescription* inverse = relation->inverseRelationship();
    if (!inverse)
        return std::nullopt;
    out.sql = QStringLiteral(" FROM ") + sqlQuoted(m_schema.tableFor(dest)) + QLatin1Char(' ') + m +
              QStringLiteral(" WHERE ") + m + QLatin1Char('.') + sqlQuoted(StoreSchema::columnFor(inverse)) +
              QStringLiteral(" = ") + ownerAlias + QStringLiteral("._pk AND ") + entities;
    return out;
}

// Translates a comparison whose path starts with a to-many relation, in three forms: the number of
// members, membership of one object, and a test on a value of each member. The member's alias is
// taken first because both the source and the test refer to it.
std::optional<SqlFragment> SqlPredicateTranslator::toManyComparison(const Predicate& p, const QString& alias,
                                                                    const EntityDescription* entity,
                                                                    const QStringList& path, int index)
{
    // A to-many reached through a to-one is left to memory, because the source below is tied to
    // the owner's own row.
    if (index != 0)
        return std::nullopt;
    const RelationshipDescription* r = entity->relationshipNamed(path[0]);
    const PropertyValue& constant = p.rightExpression().constantValue();
    const QStringList rest = path.mid(1);
    ComparisonModifier modifier = p.comparisonModifier();
    ComparisonOperator op = p.comparisonOperator();

    const QString m = newAlias();
    auto source = membersSource(alias, r, m);
    if (!source)
        return std::nullopt;

    if (rest == QStringList{QStringLiteral("@count")}) {
        if (modifier != ComparisonModifier::Direct || !(isOrdering(op) || op == ComparisonOperator::Equal ||
                                                        op == ComparisonOperator::NotEqual))
            return std::nullopt;
        const Value& c = constant.value();
        if (!constant.isValue() || !(c.isInteger() || c.isBool()))
            return std::nullopt;
        SqlFragment out;
        // COUNT gives 0 for an empty relation and never NULL, so no COALESCE is needed.
        // "tags.@count > 2" binds the entity numbers first and then 2.
        out.sql = QStringLiteral("((SELECT COUNT(*)") + source->sql + QStringLiteral(") ") +
                  QLatin1StringView(sqlOperator(op)) + QStringLiteral(" ?)");
        out.binds = source->binds;
        out.binds.append(c.isBool() ? Value(c.boolValue() ? 1 : 0) : c);
        return out;
    }

    // Membership of one object: "ANY tags == %@", "tags CONTAINS %@".
    if (rest.isEmpty()) {
        const bool membership = (op == ComparisonOperator::Contains && modifier == ComparisonModifier::Direct) ||
                                (op == ComparisonOperator::Equal && modifier == ComparisonModifier::Any);
        if (!membership || !constant.isObjectID())
            return std::nullopt;
        const ObjectID id = constant.objectID();
        // An object of another store or entity tree cannot be a member, whatever its key.
        if (id.storeTag() != m_storeTag || id.entity()->rootEntity() != r->destinationEntity()->rootEntity())
            return constantFragment(false);
        SqlFragment out;
        out.sql = QStringLiteral("EXISTS(SELECT 1") + source->sql + QStringLiteral(" AND ") + m + QStringLiteral("._pk = ?)");
        out.binds = source->binds;
        out.binds.append(Value(static_cast<long long>(id.primaryKey())));
        return out;
    }

    // A comparison on each member: "ANY tags.title BEGINSWITH[cd] %@".
    if (modifier == ComparisonModifier::Direct) {
        // Without a modifier, the path stands for the collection of member values and the test
        // holds if one member passes. CONTAINS then asks whether the collection holds the value,
        // which is equality per member; under an explicit ANY it stays a substring test on each
        // text.
        modifier = ComparisonModifier::Any;
        if (op == ComparisonOperator::Contains)
            op = ComparisonOperator::Equal;
    }
    // Continues at the second component, now seen from the member's row. Another to-many further
    // along gives nullopt.
    auto member = valueOn(m, r->destinationEntity(), path, 1);
    if (!member)
        return std::nullopt;
    auto cmp = compareValue(*member, op, constant, p.options());
    if (!cmp)
        return std::nullopt;
    SqlFragment out;
    // The source's text precedes the test in every form below, so its binds do too.
    out.binds = source->binds;
    out.binds.append(cmp->binds);
    switch (modifier) {
    case ComparisonModifier::Direct:
    case ComparisonModifier::Any:
        out.sql = QStringLiteral("EXISTS(SELECT 1") + source->sql + QStringLiteral(" AND ") + cmp->sql + QLatin1Char(')');
        break;
    case ComparisonModifier::None:
        out.sql = QStringLiteral("(NOT EXISTS(SELECT 1") + source->sql + QStringLiteral(" AND ") + cmp->sql +
                  QStringLiteral("))");
        break;
    case ComparisonModifier::All:
        // ALL is written as "no member fails". It holds for an empty relation, and since the test
        // gives 0 for a nil value rather than NULL, a member with nil counts as failing wherever
        // the test does not accept nil.
        out.sql = QStringLiteral("(NOT EXISTS(SELECT 1") + source->sql + QStringLiteral(" AND NOT ") + cmp->sql +
                  QStringLiteral("))");
        break;
    }
    return out;
}

// Sorts a comparison by the shape of its sides: a constant IN a to-many, SELF, a path with a
// to-many step, a text length, or a plain value. The right side must otherwise be a constant or a
// list of constants.
std::optional<SqlFragment> SqlPredicateTranslator::comparison(const Predicate& p)
{
    const Expression& left = p.leftExpression();
    const Expression& right = p.rightExpression();
    const ComparisonOperator op = p.comparisonOperator();

    // "%@ IN tags": the constant is a member of a to-many relation of the object.
    if (left.kind() == Expression::Kind::Constant && right.kind() == Expression::Kind::KeyPath &&
        op == ComparisonOperator::In && p.comparisonModifier() == ComparisonModifier::Direct) {
        const QStringList& path = right.keyPathComponents();
        const RelationshipDescription* r = path.size() == 1 ? m_entity->relationshipNamed(path[0]) : nullptr;
        if (!r || !r->isToMany())
            return std::nullopt;
        const PropertyValue& c = left.constantValue();
        // Nil is a member of no relation, so it gives false. A plain value is left to memory.
        if (!c.isObjectID())
            return c.isNull() ? std::optional<SqlFragment>(constantFragment(false)) : std::nullopt;
        const ObjectID id = c.objectID();
        if (id.storeTag() != m_storeTag || id.entity()->rootEntity() != r->destinationEntity()->rootEntity())
            return constantFragment(false);
        const QString m = newAlias();
        auto source = membersSource(QStringLiteral("t"), r, m);
        if (!source)
            return std::nullopt;
        SqlFragment out;
        out.sql = QStringLiteral("EXISTS(SELECT 1") + source->sql + QStringLiteral(" AND ") + m + QStringLiteral("._pk = ?)");
        out.binds = source->binds;
        out.binds.append(Value(static_cast<long long>(id.primaryKey())));
        return out;
    }

    if (right.kind() != Expression::Kind::Constant && right.kind() != Expression::Kind::Aggregate)
        return std::nullopt;
    PropertyValue constant = right.constantValue();
    // A literal list such as {1, 2, 3} becomes one list constant, so that compareValue treats it
    // like a list passed as an argument. An element that is not constant cannot be bound.
    if (right.kind() == Expression::Kind::Aggregate) {
        PropertyValue::List list;
        for (const Expression& e : right.elements()) {
            if (e.kind() != Expression::Kind::Constant)
                return std::nullopt;
            list.append(e.constantValue());
        }
        constant = PropertyValue(list);
    }

    if (left.kind() == Expression::Kind::Self) {
        if (p.comparisonModifier() != ComparisonModifier::Direct)
            return std::nullopt;
        // Attribute and relation stay unset, which is how compareValue recognises SELF and
        // compares the key with IDs of this entity's tree.
        ValueExpression self;
        self.fragment.sql = QStringLiteral("t._pk");
        return compareValue(self, op, constant, p.options());
    }
    if (left.kind() != Expression::Kind::KeyPath)
        return std::nullopt;

    const QStringList& path = left.keyPathComponents();
    // Walk the to-ones; a to-many step hands over to the member comparison.
    const EntityDescription* e = m_entity;
    for (int i = 0; i < path.size(); ++i) {
        // The walk only looks for a to-many step. An attribute or an unknown name such as "length"
        // ends it, and the code below decides what the path means.
        const PropertyDescription* prop = e->propertyNamed(path[i]);
        if (!prop)
            break;
        const RelationshipDescription* r = prop->asRelationship();
        if (!r)
            break;
        if (r->isToMany()) {
            // toManyComparison reads the constant from the predicate itself and would not see the
            // list built above.
            if (right.kind() == Expression::Kind::Aggregate)
                return std::nullopt;
            return toManyComparison(p, QStringLiteral("t"), m_entity, path, i);
        }
        e = r->destinationEntity();
    }
    // ANY, ALL and NONE need a to-many step, and this path has none.
    if (p.comparisonModifier() != ComparisonModifier::Direct)
        return std::nullopt;

    // "name.length > 0": only comparisons with 0 and 1 mean the same for characters and UTF-16 units.
    if (path.size() >= 2 && path.last() == QLatin1StringView("length")) {
        // Resolves the path without "length". If it ends in a relation instead, "length" may be an
        // attribute of the destination; the missing text attribute then leaves the comparison to
        // memory.
        auto text = valueOn(QStringLiteral("t"), m_entity, path.mid(0, path.size() - 1), 0);
        if (!text || !text->attribute || text->attribute->type() != AttributeType::String)
            return std::nullopt;
        const Value& c = constant.value();
        if (!constant.isValue() || !c.isInteger())
            return std::nullopt;
        const qint64 n = c.integerValue();
        // SQLite counts a character outside the basic plane as one, while UTF-16 needs two units.
        // The two counts agree only on whether the text is empty, and the combinations allowed
        // here ask just that: > 0 and >= 1 mean not empty, < 1 means empty.
        const bool safe = (n == 0 && (op == ComparisonOperator::Equal || op == ComparisonOperator::NotEqual ||
                                      op == ComparisonOperator::Greater || op == ComparisonOperator::LessOrEqual)) ||
                          (n == 1 && (op == ComparisonOperator::Less || op == ComparisonOperator::GreaterOrEqual));
        if (!safe)
            return std::nullopt;
        const char* sqlOp = sqlOperator(op);
        SqlFragment out;
        out.binds = text->fragment.binds;
        // Inequality is written as the negation of equality. A nil text gives 0 for "= 0" and
        // therefore 1 for "<> 0", whereas COALESCE around <> would turn it into 0.
        const QString cond = QStringLiteral("COALESCE(length(") + text->fragment.sql + QStringLiteral(") ") +
                             QLatin1StringView(op == ComparisonOperator::NotEqual ? "=" : sqlOp) +
                             QStringLiteral(" ?, 0)");
        out.sql = op == ComparisonOperator::NotEqual ? QStringLiteral("(NOT ") + cond + QLatin1Char(')') : cond;
        out.binds.append(c);
        return out;
    }

    auto value = valueOn(QStringLiteral("t"), m_entity, path, 0);
    if (!value)
        return std::nullopt;
    return compareValue(*value, op, constant, p.options());
}

// ---------------------------------------------------------------------------------------------

namespace {

// The SQL function vfold(text, flags), running the same TextFolding::fold that compareValue
// applies to constants. NULL stays NULL, which the COALESCE around each use turns into 0.
void foldFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The text must be fetched before its size: the first call converts the value to UTF-16, and
    // the second then reports the bytes of that form, two per unit.
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const unsigned flags = static_cast<unsigned>(sqlite3_value_int(argv[1]));
    const QString folded = TextFolding::fold(QString(reinterpret_cast<const QChar*>(text), bytes / 2), flags);
    // SQLITE_TRANSIENT makes SQLite copy the result, because folded is destroyed when this
    // function returns.
    sqlite3_result_text16(context, folded.utf16(), static_cast<int>(folded.size() * 2), SQLITE_TRANSIENT);
}

}  // namespace

// The registration belongs to one connection, so each connection that runs translated predicates
// needs its own call; without it, preparing a statement that uses vfold fails. The deterministic
// flag promises equal results for equal arguments, so fold must not depend on changing state.
// Returns false if SQLite refuses.
bool registerFoldFunction(sqlite3* db)
{
    return sqlite3_create_function_v2(db, "vfold", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, &foldFunction,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}
