/*
 * Runs QBInputConversion::perform() on PDFs, images, mails, HTML, XML and web addresses and checks
 * the state it leaves behind. An input comes in as a file path, as data with its type, or as a
 * URL. perform() answers an error text, or an empty optional on success, which is why success is
 * written as EXPECT_FALSE. HTML rendering and text recognition are replaced by recorders that
 * return fixed PDFs, so a test can tell which path was taken from the calls and from the resulting
 * bytes. Each run gets a fresh Conversion, because perform() rewrites the data, the type and the
 * changes.
 */
#include "import/convert/QBInputConversion.h"

#include "import/convert/ConvertFixtures.h"
#include "support/LogRecorder.h"
#include "pdf/PdfFixtures.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/mail/MailFixtures.h"
#include "platform/mail/VelMail.h"
#include "platform/web/LocalHttpServer.h"

#include <gtest/gtest.h>

using namespace convertfixtures;
using namespace mailfixtures;

namespace {

// Expected both when the bytes are no message and when a message offers nothing to convert, so
// three of the failure cases share it.
const QString internalEmailError =
    QStringLiteral("Email has not been handled due to internal error. Please contact support for help.");

// A conversion whose HTML rendering and text recognition are stand-ins that note what they got.
struct Conversion {
    QBInputConversion conversion;
    // Inputs handed to the renderer, in call order. An empty list shows that the HTML path was not
    // taken.
    QList<QBHTMLInput> rendered;
    QList<std::pair<QByteArray, QString>> recognised;
    QByteArray renderedPdf = fixtures::pdf({fixtures::textPage({"Rendered page"})});
    QByteArray recognisedPdf = fixtures::pdf({fixtures::textPage({"Recognised page"})});
    // Read when the renderer is called, not when it is installed, so a test may set it after
    // construction.
    bool renderFails = false;

    // The callbacks capture this, so an object has to stay where it was constructed: in a copy
    // they would still write to the lists of the first one.
    Conversion()
    {
        // Recognition is off unless a test turns it on, so the image tests see the plain
        // page-making first.
        conversion.noAutomaticOCR = true;
        conversion.renderHTML = [this](const QBHTMLInput& input, QString& error) -> std::optional<QByteArray> {
            rendered.append(input);
            if (renderFails) {
                // This text does not reach the caller: the rendering failure case below expects
                // the conversion's own message instead.
                error = QStringLiteral("no engine");
                return std::nullopt;
            }
            return renderedPdf;
        };
        conversion.recognizeText = [this](const QByteArray& data, const QString& uti) -> std::optional<QByteArray> {
            recognised.append({data, uti});
            return recognisedPdf;
        };
    }
};

// Gives -1 for bytes that do not open as a PDF, which keeps them apart from a document that opens
// with zero pages.
int pageCount(const QByteArray& pdf)
{
    const std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(pdf);
    return document ? document->pageCount() : -1;
}

// The content is a variant, and tests that only look for a piece of text need not know which form
// was used. Bytes are read as UTF-8; anything else gives an empty string.
QString renderedText(const QBHTMLInput& input)
{
    if (const QString* text = std::get_if<QString>(&input.content))
        return *text;
    if (const QByteArray* bytes = std::get_if<QByteArray>(&input.content))
        return QString::fromUtf8(*bytes);
    return {};
}

// The type is inserted as given, so it may carry parameters, as in "text/plain; charset=utf-8".
// The body is base64 encoded, which lets binary content such as an image or a zip pass through the
// message unchanged.
QByteArray attachmentPart(const QByteArray& type, const QByteArray& name, const QByteArray& body)
{
    return part("Content-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name
                    + "\"\r\nContent-Transfer-Encoding: base64",
                base64Lines(body));
}

}  // namespace

