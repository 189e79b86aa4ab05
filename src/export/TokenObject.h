#pragma once

// What a token template is rendered for: anything that answers key-path lookups. A document
// answers its attributes and computed accessors ("date", "qzReadGross", "sender.title", ...);
// a reference number is rendered for a dictionary of "counter" and "today".
//
// Values are the project's dynamic Value. A key path that runs through a to-many relation
// answers an array of the values reached (the titles of a document's tags for "tags.title"), and
// the relation itself answers an array of dictionaries of its objects' values, at least "title".

#include "platform/foundation/Value.h"

#include <QString>

class TokenObject {
public:
    virtual ~TokenObject() = default;
    // The value at the key path; null when any step of it is missing.
    virtual Value valueForKeyPath(const QString& keyPath) const = 0;
};

// A Value (a dictionary, normally) as a TokenObject: each step of the key path reads a
// dictionary entry; an array on the way answers the array of its elements' values.
class ValueTokenObject : public TokenObject {
public:
    explicit ValueTokenObject(Value value) : m_value(std::move(value)) {}
    Value valueForKeyPath(const QString& keyPath) const override;

    static Value valueAtKeyPath(const Value& value, const QString& keyPath);

private:
    Value m_value;
};
