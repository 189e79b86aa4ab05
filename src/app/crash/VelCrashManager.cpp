/*
 * Sets up crash reporting for a run and asks the user before a report goes out. configure() starts
 * the reporter, hands it the crash files of ended processes and then attaches the log handler. The
 * reporter calls shouldSend(), which drops repeated messages and asks through
 * askUserConsentWithMessage(); a thread other than the manager's waits there until present() has
 * an answer from the alert on the manager's thread. The mutex guards the open question, the
 * messages already seen and the shut-down flag. shutdown() cancels the open question first, so
 * that no waiting thread holds up the stop of the reporter.
 */
#include "app/crash/VelCrashManager.h"

#include "app/crash/VelCrashCapture.h"
#include "app/crash/VelCrashLogHandler.h"
#include "app/crash/VelRelease.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/QBDeploymentSettings.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLog.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/VelManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <future>

#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

// One question, shared by the asking thread, the alert's callback and shutdown(), so it outlives
// whichever of them ends first.
struct VelCrashManager::Question {
    QString message;
    QString details;
    std::promise<Answer> promise;
    std::once_flag answered;
    bool shown = false;

    void answer(Answer value)
    {
        // The alert and shutdown() may both answer; a second set_value() would throw, so only the
        // first answer counts.
        std::call_once(answered, [&] { promise.set_value(value); });
    }
};

namespace {

const QString sendText = QStringLiteral("Send");
const QString sendWithCommentText = QStringLiteral("Send with Comment");
const QString cancelText = QStringLiteral("Cancel");
const QString consentInformativeText = QStringLiteral(
    "By sending these error details, we will be enabled to fix the issue with the next release.\n\n"
    "Thank you very much for your support.");

void toSystemLog(const QString& text)
{
    static std::once_flag opened;
    // The text goes in below as an argument of "%s", so percent signs in it are not read as a
    // format.
    std::call_once(opened, [] { ::openlog("vanteo", LOG_PID, LOG_USER); });
    ::syslog(LOG_NOTICE, "%s", text.toUtf8().constData());
}

}  // namespace

VelCrashManager::VelCrashManager(QObject* parent)
    : QObject(parent), m_shortVersion(VelRelease::shortVersion()), m_build(VelRelease::buildNumber())
{
}

void VelCrashManager::setRelease(const QString& shortVersion, qint64 build)
{
    m_shortVersion = shortVersion;
    m_build = build;
}

VelCrashManager::~VelCrashManager()
{
    shutdown();
}

VelCrashManager& VelCrashManager::sharedManager()
{
    // Never deleted, so the destructor does not run for it and shutdown() has to be called before
    // the process ends.
    static VelCrashManager* manager = new VelCrashManager;  // lives for the process
    return *manager;
}

void VelCrashManager::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
}

QString VelCrashManager::userID() const
{
    return VelManager::userID();
}

QString VelCrashManager::releaseID() const
{
    return VelRelease::releaseText(m_shortVersion, m_build);
}

