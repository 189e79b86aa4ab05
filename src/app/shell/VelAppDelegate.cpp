/*
 * Connects the application to crash reporting, the support form, bug and feature pages and the log
 * files. configureReporter() installs the hooks through which the crash manager can reach back to
 * this delegate. A support link with a thread id and the after-crash hook fill m_supportContext,
 * which showSupportForm() turns into form fields and attachments and then clears. Pages and log
 * files open through open(), which setOpener() can redirect.
 */
#include "app/shell/VelAppDelegate.h"

#include "app/crash/VelCrashManager.h"
#include "app/crash/VelRelease.h"
#include "app/crash/VelSupportForm.h"
#include "app/shell/QBShellServices.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <cstdlib>
#include <typeinfo>

namespace {

// An empty function, the initial state, means the desktop opens the URL.
VelAppDelegate::Opener& opener()
{
    static VelAppDelegate::Opener installed;
    return installed;
}

VelAppDelegate::Opener& revealer()
{
    static VelAppDelegate::Opener installed;
    return installed;
}

// What the start-up asks of the reporter: the crash of the last run and support links.
class ReporterServices : public QBReporterServices {
public:
    explicit ReporterServices(VelAppDelegate* delegate) : m_delegate(delegate) {}
    bool didCrashLastTime() override { return VelCrashManager::sharedManager().didCrashLastTime(); }
    void handleSupportURL(const QUrl& url) override
    {
        if (m_delegate)
            m_delegate->handleSupportURL(url);
    }

private:
    // The services object is shared and may outlive the delegate; a support link is dropped once
    // this is null.
    QPointer<VelAppDelegate> m_delegate;
};

// Picks a window to carry a question: the first visible library or first-launch window found.
// Classes are matched by their meta-object names, so renaming either class must change these
// strings too. Null means neither is visible.
QWidget* questionWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && (window->inherits("QBLibraryWindow") || window->inherits("QBFirstLaunchWindow")))
            return window;
    }
    return nullptr;
}

}  // namespace

VelAppDelegate::VelAppDelegate(QObject* parent) : QObject(parent) {}

VelAppDelegate::~VelAppDelegate()
{
    // The menu is created without a parent, so the delegate frees it itself.
    delete m_attachmentMenu;
}

void VelAppDelegate::configureReporter()
{
    VelCrashManager& manager = VelCrashManager::sharedManager();
    // The hooks are handed to the shared manager, so they hold a guarded pointer: once the
    // delegate is gone, the form counts as unavailable and the after-crash call does nothing.
    QPointer<VelAppDelegate> self(this);
    VelCrashManager::Hooks hooks;
    hooks.windowFinder = questionWindow;
    hooks.canShowSupportForm = [self] { return self && self->canShowSupportForm(); };
    hooks.showSupportFormAfterCrash = [self] {
        if (self)
            self->doShowSupportFormAfterCrash();
    };
    manager.setHooks(std::move(hooks));
    // The endpoint carries the key: only whether one is set reaches the log.
    logInfo(QStringLiteral("Reporter: %1, project %2"), reporterDSN().isEmpty() ? QStringLiteral("off") : QStringLiteral("configured"),
            reporterURL());
    manager.configure(reporterDSN(), reporterURL(), reporterTags());
    if (QCoreApplication::instance() && !QCoreApplication::instance()->inherits("VelApplication"))
        logError(QStringLiteral("Replace the application object by VelApplication"));
    // Ours replaces the plain one (a test's double stays).
    if (typeid(QBReporterServices::shared()) == typeid(QBReporterServices))
        QBReporterServices::setShared(std::make_shared<ReporterServices>(this));
    // With this as context the connection ends together with the delegate.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [] { VelCrashManager::sharedManager().shutdown(); });
}

QString VelAppDelegate::supportAPIHost()
{
    return QBDeploymentSettings::stringValue(QBDeploymentKey::SupportHost).trimmed();
}

VelSupportForm& VelAppDelegate::supportForm() const
{
    return VelSupportForm::sharedForm();
}

