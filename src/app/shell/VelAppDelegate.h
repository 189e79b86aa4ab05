#pragma once

// The base of the application delegate: the reporter's set-up from the hooks the application
// answers, the support form with its attachments (preferences and log files), support links,
// the issue links and the log-file commands. Everything runs on the main thread.
//
// The hooks are pure: an application that leaves one out does not build.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QMenu;
class QWidget;
class VelSupportForm;

class VelAppDelegate : public QObject {
    Q_OBJECT

public:
    explicit VelAppDelegate(QObject* parent = nullptr);
    ~VelAppDelegate() override;

    // --- Hooks -------------------------------------------------------------------------------------

    // The reporter's endpoint (its user part is the key) and project page.
    virtual QString reporterDSN() const = 0;
    virtual QString reporterURL() const = 0;
    virtual QVariantMap reporterTags() const { return {}; }
    // The issue tracker's project of the issue links.
    virtual QString githubProjectName() const = 0;
    virtual QString repliesProductName() const = 0;
    virtual QString repliesFormIdentifier() const = 0;
    // A text to add to a message's subject before it is sent; empty for none.
    virtual QString repliesModifySubject(const QString& subject) const
    {
        (void)subject;
        return QString();
    }
    virtual void repliesModifyInfo(QVariantMap& info) const { (void)info; }
    virtual void repliesModifyMenu(QMenu* menu) { (void)menu; }

    // --- Support ----------------------------------------------------------------------------------

    // The support service's API host (a deployment setting); without it the support items are
    // hidden and support links are ignored.
    static QString supportAPIHost();
    bool canShowSupportForm() const { return !supportAPIHost().isEmpty(); }

    QVariantMap supportContext() const { return m_supportContext; }
    void setSupportContext(const QVariantMap& context) { m_supportContext = context; }

    // A link with the host "support": with `threadId` the form continues that thread with the
    // logs and preferences attached and the fixed body; without it the plain form. Nothing is
    // sent before the user presses Send.
    void handleSupportURL(const QUrl& url);
    Q_INVOKABLE void showSupportForm(QObject* sender = nullptr);
    Q_INVOKABLE void doShowSupportForm(QObject* sender = nullptr) { showSupportForm(sender); }
    Q_INVOKABLE void doShowSupportFormAfterCrash(QObject* sender = nullptr);
    // "Preferences.plist": the user defaults as an XML property list, without the secret keys.
    Q_INVOKABLE void attachPreferences(QObject* sender = nullptr);
    // The log folder's non-empty ".log" files, as paths.
    Q_INVOKABLE void attachConsoleLog(QObject* sender = nullptr);
    VelSupportForm& supportForm() const;
    // The user defaults' text as attached (tests).
    static QByteArray preferencesPlist();

    // --- Links and logs -----------------------------------------------------------------------------

    Q_INVOKABLE void doOpenBugReport(QObject* sender = nullptr);
    Q_INVOKABLE void doOpenFeatureRequest(QObject* sender = nullptr);
    // The current log file; the previous one, then the current one; the folder shown.
    Q_INVOKABLE void doOpenLogFile(QObject* sender = nullptr);
    Q_INVOKABLE void doOpenLogFiles(QObject* sender = nullptr);
    Q_INVOKABLE void doOpenLogFilesFolder(QObject* sender = nullptr);
    // The base's test command: ends the process abruptly, which the crash capture records.
    Q_INVOKABLE virtual void doError(QObject* sender = nullptr);

    // How files and pages are opened and files shown; tests put their own. Empty: the desktop's.
    using Opener = std::function<void(const QUrl& url)>;
    static void setOpener(Opener opener);
    static void setRevealer(Opener revealer);

protected:
    // Called by the subclass once its hooks can answer.
    void configureReporter();

private:
    void open(const QUrl& url) const;
    QVariantMap m_supportContext;
    QMenu* m_attachmentMenu = nullptr;
};
