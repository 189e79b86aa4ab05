/*
 * Converts a font description to a dictionary value and back, so that it can travel as a text
 * attribute.
 */
#include "import/analyze/QBPDFFont.h"

Value QBPDFFont::toValue() const
{
    return Value(Value::Dictionary{{QStringLiteral("name"), name},
                                   {QStringLiteral("pointSize"), pointSize},
                                   {QStringLiteral("flags"), flags}});
}

std::optional<QBPDFFont> QBPDFFont::fromValue(const Value& value)
{
    // The point size is what marks a dictionary as a font; name and flags are not required.
    if (!value.isDictionary() || !value.contains(QStringLiteral("pointSize")))
        return std::nullopt;
    QBPDFFont font;
    font.name = value[QStringLiteral("name")].stringValue();
    font.pointSize = value[QStringLiteral("pointSize")].realValue();
    font.flags = static_cast<int>(value[QStringLiteral("flags")].integerValue());
    return font;
}
