#pragma once

#include "model/QBAmountTransformer.h"

// The amount text before the open library's default currency ("12.00 CHF").
class QBAmountDefaultCurrencyAfterTransformer : public QBAmountTransformer {
public:
    Value transformedValue(const Value& value) const override;
};
