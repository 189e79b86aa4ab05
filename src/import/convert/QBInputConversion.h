#pragma once

// The conversion step of an import: whatever the source delivered becomes the bytes of a PDF.
// A web URL is read (http and https only, with a time-out and a size cap), a local file is
// read, and the input is then handled by its type: a PDF as it is (after the e-invoice check),
// HTML rendered, e-invoice XML rendered by the e-invoice script, an image recognised or made
// into pages, an e-mail turned into its first usable attachment or its rendered body.
//
// The import operation fills the fields below from its own, calls perform(), and takes the
// fields and the document changes back. Everything runs on the calling thread and blocks it
// (reading, recognition, rendering on the main thread, which must stay free meanwhile).

#include "import/convert/QBProcessHTML.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QBInputConversion {
public:
    // --- The operation's fields, in and out ----------------------------------------------
    // The web or file URL of the import; empty for data.
    QUrl url;
    // The local file to read; empty for data and web sources.
    QString originalFilePath;
    // Bytes and type the rest of the pipeline works on: the PDF on success.
    QByteArray data;
    QString uti;
    // Bytes and type kept as the document's original file (empty: none).
    QByteArray originalData;
    QString originalUTI;
    // False after an e-invoice has filled the document: the values the value-extraction
    // script finds later are then not written into it.
    bool fillFromExtraction = true;

    // --- How this import runs ------------------------------------------------------------
    // Shift or Command held when the session was made: an e-mail becomes its rendered body.
    bool altMode = false;
    // The user default "NoAutomaticOCR": images become pages without recognition.
    bool noAutomaticOCR = false;
    // True when the user handed the URL over directly (dropped, pasted, opened): only then
    // may it name this machine.
    bool handedOverDirectly = false;

    // --- What the step did to the document -----------------------------------------------
    struct DocumentChanges {
        std::optional<QString> title;
        // The calendar day of this date becomes the document's date.
        std::optional<QDateTime> dayDate;
        std::optional<QString> urlString;
        std::optional<bool> ocr;
        // The input was an e-invoice (a ZUGFeRD PDF, or XML rendered): the script filled the
        // document from the invoice.
        bool eInvoice = false;
    };
    DocumentChanges changes;

    // --- Services (defaults given; the operation or tests replace them) ---------------------
    // The e-invoice check of a PDF: true when the e-invoice script read it and has filled the
    // document (tags, sender and exchange rate included). Default: no e-invoice.
    std::function<bool(const QByteArray& pdf)> parseEInvoice;
    // E-invoice XML rendered as PDF, filling the document; nothing without a result. Default:
    // nothing.
    std::function<std::optional<QByteArray>(const QString& xml)> pdfFromXml;
    // Text recognition of an image or a PDF into a searchable PDF. Default: PDFTextRecognizer.
    std::function<std::optional<QByteArray>(const QByteArray& data, const QString& uti)> recognizeText;
    // HTML to PDF; sets the error text when there is no PDF. Default: QBProcessHTML.
    std::function<std::optional<QByteArray>(const QBHTMLInput& input, QString& error)> renderHTML;
    // Options for reading web URLs (time-out, size cap); the local-machine rule follows
    // handedOverDirectly.
    std::chrono::milliseconds webTimeout{30000};
    qint64 webMaxBytes = 32 * 1024 * 1024;

    QBInputConversion();

    // The step: the error text (localised) or nothing.
    std::optional<QString> perform();

    // Text recognition of `data` into a searchable PDF: error text or nothing.
    std::optional<QString> convertImageToPDF();
    // Renders the input into `data`: error text or nothing. `uti` is not changed.
    std::optional<QString> convertHTMLToPDF(const QBHTMLInput& input);

    // Pages of every frame of an image (a multi-page TIFF gives one page a frame), without
    // recognition; the data of a PDF without pages when the bytes hold no image.
    static QByteArray pdfFromImageData(const QByteArray& data);

    // Type identifiers tested here.
    static inline const QString pdfType = QStringLiteral("com.adobe.pdf");
    static inline const QString imageType = QStringLiteral("public.image");
    static inline const QString htmlType = QStringLiteral("public.html");
    static inline const QString xmlType = QStringLiteral("public.xml");
    static inline const QString textType = QStringLiteral("public.plain-text");
    static inline const QString emailType = QStringLiteral("com.apple.mail.email");
    static inline const QString emlxType = QStringLiteral("com.apple.mail.emlx");

private:
    std::optional<QString> convertWebSource();
    // The dispatch on `uti`; `depth` counts e-mails inside e-mails.
    std::optional<QString> convertByType(int depth);
    std::optional<QString> convertImage();
    std::optional<QString> convertEmail(int depth);
};
