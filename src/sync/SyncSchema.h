#pragma once

// The names under which entities and attributes appear in change records. The sync engine builds
// its two QZStringMapper maps (kind and field) from these ordered pairs of (internal name, file
// name); names without a pair are written and read unchanged.
//
// The field pairs cross over on purpose: the attribute countryString (which holds a document's
// own IBAN) travels as "iban", the attribute iban as "ibanString". Every machine's files use
// these names, so a pair can never be changed, only added.

#include <QString>

#include <utility>
#include <vector>

using SyncNamePairs = std::vector<std::pair<QString, QString>>;

// Entity name to the "_type" of its records.
const SyncNamePairs& syncKindNamePairs();

// Attribute name to the key of its field in records.
const SyncNamePairs& syncFieldNamePairs();
