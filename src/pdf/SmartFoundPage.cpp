/*
 * Reads and writes one page on its own as JSON, logging errors here so that callers just see an
 * absent value.
 */
#include "pdf/SmartFoundPage.h"

#include "pdf/SmartFoundCoding.h"
#include "platform/foundation/VelLogger.h"

std::optional<SmartFoundPage> SmartFoundPage::from(const QByteArray& jsonData)
{
    // Broken JSON and wrong field types arrive through the same Result.
    Result<SmartFoundPage> page = found_coding::read<SmartFoundPage>(jsonData);
    if (!page) {
        logWarn(QStringLiteral("Thrown error: ") + page.error().message);
        return std::nullopt;
    }
    return std::move(page).value();
}

std::optional<QByteArray> SmartFoundPage::toData(bool pretty) const
{
    Result<QByteArray> data = found_coding::write(*this, pretty);
    if (!data) {
        logWarn(QStringLiteral("Thrown error: ") + data.error().message);
        return std::nullopt;
    }
    return std::move(data).value();
}

QString SmartFoundPage::toString(bool pretty) const
{
    const std::optional<QByteArray> data = toData(pretty);
    // Checked before the conversion, because fromUtf8() would put replacement characters in for
    // bad bytes.
    if (!data || !QUtf8StringView(*data).isValidUtf8())
        return QStringLiteral("{}");
    return QString::fromUtf8(*data);
}
