#pragma once

#include "model/QBValueTransformer.h"

// The negated truth of a value as 1 or 0; nothing gives true.
class QBNOTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return false; }
};
