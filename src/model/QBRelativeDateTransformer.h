#pragma once

#include "model/QBValueTransformer.h"

// The locale's medium date, with words for days near today ("today", "yesterday").
class QBRelativeDateTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
};