void VelAppDelegate::handleSupportURL(const QUrl& url)
{
    if (url.host() != QStringLiteral("support"))
        return;
    if (!canShowSupportForm()) {
        logInfo(QStringLiteral("A support link is ignored: no support host is set"));
        return;
    }
    const QUrlQuery query(url);
    const QString threadId = query.queryItemValue(QStringLiteral("threadId"), QUrl::FullyDecoded);
    if (!threadId.isEmpty()) {
        m_supportContext = {
            {QStringLiteral("threadId"), threadId},
            {QStringLiteral("body"), lc(QStringLiteral("Attached you will find the requested information."))},
            {QStringLiteral("attachLogs"), true},
            {QStringLiteral("attachPrefs"), true},
        };
    }
    showSupportForm(nullptr);
}

// Fills the shared form from m_supportContext; absent keys give empty values. The context is
// cleared on both ways out, so one request's thread id or body is not reused for the next.
void VelAppDelegate::showSupportForm(QObject*)
{
    if (!canShowSupportForm()) {
        logInfo(QStringLiteral("No support form: no support host is set"));
        m_supportContext.clear();
        return;
    }
    VelSupportForm& form = supportForm();
    form.setProductName(repliesProductName());
    form.setFormIdentifier(repliesFormIdentifier());
    form.setSupportedLanguages({QStringLiteral("en"), QStringLiteral("de")});
    form.setSubjectTypes(m_supportContext.value(QStringLiteral("subjectTypes")).toStringList());
    form.setThreadId(m_supportContext.value(QStringLiteral("threadId")).toString());
    form.setBody(m_supportContext.value(QStringLiteral("body")).toString());
    // Only the presence of the key counts, not its value: to leave the logs out, leave the key
    // out.
    if (m_supportContext.contains(QStringLiteral("attachLogs")))
        attachConsoleLog();
    if (m_supportContext.contains(QStringLiteral("attachPrefs")))
        attachPreferences();
    // The menu is rebuilt on each opening, and the old one is freed here so that it does not leak.
    // repliesModifyMenu() runs once the two standard actions are in.
    delete m_attachmentMenu;
    m_attachmentMenu = new QMenu;
    m_attachmentMenu->addAction(localize(QStringLiteral("Attach Preferences")), this, [this] { attachPreferences(); });
    m_attachmentMenu->addAction(localize(QStringLiteral("Attach Log Files")), this, [this] { attachConsoleLog(); });
    repliesModifyMenu(m_attachmentMenu);
    form.setAttachmentMenu(m_attachmentMenu);
    QVariantMap info = VelCrashManager::sharedManager().enrichRepliesInfo({});
    repliesModifyInfo(info);
    form.setMetadata(info);
    form.setAPIHost(supportAPIHost());
    QPointer<VelAppDelegate> self(this);
    // Sending happens later, when the delegate may be gone, hence the guard. A subject "Question"
    // with the addition "Pro" becomes "Question — Pro Version " and the short version; an empty
    // addition leaves the subject as it is.
    form.willSend = [self](VelSupportRequest& request) {
        if (!self)
            return;
        const QString added = self->repliesModifySubject(request.subject);
        if (!added.isEmpty())
            request.subject = QStringLiteral("%1 — %2 Version %3").arg(request.subject, added, VelRelease::shortVersion());
    };
    form.didSend = [](const VelSupportRequest&) {
        QBAlert alert;
        alert.style = QBAlert::Style::Informational;
        alert.messageText = QStringLiteral("Your message has been sent.");
        alert.informativeText = lc(QStringLiteral("support.feedback"));
        // The window is looked up after sending, not when the form opens, since the visible
        // windows may have changed by then.
        alert.beginSheetModalForWindow(questionWindow(), {});
    };
    form.present();
    m_supportContext.clear();
}

// Replaces the whole context, so a waiting thread id is dropped. There is no attachPrefs key, so
// the preferences are not attached automatically.
void VelAppDelegate::doShowSupportFormAfterCrash(QObject*)
{
    m_supportContext = {
        {QStringLiteral("body"), VelSupportForm::afterCrashBody()},
        {QStringLiteral("subjectTypes"), QStringList{VelSupportForm::problemReportSubjectType()}},
        {QStringLiteral("attachLogs"), true},
    };
    showSupportForm(nullptr);
}

