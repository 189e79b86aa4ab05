#pragma once

// The application's reporting base, one per process with a window: it sets up our reporter with
// the deployment's endpoint, asks the user's consent before any report leaves the machine, turns
// log lines into breadcrumbs and error events (VelCrashLogHandler), offers the crash of the
// previous run, and gives the facts and links of support requests and issue reports.
//
// Consent: a report leaves only through the before-send filter, which asks the user once per
// distinct message and process, in a beta build too. The question is a sheet (the kit's alert)
// on the library window or the first-launch window, once one is shown; the reporter's thread
// waits for the answer. Closing the sheet unanswered, or quitting, counts as Cancel. Without a
// window finder (the command line) nothing is asked, so nothing is sent.

#include "app/crash/VelCrashReporter.h"

#include "ui/kit/QBAlert.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class QWidget;
class VelCrashLogHandler;

namespace VelCrashKey {
// Deployment settings besides the endpoint (QBReporterDSN) and the project page (QBReporterURL).
inline const QString OrganizationURL = QStringLiteral("QBReporterOrganizationURL");
inline const QString IssueTrackerAccount = QStringLiteral("QBIssueTrackerAccount");
inline const QString IssueTrackerProject = QStringLiteral("QBIssueTrackerProject");
// The support-form metadata key of the link to the user's reports.
inline const QString ReporterLinkInfoKey = QStringLiteral("Crash Reports");
}  // namespace VelCrashKey

class VelCrashManager : public QObject {
    Q_OBJECT

public:
    // What the window program supplies; all of it is asked on the main thread.
    struct Hooks {
        // The window a question shows on (the library window or the first-launch window), or
        // none while no such window is shown. Without a finder nothing is ever asked.
        std::function<QWidget*()> windowFinder;
        // Whether the support form can be shown ("Send with Comment").
        std::function<bool()> canShowSupportForm;
        // Shows the support form after a crash report (its "Send with Comment").
        std::function<void()> showSupportFormAfterCrash;
    };

    explicit VelCrashManager(QObject* parent = nullptr);
    ~VelCrashManager() override;

    // The one the program uses.
    static VelCrashManager& sharedManager();

    void setHooks(Hooks hooks);
    // The release this manager names (the build's by default; tests name others, betas too).
    void setRelease(const QString& shortVersion, qint64 build);

    // Sets up reporting once: the first launch's time, the start lines (system log and log), the
    // user id, the crash check of the log folder ("Did crash last time"), and, with an endpoint,
    // the reporter and its log sink. An empty endpoint stops only the reporter.
    void configure(const QString& dsn, const QString& projectURL, const QVariantMap& tags,
                   const QString& logFolder = QString());
    // At quit: an open question counts as Cancel; waits at most 2 s for the reporter.
    void shutdown();

    QString userID() const;
    QString releaseID() const;
    static QString environmentID() { return QStringLiteral("linux"); }
    bool didCrashLastTime() const { return m_didCrashLastTime; }
    QString projectURLString() const { return m_projectURL; }
    VelCrashReporter& reporter() { return m_reporter; }

    // The before-send filter (reporter thread).
    bool shouldSend(VelCrashEvent& event);
    // Asks on the main thread and waits for the answer (from the reporter thread).
    bool askUserConsentWithMessage(const QString& message, const QString& details = QString());
    // The consent question as it shows.
    static QBAlert consentAlert(const QString& message, const QString& details, bool withComment);
    // The message cut to its first 255 characters, at a character boundary.
    static QString alertMessage(const QString& message);

    // An exception that left an event handler, as an event.
    void captureException(const QString& description);

    static QString systemMachine();
    static int systemPhysicalMemoryInGB();
    static qint64 systemPhysicalMemory();
    static QString systemOSVersion();
    // Adds the reporter link, "App User UID" and "Hardware Memory".
    QVariantMap enrichRepliesInfo(QVariantMap info) const;

    QString githubName() const { return m_githubName; }
    void setGithubName(const QString& name) { m_githubName = name; }
    // The new-issue pages of the issue tracker; empty while its host is not set.
    QUrl urlBugReport() const;
    QUrl urlFeatureRequest() const;

private:
    enum class Answer { Cancel, Send, SendWithComment };
    struct Question;
    void present(std::shared_ptr<Question> question);
    void retryPending();
    QUrl issueURL(const QString& bodyFormat, const QString& label) const;

    Hooks m_hooks;
    QString m_shortVersion;
    qint64 m_build = 0;
    VelCrashReporter m_reporter;
    std::shared_ptr<VelCrashLogHandler> m_logHandler;
    QString m_projectURL;
    QString m_githubName;
    QVariantMap m_tags;
    bool m_configured = false;
    bool m_didCrashLastTime = false;
    mutable std::mutex m_mutex;
    QSet<QString> m_seenProblems;
    std::shared_ptr<Question> m_open;   // shown or waiting for a window
    bool m_shutDown = false;
};
