/*
 * Parses whole e-mail messages built in memory by the mail fixtures and checks what VelMail makes
 * of them. Each message goes through VelMail::fromData, which gives an empty optional when the
 * bytes hold no message; the tests that expect one assert it before looking inside. From there
 * they compare decoded headers, the body as HTML or text, and the attachments in their order.
 * Images that the HTML shows are looked up apart from these, by Content-ID.
 */
#include "platform/mail/VelMail.h"

#include "platform/mail/MailFixtures.h"

#include <gtest/gtest.h>

using namespace mailfixtures;

namespace {

// Compared byte for byte only, so its line ends must come through the base64 round trip unchanged.
const QByteArray pdfStandIn = "%PDF-1.4\n% a stand-in\n%%EOF\n";

// Keeps the order of attachments(), so comparing the list checks order and count together with the
// names.
QStringList fileNames(const VelMail& mail)
{
    QStringList names;
    for (const VelMailAttachment& attachment : mail.attachments())
        names.append(attachment.fileName);
    return names;
}

}  // namespace

TEST(VelMail, ReadsDecodedHeadersAndTheHtmlBodyInItsCharset)
{
    const std::optional<VelMail> mail = VelMail::fromData(receiptMessage(pdfStandIn, pngBytes()));
    ASSERT_TRUE(mail);
    // The header holds two encoded words, one in base64 and one in Q form, with a space between
    // them. That space is dropped by RFC 2047; the blank before "für" comes from the underscore
    // that starts the second word.
    EXPECT_EQ(mail->subject(), QString::fromUtf8("Rechnung Nr. 42 für März"));
    EXPECT_TRUE(mail->from().contains(QString::fromUtf8("Jürgen Müller"))) << mail->from().toStdString();
    EXPECT_TRUE(mail->from().contains(QStringLiteral("juergen@example.com")));
    ASSERT_EQ(mail->to().size(), 2);
    EXPECT_TRUE(mail->to()[0].contains(QStringLiteral("Anna Berg")));
    // The header says 10:15 at +0100, which is 09:15 in UTC. Comparing in UTC keeps the test
    // independent of the machine's time zone.
    EXPECT_EQ(mail->date().toUTC(), QDateTime(QDate(2025, 3, 4), QTime(9, 15), Qt::UTC));
    // The angle brackets around the id in the header are not part of it, and the mid: address
    // below is built from the bare id.
    EXPECT_EQ(mail->messageId(), QStringLiteral("abc123@example.com"));
    EXPECT_EQ(mail->urlString(), QStringLiteral("mid:abc123@example.com"));
    ASSERT_TRUE(mail->bodyHTML());
    // ISO-8859-1 and quoted-printable are undone.
    EXPECT_TRUE(mail->bodyHTML()->contains(QString::fromUtf8("Grüße aus München"))) << mail->bodyHTML()->toStdString();
    // Both alternatives stay readable, each decoded by its own charset: =E2=82=AC is the euro sign
    // in this UTF-8 part, while =FC is ü in the ISO-8859-1 one.
    ASSERT_TRUE(mail->bodyText());
    EXPECT_TRUE(mail->bodyText()->contains(QString::fromUtf8("12,34 EUR €")));
}

