/*
 * Turns an input, be it a web address, a local file or bytes already set, into PDF data along a
 * route chosen by type identifier. Images go through text recognition and HTML through a renderer,
 * XML goes through a replaceable function, and an e-mail passes its first usable attachment or
 * else its body to these same routines. The routines work on shared members, above all `data`,
 * `uti` and `changes`, so these have to be set before a routine is called. A returned text is a
 * failure message; no text means the import goes on with what `data` then holds.
 */
#include "import/convert/QBInputConversion.h"

#include "import/PDFTextRecognizer.h"
#include "pdf/SmartImage.h"
#include "pdf/SmartImageHEIF.h"
#include "pdf/SmartPDFDocument.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"
#include "platform/mail/VelMail.h"
#include "platform/web/WebPageFetch.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>

#include <exception>

namespace {

const VelLogger& logger()
{
    static const VelLogger instance(QStringLiteral("Import"));
    return instance;
}

const QString internalEmailError =
    QStringLiteral("Email has not been handled due to internal error. Please contact support for help.");

const QString unreadableImageError = QStringLiteral("The image cannot be read");

// E-mails inside e-mails are followed this deep.
constexpr int maxEmailDepth = 2;

// The type identifier of bytes by their MIME type, their content and their file name.
QString typeOfBytes(const QByteArray& data, const QString& fileName, const QString& mimeType)
{
    const QMimeDatabase mimes;
    QString uti;
    // The generic binary type says nothing about the content, so it is treated like a missing one
    // and the bytes decide.
    if (!mimeType.isEmpty() && mimeType != QLatin1String("application/octet-stream"))
        uti = Vel::utiForMIME(mimeType);
    // Asked before the MIME database, so bytes with the PDF marker count as PDF whatever their
    // file name says.
    if (uti.isEmpty() && data.startsWith("%PDF-"))
        uti = QBInputConversion::pdfType;
    if (uti.isEmpty())
        uti = Vel::utiForMIME(mimes.mimeTypeForFileNameAndData(fileName, data).name());
    return uti;
}

int imageFrameCount(const QByteArray& data)
{
    // A HEIF file imports its primary picture, as a photo app shows it.
    if (SmartImageHEIF::isHEIF(data))
        return 1;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader reports 0 or less when a format cannot count its images. A readable picture
    // therefore counts as at least one frame, which leaves 0 to mean unreadable.
    return reader.canRead() ? std::max(reader.imageCount(), 1) : 0;
}

}  // namespace

// Gives each replaceable step a default. Until a caller sets its own functions, no PDF counts as
// an e-invoice and XML yields no PDF, while recognition and rendering work at once.
QBInputConversion::QBInputConversion()
{
    parseEInvoice = [](const QByteArray&) { return false; };
    pdfFromXml = [](const QString&) { return std::optional<QByteArray>(); };
    recognizeText = [](const QByteArray& bytes, const QString& type) {
        return PDFTextRecognizer::performWithData(bytes, type);
    };
    renderHTML = [](const QBHTMLInput& input, QString& error) {
        QBProcessHTML process;
        std::optional<QByteArray> pdf = process.performWithData(input);
        // The error text is copied out here because the process object ends with this call.
        if (!pdf || pdf->isEmpty())
            error = process.lastError();
        return pdf;
    };
}

std::optional<QString> QBInputConversion::perform()
{
    // A file address falls through: its content has to come from `originalFilePath` or from bytes
    // already set.
    if (!url.isEmpty() && !url.isLocalFile())
        return convertWebSource();
    if (!originalFilePath.isEmpty()) {
        QFile file(originalFilePath);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (!bytes.isEmpty()) {
                data = bytes;
                originalData = bytes;
            }
        } else {
            logger().warn(QStringLiteral("Cannot read the file to import: %1"), file.errorString());
        }
        // The type is taken from the path even when no bytes could be read; `data` and
        // `originalData` then keep what they held.
        uti = qbFileUTI(originalFilePath);
        originalUTI = uti;
    }
    return convertByType(0);
}

