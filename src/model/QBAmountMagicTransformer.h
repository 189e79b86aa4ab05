#pragma once

#include "model/QBAmountTransformer.h"

// Forward: a dictionary {"value", "currencyCode"} shows its value. Reverse: typed text with a
// currency gives {"value": amount, "currencyCode": code}, without one the amount alone.
class QBAmountMagicTransformer : public QBAmountTransformer {
public:
    Value transformedValue(const Value& value) const override;
    Result<Value> reverseTransformedValue(const Value& value) const override;
};
