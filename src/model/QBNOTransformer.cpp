/*
 * Negates a value into a number, except that null becomes a boolean.
 */
#include "model/QBNOTransformer.h"

#include "platform/foundation/ValueConversions.h"

Value QBNOTransformer::transformedValue(const Value& value) const
{
    return value.isNull() ? Value(true) : Value(toBool(value) ? 0 : 1);
}
