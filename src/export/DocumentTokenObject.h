#pragma once

// A stored object (a document) as what templates are rendered for: key paths are answered by
// the object's key-value access, so computed accessors of its class (qzReadGross, ...) count.
// A related object answers the dictionary of its "title", a to-many relation the array of its
// members' such dictionaries.

#include "export/TokenObject.h"

class ManagedObject;

class DocumentTokenObject : public TokenObject {
public:
    // The object must outlive this adapter; use it on the object's context queue.
    explicit DocumentTokenObject(const ManagedObject& object) : m_object(object) {}
    Value valueForKeyPath(const QString& keyPath) const override;

private:
    const ManagedObject& m_object;
};
