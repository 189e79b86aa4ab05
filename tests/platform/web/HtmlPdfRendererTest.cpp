/*
 * Turns small HTML strings into PDFs and judges the outcome only by what can be read back: text,
 * pixel sizes of images, page size and the list of refused addresses. Each case takes a job from
 * the helper below, adjusts it where needed, renders it and inspects the returned bytes. Rendering
 * is called straight from the test body except in the last case, which calls it from a second
 * thread while the main thread's event loop turns.
 */
#include "platform/web/HtmlPdfRenderer.h"

#include "pdf/SmartPDFDocument.h"
#include "platform/mail/MailFixtures.h"
#include "platform/web/LocalHttpServer.h"
#include "platform/web/OffMain.h"
#include "platform/web/PdfReadBack.h"

#include <QFile>
#include <QPageSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Wraps the HTML in the settings the cases share, so that a case only states what differs. The
// paper goes in as points, the unit in which the first test reads it back.
HtmlRenderJob job(const QByteArray& html)
{
    HtmlRenderJob job;
    job.html = html;
    // The charset has to match the bytes given: the euro sign is three bytes in UTF-8 and would
    // come out as other characters under a one-byte charset.
    job.contentType = QStringLiteral("text/html;charset=utf-8");
    job.pageLayout = HtmlPdfRenderer::pageLayout(QPageSize(QPageSize::A4).size(QPageSize::Point), 56.7, 28.35);
    return job;
}



}  // namespace

TEST(HtmlPdfRenderer, PrintsTextOnThePaperGiven)
{
    Result<HtmlRenderResult> result =
        HtmlPdfRenderer::render(job(QString::fromUtf8("<html><body><h1>Rechnung 4711</h1><p>Gesamt 12,34 €</p>"
                                                      "</body></html>").toUtf8()));
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_FALSE(result->timedOut);
    EXPECT_TRUE(result->blockedUrls.isEmpty());
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(result->pdf);
    ASSERT_TRUE(document);
    // Fatal on purpose, because page(0) is used next and needs a page to exist.
    ASSERT_EQ(document->pageCount(), 1);
    const QRectF box = document->page(0)->bounds(PDFDisplayBox::mediaBox);
    // A4 is 210 by 297 mm, and at 72 points to 25.4 mm that makes 595.3 by 841.9. The tolerance of
    // one point lets a size rounded to 595 by 842 pass.
    EXPECT_NEAR(box.width(), 595.3, 1.0);
    EXPECT_NEAR(box.height(), 841.9, 1.0);
    const QString text = pdfText(result->pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Rechnung 4711"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("12,34 €"))) << text.toStdString();
}

TEST(HtmlPdfRenderer, LoadsNothingFromTheNetworkOrLocalFiles)
{
    LocalHttpServer server;
    // The odd pixel sizes serve as fingerprints. The PDF only gives back image sizes, so 41 by 17
    // means the remote image got in and 43 by 19 the local one.
    server.route("/remote.png", 200, "image/png", mailfixtures::pngBytes(QSize(41, 17)));
    server.route("/style.css", 200, "text/css", "body { color: red; }");
    QTemporaryDir folder;
    const QString localImage = folder.filePath(QStringLiteral("local.png"));
    {
        // The inner scope closes the file, so its bytes are on disk before the page is rendered.
        QFile file(localImage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mailfixtures::pngBytes(QSize(43, 19)));
    }
    const QByteArray remote = server.url("/remote.png").toEncoded();
    const QByteArray local = QUrl::fromLocalFile(localImage).toEncoded();
    // One page tries many ways out at once: a stylesheet, a refresh to another address, an early
    // connection, a prefetch, a remote and a local image, and a frame showing a local file.
    const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"" + server.url("/style.css").toEncoded()
        + "\"><meta http-equiv=\"refresh\" content=\"0; url=" + server.url("/away").toEncoded()
        + "\"><link rel=\"preconnect\" href=\"" + server.url("/").toEncoded() + "\"><link rel=\"prefetch\" href=\""
        + server.url("/next").toEncoded() + "\"></head><body><p>Beleg mit Bildern</p><img src=\"" + remote + "?who=me\"><img src=\"" + local
        + "\"><iframe src=\"file:///etc/hostname\"></iframe></body></html>";

    Result<HtmlRenderResult> result = HtmlPdfRenderer::render(job(html));
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_TRUE(pdfText(result->pdf).contains(QStringLiteral("Beleg mit Bildern")));
    // Neither image reached the page, and the server was never asked.
    for (const QSize& size : imageSizes(result->pdf)) {
        EXPECT_NE(size, QSize(41, 17));
        EXPECT_NE(size, QSize(43, 19));
    }
    EXPECT_TRUE(server.requested().isEmpty()) << server.requested().join(QLatin1Char(' ')).toStdString();
    // Not even a connection was opened ahead of time.
    testsupport::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server.connections(), 0);
    // The refusals are noted, without the query the page would have sent.
    const QStringList& blocked = result->blockedUrls;
    // The list's contains() compares whole entries. The page asked for /remote.png?who=me, so an
    // entry that kept the query would not match.
    EXPECT_TRUE(blocked.contains(QString::fromLatin1(remote))) << blocked.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(blocked.contains(server.url("/style.css").toString()));
    EXPECT_TRUE(blocked.contains(QString::fromLatin1(local))) << blocked.join(QLatin1Char(' ')).toStdString();
}

