/*
 * Walks a dotted key path through nested dictionaries and arrays by recursion, one key per
 * dictionary.
 */
#include "export/TokenObject.h"

#include <QStringList>

namespace {

Value step(const Value& value, const QStringList& keys, qsizetype at)
{
    if (at == keys.size())
        return value;
    // An array uses up no key: each element gets the same remaining path, and nulls are dropped.
    // For "tags.title", two tags of which one lacks a title give a one-element array.
    if (value.isArray()) {
        Value::Array out;
        for (const Value& element : value.arrayValue()) {
            Value reached = step(element, keys, at);
            if (!reached.isNull())
                out.append(std::move(reached));
        }
        return Value(std::move(out));
    }
    if (!value.isDictionary())
        return Value();
    return step(value[keys.at(at)], keys, at + 1);
}

}  // namespace

Value ValueTokenObject::valueAtKeyPath(const Value& value, const QString& keyPath)
{
    // Splitting an empty path would yield one empty key rather than none.
    if (keyPath.isEmpty())
        return value;
    return step(value, keyPath.split(u'.'), 0);
}

Value ValueTokenObject::valueForKeyPath(const QString& keyPath) const
{
    return valueAtKeyPath(m_value, keyPath);
}