std::optional<QString> QBInputConversion::convertWebSource()
{
    WebFetchOptions options;
    options.timeout = webTimeout;
    options.maxBytes = webMaxBytes;
    options.allowLocalHost = handedOverDirectly;
    Result<WebFetchResult> page = fetchWebResource(url, options);
    if (!page)
        return page.error().message;

    fillFromExtraction = true;
    // Only the path supplies the file name, so a query such as "?id=7" does not hide a ".pdf"
    // ending.
    const QString type = typeOfBytes(page->data, QFileInfo(url.path()).fileName(), page->mimeType);
    if (Vel::uti(type, pdfType)) {
        // A PDF from the web is taken as it is, without the e-invoice check.
        data = page->data;
        originalData = page->data;
        uti = pdfType;
        originalUTI = pdfType;
        return std::nullopt;
    }
    if (Vel::uti(type, imageType)) {
        // convertImage() takes its input from `data` and `uti`, so both are filled before the
        // call.
        data = page->data;
        originalData = page->data;
        uti = type;
        originalUTI = type;
        return convertImage();
    }
    // A web page: rendered from the bytes read, and no original file is kept.
    uti = htmlType;
    originalUTI = htmlType;
    QBHTMLInput input;
    input.content = page->data;
    input.contentType = page->contentType;
    return convertHTMLToPDF(input);
}

// `depth` counts the enclosing e-mails and matters only to the e-mail branch. The PDF, HTML and
// XML branches read `originalData`, the image and e-mail branches read `data`, so a caller that
// supplies bytes directly has to set both.
std::optional<QString> QBInputConversion::convertByType(int depth)
{
    if (Vel::uti(uti, pdfType)) {
        // The function is tested first because calling an empty std::function throws. The PDF
        // bytes themselves stay as they are.
        changes.eInvoice = parseEInvoice && parseEInvoice(originalData);
        fillFromExtraction = !changes.eInvoice;
        return std::nullopt;
    }
    if (Vel::uti(uti, htmlType)) {
        fillFromExtraction = true;
        QBHTMLInput input;
        input.content = originalData;
        return convertHTMLToPDF(input);
    }
    if (Vel::uti(uti, xmlType)) {
        // Getting no PDF is not a failure here: `data` becomes empty, `fillFromExtraction` is set
        // and the method still returns no message.
        const std::optional<QByteArray> pdf = pdfFromXml ? pdfFromXml(QString::fromUtf8(originalData)) : std::nullopt;
        data = pdf.value_or(QByteArray());
        fillFromExtraction = data.isEmpty();
        changes.eInvoice = !data.isEmpty();
        return std::nullopt;
    }
    if (Vel::uti(uti, imageType)) {
        fillFromExtraction = true;
        return convertImage();
    }
    if (Vel::uti(uti, emailType) || Vel::uti(uti, emlxType)) {
        fillFromExtraction = true;
        return convertEmail(depth);
    }
    return lc(QStringLiteral("Unsupported file type"));
}

// With recognition switched off the picture is only wrapped into PDF pages. Otherwise a single
// picture goes to recognition as it is, and several frames are first joined into one PDF.
std::optional<QString> QBInputConversion::convertImage()
{
    const int frames = imageFrameCount(data);
    if (noAutomaticOCR) {
        // An unknown frame count is only logged; the attempt is still made, and whether a PDF
        // comes out decides.
        if (frames == 0)
            logger().warn(QStringLiteral("Was not able to read image info from data.length=%1"), data.size());
        data = pdfFromImageData(data);
        if (data.isEmpty())
            return lc(unreadableImageError);
        return std::nullopt;
    }
    if (frames > 1) {
        // Every frame becomes a page; recognition then reads the pages it reads of any PDF.
        const QByteArray pages = pdfFromImageData(data);
        const QString imageUTI = uti;
        // The recognition step reads the members, so `uti` has to say PDF while `data` holds the
        // joined pages. The image type is put back afterwards, on failure as on success.
        data = pages;
        uti = pdfType;
        std::optional<QString> failure = convertImageToPDF();
        uti = imageUTI;
        return failure;
    }
    return convertImageToPDF();
}

