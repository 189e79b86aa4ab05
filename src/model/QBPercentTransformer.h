#pragma once

#include "model/QBDecimalTransformer.h"

// Fractions as percentages: 0.19 shows as 19.00 %; typed 19 or "19 %" gives 0.19.
class QBPercentTransformer : public QBDecimalTransformer {
public:
    QString myFormatString() const override { return QStringLiteral("0.00%;0.00%;-0.00%"); }
    Result<Value> reverseTransformedValue(const Value& value) const override;
};
