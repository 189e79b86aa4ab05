#pragma once

// Turns a scanned PDF or an image into a searchable PDF: every page keeps its look, and the
// text recognised on it is laid over it as an invisible text layer, so that value extraction
// and search find it. At most the first three pages of a document are recognised, one after
// another; documents are recognised in parallel by running this on several threads (each
// thread recognises with an engine of its own).

#include "platform/foundation/Progress.h"

#include <QByteArray>
#include <QString>

#include <optional>

class PDFTextRecognizer {
public:
    PDFTextRecognizer() = delete;

    // The most pages recognised of one document.
    static constexpr int recoPages = 3;

    // The new PDF data; nothing when the type is neither PDF nor image, when an image does not
    // decode, when the progress was cancelled before a page, or when no PDF can be written. PDF
    // data that does not open gives the data of an empty document. Blocks the calling thread
    // until every page is done; 100 units of progress per page.
    static std::optional<QByteArray> performWithData(const QByteArray& data, const QString& uti,
                                                     Progress* progress = nullptr);
};