void VelCrashManager::configure(const QString& dsn, const QString& projectURL, const QVariantMap& tags,
                                const QString& logFolder)
{
    if (m_configured)
        return;
    m_configured = true;
    try {
        const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
        if (defaults && defaults->stringForKey(QStringLiteral("AppFirstLaunch")).isEmpty()) {
            defaults->setObject(Value(QDateTime::currentDateTime().toString(Qt::ISODate)), QStringLiteral("AppFirstLaunch"));
            defaults->synchronize();
        }

        m_projectURL = projectURL;
        m_tags = tags;
        {
            std::lock_guard lock(m_mutex);
            m_seenProblems.clear();
        }
        const QString organization = QBDeploymentSettings::stringValue(VelCrashKey::OrganizationURL);
        if (!m_projectURL.isEmpty() && !organization.isEmpty())
            VEL_ASSERT(m_projectURL.startsWith(organization));

        const QString name = VelRelease::bundleName;
        const QString user = userID();
        toSystemLog(QStringLiteral("%1 app started: releaseName=%2 userID=%3").arg(name, releaseID(), user));
        logInfo(QStringLiteral("%1 app started"), name);
        logInfo(QStringLiteral("  Release:   %1"), releaseID());
        logInfo(QStringLiteral("  ID:        %1"), user);
        logInfo(QStringLiteral("  Machine:   %1"), systemMachine());
        logInfo(QStringLiteral("  OS:        %1"), systemOSVersion());
        logInfo(QStringLiteral("  Memory:    %1"), QLocale::c().formattedDataSize(systemPhysicalMemory()));
        logInfo(QStringLiteral("  CPUs:      %1"), int(::sysconf(_SC_NPROCESSORS_ONLN)));

        VEL_ASSERT(!m_shortVersion.isEmpty());
        VEL_ASSERT(m_build >= 0);
        VEL_ASSERT(!VelRelease::bundleName.isEmpty());
        VEL_ASSERT(!VelRelease::bundleIdentifier.isEmpty());

        VelCrashReporter::Options options;
        options.dsn = dsn;
        options.release = releaseID();
        options.environment = environmentID();
        options.userID = user;
        options.tags = QJsonObject::fromVariantMap(m_tags);
        // The callback holds this, so the reporter has to be stopped before the manager goes; the
        // destructor does that through shutdown().
        options.beforeSend = [this](VelCrashEvent& event) { return shouldSend(event); };
        options.finished = [](const VelCrashEvent& event, bool) {
            // Offered once: the file stays among the logs under another name.
            if (!event.crashFile.isEmpty())
                VelCrashCapture::setAside(VelCrashCapture::CrashFile{event.crashFile, 0, {}, {}});
        };
        // A DSN of blanks counts as none: start() is not called and no warning follows. options is
        // moved from and must not be used afterwards.
        const bool reporting = !dsn.trimmed().isEmpty() && m_reporter.start(std::move(options));
        if (!dsn.trimmed().isEmpty() && !reporting)
            logWarn(QStringLiteral("The reporter's endpoint is not usable (https only)"));

        const QString folder = logFolder.isEmpty() ? VelLog::sharedObject()->getLogFolder() : logFolder;
        // This comes after start(), because the loop below offers each file only to a running
        // reporter. A file it accepts keeps its name until the finished callback renames it, so
        // one whose callback never ran is found again at the next start.
        const QList<VelCrashCapture::CrashFile> crashes = VelCrashCapture::crashFilesOfEndedProcesses(folder);
        m_didCrashLastTime = !crashes.isEmpty();
        if (m_didCrashLastTime)
            logInfo(QStringLiteral("Did crash last time"));
        for (const VelCrashCapture::CrashFile& crash : crashes) {
            VelCrashCapture::CrashFile named = crash;
            if (!reporting || !m_reporter.captureEvent(QStringLiteral("fatal"), QString(), crash.text, crash.path)) {
                // Seen, and not offered: it is not looked at again at every start.
                VelCrashCapture::setAside(named);
            }
        }

        if (reporting) {
            // Attached last, so the start lines logged above do not become breadcrumbs.
            m_logHandler = std::make_shared<VelCrashLogHandler>(m_reporter);
            VelLog::sharedObject()->addLogHandler(m_logHandler);
        }
        logInfo(QStringLiteral("Reporter set up: %1"), reporting ? QStringLiteral("reporting") : QStringLiteral("off"));
    } catch (const std::exception& exception) {
        VelLog::sharedObject()->logFatal(exception, __FILE__, __func__, __LINE__, QString());
    }
}

void VelCrashManager::shutdown()
{
    std::shared_ptr<Question> open;
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        // Taken out under the lock but answered after it, so the woken thread can take the mutex
        // at once.
        open = std::exchange(m_open, nullptr);
    }
    if (open)
        open->answer(Answer::Cancel);
    if (m_logHandler) {
        VelLog::sharedObject()->removeLogHandler(m_logHandler);
    }
    m_reporter.stop(2000);
    m_logHandler.reset();
}

bool VelCrashManager::shouldSend(VelCrashEvent& event)
{
    logInfo(QStringLiteral("Should send? Event = %1 (%2)"), event.eventID, event.level);
    QString message = event.message;
    if (message.isEmpty()) {
        // After a crashed run every event without a message gets the crash wording, not only those
        // with a crash text of their own.
        message = m_didCrashLastTime || !event.crashText.isEmpty()
                      ? lc(QStringLiteral("%1 crashed in the previous run")).arg(VelRelease::bundleName)
                      : lc(QStringLiteral("An error occured"));
    }
    toSystemLog(message);
    {
        std::lock_guard lock(m_mutex);
        // Messages are compared by text for the whole run and noted before the user answers. Two
        // crash files without a message give the same text, so only the first leads to a question,
        // and a cancelled problem is not asked about again.
        if (m_seenProblems.contains(message)) {
            logInfo(QStringLiteral("Do not send, already seen"));
            return false;
        }
        m_seenProblems.insert(message);
    }
    event.message = message;
    // Made after event.message is set, so that the details the user reads hold the same message
    // that would be sent.
    const QString details = QString::fromUtf8(QJsonDocument(event.toJson()).toJson(QJsonDocument::Indented));
    if (!askUserConsentWithMessage(message, details)) {
        logInfo(QStringLiteral("Will NOT send bug report with eventId=%1"), event.eventID);
        return false;
    }
    logInfo(QStringLiteral("Will send bug report with eventId=%1"), event.eventID);
    return true;
}

