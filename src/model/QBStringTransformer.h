#pragma once

#include "model/QBValueTransformer.h"

// The text of a value.
class QBStringTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return false; }
};
