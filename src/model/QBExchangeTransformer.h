#pragma once

#include "model/QBDecimalTransformer.h"

// Exchange rates, with five fraction digits.
class QBExchangeTransformer : public QBDecimalTransformer {
public:
    QString myFormatString() const override { return QStringLiteral("#,##0.00000"); }
};
