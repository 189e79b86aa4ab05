/*
 * Reads typed text as a decimal through the base class, then scales it down to a fraction.
 */
#include "model/QBPercentTransformer.h"

#include "platform/foundation/Numbers.h"

Result<Value> QBPercentTransformer::reverseTransformedValue(const Value& value) const
{
    Result<Value> number = QBDecimalTransformer::reverseTransformedValue(value);
    // Errors and null pass through undivided.
    if (!number || number->isNull())
        return number;
    return Value(qb_decimalNumberByDividingBy(number->decimalValue(), Decimal(100)));
}
