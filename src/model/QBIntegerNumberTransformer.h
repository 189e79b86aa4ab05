#pragma once

#include "model/QBValueTransformer.h"

// Integers as text and typed text back as an integer (0 for an empty or unreadable text).
class QBIntegerNumberTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    Result<Value> reverseTransformedValue(const Value& value) const override;
};
