/*
 * Turns a document into JSON and back through found_coding, changing a failed Result into a logged
 * warning and an absent value.
 */
#include "pdf/SmartFoundDocument.h"

#include "pdf/SmartFoundCoding.h"
#include "platform/foundation/VelLogger.h"

std::optional<SmartFoundDocument> SmartFoundDocument::from(const QByteArray& jsonData)
{
    Result<SmartFoundDocument> page = found_coding::read<SmartFoundDocument>(jsonData);
    if (!page) {
        logWarn(QStringLiteral("Thrown error: ") + page.error().message);
        return std::nullopt;
    }
    return std::move(page).value();
}

std::optional<QByteArray> SmartFoundDocument::toData(bool pretty) const
{
    Result<QByteArray> data = found_coding::write(*this, pretty);
    if (!data) {
        logWarn(QStringLiteral("Thrown error: ") + data.error().message);
        return std::nullopt;
    }
    return std::move(data).value();
}

QString SmartFoundDocument::toString(bool pretty) const
{
    const std::optional<QByteArray> data = toData(pretty);
    // Bytes that are not valid UTF-8 give the same "{}" as a failed encoding, so callers cannot
    // tell either from a document without fields.
    if (!data || !QUtf8StringView(*data).isValidUtf8())
        return QStringLiteral("{}");
    return QString::fromUtf8(*data);
}
