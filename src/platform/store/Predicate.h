#pragma once

#include "platform/foundation/Result.h"
#include "platform/store/PropertyValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class EntityDescription;
class ManagedObject;
class Predicate;

using PredicatePtr = std::shared_ptr<const Predicate>;

// One side of a comparison: a constant, a key path ("sender.title", "tags.@count",
// "name.length"), the evaluated object itself (SELF) or a list of expressions ({1, 2}).
class Expression {
public:
    enum class Kind { Constant, KeyPath, Self, Aggregate };

    static Expression constant(PropertyValue value);
    static Expression keyPath(const QString& path);
    static Expression keyPath(QStringList components);
    static Expression self();
    static Expression aggregate(QList<Expression> elements);

    Kind kind() const { return m_kind; }
    const PropertyValue& constantValue() const { return m_constant; }
    const QStringList& keyPathComponents() const { return m_keyPath; }
    QString keyPathText() const { return m_keyPath.join(QLatin1Char('.')); }
    const QList<Expression>& elements() const { return m_elements; }

    // The stable text form (see Predicate::description()).
    QString description() const;

private:
    Kind m_kind = Kind::Constant;
    PropertyValue m_constant;
    QStringList m_keyPath;
    QList<Expression> m_elements;
};

enum class ComparisonOperator {
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    BeginsWith,
    EndsWith,
    Contains,
    Like,
    Matches,
    In,
    Between,
};

// ANY, ALL and NONE apply a comparison to every element of a collection on the left.
enum class ComparisonModifier { Direct, Any, All, None };

struct ComparisonOptions {
    bool caseInsensitive = false;       // [c]
    bool diacriticInsensitive = false;  // [d]
    bool normalized = false;            // [n]: texts are compared as given (already normalised)
    bool operator==(const ComparisonOptions&) const = default;
};

// A filter over objects, in the platform's predicate language.
//
// Predicates are parsed from format strings as the system writes them: "(archived <> TRUE) AND
// sender == %@", "%K BEGINSWITH[cd] %@", "ANY %K BEGINSWITH[cd] %@", "%@ IN tags",
// "tags.@count == 0", "(name.length > 0)", "percent=19", "title == '---'". Arguments given for
// %@ (and %d and the like) become constant values of the parsed predicate; they are never
// pasted into text and parsed again, and the store binds them as SQL parameters, so a quote or
// a "%@" inside an argument is only ever data. %K takes a key path; "%%" is a literal percent.
//
// A predicate is immutable and may be shared between threads. A format that does not parse gives
// an invalid predicate that carries the error: evaluating it, or fetching with it, reports the
// error instead of answering.
//
// description() is a canonical text form: two predicates that print alike filter alike, and the
// form is the same in every run (objects print as their URIs), so it serves as a cache key and for
// equality.
//
// Evaluation: a key path step names a property of the entity (its stored value is used, as the
// store uses it), a computed key of the object's class (answered by valueForKey()), "@count",
// "@sum", "@min", "@max" or "@avg" of a collection, or "length" of a text. A step through a to-many
// relation yields the collection of values; a direct comparison with such a collection on its
// left holds when it holds for some element (as if ANY were written), except that CONTAINS tests
// membership. nil equals only nil and is neither smaller nor greater than anything.
class Predicate {
public:
    enum class Kind { True, False, And, Or, Not, Comparison, Block, Invalid };
    using Block = std::function<bool(const ManagedObject*)>;

    // Parses the format with the arguments; an invalid predicate (carrying the error) when it
    // does not parse or the arguments do not fit it.
    static PredicatePtr withFormat(const QString& format, const QList<PropertyValue>& arguments = {});
    static Result<PredicatePtr> parse(const QString& format, const QList<PropertyValue>& arguments = {});

    static PredicatePtr truePredicate();
    static PredicatePtr falsePredicate();
    static PredicatePtr andPredicate(const QList<PredicatePtr>& subpredicates);
    static PredicatePtr orPredicate(const QList<PredicatePtr>& subpredicates);
    static PredicatePtr notPredicate(const PredicatePtr& subpredicate);
    static PredicatePtr comparison(Expression left, ComparisonOperator op, Expression right,
                                   ComparisonModifier modifier = ComparisonModifier::Direct,
                                   ComparisonOptions options = {});
    // A predicate evaluated by code; `name` is its text form (it is not stored or sent to SQL).
    static PredicatePtr withBlock(Block block, const QString& name = QString());
    static PredicatePtr invalid(Error error);

    Kind kind() const { return m_kind; }
    bool isValid() const { return m_kind != Kind::Invalid; }
    // The parse error of an invalid predicate (or the first one inside a compound).
    const Error& error() const { return m_error; }

    const QList<PredicatePtr>& subpredicates() const { return m_subpredicates; }
    const Expression& leftExpression() const { return m_left; }
    const Expression& rightExpression() const { return m_right; }
    ComparisonOperator comparisonOperator() const { return m_operator; }
    ComparisonModifier comparisonModifier() const { return m_modifier; }
    ComparisonOptions options() const { return m_options; }
    const Block& block() const { return m_block; }

    const QString& description() const { return m_description; }
    bool operator==(const Predicate& other) const;
    bool operator!=(const Predicate& other) const { return !(*this == other); }

    // Does the object pass? An error for an invalid predicate or a key the object does not have.
    Result<bool> evaluate(const ManagedObject* object) const;

    // Checks that every key path starts with a property or computed key of the entity and leads
    // through its relations; the error names the first key that does not.
    Result<void> validate(const EntityDescription* entity) const;

    // Yes when some key path goes through a relation (its result depends on other objects).
    bool usesRelationships(const EntityDescription* entity) const;
    // The to-many relations (first steps of key paths) the predicate reads, for prefetching.
    QStringList toManyKeys(const EntityDescription* entity) const;

    Predicate() = default;  // TRUEPREDICATE; use the factories

private:
    void computeDescription();

    Kind m_kind = Kind::True;
    QList<PredicatePtr> m_subpredicates;
    Expression m_left;
    Expression m_right;
    ComparisonOperator m_operator = ComparisonOperator::Equal;
    ComparisonModifier m_modifier = ComparisonModifier::Direct;
    ComparisonOptions m_options;
    Block m_block;
    Error m_error;
    QString m_description;
};

inline size_t qHash(const Predicate& p, size_t seed = 0) { return qHash(p.description(), seed); }

// Text folding used by [c] and [d] comparisons (case folding, then removal of combining marks).
QString foldForComparison(const QString& text, bool caseInsensitive, bool diacriticInsensitive);
