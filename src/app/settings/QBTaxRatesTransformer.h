#pragma once

// VAT rates as the settings show them: "19%, 7%" for the rates 19 and 7, and back. Reading a text
// takes every number in it, in order ("19 %, 7,5" gives 19 and 7.5, "19;7" gives 19 and 7, "19,7"
// gives 19.7); percent signs, blanks and other separators are ignored. An empty text gives no
// rates.

#include "model/QBValueTransformer.h"

class QBTaxRatesTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    Result<Value> reverseTransformedValue(const Value& value) const override;

    // "19%, 7%": each rate's text with a percent sign, joined with ", ".
    static QString textForRates(const Value::Array& rates);
};

// Makes "QBTaxRatesTransformer" known to the bindings by its name.
void registerTaxRatesTransformer();
