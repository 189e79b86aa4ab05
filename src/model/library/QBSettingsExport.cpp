/*
 * Fetches the default export and corner patterns from the shared template services, one key for
 * each method. Nothing is cached here, so each call asks the services again.
 */
#include "model/library/QBSettingsExport.h"

#include "model/library/QBTemplateServices.h"

std::optional<QByteArray> QBSettingsExport::defaultExportPatternForLibrary()
{
    // The key alone decides which pattern comes back, so it must match the one the template
    // services use.
    return QBTemplateServices::shared().defaultPatternForKey(QStringLiteral("exportPattern"));
}

std::optional<QByteArray> QBSettingsExport::defaultTopLeftPatternForLibrary()
{
    return QBTemplateServices::shared().defaultPatternForKey(QStringLiteral("topLeftPattern"));
}

std::optional<QByteArray> QBSettingsExport::defaultTopRightPatternForLibrary()
{
    return QBTemplateServices::shared().defaultPatternForKey(QStringLiteral("topRightPattern"));
}

std::optional<QByteArray> QBSettingsExport::defaultBottomLeftPatternForLibrary()
{
    return QBTemplateServices::shared().defaultPatternForKey(QStringLiteral("bottomLeftPattern"));
}

std::optional<QByteArray> QBSettingsExport::defaultBottomRightPatternForLibrary()
{
    return QBTemplateServices::shared().defaultPatternForKey(QStringLiteral("bottomRightPattern"));
}
