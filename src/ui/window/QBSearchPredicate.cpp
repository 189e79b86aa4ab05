/*
 * Turns a line of search text into a predicate tree. predicateFromSearchString guards parse, which
 * cuts the text into tokens with a regular expression, strips operator and sign, and reads the
 * rest as a phrase, an option, a domain with a value, or a plain word. A token yields an amount
 * comparison, a text search or both, joined with OR before the tokens are combined. What a domain
 * or an option means is asked of virtual methods that a subclass has to override.
 */
#include "ui/window/QBSearchPredicate.h"

#include "model/QBDecimalTransformer.h"
#include "model/QBModelAssert.h"
#include "platform/foundation/QBRegex.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"

#include <exception>
#include <memory>
#include <source_location>
#include <stdexcept>

namespace {

// Words and phrases; a number after a blank is a token of its own (its blank belongs to it).
const QString tokenPattern = QStringLiteral(
    "(?:$|\\s)((<=|>=|<|>|=)? (\\+|\\-)? [0-9\\.\\,]+) | ((\\+|\\-)?([a-z]+:)?((\\\"([^\\\"]*)\\\")| ([^\\s]+)))");

const QBRegex& tokenExpression()
{
    // Case-insensitive, blanks and comments allowed, anchors match lines (the option value 19).
    static const std::shared_ptr<const QBRegex> expression =
        QBRegex::regexWithPattern(tokenPattern, QBRegex::defaultOptions, true);
    return *expression;
}

// The default argument is evaluated at the call, so the log record carries the caller's file,
// function and line instead of this helper's.
void debugLog(const QString& label, const QString& value,
              std::source_location location = std::source_location::current())
{
    VelLog* log = VelLog::sharedObject().get();
    // A higher level value means more output; below Debug the function returns before it joins the
    // strings.
    if (!log || static_cast<int>(log->minimumLevel()) < static_cast<int>(VelLogLevel::Debug))
        return;
    log->logLevel(VelLogLevel::Debug, location.file_name(), location.function_name(), location.line(), QString(),
                  label + QStringLiteral(": ") + value);
}

// Stops parse at a condition that was rejected. The exception ends in predicateFromSearchString,
// so one bad condition drops the whole search instead of quietly leaving out a part of it.
PredicatePtr checked(PredicatePtr predicate)
{
    if (!predicate || !predicate->isValid())
        throw std::logic_error("a search condition did not parse");
    return predicate;
}

// The list must not be empty; parse checks this before both of its calls. A single predicate is
// returned as it is, without an OR around it.
PredicatePtr anyOf(const QList<PredicatePtr>& predicates)
{
    return predicates.size() == 1 ? predicates.first() : Predicate::orPredicate(predicates);
}

// A letter comes before the first digit: such a value is a word, not an amount.
bool letterBeforeFirstDigit(const QString& value)
{
    for (const QChar c : value) {
        if (c.isDigit())
            return false;
        if (c.isLetter())
            return true;
    }
    // Reached by a value with neither letter nor digit, such as an empty one; it does not count as
    // a word.
    return false;
}

// The amount may stand in either of two fields, and one match is enough. The tests against nil and
// 0 keep out documents without a real amount: "<50" would otherwise also find those with 0.
PredicatePtr amountCondition(const QString& op, const Decimal& number, QChar sign)
{
    // The operator comes from the fixed set the token reader knows; the number is bound.
    const QString format = QStringLiteral("(gross <> nil AND gross <> 0 AND gross %1 %@) OR "
                                          "(amount <> nil AND amount <> 0 AND amount %1 %@)")
                               .arg(op);
    PredicatePtr amount = checked(Predicate::withFormat(format, {PropertyValue(number), PropertyValue(number)}));
    // The sign selects by the credit flag and does not make the number negative: "-100" becomes
    // credit <> TRUE together with an amount equal to 100.
    if (sign == QLatin1Char('+'))
        return Predicate::andPredicate({checked(Predicate::withFormat(QStringLiteral("credit == TRUE"))), amount});
    if (sign == QLatin1Char('-'))
        return Predicate::andPredicate({checked(Predicate::withFormat(QStringLiteral("credit <> TRUE"))), amount});
    return amount;
}

}  // namespace

QStringList QBSearchPredicate::tokensOfString(const QString& text)
{
    QStringList tokens;
    for (const QString& match : tokenExpression().allStringMatchesinString(text)) {
        // A number match includes the blank before it, hence the trimming: the text rent -100
        // "blue car" gives the tokens rent, -100 and "blue car", the last still with its quotes.
        const QString token = match.trimmed();
        if (token.isEmpty())
            continue;
        debugLog(QStringLiteral("found"), token);
        tokens.append(token);
    }
    return tokens;
}

PredicatePtr QBSearchPredicate::predicateFromSearchString(const QString& text) const
{
    // A failure in parse is logged and gives the caller an empty pointer, the same result as for a
    // text that restricts nothing.
    try {
        return parse(text);
    } catch (const std::exception& e) {
        logError(QStringLiteral("Cannot read the search text: %1"), QString::fromUtf8(e.what()));
    } catch (...) {
        logError(QStringLiteral("Cannot read the search text"));
    }
    return {};
}

