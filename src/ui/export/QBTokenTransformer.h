#pragma once

// The one-line preview of stored template data: literals as they are, each token's preview text,
// joined without collapsing white space.

#include "export/QBToken.h"
#include "model/QBValueTransformer.h"

class QBTokenTransformer : public QBValueTransformer {
public:
    // Stored data → the preview text; anything else, or data that cannot be read, → nothing.
    Value transformedValue(const Value& value) const override;
    // The value's text.
    Result<Value> reverseTransformedValue(const Value& value) const override;

    // The preview text of a template.
    static QString applyFormat(const TokenTemplate& tokenTemplate, const TokenSettings& settings = {});
};

// Makes "QBTokenTransformer" known to the bindings by its name.
void registerTokenTransformers();
