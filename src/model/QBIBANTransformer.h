#pragma once

#include "model/QBValueTransformer.h"

// IBANs in upper case without white space. A typed IBAN that the receipt parser's validator
// refuses is refused with an error, so the field keeps what the user typed; an empty field
// clears the IBAN.
class QBIBANTransformer : public QBValueTransformer {
public:
    Value transformedValue(const Value& value) const override;
    Result<Value> reverseTransformedValue(const Value& value) const override;
};
