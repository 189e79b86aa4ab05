/*
 * Works in the display direction alone, since upper-casing loses the original case.
 */
#pragma once

#include "model/QBValueTransformer.h"

// Texts in upper case.
class QBUppercaseTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    bool allowsReverseTransformation() const override { return false; }
};