PredicatePtr QBSearchPredicate::parse(const QString& text) const
{
    if (text.isEmpty())
        return {};
    QList<PredicatePtr> conditions;
    for (const QString& token : tokensOfString(text)) {
        QString rest = token;

        // Comparison operator: each test looks at what the earlier ones left.
        QString op;
        // The two-character operators have to come first. If "<" were tested before "<=", "<=100"
        // would leave "=100", the "=" entry would match next, and the search would ask for
        // equality.
        static const std::pair<QString, QString> operators[] = {
            {QStringLiteral("<="), QStringLiteral("<=")}, {QStringLiteral(">="), QStringLiteral(">=")},
            {QStringLiteral("<"), QStringLiteral("<")},   {QStringLiteral(">"), QStringLiteral(">")},
            {QStringLiteral("="), QStringLiteral("==")},
        };
        for (const auto& [prefix, name] : operators) {
            if (rest.startsWith(prefix)) {
                rest.remove(0, prefix.size());
                op = name;
            }
        }

        // The sign is read after the operator, so ">-50" gives the operator ">", the sign "-" and
        // the value 50.
        QChar sign;
        if (rest.startsWith(QLatin1Char('+')) || rest.startsWith(QLatin1Char('-'))) {
            sign = rest.at(0);
            rest.remove(0, 1);
        }
        const bool negated = sign == QLatin1Char('-');

        bool quoted = false;
        std::optional<QString> domain;
        QString value;
        if (rest.startsWith(QLatin1Char('"'))) {
            quoted = true;
            rest.remove(0, 1);
            // The closing quote may still be missing while the phrase is being typed, so it is cut
            // only when present.
            if (rest.endsWith(QLatin1Char('"')))
                rest.chop(1);
            op.clear();
            value = rest;
        } else if (rest.startsWith(QLatin1Char('/'))) {
            // An option without a predicate adds no condition; the token is finished either way.
            if (PredicatePtr option = predicateForOption(rest.mid(1).toLower()))
                conditions.append(negated ? Predicate::notPredicate(option) : option);
            continue;
        } else if (rest.contains(QLatin1Char(':'))) {
            QStringList pieces = rest.split(QLatin1Char(':'));
            // A token that ends in the colon has no second piece ("tag:" while it is being typed).
            if (pieces.last().isEmpty())
                pieces.removeLast();
            if (pieces.size() < 2)
                continue;
            value = pieces.at(1);
            if (!value.isEmpty()) {
                domain = pieces.at(0).toLower();
                if (value.startsWith(QLatin1Char('"')))
                    value = value.size() >= 2 ? value.mid(1, value.size() - 2) : QString();
            }
        } else {
            value = rest;
        }

        QList<PredicatePtr> alternatives;
        bool keepText = true;
        // A word with a sign or an operator stays a word when a letter comes before its first
        // digit: "-invoice2023" excludes that word instead of comparing amounts with 2023.
        const bool signedWord = (!sign.isNull() || !op.isEmpty()) && letterBeforeFirstDigit(value);
        if (!quoted && !signedWord) {
            const std::optional<Decimal> number = QBDecimalTransformer::decimalFromString(value);
            if (number)
                debugLog(QStringLiteral("n"), number->toString());
            // Zero gives no amount condition, since amountCondition leaves out zero amounts; it is
            // searched as text.
            if (number && !number->isNaN() && *number > Decimal::zero()) {
                alternatives.append(amountCondition(op.isEmpty() ? QStringLiteral("==") : op, *number, sign));
                // A plain 100 is compared with amounts and also searched as text; with an operator
                // or a sign, as in ">=100", only the amount counts.
                if (!sign.isNull() || !op.isEmpty())
                    keepText = false;
            }
        }

        if (keepText) {
            // The value goes in by reference and may come back shorter. The conditions below use
            // it as it is after this call, while the amount above was read from the full value.
            const std::optional<QStringList> fields = attributeNamesForDomain(domain, value);
            if (fields && !fields->isEmpty()) {
                QList<PredicatePtr> fieldConditions;
                for (const QString& field : *fields) {
                    if (field == QLatin1String("ANY tags.title")) {
                        fieldConditions.append(checked(Predicate::withFormat(
                            QStringLiteral("(ANY %K BEGINSWITH[cd] %@)"), {QStringLiteral("tags.title"), value})));
                    } else {
                        // A single field has to start with the value; with several fields it may
                        // stand anywhere in them.
                        const QString format = fields->size() == 1 ? QStringLiteral("(%K BEGINSWITH[cd] %@)")
                                                                   : QStringLiteral("(%K CONTAINS[cd] %@)");
                        fieldConditions.append(checked(Predicate::withFormat(format, {field, value})));
                    }
                }
                PredicatePtr textAlternative = anyOf(fieldConditions);
                // The NOT goes around the joined fields, so "-rent" excludes a document as soon as
                // one of them matches.
                alternatives.append(negated ? Predicate::notPredicate(textAlternative) : textAlternative);
            }
        }
        if (!alternatives.isEmpty())
            conditions.append(anyOf(alternatives));
    }
    if (conditions.isEmpty())
        return {};
    PredicatePtr result = conditions.size() == 1 ? conditions.first() : Predicate::andPredicate(conditions);
    debugLog(QStringLiteral("result"), result->description());
    return result;
}

// To be overridden. The empty list after the assert makes parse add no text condition.
std::optional<QStringList> QBSearchPredicate::attributeNamesForDomain(const std::optional<QString>&, QString&) const
{
    qbModelAssert(false, QStringLiteral("Do overwrite"), "attributeNamesForDomain");
    return QStringList();
}

// To be overridden. The empty pointer after the assert makes parse pass over the option.
PredicatePtr QBSearchPredicate::predicateForOption(const QString&) const
{
    qbModelAssert(false, QStringLiteral("Do overwrite"), "predicateForOption");
    return {};
}

bool QBSearchPredicate::isSpotlight() const
{
    qbModelAssert(false, QStringLiteral("Do overwrite"), "isSpotlight");
    return false;
}
