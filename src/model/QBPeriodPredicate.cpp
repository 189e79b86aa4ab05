/*
 * Builds half-open date filters. The month forms and the year form work out two bounds and pass
 * them to periodPredicate(), which picks the date field. The upper bound is the start of the next
 * period, so neighbouring periods neither overlap nor leave a gap.
 */
#include "model/QBPeriodPredicate.h"

#include "model/QBModelDefaults.h"
#include "platform/foundation/Dates.h"

#include <algorithm>

namespace {

PredicatePtr periodPredicate(const QDateTime& start, const QDateTime& end)
{
    const QString key = QBModelDefaults::boolForKey(QStringLiteral("PaymentDateSignificant"))
                            ? QStringLiteral("paymentDate")
                            : QStringLiteral("date");
    return Predicate::withFormat(QStringLiteral("%K >= %@ AND %K < %@"),
                                 {PropertyValue(key), PropertyValue(start), PropertyValue(key), PropertyValue(end)});
}

}  // namespace

PredicatePtr predicateWithYear(int year, int month, int numberOfMonths)
{
    // Without this floor a count of 0 would give equal bounds and match nothing.
    const int months = std::max(numberOfMonths, 1);
    // For 2024, month 11 and a count of 3 the end is month 14 of 2024, which is 1 February 2025.
    return periodPredicate(dateWithStartOfYear(year, month), dateWithStartOfYear(year, month + months));
}

PredicatePtr predicateWithYear(int year, int month)
{
    return predicateWithYear(year, month, 1);
}

PredicatePtr predicateWithYear(int year)
{
    return periodPredicate(dateWithStartOfYear(year, 1), dateWithStartOfYear(year + 1, 1));
}

PredicatePtr andPredicate(const PredicatePtr& first, const PredicatePtr& second)
{
    return Predicate::andPredicate({first, second});
}

PredicatePtr orPredicate(const PredicatePtr& first, const PredicatePtr& second)
{
    return Predicate::orPredicate({first, second});
}
