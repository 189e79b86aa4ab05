/*
 * Downloads one http or https resource into memory, blocking the caller in a local event loop.
 * checkUrl() vets the address first and again for each redirect target, refusing this machine by
 * name, by literal address or by what the name resolves to unless the options allow it. One
 * deadline covers lookups, redirects and transfer. The callbacks of the transfer report trouble
 * through a shared fail(), which keeps the first error, and after the loop the outcome is sorted
 * into that error, a network or HTTP error, or the result.
 */
#include "platform/web/WebPageFetch.h"

#include "platform/foundation/VelLogger.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("WebPageFetch"));
    return instance;
}

// A null address counts as local, so an unreadable one is refused rather than let through.
bool isLocalAddress(const QHostAddress& address)
{
    if (address.isLoopback() || address.isNull())
        return true;
    if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    // An IPv4 address written as IPv6 ("::ffff:127.0.0.1").
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    // The recursion ends after one step, because the inner call gets a plain IPv4 address.
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
        return isLocalAddress(QHostAddress(v4));
    // The machine's network addresses lead back to it just as loopback does.
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    for (const QHostAddress& mine : own)
        if (mine.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    return false;
}

Error refusedLocal()
{
    return Error::withMessage(QStringLiteral("Web pages on this machine are read only when handed over directly"));
}

Error timedOut()
{
    return Error::withMessage(QStringLiteral("The web page did not answer in time"));
}

// Refuses a URL that is no web URL or, unless allowed, names or resolves to this machine.
Result<void> checkUrl(const QUrl& url, const WebFetchOptions& options, const QDeadlineTimer& deadline)
{
    if (!isWebUrl(url))
        return Error::withMessage(QStringLiteral("Only http and https web pages can be read"));
    // Skips the lookup too, so name errors then show up in the transfer itself.
    if (options.allowLocalHost)
        return {};
    const QString host = url.host();
    if (isLocalHostName(host))
        return refusedLocal();
    // A literal address needs no lookup, and a local one was already refused by isLocalHostName().
    if (QHostAddress(host).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return {};  // an address of another machine

    std::optional<QHostInfo> info;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the context object, so no answer is delivered to the captured locals once it is
    // gone.
    const int lookup = QHostInfo::lookupHost(host, &loop, [&info, &loop](const QHostInfo& answer) {
        info = answer;
        loop.quit();
    });
    timer.start(std::max<qint64>(deadline.remainingTime(), 0));
    if (!info)
        loop.exec();
    if (!info) {
        QHostInfo::abortHostLookup(lookup);
        return timedOut();
    }
    if (info->error() != QHostInfo::NoError)
        return Error::withMessage(QStringLiteral("The web server could not be found (%1)").arg(host));
    // One local address among several is enough to refuse the host.
    for (const QHostAddress& address : info->addresses())
        if (isLocalAddress(address))
            return refusedLocal();
    return {};
}

// "Text/HTML; charset=utf-8" becomes "text/html".
QString mimeTypeOf(const QString& contentType)
{
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

}  // namespace

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Judges the text alone, without a lookup. An empty name counts as local, a final dot is dropped
// ("localhost." is "localhost"), and brackets around an IPv6 address are removed before it is
// parsed.
bool isLocalHostName(const QString& name)
{
    QString host = name.trimmed().toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty() || host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    if (address.protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return isLocalAddress(address);
    return host == QHostInfo::localHostName().toLower();
}

Result<WebFetchResult> fetchWebResource(const QUrl& url, const WebFetchOptions& options)
{
    // Started before the first check, so a slow lookup leaves less time for the transfer.
    const QDeadlineTimer deadline(options.timeout);
    if (Result<void> checked = checkUrl(url, options, deadline); !checked)
        return checked.error();

    QNetworkAccessManager manager;
    // Together with the manual cookie attribute below, this keeps cookies from being sent or
    // stored.
    manager.setCookieJar(nullptr);
    QNetworkRequest request(url);
    // Each redirect waits until redirectAllowed() is emitted, which gives checkUrl() its turn
    // before the target is contacted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setMaximumRedirectsAllowed(options.maxRedirects);

    QPointer<QNetworkReply> reply = manager.get(request);
    std::optional<Error> failure;
    QByteArray data;
    int redirects = 0;
    QEventLoop loop;

    auto fail = [&](Error error) {
        // abort() makes the reply finish with a cancel error of its own; the first cause is kept
        // and reported instead.
        if (!failure)
            failure = std::move(error);
        if (reply)
            reply->abort();
        loop.quit();
    };

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { fail(timedOut()); });
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        if (++redirects > options.maxRedirects) {
            fail(Error::withMessage(QStringLiteral("The web page redirects too often")));
            return;
        }
        // The check may run a nested event loop for its lookup, in which the time-out can fire;
        // hence the test of the reply afterwards.
        if (Result<void> checked = checkUrl(target, options, deadline); !checked) {
            fail(checked.error());
            return;
        }
        if (reply)
            emit reply->redirectAllowed();
    });
    // A declared length above the limit ends the transfer before the body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > options.maxBytes)
            fail(Error::withMessage(QStringLiteral("The web page is larger than %1 bytes").arg(options.maxBytes)));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        data += reply->readAll();
        // Counts what really arrives, since the length may be missing or wrong.
        if (data.size() > options.maxBytes)
            fail(Error::withMessage(QStringLiteral("The web page is larger than %1 bytes").arg(options.maxBytes)));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(std::max<qint64>(deadline.remainingTime(), 1));
    // A reply that has already finished would emit nothing more to end the loop.
    if (!reply->isFinished())
        loop.exec();
    timer.stop();

    if (failure) {
        logger().warn(QStringLiteral("Reading a web page failed: %1"), failure->message);
        delete reply.data();
        return *failure;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer came, so the network error's text is used.
        const QString reason = status > 0 ? QStringLiteral("HTTP status %1").arg(status) : reply->errorString();
        logger().warn(QStringLiteral("Reading a web page failed: %1"), reason);
        delete reply.data();
        return Error::withMessage(QStringLiteral("The web page could not be read: %1").arg(reason));
    }
    // Only a page itself counts: the network engine hands over the last answer of a redirect
    // chain it gave up on as if it were one.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300) {
        logger().warn(QStringLiteral("Reading a web page failed: HTTP status %1"), status);
        delete reply.data();
        return Error::withMessage(QStringLiteral("The web page could not be read: HTTP status %1").arg(status));
    }
    // Picks up bytes left after the last readyRead. The size is tested again because failures are
    // no longer collected at this point.
    data += reply->readAll();
    if (data.size() > options.maxBytes) {
        delete reply.data();
        return Error::withMessage(QStringLiteral("The web page is larger than %1 bytes").arg(options.maxBytes));
    }
    WebFetchResult result;
    result.data = std::move(data);
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    result.mimeType = mimeTypeOf(result.contentType);
    // The address after redirects, which can differ from the one asked for. It and the headers
    // must be read before the reply is deleted.
    result.url = reply->url();
    delete reply.data();
    return result;
}
