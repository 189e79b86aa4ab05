#pragma once

// Writes a PDF file object by object while its pages are added, so that only the objects of the
// sources being read are in memory, never those of the whole output.
//
// Objects of other qpdf documents (a source's pages, its resources, an overlay's fonts) are
// given numbers of the output as they are first met and written out with their data at once;
// what several pages of one document share is written once. The page tree, the catalogue and
// the cross-reference table follow at the end. The file is written under a temporary name and
// put in place by finish(); a writer dropped before that leaves nothing behind.
//
// The functions taking files take the qpdf lock themselves; those taking qpdf objects are called
// under it (pdf_detail::qpdfMutex()). One writer is used by one thread at a time.

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QPDF;
class QPDFObjectHandle;

class PdfStreamWriter {
public:
    // Opens a temporary file beside `target`.
    static Result<std::unique_ptr<PdfStreamWriter>> create(const QString& target);
    ~PdfStreamWriter();

    PdfStreamWriter(const PdfStreamWriter&) = delete;
    PdfStreamWriter& operator=(const PdfStreamWriter&) = delete;

    // Appends every page of the PDF file at `source`, unchanged, and answers their number. A
    // file that cannot be read, needs a password or is cut short is refused with the reason
    // and leaves the output as it was. With `blankAfterOdd`, a blank page of that size follows
    // a file of an odd page count.
    Result<int> appendFile(const QString& source, std::optional<QSizeF> blankAfterOdd = std::nullopt);

    // Appends a page with nothing on it.
    Result<void> appendBlankPage(QSizeF size);

    // Pages written so far.
    int pageCount() const;

    // Whether writing failed part-way (a source's data could not be read, the disk is full):
    // the output is spoilt then, and finish() refuses.
    bool failed() const;

    // Writes the page tree, the information dictionary (as PdfWriter takes it) and the
    // cross-reference table, and puts the file in place.
    Result<void> finish(const Value::Dictionary& info = {});

    // --- For the writers of this folder (qpdf objects, thrown errors) ---

    // Appends a page: a direct dictionary (its /Parent is set here), or a page object of a
    // document given to takePagesOf() before.
    void addPage(const QPDFObjectHandle& page);
    // Makes the pages of `document` known as pages, so references to them (an annotation's
    // page, a link's destination) point at the pages written. Other page objects met on the way
    // are written as null, so no foreign page tree comes along.
    void takePagesOf(QPDF& document);
    // Forgets the numbers given to objects of `document`: call it before the document goes.
    // Every object it referred to has been written by then.
    void release(QPDF& document);
    // The output's version is at least this one ("1.4").
    void requireVersion(const std::string& version);

private:
    PdfStreamWriter();
    struct Members;
    std::unique_ptr<Members> m;
};
