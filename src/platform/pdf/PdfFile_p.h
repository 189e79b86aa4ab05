#pragma once

// Inside PdfFile and PdfWriter: the library objects of a loaded file.

#include "platform/pdf/PdfFile.h"

// qpdf without its old smart-pointer compatibility layer.
#define POINTERHOLDER_TRANSITION 4

// clang (14, 15, 16 and 19 alike, with libstdc++ 12 in C++20) cannot compile qpdf's JSON.hh: it
// instantiates the constexpr destructor of std::vector<JSON> inside class JSON, before JSON is
// complete. We never use qpdf's JSON, and its other headers only declare functions returning
// it, so under clang it stays a declared class and JSON.hh is left out.
#if defined(__clang__) && !defined(JSON_HH)
#define JSON_HH
class JSON;
#endif

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <mutex>
#include <vector>

struct PdfFile::Members {
    QByteArray data;
    std::unique_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> pages;
    std::vector<PdfPageGeometry> geometry;
    QString version;
    bool encrypted = false;
    QStringList warnings;
    Value::Dictionary info;

    // The bytes poppler reads: the file itself, or qpdf's rewrite of it when the file had to be
    // mended (so both libraries see the same pages).
    QByteArray popplerData;

    // Readers of popplerData, each used by one thread at a time. The first is made while
    // loading; more are made, up to maxReaders, when several threads read pages at once.
    struct Reader {
        std::unique_ptr<Poppler::Document> document;
        std::mutex mutex;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    std::mutex readersMutex;
};

// The library objects of a file, for the code of this folder.
struct PdfFileInternals {
    using Members = PdfFile::Members;
    static Members& of(const PdfFile& file) { return *file.m; }
};

namespace pdf_detail {

// qpdf objects are not thread-safe, and copying pages between files touches both files: every
// use of a QPDF object of this library happens under this one lock.
std::recursive_mutex& qpdfMutex();

// Poppler's own messages go to the verbose log; set up once.
void routePopplerMessages();

// A reader of the file for the calling thread, held until the lease goes; no document when the
// file has no reader.
struct ReaderLease {
    std::unique_lock<std::mutex> lock;
    Poppler::Document* document = nullptr;
};
ReaderLease leaseReader(PdfFileInternals::Members& members);

// A one-page PDF of page `index` of `file` whose crop box is its media box, for drawing the
// whole media box. Called under qpdfMutex().
Result<QByteArray> mediaBoxPage(const PdfFile& file, int index);

// A PDF file opened by qpdf, read from its file only while it is read: its pages (their
// inherited attributes pushed down to them), or none and the reason when it cannot be read,
// needs a password, is cut short or has no pages. Called under qpdfMutex().
struct OpenedSource {
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFPageObjectHelper> pages;
    QString problem;
};
OpenedSource openSource(const QString& source);

// An information dictionary (direct) of texts and dates under their keys, as PdfFile::info()
// reads them.
QPDFObjectHandle infoDictionary(const Value::Dictionary& values);

// Whether a file ends with an end-of-file mark (a file cut short has none).
bool fileHasEndOfFileMark(const QString& path);

}  // namespace pdf_detail