TEST(QBInputConversion, PdfFileStaysAsItIsAndTheEInvoiceCheckDecidesTheFill)
{
    // The folder is deleted with this object, so it has to outlive both runs that read the file.
    QTemporaryDir folder;
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Invoice 42"})});
    const QString path = writeFile(folder, QStringLiteral("invoice.pdf"), pdf);

    Conversion plain;
    plain.conversion.originalFilePath = path;
    EXPECT_FALSE(plain.conversion.perform());
    EXPECT_EQ(plain.conversion.data, pdf);
    EXPECT_EQ(plain.conversion.originalData, pdf);
    EXPECT_EQ(plain.conversion.uti, QStringLiteral("com.adobe.pdf"));
    // With no parseEInvoice callback installed nothing claims the PDF as an e-invoice, so the fill
    // from extraction stays on.
    EXPECT_TRUE(plain.conversion.fillFromExtraction);

    Conversion einvoice;
    QByteArray checked;
    // Keeps the bytes it was given and answers true, meaning the PDF is an e-invoice. That answer
    // must switch the fill off without touching the document itself.
    einvoice.conversion.parseEInvoice = [&checked](const QByteArray& bytes) {
        checked = bytes;
        return true;
    };
    einvoice.conversion.originalFilePath = path;
    EXPECT_FALSE(einvoice.conversion.perform());
    EXPECT_EQ(checked, pdf);
    EXPECT_FALSE(einvoice.conversion.fillFromExtraction);
    EXPECT_EQ(einvoice.conversion.data, pdf);
}

TEST(QBInputConversion, ImagesBecomeOnePageAFrameWithoutRecognition)
{
    const QByteArray jpeg = encodedImage(QSize(60, 40), "JPEG");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString uti;
        int pages;
    };
    const QList<Case> cases = {
        {"png", encodedImage(QSize(30, 20), "PNG"), QStringLiteral("public.png"), 1},
        {"jpeg", jpeg, QStringLiteral("public.jpeg"), 1},
        {"tiff", multiPageTiff({QSize(20, 30), QSize(30, 20), QSize(10, 10)}), QStringLiteral("public.tiff"), 3},
    };
    for (const Case& c : cases) {
        Conversion run;
        // Without a file path nothing loads the input, so the test sets the data and the original
        // itself.
        run.conversion.data = c.bytes;
        run.conversion.originalData = c.bytes;
        run.conversion.uti = c.uti;
        run.conversion.originalUTI = c.uti;
        EXPECT_FALSE(run.conversion.perform()) << c.name;
        // The three TIFF frames differ in size, and each must still become a page of its own.
        EXPECT_EQ(pageCount(run.conversion.data), c.pages) << c.name;
        // The type goes on naming the source image although the data is a PDF by now.
        EXPECT_EQ(run.conversion.uti, c.uti) << c.name;
        EXPECT_EQ(run.conversion.originalData, c.bytes) << c.name;
        EXPECT_TRUE(run.recognised.isEmpty()) << c.name;
        // The field is an optional, so this checks that it was never set; a stored false would
        // fail here.
        EXPECT_FALSE(run.conversion.changes.ocr) << c.name;
    }
    // A JPEG goes onto its page unchanged.
    Conversion run;
    run.conversion.data = jpeg;
    run.conversion.uti = QStringLiteral("public.jpeg");
    ASSERT_FALSE(run.conversion.perform());
    // Finding the exact JPEG bytes inside the PDF shows that the image was embedded without being
    // encoded again.
    EXPECT_TRUE(run.conversion.data.contains(jpeg));
}

TEST(QBInputConversion, UnreadableImageGivesAPdfWithoutPagesAndAWarning)
{
    // Created before the run, so that the warning is caught.
    LogRecorder log;
    Conversion run;
    run.conversion.data = "not an image at all";
    run.conversion.uti = QStringLiteral("public.png");
    // An unreadable image is no error for perform(); only the log tells of it.
    EXPECT_FALSE(run.conversion.perform());
    // The text "not an image at all" has 19 characters, hence the length in the message.
    EXPECT_TRUE(log.contains(VelLogLevel::Warning, QStringLiteral("Was not able to read image info from data.length=19")));
    // Accepts both outcomes of pageCount(): 0 for a document without pages and -1 for bytes that
    // do not open.
    EXPECT_LE(pageCount(run.conversion.data), 0);
}