QString VelCrashManager::alertMessage(const QString& message)
{
    constexpr qsizetype limit = 255;
    if (message.size() <= limit)
        return message;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, message);
    // A cut at 255 could split a surrogate pair or a combined character. With a pair at 254 and
    // 255 the position moves back to 254, and the text is left with 254 units.
    boundaries.setPosition(limit);
    if (!boundaries.isAtBoundary())
        boundaries.toPreviousBoundary();
    return message.left(std::max<qsizetype>(boundaries.position(), 0));
}

QBAlert VelCrashManager::consentAlert(const QString& message, const QString& details, bool withComment)
{
    QBAlert alert;
    alert.style = QBAlert::Style::Critical;
    alert.messageText = alertMessage(message);
    alert.informativeText = consentInformativeText;
    alert.detailedText = details;
    // present() reads the answer by position: Send must stay first, and the second place is the
    // comment button only when withComment is set, otherwise Cancel.
    alert.buttons = withComment ? QStringList{sendText, sendWithCommentText, cancelText} : QStringList{sendText, cancelText};
    alert.answersDismissal = true;
    return alert;
}

bool VelCrashManager::askUserConsentWithMessage(const QString& message, const QString& details)
{
    auto question = std::make_shared<Question>();
    question->message = message;
    question->details = details;
    std::future<Answer> answer = question->promise.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown || !m_hooks.windowFinder)
            return false;
        // A newer question takes the place of an open one; one that has not been shown yet then
        // finds itself replaced in present() and is cancelled.
        m_open = question;
    }
    QPointer<VelCrashManager> self(this);
    if (QThread::currentThread() == thread()) {
        present(question);
    } else {
        QMetaObject::invokeMethod(this, [self, question] {
            if (self)
                self->present(question);
            else
                question->answer(Answer::Cancel);
        }, Qt::QueuedConnection);
    }
    // This thread has to show the alert and run its event loop, so waiting here would stop the
    // very answer it waits for. present() may already have answered with Cancel, and then get()
    // returns at once.
    if (QThread::currentThread() == thread() && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // On the main thread nothing may wait; the question stays open and counts as Cancel here.
        return false;
    }
    // Waits without a time limit and without the mutex, which present() and shutdown() need to
    // bring the answer.
    const Answer given = answer.get();
    {
        std::lock_guard lock(m_mutex);
        if (m_open == question)
            m_open.reset();
    }
    if (given == Answer::SendWithComment) {
        // Queued to the manager's thread, where widgets belong; the report is sent all the same,
        // since only Cancel gives false.
        QMetaObject::invokeMethod(this, [self] {
            if (self && self->m_hooks.showSupportFormAfterCrash)
                self->m_hooks.showSupportFormAfterCrash();
        }, Qt::QueuedConnection);
    }
    return given != Answer::Cancel;
}

void VelCrashManager::present(std::shared_ptr<Question> question)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked again at each try, because shutdown() or a newer question can come in while this
        // one waits for a window.
        if (m_shutDown || m_open != question) {
            question->answer(Answer::Cancel);
            return;
        }
    }
    QWidget* window = m_hooks.windowFinder ? m_hooks.windowFinder() : nullptr;
    if (!window) {
        // Asked once a window shows; a run that shows none asks nothing (quitting cancels).
        QTimer::singleShot(300, this, [this, question] { present(question); });
        return;
    }
    const bool withComment = m_hooks.canShowSupportForm && m_hooks.canShowSupportForm();
    question->shown = true;
    consentAlert(question->message, question->details, withComment)
        .beginSheetModalForWindow(window, [question, withComment](int response) {
            Answer answer = Answer::Cancel;
            if (response == QBAlert::firstButtonReturn)
                answer = Answer::Send;
            else if (withComment && response == QBAlert::secondButtonReturn)
                answer = Answer::SendWithComment;
            question->answer(answer);
        });
}

void VelCrashManager::captureException(const QString& description)
{
    m_reporter.captureEvent(QStringLiteral("error"), QStringLiteral("Uncatched exception: %1").arg(description));
}

