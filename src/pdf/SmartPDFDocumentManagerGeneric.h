#pragma once

// Owns one PDF document together with one record per page (SmartPDFPageMeta) and performs every
// page edit: inserting pages, images and documents, removing, replacing and moving pages.
//
// - Every edit runs on the main queue (syncOnMainQueue): a caller on another thread waits until
//   its edit is done. A thread that the main thread is waiting for must not edit pages.
// - Every edit can be undone through the undo manager, when one is set; undoing registers the
//   step that redoes it. Batches (a whole document, a move) are one undo step.
// - Indexes are checked against what each edit allows: an insert takes 0 ... page count (-1
//   appends), a replace or remove 0 ... page count − 1. Any other index changes nothing and is
//   logged. Record i always describes page i.
// - A change marks the written byte size as stale and is announced: the delegate's
//   documentManagerDidChangeContent() and the notification "SmartPDFDocumentContentChanged"
//   (object: the document), both on the main queue; a batch announces once. A new byte size is
//   announced as "SmartPDFDocumentBytesChanged".
// - Written PDF data carries the producer text in its Producer and Creator attributes. Once the
//   document holds recognised text (markRecognised(), a page replaced with recognised found
//   content, or a loaded PDF whose creator carries the mark), the producer carries the
//   recognition mark " (OCR)" that the receipt parser looks for, and keeps it through every
//   later edit.
//
// The records, the byte counts and the flags may be read from any thread. load(), replaceDocument()
// and setDocumentBytes() run on the calling thread; the caller keeps them apart from edits in
// flight.

#include "pdf/SmartFoundDocument.h"
#include "pdf/SmartImage.h"
#include "pdf/SmartPDFDocument.h"
#include "pdf/SmartPDFDocumentManagerDelegate.h"
#include "pdf/SmartPDFPageMeta.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class UndoManager;

class SmartPDFDocumentManagerGeneric {
public:
    static inline const QString contentChangedNotification = QStringLiteral("SmartPDFDocumentContentChanged");
    static inline const QString bytesChangedNotification = QStringLiteral("SmartPDFDocumentBytesChanged");
    // The index answered for a record id that no record has.
    static constexpr qsizetype notFound = SmartPDFDocument::notFound;
    // The mark that tells the receipt parser a PDF holds recognised text.
    static inline const QString recognitionMark = QStringLiteral(" (OCR)");

    // An empty document, no records, zero byte counts.
    SmartPDFDocumentManagerGeneric();
    // The same, then load(url); its result is dropped.
    explicit SmartPDFDocumentManagerGeneric(const QUrl& url);
    virtual ~SmartPDFDocumentManagerGeneric();

    SmartPDFDocumentManagerGeneric(const SmartPDFDocumentManagerGeneric&) = delete;
    SmartPDFDocumentManagerGeneric& operator=(const SmartPDFDocumentManagerGeneric&) = delete;

