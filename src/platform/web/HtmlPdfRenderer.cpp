/*
 * Turns a page held in memory into PDF bytes with an offscreen web engine page. start() creates a
 * RenderSession, which owns the job, a private profile and the page, and deletes itself after
 * reporting. The engine fetches the page and its parts from ContentServer, while RequestGuard and
 * GuardedPage refuse other requests and navigations and report them to the session. Loading ends
 * by signal or time-out, either of which leads to print(), and finish() delivers the outcome once.
 * render() wraps this in a blocking call, with a nested event loop on the main thread or a
 * condition variable elsewhere.
 */
#include "platform/web/HtmlPdfRenderer.h"

#include "platform/foundation/VelLogger.h"
#include "platform/web/WebEngineSetup.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPageSize>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("HtmlPdfRenderer"));
    return instance;
}

// The main thread is the one the application object lives in; without such an object the answer is
// false.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The URL of a blocked request as it is noted: without query and fragment, which may carry
// what the page wanted to send out.
QString noteOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Declared ahead because the guard and the page hold pointers to it; their methods that call it
// are defined after the class.
class RenderSession;

// Lets through the page itself, data URLs and content IDs; refuses everything else.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    RequestGuard(QString pageHost, RenderSession* session, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_pageHost(std::move(pageHost)), m_session(session)
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QString m_pageHost;
    // Not owned: the session is also this object's parent and outlives it.
    RenderSession* m_session;
};

// Serves the page's bytes at its own URL and the job's parts at "cid:" URLs.
class ContentServer : public QWebEngineUrlSchemeHandler {
public:
    ContentServer(const HtmlRenderJob& job, QUrl pageUrl, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_job(job), m_pageUrl(std::move(pageUrl))
    {
    }

    // Installed for both schemes, so the scheme decides first whether a part or the page itself is
    // meant.
    void requestStarted(QWebEngineUrlRequestJob* request) override
    {
        const QUrl url = request->requestUrl();
        if (url.scheme() == QLatin1String(contentIdScheme)) {
            // Keys in the job are plain text, so "cid:a%40b" has to be looked up as "a@b".
            const QString id = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
            auto found = m_job.resources.constFind(id);
            if (found == m_job.resources.cend()) {
                // Content IDs are compared without regard to case as a fallback: mail programs
                // disagree on it.
                for (auto it = m_job.resources.cbegin(); it != m_job.resources.cend(); ++it)
                    if (it.key().compare(id, Qt::CaseInsensitive) == 0)
                        found = it;
            }
            if (found == m_job.resources.cend()) {
                request->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            reply(request, found->mimeType.toUtf8(), found->data);
            return;
        }
        // RequestGuard lets through every path on the page's host; a path other than the page's
        // own ends here as not found.
        if (url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) != m_pageUrl) {
            request->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        reply(request, m_job.contentType.toUtf8(), m_job.html);
    }

private:
    static void reply(QWebEngineUrlRequestJob* request, const QByteArray& contentType, const QByteArray& data)
    {
        // The engine reads the buffer after this function has returned, and reply() does not take
        // ownership. The buffer therefore lives on the heap and goes when the request does.
        auto* buffer = new QBuffer;
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        QObject::connect(request, &QObject::destroyed, buffer, &QObject::deleteLater);
        request->reply(contentType, buffer);
    }

    // A reference to the session's own job, so the session must keep it for as long as the profile
    // can send requests here.
    const HtmlRenderJob& m_job;
    QUrl m_pageUrl;
};

// The page follows no navigation but its first load and opens no windows.
class GuardedPage : public QWebEnginePage {
public:
    // The page gets a profile but no parent object, which leaves its deletion to the session.
    GuardedPage(QWebEngineProfile* profile, QUrl pageUrl, RenderSession* session)
        : QWebEnginePage(profile), m_pageUrl(std::move(pageUrl)), m_session(session)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override;

private:
    QUrl m_pageUrl;
    RenderSession* m_session;
    // Set by the first accepted load; from then on even the page's own URL is refused in the main
    // frame.
    bool m_started = false;
};

// Gives each session its own host, "page1", then "page2", so one session's guard does not accept
// the page URL of another.
std::atomic<quint64> sessionCounter{0};

// One rendering: a profile of its own, the page, and the time-outs.
class RenderSession : public QObject {
public:
    // Sets everything up but loads nothing; begin() does that. Interceptor and scheme handlers are
    // in place before the page exists, so its first request already passes through them.
    RenderSession(HtmlRenderJob job, HtmlPdfRenderer::Completion completion)
        : m_job(std::move(job)), m_completion(std::move(completion))
    {
        const QString host = QStringLiteral("page%1").arg(++sessionCounter);
        m_pageUrl.setScheme(QString::fromLatin1(renderPageScheme));
        m_pageUrl.setHost(host);
        m_pageUrl.setPath(QStringLiteral("/"));

        // A profile without a storage name keeps nothing on disk.
        m_profile = new QWebEngineProfile(this);
        m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        // Interceptors set this way are called on the main thread, so noting a refusal in the
        // session needs no lock.
        m_profile->setUrlRequestInterceptor(new RequestGuard(host, this, this));
        auto* server = new ContentServer(m_job, m_pageUrl, this);
        m_profile->installUrlSchemeHandler(renderPageScheme, server);
        m_profile->installUrlSchemeHandler(contentIdScheme, server);

        m_page = new GuardedPage(m_profile, m_pageUrl, this);
        QWebEngineSettings* settings = m_page->settings();
        using S = QWebEngineSettings;
        // Error pages are off as well because a failed load is still printed, and the PDF would
        // otherwise show the engine's own message.
        for (S::WebAttribute off :
             {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::PluginsEnabled,
              S::LocalStorageEnabled, S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls,
              S::XSSAuditingEnabled, S::HyperlinkAuditingEnabled, S::ErrorPageEnabled, S::FullScreenSupportEnabled,
              S::ScreenCaptureEnabled, S::WebGLEnabled, S::Accelerated2dCanvasEnabled, S::AutoLoadIconsForPage,
              S::TouchIconsEnabled, S::FocusOnNavigationEnabled, S::AllowRunningInsecureContent,
              S::AllowGeolocationOnInsecureOrigins, S::DnsPrefetchEnabled, S::PdfViewerEnabled,
              S::NavigateOnDropEnabled, S::ScrollAnimatorEnabled})
            settings->setAttribute(off, false);
        // Images stay on for "data:" and "cid:" sources; remote ones are stopped by the guard.
        settings->setAttribute(S::AutoLoadImages, true);
        settings->setAttribute(S::WebRTCPublicInterfacesOnly, true);
        settings->setAttribute(S::PlaybackRequiresUserGesture, true);
        settings->setFontSize(S::DefaultFontSize, 16);
        settings->setFontSize(S::DefaultFixedFontSize, 14);
        settings->setDefaultTextEncoding(QStringLiteral("utf-8"));

        // A failed load is printed too. This signal may also follow the Stop of the load time-out,
        // and print() ignores the second call.
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (!ok)
                logger().warn(QStringLiteral("The page did not load completely; printing what it shows"));
            print();
        });
        m_loadTimer.setSingleShot(true);
        connect(&m_loadTimer, &QTimer::timeout, this, [this] {
            logger().warn(QStringLiteral("Time-out reached while loading; printing what the page shows"));
            // Set before the Stop, which may itself end the load and lead to print().
            m_result.timedOut = true;
            m_page->triggerAction(QWebEnginePage::Stop);
            print();
        });
        // Bounds the wait for the PDF. If the PDF arrives after all, its callback finds the
        // session gone or finish() already done.
        m_printTimer.setSingleShot(true);
        connect(&m_printTimer, &QTimer::timeout, this,
                [this] { finish(Error::withMessage(QStringLiteral("The page could not be printed in time"))); });
    }

