#pragma once

#include "model/QBDecimalTransformer.h"

// Amounts: exactly as decimals, under the name interface files bind amounts with.
class QBAmountTransformer : public QBDecimalTransformer {};
