#pragma once

// Deployment settings: the addresses and keys a build of the program talks to (update feeds,
// crash reporter, support form, issue tracker, web pages, the exchange-rate service). They are
// compiled in as the resource ":/deployment/deployment.plist" (the build can replace the file)
// and registered as user defaults, so a value the user stored overrides them, except for keys
// marked fixed (the updater's public key), which always answer the built-in value. Keys marked
// secret are never logged or dumped.
//
// The resource is a dictionary: "settings" (key → value), "fixed" and "secret" (arrays of keys).
// An empty text means "not set" and registers nothing, so an earlier default stays.

#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QBUserDefaults;

namespace QBDeploymentKey {
inline const QString UpdaterFeedURL = QStringLiteral("QBUpdaterFeedURL");
inline const QString UpdaterBetaFeedURL = QStringLiteral("QBUpdaterBetaFeedURL");
inline const QString UpdaterPublicKey = QStringLiteral("QBUpdaterPublicKey");
inline const QString ReporterDSN = QStringLiteral("QBReporterDSN");
inline const QString ReporterURL = QStringLiteral("QBReporterURL");
inline const QString SupportHost = QStringLiteral("QBSupportHost");
inline const QString SupportFormID = QStringLiteral("QBSupportFormID");
inline const QString IssueTrackerURL = QStringLiteral("QBIssueTrackerURL");
inline const QString WebsiteURL = QStringLiteral("QBWebsiteURL");
inline const QString ExchangeRateServiceURL = QStringLiteral("QBExchangeRateServiceURL");
inline const QString ExchangeRateServiceToken = QStringLiteral("QBExchangeRateServiceToken");
}  // namespace QBDeploymentKey

class QBDeploymentSettings {
public:
    QBDeploymentSettings() = delete;

    // Registers the settings that are set (not empty) in the store.
    static void registerIn(QBUserDefaults& defaults);
    // A fixed key's built-in value; any other key's value in the standard user defaults.
    static Value value(const QString& key);
    static QString stringValue(const QString& key) { return value(key).stringValue(); }
    static bool isFixed(const QString& key);
    static bool isSecret(const QString& key);
    // Every key the resource names, in order.
    static QStringList keys();
    // "<hidden>" for a secret key, else the value's text; for logs.
    static QString loggable(const QString& key, const Value& value);

    // Replaces the built-in settings (tests); an empty argument reads the resource again.
    static bool load(const QByteArray& plist = QByteArray());
};
