/*
 * Turns a value into its text, with null staying null.
 */
#include "model/QBStringTransformer.h"

#include "platform/foundation/ValueConversions.h"

Value QBStringTransformer::transformedValue(const Value& value) const
{
    return value.isNull() ? Value() : Value(toString(value));
}
