/*
 * Turns Value trees into JSON bytes, reads them back from small files, and checks single keys of a
 * parsed object. The key checks answer with a bool and fill an out value or an error text, so
 * callers can chain them with && and report the first problem.
 */
#include "model/library/SyncJson_p.h"

#include "platform/foundation/Json.h"

#include <QFile>

namespace syncjson {

QByteArray prettyJson(const Value& value)
{
    JsonWriteOptions options;
    options.layout = JsonWriteOptions::Layout::Pretty;
    // Only texts and integers are written here, so the write cannot fail.
    Result<QByteArray> bytes = writeJson(value, options);
    QByteArray out = bytes ? std::move(bytes).value() : QByteArray("{}");
    out.append('\n');
    return out;
}

Result<Value> readJsonObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error::withMessage(file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() cannot report a failure itself: a read that breaks off just returns the bytes it
    // got. The error state is therefore asked before parsing.
    if (file.error() != QFileDevice::NoError)
        return Error::withMessage(file.errorString());
    Result<Value> value = parseJson(bytes);
    if (!value)
        return value.error();
    if (!value->isDictionary())
        return Error::withMessage(QStringLiteral("the file holds no JSON object"));
    return value;
}

bool requireInteger(const Value& object, const QString& key, std::int64_t& out, QString& error)
{
    // A null value counts as missing, and the message says so. On failure `out` keeps what it held
    // before.
    const Value& value = object[key];
    if (!value.isInteger()) {
        error = value.isNull() ? QStringLiteral("key \"%1\" is missing").arg(key)
                               : QStringLiteral("key \"%1\" is no integer").arg(key);
        return false;
    }
    out = value.integerValue();
    return true;
}

bool requireString(const Value& object, const QString& key, QString& out, QString& error)
{
    const Value& value = object[key];
    if (!value.isString()) {
        error = value.isNull() ? QStringLiteral("key \"%1\" is missing").arg(key)
                               : QStringLiteral("key \"%1\" is no text").arg(key);
        return false;
    }
    out = value.stringValue();
    return true;
}

bool optionalInteger(const Value& object, const QString& key, std::optional<std::int64_t>& out, QString& error)
{
    if (!object.contains(key)) {
        out.reset();
        return true;
    }
    // A key that is present gets the same check as a required one. The local takes the result
    // first, so `out` stays untouched when the check fails.
    std::int64_t value = 0;
    if (!requireInteger(object, key, value, error))
        return false;
    out = value;
    return true;
}

}  // namespace syncjson
