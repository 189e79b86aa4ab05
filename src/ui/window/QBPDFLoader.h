#pragma once

// Reads the PDF of the shown document off the main thread, for the newest request only.
//
// A request runs in two steps on one worker thread: first the file is read and loaded (one
// PdfFile, with a SmartPDFDocument over it for page edits) and handed to the main thread, so the
// first page can be drawn at once; then the words of every page (for selection), the places of
// the search text and the found values of the extraction script follow in a second hand-over.
// Each request gets a generation number; a newer request makes the older ones stop where they
// are, and a result whose generation is no longer the newest is dropped on the main thread, so
// only the newest document ever arrives.

#include "platform/foundation/Value.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class SmartPDFDocument;

// One word of a page: page space.
struct QBPDFWord {
    QString text;
    QRectF box;
    QList<QRectF> unitBoxes;
    bool spaceAfter = false;
    bool lineEnd = false;
};

// One entry of the script's found list, checked: a known type, a value of its kind, a complete
// box (found space) and the page it stands on (0-based; the first page when the script gives
// none).
struct QBPDFFoundEntry {
    enum class Type { amount, day, iban };
    Type type = Type::amount;
    Value value;
    QRectF box;
    int page = 0;
};

// A place of the search text: page space.
struct QBPDFHighlight {
    int page = 0;
    QRectF box;
};

struct QBPDFLoadedFile {
    quint64 generation = 0;
    QUrl url;
    // Nothing when the file cannot be read as PDF.
    std::shared_ptr<SmartPDFDocument> document;
};

struct QBPDFLoadedContent {
    quint64 generation = 0;
    QList<QList<QBPDFWord>> words;  // per page
    QList<QBPDFHighlight> highlights;
    // Nothing when the script failed or answered no "info"/"found".
    std::optional<QList<QBPDFFoundEntry>> found;
};

class QBPDFLoader : public QObject {
    Q_OBJECT
public:
    explicit QBPDFLoader(QObject* parent = nullptr);
    ~QBPDFLoader() override;

    // Starts loading the file; an empty URL only cancels what runs. Answers the generation.
    quint64 load(const QUrl& url, const QString& searchString);
    // Cancels every request: nothing of them arrives any more.
    void cancel();
    quint64 generation() const { return m_generation->load(); }
    // Blocks until the worker is idle (tests and benchmarks).
    void waitForIdle();

    // The checked found list of a script answer (the whole answer dictionary).
    static std::optional<QList<QBPDFFoundEntry>> foundEntries(const std::optional<Value::Dictionary>& answer);
    // The places of `search` in the words of a page: case ignored, the words of a line joined
    // by their spaces, so a phrase may span words; one box per line part of a match.
    static QList<QRectF> searchPage(const QList<QBPDFWord>& words, const QString& search);
    // The words of a page of the document, in reading order.
    static QList<QBPDFWord> wordsOfPage(const SmartPDFDocument& document, int page);

signals:
    void fileLoaded(const QBPDFLoadedFile& file);
    void contentLoaded(const QBPDFLoadedContent& content);

private:
    std::shared_ptr<std::atomic<quint64>> m_generation;
    QThreadPool m_pool;
};
