/*
 * Supplies the formatter that the inherited transformedValue() requests once and then keeps.
 */
#include "model/QBLongDateTransformer.h"

#include "platform/foundation/Formatters.h"

std::unique_ptr<DateFormatter> QBLongDateTransformer::setupFormatter() const
{
    return std::make_unique<DateFormatter>(DateFormatter::Style::Full, DateFormatter::Style::Long);
}
