#pragma once

// What the start-up asks of the parts that come later: the updater, the crash reporter and the
// support form, the user-notification delegate. Each is a small interface with a plain
// implementation that does nothing, replaced when its part is built (and by doubles in tests).

#include <QUrl>

#include <functional>
#include <memory>

class QBUpdaterServices {
public:
    virtual ~QBUpdaterServices() = default;
    virtual void setupWithUrl(const QUrl& feed, const QUrl& betaFeed) { (void)feed, (void)betaFeed; }
    // The menu command's check.
    virtual void qzCheckForUpdates() {}
    // The menu command's check on the beta feed.
    virtual void qzCheckForBetaUpdates() {}
    // One check in the background.
    virtual void checkForUpdatesInBackground() {}

    static QBUpdaterServices& shared();
    static void setShared(std::shared_ptr<QBUpdaterServices> updater);
};

class QBReporterServices {
public:
    virtual ~QBReporterServices() = default;
    // Whether the previous run crashed.
    virtual bool didCrashLastTime() { return false; }
    // A link with the host "support" (or any other host); the plain one ignores it.
    virtual void handleSupportURL(const QUrl& url) { (void)url; }

    static QBReporterServices& shared();
    static void setShared(std::shared_ptr<QBReporterServices> reporter);
};

// Whether an Alt key is held at launch. Qt's modifier query by default; Wayland cannot tell, so
// there the answer is no. Tests replace it.
class QBLaunchModifiers {
public:
    using Query = std::function<bool()>;
    static bool altHeld();
    static void setQuery(Query query);
};
