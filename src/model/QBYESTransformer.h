#pragma once

#include "model/QBValueTransformer.h"

// The truth of a value as a boolean; nothing is false.
class QBYESTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return false; }
};