QString VelCrashManager::systemMachine()
{
    struct utsname name {};
    if (::uname(&name) != 0) {
        logError(QStringLiteral("System Info Error: %1"), QStringLiteral("uname failed"));
        return QString();
    }
    return QString::fromUtf8(name.machine);
}

qint64 VelCrashManager::systemPhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0)
        return -1;
    return qint64(pages) * qint64(size);
}

int VelCrashManager::systemPhysicalMemoryInGB()
{
    const qint64 bytes = systemPhysicalMemory();
    if (bytes < 0) {
        logError(QStringLiteral("System Info Error: %1"), QStringLiteral("no memory size"));
        return -1;
    }
    // Rounded down: 16384000000 bytes are 15.26 units of 2^30 and give 15.
    return int(bytes / 1073741824);
}

QString VelCrashManager::systemOSVersion()
{
    QString pretty;
    QFile release(QStringLiteral("/etc/os-release"));
    if (release.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : release.read(64 * 1024).split('\n')) {
            if (line.startsWith("PRETTY_NAME=")) {
                // The key with its equals sign is 12 characters long; quotes are dropped only as a
                // pair.
                pretty = QString::fromUtf8(line.mid(12)).trimmed();
                if (pretty.size() >= 2 && pretty.startsWith(QLatin1Char('"')) && pretty.endsWith(QLatin1Char('"')))
                    pretty = pretty.mid(1, pretty.size() - 2);
            }
        }
    }
    struct utsname name {};
    const QString kernel = ::uname(&name) == 0 ? QStringLiteral("%1 %2").arg(QString::fromUtf8(name.sysname), QString::fromUtf8(name.release))
                                               : QString();
    // With a name X and a kernel Linux 6.1 the result is "X (Linux 6.1)"; when one is missing, the
    // other stands alone.
    if (pretty.isEmpty())
        return kernel;
    return kernel.isEmpty() ? pretty : QStringLiteral("%1 (%2)").arg(pretty, kernel);
}

QVariantMap VelCrashManager::enrichRepliesInfo(QVariantMap info) const
{
    try {
        // "%3A" is an encoded colon. arg() with two texts fills %1 and %2 and leaves %3 as it is.
        // The text is joined with "&", so m_projectURL must already have a query.
        if (!m_projectURL.isEmpty())
            info.insert(VelCrashKey::ReporterLinkInfoKey, QStringLiteral("%1&query=user%3Aid%3A%2").arg(m_projectURL, userID()));
        info.insert(QStringLiteral("App User UID"), userID());
        info.insert(QStringLiteral("Hardware Memory"), QStringLiteral("%1 GB").arg(systemPhysicalMemoryInGB()));
    } catch (const std::exception& exception) {
        logWarn(QStringLiteral("Exception %1"), QString::fromUtf8(exception.what()));
    }
    return info;
}

QUrl VelCrashManager::issueURL(const QString& bodyFormat, const QString& label) const
{
    QString host = QBDeploymentSettings::stringValue(QBDeploymentKey::IssueTrackerURL).trimmed();
    // A setting with a scheme is parsed as a URL, a bare one is cut at its first slash, so
    // "host/x" gives "host".
    if (host.contains(QStringLiteral("://")))
        host = QUrl(host).host();
    host = host.section(QLatin1Char('/'), 0, 0);
    const QString account = QBDeploymentSettings::stringValue(VelCrashKey::IssueTrackerAccount).trimmed();
    const QString project = !m_githubName.isEmpty() ? m_githubName
                                                    : QBDeploymentSettings::stringValue(VelCrashKey::IssueTrackerProject).trimmed();
    if (host.isEmpty() || account.isEmpty() || project.isEmpty())
        return QUrl();
    // Both values go in by one arg() call, so a percent sign in the release is not taken for a
    // place to fill.
    const QString body = bodyFormat.arg(releaseID(), userID());
    // The parts are encoded here, so line breaks, "&" and "#" in the body cannot end the query
    // early.
    const QByteArray query = "labels=" + QUrl::toPercentEncoding(environmentID() + QLatin1Char(',') + label) +
                             "&body=" + QUrl::toPercentEncoding(body);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/%1/%2/issues/new").arg(account, project));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QUrl VelCrashManager::urlBugReport() const
{
    return issueURL(QStringLiteral("Please describe how the error can be reproduced:\n\n\nApp Version Info:\n%1 %2"),
                    QStringLiteral("bug_report"));
}

QUrl VelCrashManager::urlFeatureRequest() const
{
    return issueURL(QStringLiteral("Please explain your idea to make the app better:\n\n\nApp Version Info:\n%1 %2"),
                    QStringLiteral("feature_request"));
}