// Missing defaults are written as an empty dictionary, while a failed write gives empty data.
QByteArray VelAppDelegate::preferencesPlist()
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    Value::Dictionary values = defaults ? defaults->dictionaryRepresentation() : Value::Dictionary();
    // Secrets of the deployment stay here.
    for (auto it = values.begin(); it != values.end();) {
        // erase() returns the next entry, so the iterator advances only when nothing was removed.
        if (QBDeploymentSettings::isSecret(it.key()))
            it = values.erase(it);
        else
            ++it;
    }
    PlistWriteOptions options;
    options.format = PlistFormat::Xml;
    const Result<QByteArray> written = writePlist(Value(values), options);
    return written ? *written : QByteArray();
}

void VelAppDelegate::attachPreferences(QObject*)
{
    supportForm().addAttachment(VelSupportAttachment::fromData(preferencesPlist(), QStringLiteral("Preferences.plist")));
}

void VelAppDelegate::attachConsoleLog(QObject*)
{
    const QString folder = VelLog::sharedObject()->getLogFolder();
    VelLog::sharedObject()->logLevel(VelLogLevel::Debug, __FILE__, __func__, __LINE__, QString(),
                                     QStringLiteral("Get log files from %1").arg(folder));
    // An empty path would make QDir list the current directory and attach unrelated logs.
    if (folder.isEmpty())
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.size() > 0)
            supportForm().addAttachment(VelSupportAttachment::file(entry.absoluteFilePath(), true));
    }
}

// The project name goes to the manager before the URL is requested. An invalid or empty URL makes
// the command do nothing.
void VelAppDelegate::doOpenBugReport(QObject*)
{
    VelCrashManager& manager = VelCrashManager::sharedManager();
    manager.setGithubName(githubProjectName());
    const QUrl url = manager.urlBugReport();
    if (url.isValid() && !url.isEmpty())
        open(url);
}

void VelAppDelegate::doOpenFeatureRequest(QObject*)
{
    VelCrashManager& manager = VelCrashManager::sharedManager();
    manager.setGithubName(githubProjectName());
    const QUrl url = manager.urlFeatureRequest();
    if (url.isValid() && !url.isEmpty())
        open(url);
}

void VelAppDelegate::doOpenLogFile(QObject*)
{
    const QString path = VelLog::sharedObject()->pathOfCurrentLogFile();
    if (!path.isEmpty())
        open(QUrl::fromLocalFile(path));
}

void VelAppDelegate::doOpenLogFiles(QObject*)
{
    const std::shared_ptr<VelLog> log = VelLog::sharedObject();
    // A previous log that is unset or no longer on disk is skipped; the current one is opened
    // last.
    if (!log->pathOfPreviousLogFile().isEmpty() && QFileInfo::exists(log->pathOfPreviousLogFile()))
        open(QUrl::fromLocalFile(log->pathOfPreviousLogFile()));
    doOpenLogFile();
}

void VelAppDelegate::doOpenLogFilesFolder(QObject*)
{
    const QString path = VelLog::sharedObject()->pathOfCurrentLogFile();
    if (path.isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(path);
    if (revealer()) {
        revealer()(url);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString()} << QString();
    // send() does not wait for a reply, so the folder is opened instead only when the message
    // itself could not be sent.
    if (!QDBusConnection::sessionBus().send(call))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// abort() does not return: destructors and the aboutToQuit handler, which shuts the crash manager
// down, are skipped.
void VelAppDelegate::doError(QObject*)
{
    logInfo(QStringLiteral("Test crash"));
    std::abort();
}

// An empty function restores the desktop's handler.
void VelAppDelegate::setOpener(Opener installed)
{
    opener() = std::move(installed);
}

void VelAppDelegate::setRevealer(Opener installed)
{
    revealer() = std::move(installed);
}

void VelAppDelegate::open(const QUrl& url) const
{
    if (opener()) {
        opener()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}
