#include "app/shell/VelAppDelegate.h"

#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/VelLogger.h"

VelAppDelegate::VelAppDelegate(QObject* parent) : QObject(parent) {}

VelAppDelegate::~VelAppDelegate() = default;

QString VelAppDelegate::reporterDSN() const
{
    return QBDeploymentSettings::stringValue(QBDeploymentKey::ReporterDSN);
}

QString VelAppDelegate::reporterURL() const
{
    return QBDeploymentSettings::stringValue(QBDeploymentKey::ReporterURL);
}

void VelAppDelegate::configureReporter()
{
    // The endpoint is a secret of the deployment: only whether one is set reaches the log.
    logInfo(QStringLiteral("Reporter: %1, project %2, tags %3")
                .arg(reporterDSN().isEmpty() ? QStringLiteral("off") : QStringLiteral("configured"),
                     reporterURL(), reporterTags().join(QLatin1Char(','))));
}