    // --- Fields --------------------------------------------------------------------------
    std::shared_ptr<SmartPDFDocumentManagerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<SmartPDFDocumentManagerDelegate>& delegate) { m_delegate = delegate; }
    // The document being edited. Setting it leaves the records as they are.
    std::shared_ptr<SmartPDFDocument> pdfDoc() const;
    void setPdfDoc(std::shared_ptr<SmartPDFDocument> document);
    // Copies of the records, in page order.
    QList<SmartPDFPageMeta> pagesMeta() const;
    // Nesting counter of batches; while it is 1 or more, changes are not announced.
    int silent() const { return m_silent; }
    void setSilent(int silent) { m_silent = silent; }
    // Byte size of the PDF data last loaded or swapped in.
    qint64 originalBytes() const { return m_originalBytes; }
    void setOriginalBytes(qint64 bytes) { m_originalBytes = bytes; }
    // Byte size last reported through setDocumentBytes().
    qint64 documentBytes() const { return m_documentBytes; }
    bool needsUpdateDocumentBytes() const { return m_needsUpdateDocumentBytes; }
    void setNeedsUpdateDocumentBytes(bool needs) { m_needsUpdateDocumentBytes = needs; }
    // A new UUID text, fixed for the manager's life.
    const QString& id() const { return m_id; }
    // Receives the undo steps; without one, edits register none. Used on the main queue.
    std::shared_ptr<UndoManager> undoManager() const { return m_undoManager; }
    void setUndoManager(std::shared_ptr<UndoManager> undoManager);
    // Written into the document's Producer and Creator attributes: "Billvane/" and the version.
    QString pdfProducer() const;
    void setPdfProducer(const QString& producer);
    static QString defaultPdfProducer();

    // --- Recognised text -----------------------------------------------------------------
    // From now on the producer text carries the recognition mark.
    void markRecognised();
    bool isRecognised() const;
    // Whether a creator text is one this system wrote for recognised text.
    static bool hasRecognitionMark(const QString& creator);

    // --- Loading and writing -------------------------------------------------------------
    // Writes the producer text into the document's Producer and Creator attributes and answers
    // the document's PDF data (marked as PDF/A with `pdfA`); nothing when none can be written.
    virtual std::optional<QByteArray> dataRepresentation(bool pdfA = false);
    // Recomputes the byte size when it is stale (writing the document on the main queue).
    virtual void updateDocumentBytesIfNeeded();
    // Records the byte size; announces it when it differs from the one reported before.
    virtual void setDocumentBytes(qint64 bytes);
    // Marks the byte size stale and, unless silent, announces the change.
    virtual void didChangeDocument();
    // Takes the document (clearing the undo manager) and appends one record per page.
    virtual void load(std::shared_ptr<SmartPDFDocument> document);
    // false, changing nothing, when the data is no readable PDF.
    virtual bool load(const QByteArray& data);
    // false when the file cannot be read or is no readable PDF.
    virtual bool load(const QUrl& url);
    // Swaps in the document of the data, undoably; the records stay. No readable PDF: nothing.
    virtual void replaceDocument(const QByteArray& data);
    // Returns once the main queue has run what was queued before.
    virtual void wait();

    // --- Look-ups ------------------------------------------------------------------------
    virtual std::shared_ptr<SmartPDFPage> page(qsizetype index) const;
    virtual std::optional<SmartPDFPageMeta> meta(qsizetype index) const;
    virtual std::optional<SmartPDFPageMeta> meta(const QString& id) const;
    // The index of the record with this id, notFound when there is none.
    virtual qsizetype index(const QString& metaId) const;

    // --- Edits ---------------------------------------------------------------------------
    // Puts page and record in place of those at the index. With `force` the page is first
    // re-created through the PDF data of a one-page document (so its text layer becomes part
    // of its content). The page that already stands there, or an index that is no page,
    // changes nothing.
    virtual void replace(qsizetype index, std::shared_ptr<SmartPDFPage> page, SmartPDFPageMeta meta, bool force);
    // Inserts page and record (refreshed from its original page) at the index.
    virtual void _insert(std::shared_ptr<SmartPDFPage> page, qsizetype index, SmartPDFPageMeta meta);
    virtual void _remove(qsizetype index);
    // Inserts the document's pages, or with "sidecar" in its userInfo the last embedded image
    // of each page (the page itself when it has none), as one undo step and one announcement.
    // Answers the new records' ids; an index outside the document inserts nothing.
    virtual QStringList insert(std::shared_ptr<SmartPDFDocument> document, qsizetype index = -1);
    // Inserts the page with the record, whose original page becomes the page unless it is a
    // record of an image; answers the record's id.
    virtual QString insert(std::shared_ptr<SmartPDFPage> page, qsizetype index, SmartPDFPageMeta meta);
    // Appends the page with a new record.
    virtual QString insert(std::shared_ptr<SmartPDFPage> page);
    // Inserts a page made from the image (the record's original image unless it has one).
    virtual QString insert(const SmartImage& image, qsizetype index, SmartPDFPageMeta meta);
    virtual QString insert(const SmartImage& image, SmartPDFPageMeta meta);
    virtual void remove(qsizetype index);
    // Removes the page where the document holds it; a page it does not hold changes nothing.
    virtual void remove(const std::shared_ptr<SmartPDFPage>& page);
    // Moves the pages at the indexes, in the order given, in front of the page that stood at
    // `target` (the page count moves them to the end), as one undo step. Indexes that are no
    // page or repeat are left out; a target outside 0 ... page count changes nothing.
    void move(const QList<qsizetype>& indexes, qsizetype target);

    // --- Page building -------------------------------------------------------------------
    // The page a record describes; nothing without an original image or page.
    std::shared_ptr<SmartPDFPage> makePage(const SmartPDFPageMeta& meta);
    // Builds the record's page and replaces the page of the record with the same id.
    void apply(const SmartPDFPageMeta& meta, bool force);
    // Turns the page at the index by a quarter turn, left or right.
    void rotate(qsizetype index, bool left);

    // --- Diagnostics ---------------------------------------------------------------------
    // The records' found content, page by page (an empty page where a record has none).
    virtual SmartFoundDocument foundDocument() const;
    // {"count": n, "pages": [{"meta": record, "page": {"stringCount": characters}}, ...]}
    virtual Value debugInfo() const;

private:
    void registerUndo(std::function<void()> action);
    int pageCount() const;

    std::weak_ptr<SmartPDFDocumentManagerDelegate> m_delegate;
    std::shared_ptr<SmartPDFDocument> m_pdfDoc;
    QList<SmartPDFPageMeta> m_pagesMeta;
    mutable std::recursive_mutex m_mutex;  // m_pdfDoc (the pointer), m_pagesMeta, m_pdfProducer
    std::atomic<int> m_silent = 0;
    std::atomic<qint64> m_originalBytes = 0;
    std::atomic<qint64> m_documentBytes = 0;
    std::atomic<bool> m_needsUpdateDocumentBytes = false;
    const QString m_id;
    std::shared_ptr<UndoManager> m_undoManager;
    QString m_pdfProducer;
};
