#pragma once

#include "model/QBShortDateTransformer.h"

// Dates in the locale's full date style with the long time; typed dates as the short form reads
// them.
class QBLongDateTransformer : public QBShortDateTransformer {
protected:
    std::unique_ptr<DateFormatter> setupFormatter() const override;
};
