// The import's conversions that render through the web engine, end to end: from an e-mail, an
// HTML file or a web page to a PDF read back with Poppler.
#include "import/convert/QBInputConversion.h"

#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/mail/MailFixtures.h"
#include "platform/web/LocalHttpServer.h"
#include "platform/web/OffMain.h"
#include "platform/web/PdfReadBack.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mailfixtures;

// The conversion works in place: data holds the raw message before perform() and the PDF after it.
// The optional it returns is the error text, so an empty answer means success, which is why these
// tests assert that it is false.
TEST(InputConversionRender, EmailBodyBecomesAPdfWithItsInlineImage)
{
    QBInputConversion conversion;
    conversion.altMode = true;
    // The message is built from a one-page PDF and a 31 by 13 PNG. The checks below look for the
    // body's text and for that image size, so a result made from the PDF alone would fail them.
    conversion.data = receiptMessage(fixtures::pdf({fixtures::textPage({"x"})}), pngBytes(QSize(31, 13)));
    conversion.originalData = conversion.data;
    conversion.uti = QStringLiteral("com.apple.mail.email");
    // Capturing by reference works because runOffMain joins the thread before it returns, so the
    // conversion outlives the work and can be read here afterwards.
    const std::optional<QString> answer = runOffMain([&] { return conversion.perform(); });
    ASSERT_FALSE(answer) << answer->toStdString();
    const QString text = pdfText(conversion.data);
    EXPECT_TRUE(text.contains(QString::fromUtf8("Grüße aus München"))) << text.toStdString();
    EXPECT_TRUE(imageSizes(conversion.data).contains(QSize(31, 13)));
    // Compared with an optional holding false, so a flag that was never set fails as well as one
    // that is true.
    EXPECT_EQ(conversion.changes.ocr, std::optional<bool>(false));
}

// The words in angle brackets are the point. Taken as markup they would be an unknown tag and
// vanish from the page, so the text has to reach the engine escaped for the PDF to show them.
TEST(InputConversionRender, TextAttachmentBecomesAPdfOfItsText)
{
    QBInputConversion conversion;
    conversion.data = messageWithParts(
        "Notes", {part("Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename=\"n.txt\"",
                       "Bezahlt mit Karte <am> 4.3.")});
    conversion.uti = QStringLiteral("com.apple.mail.email");
    const std::optional<QString> answer = runOffMain([&] { return conversion.perform(); });
    ASSERT_FALSE(answer) << answer->toStdString();
    EXPECT_TRUE(pdfText(conversion.data).contains(QStringLiteral("Bezahlt mit Karte <am> 4.3.")));
}

// The page links to images in three ways: over HTTP, by a relative name and by a full file
// address. The second image lies in the same folder as the page, so the relative link would
// resolve if the page were loaded from its own place.
TEST(InputConversionRender, HtmlFileIsRenderedWithoutWhatItLinksTo)
{
    LocalHttpServer server;
    server.route("/pixel.png", 200, "image/png", pngBytes(QSize(29, 11)));
    QTemporaryDir folder;
    const QString secret = folder.filePath(QStringLiteral("secret.png"));
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(QSize(27, 9)));
    }
    const QString page = folder.filePath(QStringLiteral("bill.html"));
    {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><body><h2>Stromrechnung</h2><img src=\"" + server.url("/pixel.png").toEncoded()
                   + "\"><img src=\"secret.png\"><img src=\"" + QUrl::fromLocalFile(secret).toEncoded()
                   + "\"></body></html>");
    }
    QBInputConversion conversion;
    // Only the path is given. The conversion has to read the bytes itself and work out the type,
    // which the last check confirms.
    conversion.originalFilePath = page;
    const std::optional<QString> answer = runOffMain([&] { return conversion.perform(); });
    ASSERT_FALSE(answer) << answer->toStdString();
    EXPECT_TRUE(pdfText(conversion.data).contains(QStringLiteral("Stromrechnung")));
    // Each image has its own size, so a failure here tells which link was followed: 29 by 11 came
    // from the server, 27 by 9 from the folder.
    EXPECT_FALSE(imageSizes(conversion.data).contains(QSize(29, 11)));
    EXPECT_FALSE(imageSizes(conversion.data).contains(QSize(27, 9)));
    EXPECT_TRUE(server.requested().isEmpty());
    EXPECT_EQ(conversion.uti, QStringLiteral("public.html"));
}

TEST(InputConversionRender, WebPageFromThisMachineIsRenderedFromTheBytesRead)
{
    LocalHttpServer server;
    server.route("/pixel.png", 200, "image/png", pngBytes(QSize(29, 11)));
    // Byte fc is the letter ü in ISO 8859-1, so the text comes out right only if the charset of
    // the answer's header is respected. The literal is split because b and e are hex digits too
    // and would otherwise be read as part of the escape.
    server.route("/order/17", 200, "text/html; charset=iso-8859-1",
                 "<html><body><p>Bestellung 17 \xfc" "ber 9,99 EUR</p><img src=\"/pixel.png\"></body></html>");

    QBInputConversion conversion;
    conversion.handedOverDirectly = true;
    conversion.url = server.url("/order/17");
    const std::optional<QString> answer = runOffMain([&] { return conversion.perform(); });
    ASSERT_FALSE(answer) << answer->toStdString();
    EXPECT_TRUE(pdfText(conversion.data).contains(QString::fromUtf8("Bestellung 17 über 9,99 EUR")))
        << pdfText(conversion.data).toStdString();
    // The page was read once; what it links to was not.
    EXPECT_EQ(server.requested(), QStringList{QStringLiteral("/order/17")});
    // The PDF ends up in data, while originalData stays empty for a page given by its address.
    EXPECT_TRUE(conversion.originalData.isEmpty());
}

TEST(InputConversionRender, ProcessHtmlLogsTheTimeOutAndStillPrints)
{
    // The recorder has to exist before the run, so that the warning is logged within its lifetime.
    LogRecorder log;
    QBProcessHTML process;
    process.setLoadTimeout(std::chrono::milliseconds(0));
    QBHTMLInput input;
    input.content = QStringLiteral("<p>Langsam</p>");
    const std::optional<QByteArray> pdf = runOffMain([&] { return process.performWithData(input); });
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(SmartPDFDocument::fromData(*pdf));
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("ProcessHTML: Timeout reached")));
}

TEST(InputConversionRender, ProcessHtmlReadsAUrlUnderTheLocalMachineRule)
{
    LocalHttpServer server;
    server.route("/status", 200, "text/html", "<p>Zahlung eingegangen</p>");
    QBHTMLInput input;
    // content takes either text or an address. A string, as in the test before, is the HTML
    // itself; a QUrl is fetched first.
    input.content = server.url("/status");

    QBProcessHTML refused;
    EXPECT_FALSE(runOffMain([&] { return refused.performWithData(input); }));
    EXPECT_TRUE(refused.lastError().contains(QStringLiteral("handed over directly")));
    // This has to stand before the second run, which does ask the server for /status.
    EXPECT_TRUE(server.requested().isEmpty());

    input.allowLocalHost = true;
    // A fresh object for each run keeps the error and the PDF of one from being mistaken for those
    // of the other.
    QBProcessHTML allowed;
    const std::optional<QByteArray> pdf = runOffMain([&] { return allowed.performWithData(input); });
    ASSERT_TRUE(pdf) << allowed.lastError().toStdString();
    EXPECT_TRUE(pdfText(*pdf).contains(QStringLiteral("Zahlung eingegangen")));
    EXPECT_EQ(allowed.pdfData(), *pdf);
}