TEST(QBInputConversion, ImagesAreRecognisedWhenAutomaticRecognitionIsOn)
{
    const QByteArray png = encodedImage(QSize(30, 20), "PNG");
    Conversion single;
    single.conversion.noAutomaticOCR = false;
    single.conversion.data = png;
    single.conversion.uti = QStringLiteral("public.png");
    EXPECT_FALSE(single.conversion.perform());
    ASSERT_EQ(single.recognised.size(), 1);
    // A single image goes to recognition in its own format, not as a PDF made from it.
    EXPECT_EQ(single.recognised[0].first, png);
    EXPECT_EQ(single.recognised[0].second, QStringLiteral("public.png"));
    EXPECT_EQ(single.conversion.data, single.recognisedPdf);
    // Here the flag is set to true, unlike the runs without recognition, which leave it empty.
    EXPECT_EQ(single.conversion.changes.ocr, std::optional<bool>(true));

    // Every frame of a TIFF goes to recognition as a page; the type stays the image's.
    Conversion frames;
    frames.conversion.noAutomaticOCR = false;
    frames.conversion.data = multiPageTiff({QSize(20, 20), QSize(20, 20)});
    frames.conversion.uti = QStringLiteral("public.tiff");
    EXPECT_FALSE(frames.conversion.perform());
    ASSERT_EQ(frames.recognised.size(), 1);
    // The TIFF is turned into a PDF first, so recognition is called once with a two-page PDF
    // instead of once per frame.
    EXPECT_EQ(frames.recognised[0].second, QStringLiteral("com.adobe.pdf"));
    EXPECT_EQ(pageCount(frames.recognised[0].first), 2);
    EXPECT_EQ(frames.conversion.uti, QStringLiteral("public.tiff"));

    Conversion failing;
    failing.conversion.noAutomaticOCR = false;
    failing.conversion.recognizeText = [](const QByteArray&, const QString&) { return std::optional<QByteArray>(); };
    failing.conversion.data = png;
    failing.conversion.uti = QStringLiteral("public.png");
    // A failed recognition ends the whole conversion with an error, unlike an unreadable image.
    EXPECT_EQ(failing.conversion.perform(),
              std::optional<QString>(QStringLiteral("Text recognition (OCR) did fail, very likely due to a timeout")));
}

TEST(QBInputConversion, EmailBecomesItsFirstAttachmentAndKeepsTheMessageAsOriginal)
{
    QTemporaryDir folder;
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Rechnung"})});
    const QByteArray message = receiptMessage(pdf, pngBytes());
    // The same message is tried in both wrappings. The results must agree except for the
    // original's bytes and type, which stay those of the file that was read.
    for (const auto& [name, bytes, type] :
         {std::tuple{QStringLiteral("receipt.eml"), message, QStringLiteral("com.apple.mail.email")},
          std::tuple{QStringLiteral("receipt.emlx"), emlx(message), QStringLiteral("com.apple.mail.emlx")}}) {
        Conversion run;
        run.conversion.originalFilePath = writeFile(folder, name, bytes);
        EXPECT_FALSE(run.conversion.perform()) << name.toStdString();
        EXPECT_EQ(run.conversion.uti, QStringLiteral("com.adobe.pdf"));
        EXPECT_EQ(run.conversion.data, pdf);
        EXPECT_EQ(run.conversion.originalData, bytes);
        EXPECT_EQ(run.conversion.originalUTI, type);
        // When an attachment becomes the document, its file name is the title, not the mail's
        // subject.
        EXPECT_EQ(run.conversion.changes.title, std::optional<QString>(QString::fromUtf8("Rechnung März.pdf")));
        // An ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(run.conversion.changes.dayDate);
        // Compared in UTC, so the result does not depend on the time zone of the machine running
        // the test.
        EXPECT_EQ(run.conversion.changes.dayDate->toUTC().date(), QDate(2025, 3, 4));
        EXPECT_EQ(run.conversion.changes.urlString, std::optional<QString>(QStringLiteral("mid:abc123@example.com")));
        EXPECT_TRUE(run.conversion.fillFromExtraction);
        // A usable attachment makes rendering the body unnecessary.
        EXPECT_TRUE(run.rendered.isEmpty());
    }
}

