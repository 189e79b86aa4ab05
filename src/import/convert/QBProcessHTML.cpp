/*
 * Turns HTML text, HTML bytes or a web URL into PDF data by reducing each to bytes plus a
 * Content-Type in one render job, which HtmlPdfRenderer then prints. A URL is fetched first, and a
 * failed fetch ends the call before any rendering. The PDF, the error text and the blocked URLs
 * stay in members without a lock, so one object serves one call at a time.
 */
#include "import/convert/QBProcessHTML.h"

#include "model/QBGlobal.h"
#include "platform/foundation/VelLogger.h"
#include "platform/web/WebPageFetch.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("ProcessHTML"));
    return instance;
}

}  // namespace

std::optional<QByteArray> QBProcessHTML::performWithData(const QBHTMLInput& input)
{
    // Reset before anything can fail, so that an early return leaves no PDF, error or blocked URLs
    // of an earlier call behind.
    m_pdfData.clear();
    m_lastError.clear();
    m_blockedUrls.clear();
    if (const QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        logger().warn(QStringLiteral("Code running unexpectedly on main thread."));

    HtmlRenderJob job;
    job.loadTimeout = m_loadTimeout;
    job.resources = input.resources;
    job.pageLayout = HtmlPdfRenderer::pageLayout(QBGlobal::defaultPaperSize().size(), leftMargin, otherMargins);
    if (const QString* text = std::get_if<QString>(&input.content)) {
        job.html = text->toUtf8();
        // The charset is stated because the text was just encoded as UTF-8, while a declaration
        // inside the HTML may name another.
        job.contentType = QStringLiteral("text/html;charset=utf-8");
    } else if (const QByteArray* bytes = std::get_if<QByteArray>(&input.content)) {
        job.html = *bytes;
        job.contentType = input.contentType.isEmpty() ? QStringLiteral("text/html") : input.contentType;
    } else {
        WebFetchOptions options;
        options.allowLocalHost = input.allowLocalHost;
        Result<WebFetchResult> page = fetchWebResource(std::get<QUrl>(input.content), options);
        if (!page) {
            m_lastError = page.error().message;
            return std::nullopt;
        }
        job.html = page->data;
        job.contentType = page->contentType.isEmpty() ? QStringLiteral("text/html") : page->contentType;
    }

    Result<HtmlRenderResult> rendered = HtmlPdfRenderer::render(std::move(job));
    if (!rendered) {
        logger().warn(QStringLiteral("Problems getting PDF from web data: %1"), rendered.error().message);
        m_lastError = rendered.error().message;
        return std::nullopt;
    }
    // A time-out is only logged: the call still succeeds and lastError() stays empty.
    if (rendered->timedOut)
        logger().warn(QStringLiteral("ProcessHTML: Timeout reached"));
    m_blockedUrls = rendered->blockedUrls;
    if (!m_blockedUrls.isEmpty())
        logger().info(QStringLiteral("ProcessHTML: %1 outside resources not loaded"), m_blockedUrls.size());
    m_pdfData = rendered->pdf;
    return m_pdfData;
}