    // Deletes by hand because child objects would otherwise go in QObject's destructor, when the
    // member m_job no longer exists.
    ~RenderSession() override
    {
        // The page must go before its profile, and both before the job the content server reads.
        delete m_page;
        m_page = nullptr;
        delete m_profile;
        m_profile = nullptr;
    }

    void begin()
    {
        // Started before the load, so the time the engine needs to get going counts too.
        m_loadTimer.start(m_job.loadTimeout);
        m_page->load(m_pageUrl);
    }

    void noteBlocked(const QUrl& url)
    {
        const QString note = noteOf(url);
        logger().verbose(QStringLiteral("Refused to load %1").arg(note));
        // Compared after shortening: two refused URLs that differ in their query alone give one
        // entry.
        if (!m_result.blockedUrls.contains(note))
            m_result.blockedUrls.append(note);
    }

private:
    // Reached from the load signal and from the load time-out; whichever comes first prints, and
    // the flag turns the other away.
    void print()
    {
        if (m_printing || m_done)
            return;
        m_printing = true;
        m_loadTimer.stop();
        m_printTimer.start(m_job.printTimeout);
        // The callback can outlive the session, for example after a print time-out, so it holds a
        // guarded pointer rather than this.
        QPointer<RenderSession> self(this);
        m_page->printToPdf(
            [self](const QByteArray& pdf) {
                if (!self)
                    return;
                // The engine reports a failed print as empty data.
                if (pdf.isEmpty()) {
                    self->finish(Error::withMessage(QStringLiteral("The page could not be printed")));
                    return;
                }
                self->m_result.pdf = pdf;
                self->finish(self->m_result);
            },
            m_job.pageLayout);
    }

    // The single way out for success, failure and time-out. The first call wins and later ones
    // return at once, so the completion runs at most once.
    void finish(Result<HtmlRenderResult> result)
    {
        if (m_done)
            return;
        m_done = true;
        m_loadTimer.stop();
        m_printTimer.stop();
        HtmlPdfRenderer::Completion completion = std::move(m_completion);
        // Deferred because this runs inside a signal or callback of the page or a timer, both of
        // which the destructor destroys.
        deleteLater();
        if (completion)
            completion(std::move(result));
    }

