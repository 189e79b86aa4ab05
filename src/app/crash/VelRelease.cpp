/*
 * Supplies the version, build number and beta test, and joins them into the release text.
 */
#include "app/crash/VelRelease.h"

#ifndef VANTEO_RELEASE_SHORT_VERSION
// Without a build definition the version is "0" and the number 0, which releaseText() drops.
#define VANTEO_RELEASE_SHORT_VERSION "0"
#endif
#ifndef VANTEO_RELEASE_BUILD
#define VANTEO_RELEASE_BUILD 0
#endif

namespace VelRelease {

QString shortVersion()
{
    return QStringLiteral(VANTEO_RELEASE_SHORT_VERSION);
}

qint64 buildNumber()
{
    return VANTEO_RELEASE_BUILD;
}

bool isBeta(const QString& version)
{
    return version.contains(QLatin1Char('b'));
}

QString releaseText(const QString& version, qint64 build)
{
    return QStringLiteral("%1@%2+%3").arg(bundleIdentifier, version, build > 0 ? QString::number(build) : QString());
}

}  // namespace VelRelease
