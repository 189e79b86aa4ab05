#pragma once

// HTML rendered into the PDF of an import: web pages, HTML files and the bodies of e-mails.
// One object per conversion: made, performWithData() once, dropped.
//
// The page is printed on the default paper with margins of 28.35 points (56.7 on the left);
// loading waits at most 10 seconds, then what has loaded is printed. The rendered content
// reaches neither the network nor local files; the parts of an e-mail that its HTML shows by
// Content-ID are served from the message. A URL input is read first (http and https only,
// with a time-out and a size cap) and its bytes are rendered.
//
// performWithData() blocks the calling thread while the main thread renders; it belongs on an
// import thread. Called on the main thread it logs a warning and runs the event loop until
// the rendering is done.

#include "platform/web/HtmlPdfRenderer.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <variant>

// What a conversion renders: HTML text, HTML bytes (with their Content-Type when known), or a
// web URL.
struct QBHTMLInput {
    std::variant<QString, QByteArray, QUrl> content;
    // For bytes: the Content-Type they came with; empty gives the page's own declaration or
    // UTF-8.
    QString contentType;
    // Parts shown by Content-ID ("cid:" references).
    QHash<QString, HtmlResource> resources;
    // For a URL: true only when the user handed it over directly, so that it may name this
    // machine.
    bool allowLocalHost = false;
};

class QBProcessHTML {
public:
    // The wait for loading.
    static constexpr std::chrono::milliseconds loadTimeout{10000};
    // Margins of the printed pages, in points.
    static constexpr double leftMargin = 56.7;
    static constexpr double otherMargins = 28.35;

    // The PDF, or nothing when no PDF could be made (the reason is in lastError()).
    std::optional<QByteArray> performWithData(const QBHTMLInput& input);

    // The PDF data of the last performWithData(); empty until then and after a failure.
    const QByteArray& pdfData() const { return m_pdfData; }
    // Why the last performWithData() gave nothing; empty after a success.
    const QString& lastError() const { return m_lastError; }
    // The URLs the rendered page asked for and did not get.
    const QStringList& blockedUrls() const { return m_blockedUrls; }

    // Overrides the wait for loading (tests).
    void setLoadTimeout(std::chrono::milliseconds timeout) { m_loadTimeout = timeout; }

private:
    std::chrono::milliseconds m_loadTimeout = loadTimeout;
    QByteArray m_pdfData;
    QString m_lastError;
    QStringList m_blockedUrls;
};
