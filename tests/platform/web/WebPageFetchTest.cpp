/*
 * Fetches from a server living in the test process and checks which addresses are refused, which
 * limits end a fetch and what a result carries. That server is on the loopback address, which a
 * fetch refuses by default, so the cases that want an answer pass the options made below. Where
 * the fetch is called straight from the test body, it shares the main thread with the server and
 * has to let events run while it waits. Failures are told apart by fragments of their messages, so
 * rewording a message can break a test.
 */
#include "platform/web/WebPageFetch.h"

#include "platform/web/LocalHttpServer.h"
#include "platform/web/OffMain.h"

#include <QElapsedTimer>
#include <QHostInfo>

#include <gtest/gtest.h>

namespace {

// Options that permit this machine, with limits of five seconds and 1,048,576 bytes, roomy enough
// that only a case passing its own values runs into them.
WebFetchOptions local(std::chrono::milliseconds timeout = std::chrono::seconds(5), qint64 maxBytes = 1 << 20)
{
    WebFetchOptions options;
    options.allowLocalHost = true;
    options.timeout = timeout;
    options.maxBytes = maxBytes;
    return options;
}

}  // namespace

TEST(WebPageFetch, ReadsAPageFromThisMachineOnlyWhenAllowed)
{
    LocalHttpServer server;
    server.route("/receipt.html", 200, "text/html; charset=iso-8859-1", "<p>Quittung</p>");

    // Called without options, which shows that refusing this machine is the default.
    Result<WebFetchResult> refused = fetchWebResource(server.url("/receipt.html"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("handed over directly")));
    // The same server under its name instead of its number, so a check on the digits alone would
    // not be enough.
    QUrl byName = server.url("/receipt.html");
    byName.setHost(QStringLiteral("localhost"));
    EXPECT_FALSE(fetchWebResource(byName));
    // Both refusals must come before a request is sent, not after the answer was read.
    EXPECT_TRUE(server.requested().isEmpty());

    // From an import thread, as the import reads it.
    const Result<WebFetchResult> page = runOffMain([&] { return fetchWebResource(server.url("/receipt.html"), local()); });
    ASSERT_TRUE(page) << page.error().message.toStdString();
    EXPECT_EQ(page->data, QByteArray("<p>Quittung</p>"));
    // The MIME type is the content type without its parameters: the part before the semicolon. The
    // full header value stays available beside it.
    EXPECT_EQ(page->mimeType, QStringLiteral("text/html"));
    EXPECT_EQ(page->contentType, QStringLiteral("text/html; charset=iso-8859-1"));
    EXPECT_EQ(page->url, server.url("/receipt.html"));
}

TEST(WebPageFetch, KnowsTheNamesOfThisMachine)
{
    struct Case {
        QString host;
        bool local;
    };
    // The true cases cover letter case, a trailing dot, subdomains of localhost, the wider 127
    // range, IPv6 with and without brackets, an IPv4 address mapped into IPv6 and the machine's
    // own name. The last false case contains the word localhost without being it, which catches a
    // plain substring search.
    const QList<Case> cases = {
        {QStringLiteral("localhost"), true},       {QStringLiteral("LOCALHOST."), true},
        {QStringLiteral("shop.localhost"), true},  {QStringLiteral("127.0.0.1"), true},
        {QStringLiteral("127.8.9.10"), true},      {QStringLiteral("[::1]"), true},
        {QStringLiteral("::1"), true},             {QStringLiteral("0.0.0.0"), true},
        {QStringLiteral("::ffff:127.0.0.1"), true}, {QHostInfo::localHostName(), true},
        {QStringLiteral("example.com"), false},    {QStringLiteral("93.184.215.14"), false},
        {QStringLiteral("notlocalhost.example"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLocalHostName(c.host), c.local) << c.host.toStdString();
}

TEST(WebPageFetch, RefusesEverythingButHttpAndHttps)
{
    // Not only foreign schemes: one address is http but has no host, and one has no scheme at all.
    // This machine is allowed here, so the refusal cannot stem from that rule.
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/a.pdf", "data:text/html,<p>x</p>",
                            "javascript:alert(1)", "http:///no-host", "not a url"}) {
        Result<WebFetchResult> result = fetchWebResource(QUrl(QString::fromLatin1(url)), local());
        ASSERT_FALSE(result) << url;
        EXPECT_TRUE(result.error().message.contains(QStringLiteral("http and https"))) << url;
    }
}