TEST(QBInputConversion, EmailAttachmentIsConvertedByItsType)
{
    const QByteArray png = encodedImage(QSize(30, 20), "PNG");
    // Only the four-byte signature at the start is that of an archive; the zeros after it just
    // give the attachment some length.
    const QByteArray zip = QByteArray("PK\x03\x04", 4) + QByteArray(40, '\0');
    const QByteArray body = part("Content-Type: text/plain", "See attachment");

    // An archive is passed over; the image after it becomes a page.
    {
        Conversion run;
        run.conversion.data = messageWithParts(
            "Mixed", {body, attachmentPart("application/zip", "all.zip", zip), attachmentPart("image/png", "scan.png", png)});
        run.conversion.uti = QStringLiteral("com.apple.mail.email");
        EXPECT_FALSE(run.conversion.perform());
        // The title follows the attachment that was converted, not the archive that stands before
        // it.
        EXPECT_EQ(run.conversion.changes.title, std::optional<QString>(QStringLiteral("scan.png")));
        EXPECT_EQ(run.conversion.uti, QStringLiteral("public.png"));
        EXPECT_EQ(pageCount(run.conversion.data), 1);
    }
    // An image sent without a proper type is known by its content.
    {
        Conversion run;
        run.conversion.data =
            messageWithParts("Untyped", {body, attachmentPart("application/octet-stream", "photo", png)});
        run.conversion.uti = QStringLiteral("com.apple.mail.email");
        EXPECT_FALSE(run.conversion.perform());
        EXPECT_EQ(pageCount(run.conversion.data), 1);
    }
    // A text attachment is rendered as text, not taken for a PDF.
    {
        Conversion run;
        run.conversion.data = messageWithParts(
            "Text", {body, attachmentPart("text/plain; charset=utf-8", "notes.txt", "Paid <by> card.")});
        run.conversion.uti = QStringLiteral("com.apple.mail.email");
        EXPECT_FALSE(run.conversion.perform());
        ASSERT_EQ(run.rendered.size(), 1);
        // The text is placed into an HTML page, so its angle brackets must arrive escaped or the
        // renderer would read "<by>" as a tag.
        EXPECT_TRUE(renderedText(run.rendered[0]).contains(QStringLiteral("Paid &lt;by&gt; card.")));
        EXPECT_EQ(run.conversion.data, run.renderedPdf);
        EXPECT_EQ(run.conversion.changes.title, std::optional<QString>(QStringLiteral("notes.txt")));
    }
    // With nothing usable attached, the body is rendered.
    {
        Conversion run;
        run.conversion.data = messageWithParts("Archive only", {body, attachmentPart("application/zip", "all.zip", zip)});
        run.conversion.uti = QStringLiteral("com.apple.mail.email");
        EXPECT_FALSE(run.conversion.perform());
        ASSERT_EQ(run.rendered.size(), 1);
        EXPECT_TRUE(renderedText(run.rendered[0]).contains(QStringLiteral("See attachment")));
        // With the body as the document there is no file name to use, so the subject becomes the
        // title.
        EXPECT_EQ(run.conversion.changes.title, std::optional<QString>(QStringLiteral("Archive only")));
    }
}

TEST(QBInputConversion, AlternativeModeRendersTheStyledBodyWithItsInlineParts)
{
    const QByteArray png = pngBytes();
    Conversion run;
    // The message holds a PDF that the normal mode would take. Here the body must be rendered in
    // spite of it.
    run.conversion.altMode = true;
    run.conversion.data = receiptMessage(fixtures::pdf({fixtures::textPage({"x"})}), png);
    run.conversion.originalData = run.conversion.data;
    run.conversion.uti = QStringLiteral("com.apple.mail.email");
    EXPECT_FALSE(run.conversion.perform());
    ASSERT_EQ(run.rendered.size(), 1);
    const QString html = renderedText(run.rendered[0]);
    EXPECT_TRUE(html.contains(QStringLiteral("<head><style>\nbody {margin: 2em; font-family: Helvetica, Arial, "
                                             "sans-serif, sans;}\n</style></head>")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QString::fromUtf8("Grüße aus München")));
    // Inline parts are keyed by their bare content id, without the "cid:" prefix or angle
    // brackets.
    ASSERT_TRUE(run.rendered[0].resources.contains(QStringLiteral("logo@example.com")));
    EXPECT_EQ(run.rendered[0].resources[QStringLiteral("logo@example.com")].data, png);
    EXPECT_EQ(run.conversion.changes.title, std::optional<QString>(QString::fromUtf8("Rechnung Nr. 42 für März")));
    EXPECT_EQ(run.conversion.data, run.renderedPdf);
    // Set to false, whereas the image runs without recognition leave this field unset.
    EXPECT_EQ(run.conversion.changes.ocr, std::optional<bool>(false));
    // The type stays that of the mail. An attachment that becomes the document brings its own type
    // instead.
    EXPECT_EQ(run.conversion.uti, QStringLiteral("com.apple.mail.email"));
}

