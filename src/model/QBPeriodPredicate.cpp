#include "model/QBPeriodPredicate.h"

#include "model/QBModelDefaults.h"
#include "platform/foundation/Dates.h"

PredicatePtr predicateWithYear(int year, int month, int numberOfMonths)
{
    const int months = numberOfMonths < 2 ? 1 : numberOfMonths;
    const QString key = QBModelDefaults::boolForKey(QStringLiteral("PaymentDateSignificant"))
                            ? QStringLiteral("paymentDate")
                            : QStringLiteral("date");
    const QDateTime start = dateWithStartOfYear(year, month);
    const QDateTime end = dateWithStartOfYear(year, month + months);
    return Predicate::withFormat(QStringLiteral("%K >= %@ AND %K < %@"),
                                 {PropertyValue(key), PropertyValue(start), PropertyValue(key), PropertyValue(end)});
}
