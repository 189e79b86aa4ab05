#pragma once

// The export's PDF files: the documents' own PDFs joined into one, their pages copied unchanged.

#include "platform/foundation/Result.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

// The paper of the export's PDF pages: the default printer's through the source the window
// installs (printing needs the widgets), else the locale's A4 or Letter. Any thread.
class ExportPaper {
public:
    ExportPaper() = delete;
    using Source = std::function<QSizeF()>;
    // An empty source (or one answering an empty size) falls back to the locale's paper.
    static void install(Source source);
    // In points.
    static QSizeF defaultSize();
};

class ExportPdf {
public:
    ExportPdf() = delete;

    struct Joined {
        int pages = 0;              // pages written; 0: no source could be read, nothing written
        QStringList skippedSources;  // the sources that could not be read, in order
    };

    // Joins the PDFs at `sources` into `target` (written atomically): every page of every
    // readable source in order, and with `duplex` one blank page of the default paper after a
    // source of an odd page count. Unreadable sources are skipped. Fails only when the target
    // cannot be written.
    static Result<Joined> writeJoinedPDF(const QString& target, const QStringList& sources, bool duplex);
};
