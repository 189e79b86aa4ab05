/*
 * Runs the dashboard page in a web engine profile of its own and keeps it from reaching anything
 * else. The constructor hangs a request interceptor and a scheme handler on that profile; a load
 * has to pass the navigation check and the interceptor before the handler answers it with the
 * bytes of the compiled-in resource. The page reports back through the script console: one agreed
 * message becomes the rendered signal, other messages go to the log. The interceptor shares its
 * counter with the page object.
 */
#include "ui/window/QBDashboardWebPage.h"

#include "platform/foundation/VelLogger.h"
#include "platform/web/WebEngineSetup.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Dashboard"));
    return log;
}

const QString pageHost = QStringLiteral("dashboard");
const QString renderedMessage = QStringLiteral("vanteo-dashboard:rendered");

bool isOwnPage(const QUrl& url)
{
    return url.scheme() == QLatin1String(renderPageScheme) && url.host() == pageHost;
}

// Refuses everything but the page itself.
class DashboardGuard : public QWebEngineUrlRequestInterceptor {
public:
    DashboardGuard(std::shared_ptr<std::atomic<int>> refused, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_refused(std::move(refused))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // Only scheme and host are compared, so another path on the same host passes here; the
        // scheme handler then answers it with UrlNotFound.
        if (isOwnPage(info.requestUrl()))
            return;
        info.block(true);
        // The counter is shared because the interceptor belongs to the profile, which goes after
        // the page and may still count when the page object is gone.
        ++*m_refused;
        logger().verbose(QStringLiteral("Refused to load %1")
                             .arg(info.requestUrl().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                      .toString()));
    }

private:
    std::shared_ptr<std::atomic<int>> m_refused;
};

// Serves the compiled-in page at its one address.
class DashboardContent : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* request) override
    {
        // Query and fragment are dropped before the comparison, so a request for index.html?x=1 is
        // still served; as a main-frame navigation the same address is refused by
        // acceptNavigationRequest.
        const QUrl url = request->requestUrl().adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
        if (url != QBDashboardWebPage::pageUrl()) {
            request->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The engine reads the reply after this function has returned, so the buffer lives on the
        // heap until the request object is destroyed.
        auto* buffer = new QBuffer;
        buffer->setData(QBDashboardWebPage::pageContent());
        buffer->open(QIODevice::ReadOnly);
        QObject::connect(request, &QObject::destroyed, buffer, &QObject::deleteLater);
        request->reply("text/html;charset=utf-8", buffer);
    }
};

}  // namespace

QBDashboardWebPage::QBDashboardWebPage(QObject* parent)
    : QWebEnginePage(new QWebEngineProfile, parent)
{
    registerWebEngineSchemes();
    // The profile was made without a storage name (off the record): it keeps nothing on disk.
    m_profile = profile();
    // The profile must outlive the page: it goes once the page is gone.
    connect(this, &QObject::destroyed, m_profile, &QObject::deleteLater);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new DashboardGuard(m_refused, m_profile));
    m_profile->installUrlSchemeHandler(renderPageScheme, new DashboardContent(m_profile));

    QWebEngineSettings* s = settings();
    using S = QWebEngineSettings;
    for (S::WebAttribute off :
         {S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::PluginsEnabled, S::LocalStorageEnabled,
          S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::HyperlinkAuditingEnabled,
          S::ErrorPageEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::WebGLEnabled,
          S::AutoLoadIconsForPage, S::TouchIconsEnabled, S::FocusOnNavigationEnabled, S::AllowRunningInsecureContent,
          S::AllowGeolocationOnInsecureOrigins, S::DnsPrefetchEnabled, S::PdfViewerEnabled, S::NavigateOnDropEnabled,
          S::JavascriptCanPaste, S::XSSAuditingEnabled})
        s->setAttribute(off, false);
    s->setAttribute(S::JavascriptEnabled, true);
    // Without this the engine leaves element backgrounds, and with them coloured areas, out of the
    // printed page.
    s->setAttribute(S::PrintElementBackgrounds, true);
    s->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    s->setAttribute(S::PlaybackRequiresUserGesture, true);
    s->setDefaultTextEncoding(QStringLiteral("utf-8"));
    setBackgroundColor(Qt::transparent);
}

QBDashboardWebPage::~QBDashboardWebPage() = default;

QUrl QBDashboardWebPage::pageUrl()
{
    QUrl url;
    url.setScheme(QString::fromLatin1(renderPageScheme));
    url.setHost(pageHost);
    url.setPath(QStringLiteral("/index.html"));
    return url;
}

QByteArray QBDashboardWebPage::pageContent()
{
    QFile file(QStringLiteral(":/dashboard/dist/index.html"));
    // A missing resource gives empty bytes, and the handler then replies with an empty page
    // instead of an error.
    if (!file.open(QIODevice::ReadOnly)) {
        logger().warn(QStringLiteral("The dashboard page is missing from the program"));
        return QByteArray();
    }
    return file.readAll();
}

void QBDashboardWebPage::loadDashboard()
{
    load(pageUrl());
}

bool QBDashboardWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    // A jump to an anchor such as #top passes; a subframe, another path or an added query is
    // refused and counted apart from the interceptor's refusals.
    if (isMainFrame && url.adjusted(QUrl::RemoveFragment) == pageUrl())
        return true;
    ++m_refusedNavigations;
    logger().verbose(QStringLiteral("Refused to navigate away from the dashboard"));
    return false;
}

QWebEnginePage* QBDashboardWebPage::createWindow(WebWindowType)
{
    // A null page tells the engine that no window is made, and the request to open one is dropped.
    return nullptr;
}

void QBDashboardWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                                  const QString&)
{
    // The whole text must match; a message that merely contains it is logged like the others, cut
    // to 200 characters.
    if (message == renderedMessage) {
        emit rendered();
        return;
    }
    logger().verbose(QStringLiteral("Dashboard page: %1").arg(message.left(200)));
}