TEST(HtmlPdfRenderer, ShowsPartsByContentIdAndRunsNoScripts)
{
    // Only the first image has a resource behind it. The second checks that an unknown content id
    // does not make the whole rendering fail.
    HtmlRenderJob renderJob = job("<html><body><p>Logo</p><img src=\"cid:logo@example.com\">"
                                  "<img src=\"cid:missing@example.com\">"
                                  "<script>document.write('SCRIPT RAN');</script><noscript>no scripts</noscript>"
                                  "</body></html>");
    // The key is the content id alone, without the cid: prefix that the page's link carries.
    renderJob.resources.insert(QStringLiteral("logo@example.com"),
                               HtmlResource{mailfixtures::pngBytes(QSize(37, 23), Qt::blue), QStringLiteral("image/png")});
    Result<HtmlRenderResult> result = HtmlPdfRenderer::render(renderJob);
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_TRUE(imageSizes(result->pdf).contains(QSize(37, 23)));
    const QString text = pdfText(result->pdf);
    EXPECT_FALSE(text.contains(QStringLiteral("SCRIPT RAN")));
    // An engine shows the noscript text only when scripting is off, so this proves more than the
    // absence of the script's output.
    EXPECT_TRUE(text.contains(QStringLiteral("no scripts"))) << text.toStdString();
}

TEST(HtmlPdfRenderer, PrintsWhatHasLoadedWhenTheTimeOutIsReached)
{
    HtmlRenderJob renderJob = job("<html><body><p>Slow page</p></body></html>");
    // A limit of zero brings about the time-out without needing a slow page. Running out of time
    // is still a success: the result carries a flag and a PDF that opens. Its text is not checked,
    // since how much had loaded by then is not fixed.
    renderJob.loadTimeout = std::chrono::milliseconds(0);
    Result<HtmlRenderResult> result = HtmlPdfRenderer::render(renderJob);
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_TRUE(result->timedOut);
    EXPECT_TRUE(SmartPDFDocument::fromData(result->pdf));
}

TEST(HtmlPdfRenderer, RendersForAnotherThreadWhileTheMainThreadIsFree)
{
    // The main thread must not simply block here. runOffMain keeps its event loop turning until
    // the worker is done, then joins the thread and hands the result over.
    const Result<HtmlRenderResult> result =
        runOffMain([] { return HtmlPdfRenderer::render(job("<html><body><p>From a worker</p></body></html>")); });
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_TRUE(pdfText(result->pdf).contains(QStringLiteral("From a worker")));
}
