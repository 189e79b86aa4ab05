#pragma once

#include "model/QBAmountTransformer.h"

// The amount text after the open library's default currency ("CHF 12.00").
class QBAmountDefaultCurrencyTransformer : public QBAmountTransformer {
public:
    Value transformedValue(const Value& value) const override;
};