TEST(VelMail, AttachmentsComeInOrderAndTheImageTheHtmlShowsIsNoAttachment)
{
    const QByteArray png = pngBytes();
    const std::optional<VelMail> mail = VelMail::fromData(receiptMessage(pdfStandIn, png));
    ASSERT_TRUE(mail);
    // The PDF name comes from a percent-encoded UTF-8 parameter, the other from a plain quoted
    // one. The logo must not appear, because the HTML refers to it by cid:.
    EXPECT_EQ(fileNames(*mail), (QStringList{QString::fromUtf8("Rechnung März.pdf"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(mail->attachments()[0].mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(mail->attachments()[0].data, pdfStandIn);
    EXPECT_EQ(mail->attachments()[1].mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(mail->attachments()[1].data, QByteArray("Paid by card."));

    // The key is the Content-ID without its angle brackets, just as the HTML writes it after cid:.
    ASSERT_TRUE(mail->inlineParts().contains(QStringLiteral("logo@example.com")));
    const VelMailAttachment& logo = mail->inlineParts()[QStringLiteral("logo@example.com")];
    EXPECT_EQ(logo.data, png);
    EXPECT_EQ(logo.mimeType, QStringLiteral("image/png"));
}

TEST(VelMail, DecodesAttachmentFileNames)
{
    // Both strings go into the part's headers as they stand, so contentType may carry parameters
    // such as name= after the type.
    struct Case {
        const char* disposition;
        const char* contentType;
        QString expected;
    };
    // In the continuation case the pieces are joined by number: *0* and *1* are percent-encoded,
    // with %FC being ü in the charset that piece 0 names, and *2 is taken literally, giving "Beleg
    // " + "über" + ".pdf". In the Windows path C++ halves the backslashes once and the quoted
    // header string once more, so four in the source stand for one in the name.
    const QList<Case> cases = {
        {"attachment; filename*=UTF-8''Quittung%20%C3%9Cber.pdf", "application/pdf",
         QString::fromUtf8("Quittung Über.pdf")},
        // RFC 2231 continuations, with a language tag.
        {"attachment; filename*0*=ISO-8859-1'de'Beleg%20; filename*1*=%FCber; filename*2=\".pdf\"",
         "application/pdf", QString::fromUtf8("Beleg über.pdf")},
        // Encoded words in a quoted name: not standard, but common.
        {"attachment; filename=\"=?UTF-8?Q?Geb=C3=BChr.pdf?=\"", "application/pdf", QString::fromUtf8("Gebühr.pdf")},
        // The name of the content type when the disposition has none.
        {"attachment", "application/pdf; name=\"from-type.pdf\"", QStringLiteral("from-type.pdf")},
        // A name is never a path.
        {"attachment; filename=\"../../etc/passwd\"", "text/plain", QStringLiteral("passwd")},
        {"attachment; filename=\"C:\\\\Users\\\\x\\\\bill.pdf\"", "application/pdf", QStringLiteral("bill.pdf")},
        // A part without any name is named by its type.
        {"attachment", "application/pdf", QStringLiteral("Attachment.pdf")},
    };
    for (const Case& c : cases) {
        // The leading text part serves as the body, so the one attachment counted below is the
        // part under test. This matters for the case whose attachment is text/plain itself.
        const QByteArray message = messageWithParts(
            "Names", {part("Content-Type: text/plain\r\n", "body"),
                      part(QByteArray("Content-Type: ") + c.contentType + "\r\nContent-Disposition: " + c.disposition
                               + "\r\nContent-Transfer-Encoding: base64",
                           base64Lines(pdfStandIn))});
        const std::optional<VelMail> mail = VelMail::fromData(message);
        ASSERT_TRUE(mail) << c.disposition;
        ASSERT_EQ(mail->attachments().size(), 1) << c.disposition;
        EXPECT_EQ(mail->attachments()[0].fileName, c.expected) << c.disposition;
        EXPECT_EQ(mail->attachments()[0].data, pdfStandIn) << c.disposition;
    }
}

TEST(VelMail, ReadsTheMailStoreFormWithoutItsPropertyList)
{
    const QByteArray message = receiptMessage(pdfStandIn, pngBytes());
    const std::optional<VelMail> mail = VelMail::fromData(emlx(message));
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->subject(), QString::fromUtf8("Rechnung Nr. 42 für März"));
    // The count in the first line is the size of the message, so the cut must fall exactly before
    // the property list: no byte lost, none added.
    EXPECT_EQ(VelMail::messageBytes(emlx(message)), message);
    ASSERT_EQ(mail->attachments().size(), 2);
    // The property list after the message is no part of the last attachment.
    EXPECT_EQ(mail->attachments()[1].data, QByteArray("Paid by card."));

    // A byte count beyond the data takes what there is.
    const QByteArray cut = "99999\n" + simpleMessage("Cut", "Content-Type: text/plain", "short");
    const std::optional<VelMail> cutMail = VelMail::fromData(cut);
    ASSERT_TRUE(cutMail);
    EXPECT_EQ(cutMail->subject(), QStringLiteral("Cut"));
}

TEST(VelMail, PlainTextBecomesEscapedHtml)
{
    // Holds markup that a browser would act on: a tag, a script and an image to load, plus a bare
    // ampersand.
    const QByteArray body = "Total <b>5 EUR</b> & <script>alert(1)</script>\r\n<img src=\"http://x/t.png\">\r\nLine 3";
    const std::optional<VelMail> mail =
        VelMail::fromData(simpleMessage("Plain", "Content-Type: text/plain; charset=utf-8", body));
    ASSERT_TRUE(mail);
    // The message has no HTML part, so this HTML is made from the text.
    ASSERT_TRUE(mail->bodyHTML());
    const QString html = *mail->bodyHTML();
    EXPECT_TRUE(html.contains(QStringLiteral("<head>")));
    // The tags are searched for without their closing bracket, so one with attributes would be
    // found as well.
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("&amp;")));
    EXPECT_TRUE(html.contains(QStringLiteral("Line 3")));
    // The text that became the body is not listed a second time as an attachment.
    EXPECT_TRUE(mail->attachments().isEmpty());
}

TEST(VelMail, SkipsSignaturesAndNamesAttachedMessagesBySubject)
{
    const QByteArray inner = simpleMessage("Original receipt", "Content-Type: text/plain", "inner body");
    // The signature part has a file name and an attachment disposition like any real attachment,
    // so only its content type can tell it apart.
    const QByteArray message = messageWithParts(
        "Forwarded", {part("Content-Type: text/plain", "see attached"),
                      part("Content-Type: message/rfc822\r\nContent-Disposition: attachment", inner),
                      part("Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
                           "Content-Disposition: attachment; filename=\"smime.p7s\"",
                           "c2lnbmF0dXJl")});
    const std::optional<VelMail> mail = VelMail::fromData(message);
    ASSERT_TRUE(mail);
    // The attached message carries no file name of its own. It gets its subject, with .eml added.
    ASSERT_EQ(fileNames(*mail), QStringList{QStringLiteral("Original receipt.eml")});
    EXPECT_EQ(mail->attachments()[0].mimeType, QStringLiteral("message/rfc822"));
    // The attachment's data is the complete inner message, headers included, so it can be parsed
    // again in the same way.
    const std::optional<VelMail> attached = VelMail::fromData(mail->attachments()[0].data);
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->subject(), QStringLiteral("Original receipt"));
}

TEST(VelMail, BytesWithoutAMessageGiveNothing)
{
    // Nothing at all, only blanks, a byte count with no message after it, and a PDF, whose lines
    // do not form mail headers.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("   \r\n"), QByteArray("12\n"),
                                    QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< >>\nendobj\n")})
        EXPECT_FALSE(VelMail::fromData(bytes)) << bytes.toStdString();
}

TEST(VelMail, MessageWithoutAnyBodyHasNoHtml)
{
    const QByteArray message = messageWithParts(
        "Only a file", {part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"",
                             "x")});
    const std::optional<VelMail> mail = VelMail::fromData(message);
    ASSERT_TRUE(mail);
    // A message with nothing but a file is still a message, but its body is absent rather than an
    // empty text.
    EXPECT_FALSE(mail->bodyHTML());
    EXPECT_EQ(fileNames(*mail), QStringList{QStringLiteral("a.pdf")});
}
