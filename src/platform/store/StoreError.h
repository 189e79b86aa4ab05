#pragma once

#include "platform/foundation/Error.h"

#include <QString>

// Errors of the object store, in the domain "ObjectStore".
namespace StoreError {

inline const QString domain = QStringLiteral("ObjectStore");

enum Code : int {
    OpenFailed = 1,        // the store file could not be opened or is not a store
    MigrationFailed = 2,   // the file's schema cannot be brought to the model
    SqlFailed = 3,         // a statement failed (disk full, I/O error, ...)
    MergeConflict = 4,     // a save met newer stored values and the merge policy refuses to merge
    Validation = 5,        // a value or relation does not fit the model, or a delete is denied
    NotFound = 6,          // no object with that ID exists
    InvalidPredicate = 7,  // a predicate does not parse, or names a key the entity does not have
    InvalidRequest = 8,    // a request the context cannot run (unknown entity, wrong thread, ...)
};

inline Error make(Code code, const QString& message) { return Error::inDomain(domain, code, message); }

}  // namespace StoreError