// Replaces `data` with the recognised PDF and sets the ocr flag, both only on success; on failure
// the input bytes stay in place.
std::optional<QString> QBInputConversion::convertImageToPDF()
{
    const QString failure = lc(QStringLiteral("Text recognition (OCR) did fail, very likely due to a timeout"));
    std::optional<QByteArray> pdf;
    // An exception ends here as a message: its own text if it has one, else the general failure
    // text.
    try {
        pdf = recognizeText(data, uti);
    } catch (const std::exception& exception) {
        const QString description = QString::fromUtf8(exception.what());
        return description.isEmpty() ? failure : description;
    }
    // The decoding check applies only while `uti` is an image type, so joined frames, which arrive
    // as PDF, get the general message.
    if (!pdf || pdf->isEmpty()) {
        // A picture that does not decode was never read: say so, not that reading timed out.
        if (Vel::uti(uti, imageType) && !SmartImage::fromData(data))
            return lc(unreadableImageError);
        return failure;
    }
    data = *pdf;
    changes.ocr = true;
    return std::nullopt;
}

// Shared by web pages, HTML files, e-mail bodies and text attachments. The text of an exception
// goes back to the caller, whereas the renderer's own error text goes to the log and the caller
// gets a general message.
std::optional<QString> QBInputConversion::convertHTMLToPDF(const QBHTMLInput& input)
{
    QString error;
    std::optional<QByteArray> pdf;
    try {
        pdf = renderHTML(input, error);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    }
    if (!pdf || pdf->isEmpty()) {
        if (!error.isEmpty())
            logger().warn(QStringLiteral("HTML to PDF conversion did fail: %1"), error);
        return lc(QStringLiteral("HTML to PDF conversion did fail"));
    }
    data = *pdf;
    // The pages come from markup and not from recognition, so the flag is cleared.
    changes.ocr = false;
    return std::nullopt;
}