TEST(WebPageFetch, GivesUpAfterTheTimeOut)
{
    LocalHttpServer server;
    LocalHttpServer::Answer silent;
    silent.silent = true;
    server.route("/slow", silent);
    QElapsedTimer clock;
    clock.start();
    Result<WebFetchResult> result = fetchWebResource(server.url("/slow"), local(std::chrono::milliseconds(300)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.contains(QStringLiteral("in time")));
    // The limit is 300 ms. The bound of 3000 leaves room for a slow machine, yet lies below the
    // helper's default of five seconds, so a fetch that ignored the given limit would be noticed.
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(WebPageFetch, RefusesAnswersAboveTheSizeCap)
{
    LocalHttpServer server;
    // Both large bodies have 4096 bytes against a cap of 1000. The first announces its length in
    // the header; the second does not, so its size shows only as the bytes come in.
    const QByteArray big(4096, 'x');
    server.route("/declared", 200, "text/html", big);
    LocalHttpServer::Answer unannounced;
    unannounced.body = big;
    unannounced.noLength = true;
    server.route("/unannounced", unannounced);
    server.route("/fits", 200, "text/html", QByteArray(1000, 'y'));

    for (const char* path : {"/declared", "/unannounced"}) {
        Result<WebFetchResult> result = fetchWebResource(server.url(path), local(std::chrono::seconds(5), 1000));
        ASSERT_FALSE(result) << path;
        EXPECT_TRUE(result.error().message.contains(QStringLiteral("larger"))) << path;
    }
    // Exactly 1000 bytes under a cap of 1000 must pass: the cap itself is still allowed.
    EXPECT_TRUE(fetchWebResource(server.url("/fits"), local(std::chrono::seconds(5), 1000)));
}

TEST(WebPageFetch, FollowsRedirectsOnlyUnderTheSameRules)
{
    LocalHttpServer server;
    server.route("/final", 200, "application/pdf", "%PDF-1.4");
    server.route("/moved", 302, "text/plain", "", {"Location: /final"});
    server.route("/to-file", 302, "text/plain", "", {"Location: file:///etc/passwd"});
    // Leads back to itself, so a fetch that followed redirects without end would never give a
    // result.
    server.route("/loop", 302, "text/plain", "", {"Location: /loop"});
    server.route("/missing", 404, "text/plain", "gone");

    Result<WebFetchResult> moved = fetchWebResource(server.url("/moved"), local());
    ASSERT_TRUE(moved) << moved.error().message.toStdString();
    // The result names the address that finally answered, not the one asked for.
    EXPECT_EQ(moved->url, server.url("/final"));
    EXPECT_EQ(moved->mimeType, QStringLiteral("application/pdf"));

    // This machine is allowed by the options, so what has to stop the fetch is the file address in
    // the redirect. The first address being acceptable does not cover the next.
    Result<WebFetchResult> toFile = fetchWebResource(server.url("/to-file"), local());
    ASSERT_FALSE(toFile);
    Result<WebFetchResult> loop = fetchWebResource(server.url("/loop"), local());
    ASSERT_FALSE(loop) << loop->url.toString().toStdString() << " " << loop->data.toStdString() << " " << server.requested().join(' ').toStdString();
    Result<WebFetchResult> missing = fetchWebResource(server.url("/missing"), local());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("404"))) << missing.error().message.toStdString();
}
