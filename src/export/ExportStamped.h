#pragma once

// Stamped PDF pages: each page of a document placed on a page of the default paper inside a
// grey frame, with four corner texts around it. The source pages go in as they are (their text
// stays text); the frame and texts are drawn with embedded fonts, so any name prints.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

struct ExportStampedDocument {
    QString uid;
    QString pdfFile;  // empty: the document has none and gets one blank page
    // Top left, top right, bottom left, bottom right; nothing: that corner stays empty.
    std::array<std::optional<QString>, 4> corners;
};

class ExportStamped {
public:
    ExportStamped() = delete;

    // The frame on a page of the size, in PDF user space (y upwards): 56.7 pt left, 28.35 pt
    // right, 42.525 pt top and bottom.
    static QRectF frameRect(QSizeF page);

    struct Written {
        int pages = 0;
        QStringList unreadableUids;  // documents whose PDF could not be read: no page at all
    };

    // Writes the documents' stamped pages to `target` (atomically); with `duplex` a document of
    // an odd page count is followed by an empty, unframed page.
    static Result<Written> write(const QString& target, const QList<ExportStampedDocument>& documents, bool duplex,
                                 const Value::Dictionary& info = {});
};
