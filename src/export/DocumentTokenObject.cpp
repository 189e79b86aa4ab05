/*
 * Turns what a key path yields into a template value by its kind: plain values pass through,
 * related objects are answered by a second lookup with ".title" appended to the path.
 */
#include "export/DocumentTokenObject.h"

#include "platform/store/ManagedObject.h"

namespace {

Value titled(const PropertyValue& title)
{
    Value::Dictionary entry;
    entry.insert(QStringLiteral("title"), title.value());
    return Value(std::move(entry));
}

}  // namespace

Value DocumentTokenObject::valueForKeyPath(const QString& keyPath) const
{
    const PropertyValue value = m_object.valueForKeyPath(keyPath);
    if (value.isValue())
        return value.value();
    const QString titlePath = keyPath + QStringLiteral(".title");
    if (value.isObjectID())
        return value.isNull() ? Value() : titled(m_object.valueForKeyPath(titlePath));
    Value::Array out;
    const PropertyValue titles = m_object.valueForKeyPath(titlePath);
    // Lists of objects take their elements from the title lookup; without object ids the first
    // result's own elements are used.
    const bool ofObjects = !value.objectIDs().isEmpty();
    for (const PropertyValue& element : (ofObjects ? titles : value).list())
        out.append(ofObjects ? titled(element) : element.value());
    return Value(std::move(out));
}