    HtmlRenderJob m_job;
    HtmlPdfRenderer::Completion m_completion;
    QUrl m_pageUrl;
    QWebEngineProfile* m_profile = nullptr;
    GuardedPage* m_page = nullptr;
    QTimer m_loadTimer;
    QTimer m_printTimer;
    // Gathers refused URLs and the time-out mark while loading; print() adds the PDF. When the job
    // fails, the error is delivered in its place.
    HtmlRenderResult m_result;
    bool m_printing = false;
    bool m_done = false;
};

// An image on a web server, for instance, is blocked and noted, while one at "cid:" goes on to
// ContentServer. Another session's page host is refused as well.
void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String(contentIdScheme))
        return;
    if (scheme == QLatin1String(renderPageScheme) && url.host() == m_pageHost)
        return;
    info.block(true);
    m_session->noteBlocked(url);
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    // True once, for the load made by begin(). A later refresh or redirect in the main frame falls
    // through and is noted as refused.
    if (isMainFrame && !m_started && url == m_pageUrl) {
        m_started = true;
        return true;
    }
    // Sub-frames of the page's own content ("about:srcdoc", data) may show; nothing else.
    if (!isMainFrame && (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("about")))
        return true;
    m_session->noteBlocked(url);
    return false;
}

void GuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&)
{
    // The engine refuses local files before any interceptor sees them and says so here.
    static const QString localRefusal = QStringLiteral("Not allowed to load local resource: ");
    // Depends on the engine's exact wording. With another wording the file would still be refused,
    // but not listed in the result.
    if (message.startsWith(localRefusal))
        m_session->noteBlocked(QUrl(message.mid(localRefusal.size()).trimmed()));
}

}  // namespace

void HtmlPdfRenderer::start(HtmlRenderJob job, Completion completion)
{
    Q_ASSERT(onMainThread());
    if (const QString reason = webEngineUnavailableReason(); !reason.isEmpty()) {
        // Here the completion runs before start() returns, which callers have to expect.
        completion(Error::withMessage(reason));
        return;
    }
    // Must precede the session, whose constructor makes the first engine objects that use the
    // schemes.
    registerWebEngineSchemes();
    // Nothing keeps this pointer; the session deletes itself in finish().
    auto* session = new RenderSession(std::move(job), std::move(completion));
    session->begin();
}

Result<HtmlRenderResult> HtmlPdfRenderer::render(HtmlRenderJob job)
{
    // Checked on the calling thread too, because the code below needs an application object to
    // post to.
    if (const QString reason = webEngineUnavailableReason(); !reason.isEmpty())
        return Error::withMessage(reason);

    if (onMainThread()) {
        std::optional<Result<HtmlRenderResult>> outcome;
        QEventLoop loop;
        start(std::move(job), [&outcome, &loop](Result<HtmlRenderResult> result) {
            outcome = std::move(result);
            loop.quit();
        });
        // If start() failed at once, quit() was called before the loop ran and had no effect;
        // exec() would then wait forever.
        if (!outcome)
            loop.exec();
        return std::move(*outcome);
    }

    // Shared by both threads and held by shared pointer: the caller may give up and return while
    // the main thread is still rendering, and the late completion must still find the mutex and
    // the slot.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<HtmlRenderResult>> outcome;
    };
    auto waiter = std::make_shared<Waiter>();
    // The main thread gets the load and print time-outs, and a little for starting the engine.
    const auto limit = job.loadTimeout + job.printTimeout + std::chrono::seconds(10);
    // The limit is computed first because the job is moved away here. With the default time-outs
    // it is 10 s + 30 s + 10 s, so the caller waits at most about 50 s.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [job = std::move(job), waiter]() mutable {
            start(std::move(job), [waiter](Result<HtmlRenderResult> result) {
                std::lock_guard lock(waiter->mutex);
                waiter->outcome = std::move(result);
                waiter->done.notify_all();
            });
        },
        Qt::QueuedConnection);
    std::unique_lock lock(waiter->mutex);
    // The predicate covers an outcome stored before the wait began as well as spurious wake-ups.
    if (!waiter->done.wait_for(lock, limit, [&] { return waiter->outcome.has_value(); }))
        return Error::withMessage(QStringLiteral("The main thread did not render the page in time"));
    return std::move(*waiter->outcome);
}

QPageLayout HtmlPdfRenderer::pageLayout(QSizeF paperPoints, double leftMargin, double otherMargins)
{
    // The fuzzy match takes a size close to a standard one as that paper: 595.3 by 841.9 points
    // becomes A4.
    const QPageSize size(paperPoints, QPageSize::Point, QString(), QPageSize::FuzzyMatch);
    // QMarginsF takes left, top, right, bottom, so the first value alone is the left margin.
    return QPageLayout(size, QPageLayout::Portrait, QMarginsF(leftMargin, otherMargins, otherMargins, otherMargins),
                       QPageLayout::Point);
}