TEST(QBInputConversion, EmailFailuresAnswerTheirTexts)
{
    // A message whose only part is an archive, so there is neither a usable attachment nor a body
    // to fall back on.
    const QByteArray onlyZip = messageWithParts(
        "Zip", {attachmentPart("application/zip", "a.zip", QByteArray("PK\x03\x04", 4) + QByteArray(8, '\0'))});
    struct Case {
        const char* name;
        QByteArray data;
        bool altMode;
        bool renderFails;
        QString answer;
    };
    // The same archive message runs in both modes: the alternative mode goes to the missing body,
    // the normal mode reaches it after passing over the attachment. The last case has a valid HTML
    // body, so the failing renderer is the sole cause of its error.
    const QList<Case> cases = {
        {"no data", {}, false, false, QStringLiteral("Email without data")},
        {"no message", "\x01\x02\x03 binary", false, false, internalEmailError},
        {"no body in alternative mode", onlyZip, true, false, internalEmailError},
        {"nothing usable and no body", onlyZip, false, false, internalEmailError},
        {"rendering fails", simpleMessage("Body", "Content-Type: text/html", "<p>x</p>"), true, true,
         QStringLiteral("HTML to PDF conversion did fail")},
    };
    for (const Case& c : cases) {
        Conversion run;
        run.renderFails = c.renderFails;
        run.conversion.altMode = c.altMode;
        run.conversion.data = c.data;
        run.conversion.uti = QStringLiteral("com.apple.mail.email");
        // The whole optional is compared, so a run that succeeds fails the check just as a wrong
        // text does.
        EXPECT_EQ(run.conversion.perform(), std::optional<QString>(c.answer)) << c.name;
    }
}

TEST(QBInputConversion, HtmlXmlAndOtherTypes)
{
    QTemporaryDir folder;
    const QByteArray page = "<html><body><img src=\"http://example.com/x.png\">Beleg</body></html>";
    Conversion html;
    html.conversion.originalFilePath = writeFile(folder, QStringLiteral("page.html"), page);
    EXPECT_FALSE(html.conversion.perform());
    ASSERT_EQ(html.rendered.size(), 1);
    // The page reaches the renderer as the bytes that were read, remote image address included.
    // std::get would throw if it had been turned into a QString on the way.
    EXPECT_EQ(std::get<QByteArray>(html.rendered[0].content), page);
    EXPECT_EQ(html.conversion.data, html.renderedPdf);
    EXPECT_EQ(html.conversion.originalData, page);
    EXPECT_EQ(html.conversion.uti, QStringLiteral("public.html"));

    const QByteArray xml = "<?xml version=\"1.0\"?><Invoice/>";
    Conversion einvoice;
    QString seen;
    // Captures by reference, because it both reports the text it got through `seen` and answers
    // with a PDF held by the object it is installed in.
    einvoice.conversion.pdfFromXml = [&](const QString& text) -> std::optional<QByteArray> {
        seen = text;
        return einvoice.renderedPdf;
    };
    einvoice.conversion.data = xml;
    einvoice.conversion.originalData = xml;
    einvoice.conversion.uti = QStringLiteral("public.xml");
    EXPECT_FALSE(einvoice.conversion.perform());
    EXPECT_EQ(seen, QString::fromUtf8(xml));
    EXPECT_EQ(einvoice.conversion.data, einvoice.renderedPdf);
    // XML that yields a PDF counts as an e-invoice, so nothing is left to fill from extraction.
    EXPECT_FALSE(einvoice.conversion.fillFromExtraction);

    Conversion noResult;
    noResult.conversion.data = xml;
    noResult.conversion.originalData = xml;
    noResult.conversion.uti = QStringLiteral("public.xml");
    EXPECT_FALSE(noResult.conversion.perform());
    // Without a pdfFromXml callback the run still succeeds, but it empties the data instead of
    // leaving the XML there as if it were a PDF.
    EXPECT_TRUE(noResult.conversion.data.isEmpty());

    // An empty type is refused like an unknown one. Plain text is refused as an input of its own,
    // although a text attachment of a mail is rendered.
    for (const QString& type : {QStringLiteral("public.data"), QString(), QStringLiteral("public.plain-text")}) {
        Conversion other;
        other.conversion.data = "bytes";
        other.conversion.uti = type;
        EXPECT_EQ(other.conversion.perform(), std::optional<QString>(QStringLiteral("Unsupported file type")))
            << type.toStdString();
    }
}

