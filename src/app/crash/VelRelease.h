#pragma once

// The release this build is: its identifier, short version and build number, as the crash
// reporter names it and the updater's requests carry it ("rn").

#include <QString>

namespace VelRelease {

inline const QString bundleIdentifier = QStringLiteral("de.tavrolin.Vanteo");
inline const QString bundleName = QStringLiteral("Vanteo");

// The build's short version ("1.4.0", "1.5b2" for a beta).
QString shortVersion();
// The build's whole build number.
qint64 buildNumber();
// A short version that holds the letter "b" is a beta.
bool isBeta(const QString& version = shortVersion());

// "de.tavrolin.Vanteo@<short version>+<build>"; the build is left out when it is not above 0.
QString releaseText(const QString& version = shortVersion(), qint64 build = buildNumber());

}  // namespace VelRelease
