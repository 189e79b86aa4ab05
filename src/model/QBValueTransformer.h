#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QString>

#include <functional>
#include <memory>

// Turns model values into the values shown in the interface and typed values back into model
// values. Interface files and code look a transformer up by its class name
// (valueTransformerForName), so the class names are part of the interface.
//
// A reverse transformation that cannot accept the typed value answers an error with a message
// for the user instead of a value.
class QBValueTransformer {
public:
    virtual ~QBValueTransformer() = default;

    virtual Value transformedValue(const Value& value) const = 0;
    // The model value of a display value. Without a reverse of its own the value is kept.
    virtual Result<Value> reverseTransformedValue(const Value& value) const { return value; }
    virtual bool allowsReverseTransformation() const { return true; }

    // A new transformer of the class with that name; nothing for an unknown name.
    static std::unique_ptr<QBValueTransformer> valueTransformerForName(const QString& name);
    // Makes a transformer of a higher floor known by its class name (the model's own names stay
    // theirs).
    static void registerValueTransformer(const QString& name, std::function<std::unique_ptr<QBValueTransformer>()> maker);

    // The forward transformation of a new instance, as a one-call function.
    template <typename T>
    static Value transform(const Value& value)
    {
        return T().transformedValue(value);
    }
};
