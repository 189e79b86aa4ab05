#pragma once

// HTML printed into paginated PDF by the web engine, offscreen.
//
// The rendered content reaches nothing outside itself: JavaScript, plug-ins and storage are
// off, every request other than the page itself, "data:" URLs and the job's parts served by
// Content-ID ("cid:") is refused (and noted in the result), no navigation away from the page
// is followed, and the engine's own rule keeps "file:" URLs out. Each rendering runs in a
// profile of its own that keeps nothing on disk.
//
// Rendering runs on the main thread. render() may be called from any thread: off the main
// thread it waits while the main thread renders (the main thread must stay free); on the main
// thread it runs the event loop until the job is done.

#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QHash>
#include <QPageLayout>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// A part the page shows by its Content-ID.
struct HtmlResource {
    QByteArray data;
    QString mimeType;
};

struct HtmlRenderJob {
    // The page's bytes and their MIME type; a charset parameter ("text/html;charset=utf-8")
    // decides the text encoding, else the page's own declaration, else UTF-8.
    QByteArray html;
    QString contentType = QStringLiteral("text/html");
    // The parts served at "cid:<id>", by id.
    QHash<QString, HtmlResource> resources;
    // Paper and margins of the printed pages.
    QPageLayout pageLayout;
    // After this the page is printed as far as it has loaded.
    std::chrono::milliseconds loadTimeout{10000};
    // A print that has not delivered by then fails.
    std::chrono::milliseconds printTimeout{30000};
};

struct HtmlRenderResult {
    QByteArray pdf;
    // True when the load time-out was reached before the page had loaded.
    bool timedOut = false;
    // The URLs whose loading was refused, in the order they were asked for.
    QStringList blockedUrls;
};

class HtmlPdfRenderer {
public:
    HtmlPdfRenderer() = delete;

    using Completion = std::function<void(Result<HtmlRenderResult>)>;

    // Starts the job; must be called on the main thread. `completion` runs on the main thread
    // once, with the PDF or the reason there is none.
    static void start(HtmlRenderJob job, Completion completion);

    // The job's PDF, from any thread (see above).
    static Result<HtmlRenderResult> render(HtmlRenderJob job);

    // Paper of `paperPoints` (portrait) with margins in points: the left one and the others.
    static QPageLayout pageLayout(QSizeF paperPoints, double leftMargin, double otherMargins);
};