TEST(QBInputConversion, WebUrlsAreReadAndHandledByWhatArrives)
{
    LocalHttpServer server;
    const QByteArray pdf = fixtures::pdf({fixtures::textPage({"Web invoice"})});
    const QByteArray png = encodedImage(QSize(30, 20), "PNG");
    // Neither this content type nor the path names a PDF, so the type expected below has to come
    // from the bytes.
    server.route("/invoice", 200, "application/octet-stream", pdf);
    server.route("/shop/receipt", 200, "text/html; charset=iso-8859-1", "<p>Kassenbon</p>");
    server.route("/scan.png", 200, "image/png", png);

    // This machine only when the user handed the URL over.
    Conversion refused;
    // handedOverDirectly is left at its default, which must be enough to refuse a local address.
    refused.conversion.url = server.url("/invoice");
    const std::optional<QString> answer = refused.conversion.perform();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->contains(QStringLiteral("handed over directly")));
    // The refusal has to come before any request is sent, not after the answer has been read.
    EXPECT_TRUE(server.requested().isEmpty());

    Conversion asPdf;
    asPdf.conversion.handedOverDirectly = true;
    asPdf.conversion.url = server.url("/invoice");
    EXPECT_FALSE(asPdf.conversion.perform());
    EXPECT_EQ(asPdf.conversion.data, pdf);
    EXPECT_EQ(asPdf.conversion.originalData, pdf);
    EXPECT_EQ(asPdf.conversion.uti, QStringLiteral("com.adobe.pdf"));

    Conversion asPage;
    asPage.conversion.handedOverDirectly = true;
    asPage.conversion.url = server.url("/shop/receipt");
    EXPECT_FALSE(asPage.conversion.perform());
    ASSERT_EQ(asPage.rendered.size(), 1);
    EXPECT_EQ(std::get<QByteArray>(asPage.rendered[0].content), QByteArray("<p>Kassenbon</p>"));
    // The whole header value is passed on, so the renderer learns the charset it needs to decode
    // the bytes.
    EXPECT_EQ(asPage.rendered[0].contentType, QStringLiteral("text/html; charset=iso-8859-1"));
    EXPECT_EQ(asPage.conversion.uti, QStringLiteral("public.html"));
    // A web page leaves no original behind, while a PDF or an image fetched the same way keeps its
    // bytes as the original.
    EXPECT_TRUE(asPage.conversion.originalData.isEmpty());
    EXPECT_EQ(asPage.conversion.data, asPage.renderedPdf);

    Conversion asImage;
    asImage.conversion.handedOverDirectly = true;
    asImage.conversion.url = server.url("/scan.png");
    EXPECT_FALSE(asImage.conversion.perform());
    EXPECT_EQ(pageCount(asImage.conversion.data), 1);
    EXPECT_EQ(asImage.conversion.originalData, png);
    EXPECT_EQ(asImage.conversion.uti, QStringLiteral("public.png"));

    Conversion ftp;
    ftp.conversion.url = QUrl(QStringLiteral("ftp://example.com/a.pdf"));
    // Any error text will do here; only the refusal of the scheme matters.
    EXPECT_TRUE(ftp.conversion.perform());
}
