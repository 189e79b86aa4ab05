/*
 * Upper-cases the text form of a value; a null value stays null.
 */
#include "model/QBUppercaseTransformer.h"

#include "platform/foundation/ValueConversions.h"

Value QBUppercaseTransformer::transformedValue(const Value& value) const
{
    return value.isNull() ? Value() : Value(toString(value).toUpper());
}
