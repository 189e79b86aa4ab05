/*
 * Converts integers to text and back; null survives only towards text, while the way back strips
 * the input and always yields a 64-bit value.
 */
#include "model/QBIntegerNumberTransformer.h"

#include "platform/foundation/Strings.h"
#include "platform/foundation/ValueConversions.h"

Value QBIntegerNumberTransformer::transformedValue(const Value& value) const
{
    return value.isNull() ? Value() : Value(toString(value));
}

Result<Value> QBIntegerNumberTransformer::reverseTransformedValue(const Value& value) const
{
    return Value(static_cast<qint64>(toInt(Value(strip(toString(value))))));
}
