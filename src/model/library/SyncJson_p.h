#pragma once

// Reading and writing the small JSON files of the library folder and the local storage folder.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace syncjson {

// Pretty printed, keys sorted, "/" not escaped, with a final line break.
QByteArray prettyJson(const Value& value);

// The JSON object in the file; an error for a missing or unreadable file, text that is no JSON,
// or JSON that is no object.
Result<Value> readJsonObject(const QString& path);

// A required key of the right type; on failure `error` names the key.
bool requireInteger(const Value& object, const QString& key, std::int64_t& out, QString& error);
bool requireString(const Value& object, const QString& key, QString& out, QString& error);
// An optional integer key: absent is fine, present of another type is not.
bool optionalInteger(const Value& object, const QString& key, std::optional<std::int64_t>& out, QString& error);

}  // namespace syncjson
