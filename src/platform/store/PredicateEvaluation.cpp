// In-memory evaluation of predicates, and the key-path reading shared with sorting and grouping.

#include "platform/foundation/TextFolding.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectContext_p.h"
#include "platform/store/Predicate.h"
#include "platform/store/PredicateEvaluation_p.h"
#include "platform/store/StoreError.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <optional>

// Answers predicates against objects held in memory and checks their key paths against an entity.
// Predicate::evaluate() recurses through compounds; a comparison first turns both sides into
// values, then applies its modifier to the left elements and hands each pair to compareOne(). Key
// paths are read by objectValueAt() and valueAt(), which call each other as a path moves between
// objects, collections and plain values. An unknown key travels up as an error, while values of
// kinds that do not fit an operator just fail to match. validate(), usesRelationships() and
// toManyKeys() read no object's data: they gather the key paths and walk them over the entity
// description.
QString foldForComparison(const QString& text, bool caseInsensitive, bool diacriticInsensitive)
{
    return TextFolding::fold(text, caseInsensitive, diacriticInsensitive);
}

namespace {

// The Error converts to a failed Result of whatever type the caller returns, so callers return it
// directly. The second argument is an entity name, an attribute name or a phrase such as "a
// value".
Error keyError(const QString& key, const QString& where)
{
    return StoreError::make(StoreError::InvalidPredicate, QStringLiteral("The key %1 is not known to %2").arg(key, where));
}

// Splices nested lists in depth-first order, so [[1, 2], [3]] adds 1, 2, 3. A to-many step behind
// another to-many step therefore still yields one flat list.
void flattenInto(PropertyValue::List& out, const PropertyValue& v)
{
    if (v.isList()) {
        for (const PropertyValue& e : v.list())
            flattenInto(out, e);
    } else {
        out.append(v);
    }
}

// Booleans and integers, which compare as plain numbers without a decimal.
bool integralOf(const Value& v, long long* out)
{
    // TRUE counts as 1 and FALSE as 0, so a stored boolean equals the integer 1 or 0.
    if (v.type() == Value::Type::Bool) {
        *out = v.boolValue() ? 1 : 0;
        return true;
    }
    if (v.type() == Value::Type::Integer) {
        *out = static_cast<long long>(v.integerValue());
        return true;
    }
    // The output is left untouched here, so callers may read it only after a true result.
    return false;
}

// Gives nothing for kinds that are not numbers, and for a decimal NaN. Texts are not converted:
// the text "5" is no number here.
std::optional<::Decimal> numberOf(const Value& v)
{
    switch (v.type()) {
    case Value::Type::Bool:
        return ::Decimal(v.boolValue() ? 1 : 0);
    case Value::Type::Integer:
        return ::Decimal(v.integerValue());
    case Value::Type::Decimal:
        return v.decimalValue().isNaN() ? std::nullopt : std::optional<::Decimal>(v.decimalValue());
    case Value::Type::Real:
        return ::Decimal::fromDouble(v.realValue());
    case Value::Type::Null:
    case Value::Type::String:
    case Value::Type::Date:
    case Value::Type::Data:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return std::nullopt;
    }
    return std::nullopt;
}

// Reduces the elements to one value. With 4, null and 8, @count is 3, @sum is 12 and @avg is 6,
// because the null is counted as an element but not as a number.
Result<PropertyValue> aggregate(const QString& op, const PropertyValue::List& elements)
{
    // Answered before any number is read, so it also counts objects and texts.
    if (op == QLatin1StringView("@count"))
        return PropertyValue(Value(static_cast<long long>(elements.size())));
    std::optional<::Decimal> acc;
    qsizetype n = 0;
    for (const PropertyValue& e : elements) {
        const auto d = numberOf(e.value());
        // Elements without a numeric value are left out of the result and of the @avg divisor.
        if (!d)
            continue;
        ++n;
        // The first number seeds the accumulator. Starting from zero instead would make @min of 4
        // and 8 come out as 0.
        if (!acc) {
            acc = *d;
            continue;
        }
        if (op == QLatin1StringView("@sum") || op == QLatin1StringView("@avg"))
            acc = *acc + *d;
        else if (op == QLatin1StringView("@min"))
            acc = std::min(*acc, *d);
        else if (op == QLatin1StringView("@max"))
            acc = std::max(*acc, *d);
    }
    // Without any numbers the sum is 0, while @avg, @min and @max below give null.
    if (op == QLatin1StringView("@sum"))
        return PropertyValue(Value(acc.value_or(::Decimal())));
    // A nonzero n means the accumulator has been seeded, so it can be dereferenced, and it also
    // rules out a division by zero.
    if (op == QLatin1StringView("@avg"))
        return n ? PropertyValue(Value(*acc / ::Decimal(static_cast<long long>(n)))) : PropertyValue();
    if (op == QLatin1StringView("@min") || op == QLatin1StringView("@max"))
        return acc ? PropertyValue(Value(*acc)) : PropertyValue();
    return StoreError::make(StoreError::InvalidPredicate, QStringLiteral("Unknown collection operator %1").arg(op));
}

// Declared ahead because objectValueAt() and valueAt() call each other.
Result<PropertyValue> valueAt(ManagedObjectContext* context, const PropertyValue& current, const QStringList& path,
                              int from);

// Reads path[from] on a non-null object and lets valueAt() carry on with the remaining steps. A
// path that is already used up stands for the object itself.
Result<PropertyValue> objectValueAt(const ManagedObject* object, const QStringList& path, int from)
{
    if (from >= path.size())
        return PropertyValue(object);
    const QString& key = path[from];
    ManagedObjectContext* context = object->managedObjectContext();
    // Collection operators need a collection before them, so one applied straight to an object is
    // an error.
    if (key.startsWith(QLatin1Char('@')))
        return keyError(key, object->entity()->name());
    const PropertyDescription* p = object->entity()->propertyNamed(key);
    PropertyValue v;
    // A property of the entity wins over a computed key of the same name. A computed key that
    // answers null is still known; a key that is neither is an error.
    if (p) {
        v = object->primitiveValue(p);
    } else if (auto computed = object->computedValueForKey(key)) {
        v = *computed;
    } else {
        return keyError(key, object->entity()->name());
    }
    // The last step returns the value unresolved: a relation stays an identifier or a list of
    // them, and no related object is looked up.
    if (from + 1 == path.size())
        return v;
    return valueAt(context, v, path, from + 1);
}

// Applies path[from] to a value that is already read. The order of the cases matters: collections
// first, then object references, null, and the kinds of plain value.
Result<PropertyValue> valueAt(ManagedObjectContext* context, const PropertyValue& current, const QStringList& path,
                              int from)
{
    if (from >= path.size())
        return current;
    const QString& key = path[from];
    if (current.isList()) {
        if (key.startsWith(QLatin1Char('@'))) {
            PropertyValue::List elements;
            if (from + 1 < path.size()) {
                for (const PropertyValue& e : current.list()) {
                    auto v = valueAt(context, e, path, from + 1);
                    if (!v)
                        return v;
                    flattenInto(elements, v.value());
                }
            } else {
                elements = current.list();
            }
            return aggregate(key, elements);
        }
        PropertyValue::List out;
        for (const PropertyValue& e : current.list()) {
            // The index does not advance, because stepping into the list uses up no key: the same
            // key is read on each element. Three tags read with "title" give three titles, and one
            // failing element fails the whole path.
            auto v = valueAt(context, e, path, from);
            if (!v)
                return v;
            flattenInto(out, v.value());
        }
        return PropertyValue(out);
    }
    if (current.isObjectID()) {
        // A reference can be resolved only through a context. Without one, or when the object is
        // missing or deleted, the path ends in null rather than in an error.
        ManagedObject* object = context ? context->objectWithID(current.objectID()) : nullptr;
        if (!object || object->isDeleted())
            return PropertyValue();
        return objectValueAt(object, path, from);
    }
    const Value& v = current.value();
    // Null ends the path quietly, so sender.title is null when sender is null. Later keys are not
    // looked at, even unknown ones.
    if (v.isNull())
        return PropertyValue();
    // Counts UTF-16 units, as QString does, so a character outside the basic plane counts as 2. It
    // is accepted only as the last step.
    if (v.isString() && key == QLatin1StringView("length") && from + 1 == path.size())
        return PropertyValue(Value(static_cast<long long>(v.stringValue().size())));
    // The key names an entry of the dictionary, and the path goes on from that entry.
    if (v.isDictionary())
        return valueAt(context, PropertyValue(v.value(key)), path, from + 1);
    // The array becomes a list and re-enters with the same key, so operators and per-element
    // reading work as they do for a relation.
    if (v.isArray()) {
        PropertyValue::List list;
        for (const Value& e : v.arrayValue())
            list.append(PropertyValue(e));
        return valueAt(context, PropertyValue(list), path, from);
    }
    return keyError(key, QStringLiteral("a value"));
}

// --- comparisons ----------------------------------------------------------------------------

unsigned foldOptions(ComparisonOptions o)
{
    // Zero means no folding at all. The normalized option adds no flag, so by itself it leaves
    // texts compared as given.
    return (o.caseInsensitive ? TextFolding::CaseInsensitive : 0u) |
           (o.diacriticInsensitive ? TextFolding::DiacriticInsensitive : 0u);
}

// Never fails: values of different kinds are simply unequal. The options affect texts only,
// including texts inside lists.
bool valuesEqual(const PropertyValue& a, const PropertyValue& b, ComparisonOptions options)
{
    // Must come first, since the later cases read contents that a null does not have.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (a.isObjectID() || b.isObjectID())
        return a.isObjectID() && b.isObjectID() && a.objectID() == b.objectID();
    // Lists are equal element by element in order, so {1, 2} does not equal {2, 1}.
    if (a.isList() || b.isList()) {
        if (!a.isList() || !b.isList() || a.list().size() != b.list().size())
            return false;
        for (qsizetype i = 0; i < a.list().size(); ++i)
            if (!valuesEqual(a.list()[i], b.list()[i], options))
                return false;
        return true;
    }
    const Value& x = a.value();
    const Value& y = b.value();
    if (x.isString() && y.isString()) {
        const unsigned f = foldOptions(options);
        return f ? TextFolding::equal(x.stringValue(), y.stringValue(), f) : x.stringValue() == y.stringValue();
    }
    // Two integers or booleans are settled without building decimals.
    long long ix = 0, iy = 0;
    if (integralOf(x, &ix) && integralOf(y, &iy))
        return ix == iy;
    const auto nx = numberOf(x);
    const auto ny = numberOf(y);
    // Integer 1 equals decimal 1.0, but a number never equals something that is not a number: 5
    // and the text "5" differ.
    if (nx || ny)
        return nx && ny && *nx == *ny;
    // Dates are compared as instants in milliseconds, so two dates given in different time zones
    // are equal when they mean the same moment.
    if (x.isDate() && y.isDate())
        return x.dateValue().toMSecsSinceEpoch() == y.dateValue().toMSecsSinceEpoch();
    return x == y;
}

// -1, 0, 1, or nothing when the values do not order against each other.
std::optional<int> order(const PropertyValue& a, const PropertyValue& b, ComparisonOptions options)
{
    // Null, object references and lists have no order. Both nil < 5 and nil >= 5 are therefore
    // false, and negating "less" is not the same as "greater or equal".
    if (!a.isValue() || !b.isValue() || a.isNull() || b.isNull())
        return std::nullopt;
    const Value& x = a.value();
    const Value& y = b.value();
    long long ix = 0, iy = 0;
    if (integralOf(x, &ix) && integralOf(y, &iy))
        return ix < iy ? -1 : (ix > iy ? 1 : 0);
    const auto nx = numberOf(x);
    const auto ny = numberOf(y);
    if (nx && ny)
        return ::Decimal::compare(*nx, *ny) < 0 ? -1 : (::Decimal::compare(*nx, *ny) > 0 ? 1 : 0);
    if (x.isDate() && y.isDate()) {
        const qint64 p = x.dateValue().toMSecsSinceEpoch();
        const qint64 q = y.dateValue().toMSecsSinceEpoch();
        return p < q ? -1 : (p > q ? 1 : 0);
    }
    if (x.isString() && y.isString()) {
        // Reduced to its sign, so callers need not rely on the size of the result.
        const int c = TextFolding::compare(x.stringValue(), y.stringValue(), foldOptions(options));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Mixed kinds, such as a text and a number, end here, which makes all four ordering operators
    // and BETWEEN false for them.
    return std::nullopt;
}

// The whole text has to match, not a part of it: the pattern "ab" does not match "abc". A pattern
// that does not compile gives false, not an error. The pattern is compiled anew on each call, thus
// once per element under ANY, ALL or NONE.
bool matchesRegex(const QString& text, const QString& pattern, ComparisonOptions options)
{
    const unsigned f = options.diacriticInsensitive ? TextFolding::DiacriticInsensitive : 0u;
    const QString t = f ? TextFolding::fold(text, f) : text;
    // The pattern is folded like the text, otherwise an accented letter in it could not match the
    // folded text. Case is left to the regex engine: folding the case of a pattern would turn \S
    // into \s and reverse its meaning.
    const QString p = f ? TextFolding::fold(pattern, f) : pattern;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const icu::UnicodeString up(reinterpret_cast<const UChar*>(p.utf16()), static_cast<int32_t>(p.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(up, options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled)
        return false;
    // The matcher keeps a reference to this string and to the compiled pattern, so both must
    // outlive it. Declaring them before the matcher ensures that.
    const icu::UnicodeString ut(reinterpret_cast<const UChar*>(t.utf16()), static_cast<int32_t>(t.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(ut, status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const bool result = matcher->matches(status);
    // Matching itself can fail at run time, for instance when it exceeds the engine's stack limit;
    // that counts as no match.
    return U_SUCCESS(status) && result;
}

// Compares one left value with the right side. It has no error result: operands that do not suit
// the operator give false, except under NotEqual, which is the exact negation of Equal and so
// holds for nil against 5.
bool compareOne(const PropertyValue& left, ComparisonOperator op, const PropertyValue& right, ComparisonOptions options)
{
    switch (op) {
    case ComparisonOperator::Equal:
        return valuesEqual(left, right, options);
    case ComparisonOperator::NotEqual:
        return !valuesEqual(left, right, options);
    case ComparisonOperator::Less: {
        const auto o = order(left, right, options);
        // An empty result means the two values have no order, and the comparison fails.
        return o && *o < 0;
    }
    case ComparisonOperator::LessOrEqual: {
        const auto o = order(left, right, options);
        return o && *o <= 0;
    }
    case ComparisonOperator::Greater: {
        const auto o = order(left, right, options);
        return o && *o > 0;
    }
    case ComparisonOperator::GreaterOrEqual: {
        const auto o = order(left, right, options);
        return o && *o >= 0;
    }
    case ComparisonOperator::BeginsWith:
    case ComparisonOperator::EndsWith:
    case ComparisonOperator::Contains:
    case ComparisonOperator::Like:
    case ComparisonOperator::Matches: {
        // On a list CONTAINS means membership by equality, not a substring test: a list holding
        // "abc" does not contain "ab".
        if (op == ComparisonOperator::Contains && left.isList()) {
            for (const PropertyValue& e : left.list())
                if (valuesEqual(e, right, options))
                    return true;
            return false;
        }
        // The text operators convert nothing, so a number or a null on either side fails.
        if (!left.isValue() || !right.isValue() || !left.value().isString() || !right.value().isString())
            return false;
        const QString t = left.value().stringValue();
        const QString p = right.value().stringValue();
        const unsigned f = foldOptions(options);
        if (op == ComparisonOperator::BeginsWith)
            return TextFolding::beginsWith(t, p, f);
        if (op == ComparisonOperator::EndsWith)
            return TextFolding::endsWith(t, p, f);
        if (op == ComparisonOperator::Contains)
            return TextFolding::contains(t, p, f);
        if (op == ComparisonOperator::Like)
            return TextFolding::like(t, p, f);
        return matchesRegex(t, p, options);
    }
    case ComparisonOperator::In: {
        if (right.isList()) {
            for (const PropertyValue& e : right.list())
                if (valuesEqual(left, e, options))
                    return true;
            return false;
        }
        // With two texts, IN is CONTAINS with the sides swapped: "ell" IN "hello" holds.
        if (left.isValue() && right.isValue() && left.value().isString() && right.value().isString())
            return TextFolding::contains(right.value().stringValue(), left.value().stringValue(), foldOptions(options));
        return false;
    }
    case ComparisonOperator::Between: {
        const auto& bounds = right.list();
        if (bounds.size() != 2)
            return false;
        const auto low = order(left, bounds[0], options);
        const auto high = order(left, bounds[1], options);
        // Both bounds are included, so 5 lies between 1 and 5. The bounds are not sorted: with {5,
        // 1} the value 3 fails against the low bound.
        return low && high && *low >= 0 && *high <= 0;
    }
    }
    return false;
}

// The first failing element of a list expression fails the whole expression. Elements are appended
// without flattening, so a collection inside the braces stays a single element.
Result<PropertyValue> evaluateExpression(const Expression& e, const ManagedObject* object)
{
    switch (e.kind()) {
    case Expression::Kind::Constant:
        return e.constantValue();
    case Expression::Kind::Self:
        return PropertyValue(object);
    case Expression::Kind::KeyPath:
        return storedValueForKeyPath(object, e.keyPathComponents());
    case Expression::Kind::Aggregate: {
        PropertyValue::List list;
        for (const Expression& x : e.elements()) {
            auto v = evaluateExpression(x, object);
            if (!v)
                return v;
            list.append(v.value());
        }
        return PropertyValue(list);
    }
    }
    return PropertyValue();
}

// Yes when the key path (from the entity) goes through a to-many relation.
bool pathThroughToMany(const EntityDescription* entity, const QStringList& path)
{
    const EntityDescription* e = entity;
    for (const QString& key : path) {
        if (!e)
            return false;
        // Walks relations only: an attribute or a computed key ends the walk with false, even when
        // its value is a list. For department.employees.name the to-one step moves to the next
        // entity and the to-many step answers true.
        const PropertyDescription* p = e->propertyNamed(key);
        const RelationshipDescription* r = p ? p->asRelationship() : nullptr;
        if (!r)
            return false;
        if (r->isToMany())
            return true;
        e = r->destinationEntity();
    }
    return false;
}

}  // namespace

// Applies the operator to a left value the caller already has. The right side is read as a
// constant and the modifier is not consulted, so this suits direct comparisons with a constant on
// the right.
bool passesComparisonWithConstant(const Predicate& comparison, const PropertyValue& left)
{
    return compareOne(left, comparison.comparisonOperator(), comparison.rightExpression().constantValue(),
                      comparison.options());
}

namespace {

// Both sides are evaluated before anything is compared, so an unknown key on the right is reported
// even when the left collection is empty.
Result<bool> evaluateComparison(const Predicate& p, const ManagedObject* object)
{
    auto left = evaluateExpression(p.leftExpression(), object);
    if (!left)
        return left.error();
    auto right = evaluateExpression(p.rightExpression(), object);
    if (!right)
        return right.error();
    const ComparisonOperator op = p.comparisonOperator();
    const ComparisonOptions options = p.options();
    ComparisonModifier modifier = p.comparisonModifier();

    if (modifier == ComparisonModifier::Direct) {
        // A collection reached through a to-many relation: some element must match, except for
        // CONTAINS, which asks for membership.
        const bool collection = left->isList() && p.leftExpression().kind() == Expression::Kind::KeyPath &&
                                pathThroughToMany(object->entity(), p.leftExpression().keyPathComponents()) &&
                                !p.leftExpression().keyPathComponents().last().startsWith(QLatin1Char('@'));
        // Lists that do not come from a to-many relation, such as a computed key's, are compared
        // as a whole.
        if (!collection || op == ComparisonOperator::Contains)
            return compareOne(left.value(), op, right.value(), options);
        // From here tags.title != "x" means that some title differs, not that no title equals "x".
        // With no tags, both == and != are false.
        modifier = ComparisonModifier::Any;
    }
    PropertyValue::List elements;
    // A single value is treated as a collection of one, and a null as an empty one. Nulls inside a
    // list stay and are compared.
    if (left->isList())
        elements = left->list();
    else if (!left->isNull())
        elements.append(left.value());
    switch (modifier) {
    case ComparisonModifier::Direct:
    case ComparisonModifier::Any:
        for (const PropertyValue& e : elements)
            if (compareOne(e, op, right.value(), options))
                return true;
        return false;
    // Holds for an empty collection, since no element fails.
    case ComparisonModifier::All:
        for (const PropertyValue& e : elements)
            if (!compareOne(e, op, right.value(), options))
                return false;
        return true;
    // The opposite of ANY, so it also holds for an empty collection or a null left side.
    case ComparisonModifier::None:
        for (const PropertyValue& e : elements)
            if (compareOne(e, op, right.value(), options))
                return false;
        return true;
    }
    return false;
}

// --- key path checks -----------------------------------------------------------------------

Result<void> validatePath(const EntityDescription* entity, const QStringList& path)
{
    // The entity whose keys the next step may name; it becomes null once the path passes an
    // attribute or a computed key. The text flag is set after a string attribute.
    const EntityDescription* e = entity;
    bool text = false;
    for (int i = 0; i < path.size(); ++i) {
        const QString& key = path[i];
        if (key.startsWith(QLatin1Char('@')))
            return Result<void>::success();  // an aggregate of what came before
        // Has to precede the null entity check: a string attribute clears the entity as well, and
        // name.foo would otherwise be accepted.
        if (text) {
            if (key == QLatin1StringView("length") && i + 1 == path.size())
                return Result<void>::success();
            return keyError(key, QStringLiteral("a text"));
        }
        if (!e)
            return Result<void>::success();  // past a computed key: checked when evaluated
        const PropertyDescription* p = e->propertyNamed(key);
        if (!p) {
            // A key the class computes (its answer is engaged even without a context).
            std::unique_ptr<ManagedObject> probe = e->makeObject();
            // Tests whether the key is answered at all, not its value, so a computed key that is
            // null on the blank probe still counts as known.
            if (!probe->computedValueForKey(key).has_value())
                return keyError(key, e->name());
            e = nullptr;
            continue;
        }
        if (const AttributeDescription* a = p->asAttribute()) {
            text = a->type() == AttributeType::String;
            e = nullptr;
            // An attribute that is not a text allows no further step, so the error names the key
            // after it.
            if (!text && i + 1 < path.size())
                return keyError(path[i + 1], a->name());
            continue;
        }
        // To-one and to-many relations are treated alike: the next key belongs to the destination
        // entity.
        e = p->asRelationship()->destinationEntity();
    }
    return Result<void>::success();
}

// Appends key paths in reading order and keeps duplicates; constants and SELF add nothing.
void collectPaths(const Predicate& p, QList<QStringList>& out)
{
    switch (p.kind()) {
    case Predicate::Kind::And:
    case Predicate::Kind::Or:
    case Predicate::Kind::Not:
        for (const PredicatePtr& s : p.subpredicates())
            collectPaths(*s, out);
        return;
    case Predicate::Kind::Comparison: {
        for (const Expression* e : {&p.leftExpression(), &p.rightExpression()}) {
            if (e->kind() == Expression::Kind::KeyPath)
                out.append(e->keyPathComponents());
            // Key paths written directly inside a list expression count too, as in {low, high}.
            for (const Expression& x : e->elements())
                if (x.kind() == Expression::Kind::KeyPath)
                    out.append(x.keyPathComponents());
        }
        return;
    }
    case Predicate::Kind::True:
    case Predicate::Kind::False:
    case Predicate::Kind::Block:
    case Predicate::Kind::Invalid:
        return;
    }
}

}  // namespace

// A null object or an empty path gives the object itself as the value. A start index lets a caller
// skip leading steps it has already handled.
Result<PropertyValue> storedValueForKeyPath(const ManagedObject* object, const QStringList& path, int from)
{
    if (!object || path.isEmpty())
        return PropertyValue(object);
    return objectValueAt(object, path, from);
}

// Subpredicates run in order and stop as soon as the answer is settled, so their order decides
// whether an error surfaces: a false part before a bad key gives false, and after it gives the
// error.
Result<bool> Predicate::evaluate(const ManagedObject* object) const
{
    switch (m_kind) {
    case Kind::True:
        return true;
    case Kind::False:
        return false;
    case Kind::Invalid:
        return m_error;
    case Kind::Block:
        // Calling an empty std::function would throw, so a predicate without a block answers
        // false. The block may be handed a null object.
        return m_block ? m_block(object) : false;
    case Kind::And:
        for (const PredicatePtr& s : m_subpredicates) {
            auto r = s->evaluate(object);
            if (!r || !r.value())
                return r;
        }
        // An AND without parts is true; an OR without parts, below, is false.
        return true;
    case Kind::Or:
        for (const PredicatePtr& s : m_subpredicates) {
            auto r = s->evaluate(object);
            if (!r || r.value())
                return r;
        }
        return false;
    case Kind::Not: {
        auto r = m_subpredicates.first()->evaluate(object);
        // An error is passed on as it is, never negated into an answer.
        if (!r)
            return r;
        return !r.value();
    }
    case Kind::Comparison:
        // Comparisons need an object to read from; the constant predicates answer without one.
        if (!object)
            return StoreError::make(StoreError::InvalidPredicate, QStringLiteral("Nothing to evaluate against"));
        return evaluateComparison(*this, object);
    }
    return false;
}

// Stops at the first path that fails, in reading order. Passing does not rule out an error in
// evaluate(), as steps behind a computed key or an operator are not checked.
Result<void> Predicate::validate(const EntityDescription* entity) const
{
    if (!isValid())
        return m_error;
    QList<QStringList> paths;
    collectPaths(*this, paths);
    for (const QStringList& path : paths)
        if (auto r = validatePath(entity, path); !r)
            return r;
    return Result<void>::success();
}

bool Predicate::usesRelationships(const EntityDescription* entity) const
{
    if (m_kind == Kind::Block)
        return true;
    QList<QStringList> paths;
    collectPaths(*this, paths);
    for (const QStringList& path : paths) {
        const PropertyDescription* p = entity->propertyNamed(path.first());
        if (!p)
            return true;  // a computed key may read anything
        // A to-one relation used alone, as in sender == %@, reads just the object's own reference
        // and does not count. sender.title reads another object, and a to-many relation counts
        // even by itself.
        if (p->isRelationship() && (path.size() > 1 || p->asRelationship()->isToMany()))
            return true;
    }
    return false;
}

// Looks at first steps only: tags.title adds "tags", while sender.tags adds nothing when sender is
// to-one. Each key appears once, in the order of first use.
QStringList Predicate::toManyKeys(const EntityDescription* entity) const
{
    QStringList keys;
    QList<QStringList> paths;
    collectPaths(*this, paths);
    for (const QStringList& path : paths) {
        const RelationshipDescription* r = entity->relationshipNamed(path.first());
        if (r && r->isToMany() && !keys.contains(path.first()))
            keys.append(path.first());
    }
    return keys;
}