// Takes title, date and address from the mail, then tries the attachments in order and at last the
// HTML body. A nested mail runs through here again and overwrites those fields: if mail A holds
// mail B and B holds "scan.pdf", the title ends as "scan.pdf".
std::optional<QString> QBInputConversion::convertEmail(int depth)
{
    if (data.isEmpty()) {
        logger().warn(QStringLiteral("Email without data"));
        return QStringLiteral("Email without data");
    }
    const std::optional<VelMail> mail = VelMail::fromData(data);
    if (!mail) {
        logger().warn(QStringLiteral("No email instance"));
        return lc(internalEmailError);
    }
    changes.title = mail->subject();
    // An invalid date is not copied, so a nested mail without a date leaves that of the enclosing
    // mail in place.
    if (mail->date().isValid())
        changes.dayDate = mail->date();
    changes.urlString = mail->urlString();

    // In `altMode` the attachments are ignored and the body is converted.
    if (!altMode) {
        // The first attachment that can become a PDF; one of another kind (an archive, an
        // office file) is passed over rather than stored as if it were a PDF.
        for (const VelMailAttachment& attachment : mail->attachments()) {
            const QString type = typeOfBytes(attachment.data, attachment.fileName, attachment.mimeType);
            const bool isEmail = Vel::uti(type, emailType) || Vel::uti(type, emlxType);
            // With a limit of 2, mails at depth 0 and 1 may still open an attached mail; at depth
            // 2 it is passed over and the search goes on with the next attachment. This bounds the
            // recursion.
            const bool usable = Vel::uti(type, pdfType) || Vel::uti(type, imageType) || Vel::uti(type, htmlType)
                || Vel::uti(type, xmlType) || Vel::uti(type, textType) || (isEmail && depth < maxEmailDepth);
            if (!usable || attachment.data.isEmpty())
                continue;
            logger().info(QStringLiteral("Email handle attachment"));
            changes.title = attachment.fileName;
            // From this point each branch returns, so the first usable attachment decides the
            // result even if its conversion fails. `originalData` is left alone and keeps the
            // bytes it had before.
            data = attachment.data;
            if (Vel::uti(type, pdfType)) {
                uti = pdfType;
                return std::nullopt;
            }
            if (Vel::uti(type, imageType)) {
                uti = type;
                return convertImage();
            }
            if (Vel::uti(type, xmlType)) {
                uti = xmlType;
                const std::optional<QByteArray> pdf =
                    pdfFromXml ? pdfFromXml(QString::fromUtf8(attachment.data)) : std::nullopt;
                data = pdf.value_or(QByteArray());
                fillFromExtraction = data.isEmpty();
                return std::nullopt;
            }
            if (isEmail) {
                uti = emailType;
                return convertEmail(depth + 1);
            }
            // Only HTML and plain text are left here. Plain text is wrapped as HTML first, so both
            // take the same renderer.
            QBHTMLInput input;
            if (Vel::uti(type, htmlType)) {
                uti = htmlType;
                input.content = attachment.data;
            } else {
                uti = textType;
                input.content = htmlForPlainText(QString::fromUtf8(attachment.data));
            }
            return convertHTMLToPDF(input);
        }
    }

    // Reached in `altMode` or when no attachment was usable; without an HTML body there is nothing
    // left to convert.
    if (!mail->bodyHTML())
        return lc(internalEmailError);
    logger().info(QStringLiteral("Email handle html"));
    QString html = *mail->bodyHTML();
    // The style goes right behind the opening tag, ahead of the mail's own styles, so that at
    // equal specificity the mail's rules win over this margin and font.
    html.replace(QStringLiteral("<head>"),
                 QStringLiteral("<head><style>\nbody {margin: 2em; font-family: Helvetica, Arial, sans-serif, sans;}\n</style>"));
    QBHTMLInput input;
    input.content = html;
    // The inline parts go along under the keys they have in the mail, together with their bytes
    // and MIME type.
    for (auto it = mail->inlineParts().cbegin(); it != mail->inlineParts().cend(); ++it)
        input.resources.insert(it.key(), HtmlResource{it->data, it->mimeType});
    return convertHTMLToPDF(input);
}

// Puts each picture on a page of its own. An empty result means that no PDF came out, which
// convertImage() reports as an unreadable image when recognition is off.
QByteArray QBInputConversion::pdfFromImageData(const QByteArray& bytes)
{
    SmartPDFDocument document;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Has to be set before the first read, so that each bitmap is already turned as its
    // orientation data says.
    reader.setAutoTransform(true);
    // A count of 0 or less, from unreadable bytes or a format that cannot count, leads into the
    // single-picture branch, where SmartImage decides whether the bytes decode.
    const int frames = reader.canRead() ? reader.imageCount() : 0;
    if (frames <= 1) {
        // One picture: a JPEG keeps its own bytes on the page.
        if (const std::optional<SmartImage> image = SmartImage::fromData(bytes))
            if (std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(*image))
                document.insertPage(std::move(page), 0);
    } else {
        for (int frame = 0; frame < frames; ++frame) {
            const QImage bitmap = reader.read();
            // A frame that does not decode ends the loop, and the pages added before it are kept.
            if (bitmap.isNull())
                break;
            if (std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(SmartImage::fromBitmap(bitmap)))
                document.insertPage(std::move(page), document.pageCount());
            if (!reader.jumpToNextImage())
                break;
        }
    }
    return document.dataRepresentation().value_or(QByteArray());
}
