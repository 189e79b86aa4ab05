/*
 * Reduces a value to true or false; null skips the conversion.
 */
#include "model/QBYESTransformer.h"

#include "platform/foundation/ValueConversions.h"

Value QBYESTransformer::transformedValue(const Value& value) const
{
    return value.isNull() ? Value(false) : Value(toBool(value));
}
