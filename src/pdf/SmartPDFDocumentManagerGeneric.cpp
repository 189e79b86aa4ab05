/*
 * Keeps a PDF document and a parallel list of page records in step while pages are inserted,
 * removed, replaced and moved. An edit goes through syncOnMainQueue, changes both under one hold
 * of m_mutex, then registers its inverse with the undo manager and calls didChangeDocument().
 * _insert and _remove undo each other, and document inserts and moves are built from them inside a
 * silent undo group. A change only marks the byte size as stale; updateDocumentBytesIfNeeded()
 * later writes the document to measure it, while loading takes the size from the data it was
 * given.
 */
#include "pdf/SmartPDFDocumentManagerGeneric.h"

#include "pdf/MainQueue.h"
#include "pdf/SmartPDFWorkers_p.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/UndoManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace {

void verbose(const QString& message)
{
    VelLogger::shared().verbose(message);
}

QString number(qsizetype n)
{
    return QString::number(n);
}

// One item with a cf value is enough. Missing found content, missing items and an empty item list
// all answer false. replace() uses the answer to decide whether the producer text gets the
// recognition mark.
bool holdsRecognisedText(const SmartPDFPageMeta& meta)
{
    if (!meta.foundPage || !meta.foundPage->items)
        return false;
    return std::any_of(meta.foundPage->items->cbegin(), meta.foundPage->items->cend(),
                       [](const SmartFoundItem& item) { return item.cf.has_value(); });
}

// The page as the PDF data of a one-page document gives it back; the page itself when that
// fails.
std::shared_ptr<SmartPDFPage> recreated(const std::shared_ptr<SmartPDFPage>& page)
{
    const std::optional<QByteArray> data = page->makeDocument()->dataRepresentation();
    // Writing and reading back may each yield nothing; the null is passed along to the last line,
    // which then falls back to the page handed in.
    std::shared_ptr<SmartPDFDocument> copy = data ? SmartPDFDocument::fromData(*data) : nullptr;
    std::shared_ptr<SmartPDFPage> first = copy ? copy->page(0) : nullptr;
    return first ? first : page;
}

}  // namespace

// Starting with an empty document rather than null sets up a rule the class relies on: m_pdfDoc
// always points to a document, so pageCount() and the edits use it without a check.
SmartPDFDocumentManagerGeneric::SmartPDFDocumentManagerGeneric()
    : m_pdfDoc(std::make_shared<SmartPDFDocument>()), m_id(newUUIDText()), m_pdfProducer(defaultPdfProducer())
{
}

// The virtual load() called while constructing runs this class's version, even when a subclass
// overrides it.
SmartPDFDocumentManagerGeneric::SmartPDFDocumentManagerGeneric(const QUrl& url) : SmartPDFDocumentManagerGeneric()
{
    (void)load(url);
}

SmartPDFDocumentManagerGeneric::~SmartPDFDocumentManagerGeneric()
{
    // Undo steps refer to this manager.
    if (m_undoManager) {
        // The undo steps capture a raw pointer to this manager, so they have to go before it does.
        // The call is synchronous, which keeps `this` and the local copy of the pointer valid
        // while the block runs.
        std::shared_ptr<UndoManager> undoManager = m_undoManager;
        syncOnMainQueue([&] { undoManager->removeAllActionsWithTarget(this); });
    }
}

std::shared_ptr<SmartPDFDocument> SmartPDFDocumentManagerGeneric::pdfDoc() const
{
    // The lock covers the pointer, not the document behind it. The returned shared pointer keeps
    // that document alive even if another one is swapped in meanwhile.
    std::lock_guard lock(m_mutex);
    return m_pdfDoc;
}

void SmartPDFDocumentManagerGeneric::setPdfDoc(std::shared_ptr<SmartPDFDocument> document)
{
    std::lock_guard lock(m_mutex);
    // Null turns into an empty document, so m_pdfDoc never becomes null.
    m_pdfDoc = document ? std::move(document) : std::make_shared<SmartPDFDocument>();
}

QList<SmartPDFPageMeta> SmartPDFDocumentManagerGeneric::pagesMeta() const
{
    std::lock_guard lock(m_mutex);
    // QList shares its data until one side changes it, so the copy is cheap and later edits do not
    // show up in the caller's list.
    return m_pagesMeta;
}

void SmartPDFDocumentManagerGeneric::setUndoManager(std::shared_ptr<UndoManager> undoManager)
{
    // Steps left in the previous undo manager would still call into this one. Setting the same
    // undo manager again keeps its steps.
    if (m_undoManager && m_undoManager != undoManager) {
        std::shared_ptr<UndoManager> previous = m_undoManager;
        syncOnMainQueue([&] { previous->removeAllActionsWithTarget(this); });
    }
    m_undoManager = std::move(undoManager);
}

QString SmartPDFDocumentManagerGeneric::pdfProducer() const
{
    std::lock_guard lock(m_mutex);
    return m_pdfProducer;
}

void SmartPDFDocumentManagerGeneric::setPdfProducer(const QString& producer)
{
    std::lock_guard lock(m_mutex);
    m_pdfProducer = producer;
}

QString SmartPDFDocumentManagerGeneric::defaultPdfProducer()
{
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("Billvane/") + (version.isEmpty() ? QStringLiteral("1.0") : version);
}

void SmartPDFDocumentManagerGeneric::markRecognised()
{
    std::lock_guard lock(m_mutex);
    // Two tests keep the mark from being added twice: the pattern finds it after the default
    // prefix even with more text behind it, and endsWith() covers a producer text set by the
    // caller. "Custom" becomes "Custom (OCR)" and stays so on a second call.
    if (!hasRecognitionMark(m_pdfProducer) && !m_pdfProducer.endsWith(recognitionMark))
        m_pdfProducer += recognitionMark;
}

bool SmartPDFDocumentManagerGeneric::isRecognised() const
{
    return pdfProducer().endsWith(recognitionMark) || hasRecognitionMark(pdfProducer());
}

bool SmartPDFDocumentManagerGeneric::hasRecognitionMark(const QString& creator)
{
    // The pattern is built once, on first use. It is anchored at the start, so text before the
    // prefix prevents a match, while text after the mark does not; letter case is ignored.
    static const QRegularExpression pattern(QStringLiteral("^Billvane\\/.*?\\(OCR\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(creator).hasMatch();
}

int SmartPDFDocumentManagerGeneric::pageCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pdfDoc->pageCount();
}

void SmartPDFDocumentManagerGeneric::registerUndo(std::function<void()> action)
{
    // `this` is registered as the target, which is what lets the destructor and setUndoManager()
    // remove exactly this manager's steps.
    if (m_undoManager)
        m_undoManager->registerUndo(this, std::move(action));
}

// --- Loading and writing ----------------------------------------------------------------------

std::optional<QByteArray> SmartPDFDocumentManagerGeneric::dataRepresentation(bool pdfA)
{
    // The attributes are set at each write because the producer text may have changed since the
    // document was loaded, for instance by markRecognised(). The creator matters on the way back
    // in: load() looks for the mark there.
    const std::shared_ptr<SmartPDFDocument> document = pdfDoc();
    const QString producer = pdfProducer();
    document->setProducer(producer);
    document->setCreator(producer);
    return document->dataRepresentation(pdfA);
}

void SmartPDFDocumentManagerGeneric::updateDocumentBytesIfNeeded()
{
    // This first test spares a wait for the main queue when the size is current. It is repeated
    // inside the block because another caller may have updated the size in the meantime.
    if (!m_needsUpdateDocumentBytes)
        return;
    syncOnMainQueue([this] {
        if (!m_needsUpdateDocumentBytes)
            return;
        const std::optional<QByteArray> data = dataRepresentation(false);
        // When nothing could be written the flag stays set, so the next call tries again.
        if (data)
            setDocumentBytes(data->size());
    });
}

void SmartPDFDocumentManagerGeneric::setDocumentBytes(qint64 bytes)
{
    m_needsUpdateDocumentBytes = false;
    verbose(QStringLiteral("setDocumentBytes ") + fileSizeText(bytes));
    // exchange() stores the new size and returns the old one in a single atomic step, so two
    // threads reporting the same new size announce it once. Going from 1000 to 1200 announces;
    // reporting 1200 again stops here.
    if (bytes == m_documentBytes.exchange(bytes))
        return;
    syncOnMainQueue([this] {
        verbose(QStringLiteral("notify setDocumentBytes ") + fileSizeText(m_documentBytes.load()));
        NotificationCenter::defaultCenter().post(bytesChangedNotification, pdfDoc().get());
    });
}

void SmartPDFDocumentManagerGeneric::didChangeDocument()
{
    // The flag is set before the silent check, so a change inside a batch also makes the size
    // stale.
    m_needsUpdateDocumentBytes = true;
    const bool silently = m_silent >= 1;
    verbose(QStringLiteral("Did change document ")
            + (silently ? QStringLiteral("(silently)") : QStringLiteral("(will notify!)")));
    if (silently)
        return;
    syncOnMainQueue([this] {
        // The delegate is held weakly; locking it here keeps it alive for the call, and one that
        // is already gone is passed over.
        if (const std::shared_ptr<SmartPDFDocumentManagerDelegate> d = delegate())
            d->documentManagerDidChangeContent();
        NotificationCenter::defaultCenter().post(contentChangedNotification, pdfDoc().get());
    });
}

void SmartPDFDocumentManagerGeneric::load(std::shared_ptr<SmartPDFDocument> document)
{
    if (!document)
        return;
    // All steps are dropped, not just this manager's, since they address pages by index and the
    // document is about to be exchanged.
    if (m_undoManager) {
        std::shared_ptr<UndoManager> undoManager = m_undoManager;
        syncOnMainQueue([&] { undoManager->removeAllActions(); });
    }
    // The mark has to be taken over before setProducer() below, so that the producer text written
    // into the document already carries it.
    if (hasRecognitionMark(document->creator()))
        markRecognised();
    document->setProducer(pdfProducer());

    // The records are built before the lock is taken, so reading the text of a long document does
    // not block threads that look up pages or records.
    const QList<SmartPDFPageMeta> records
        = mapPages<SmartPDFPageMeta>(document->smartPages(), [](const std::shared_ptr<SmartPDFPage>& page) {
              SmartPDFPageMeta meta;
              meta.fresh = false;
              meta.originalPage = page;
              const std::optional<QString> text = page->string();
              // Text made up of whitespace alone counts as no text.
              meta.originalPageHasText = text && !text->trimmed().isEmpty();
              meta.originalPageRotation = page->rotation();
              meta.originalAnnotations = page->annotations();
              return meta;
          });
    std::lock_guard lock(m_mutex);
    m_pdfDoc = std::move(document);
    m_pagesMeta.append(records);
}

bool SmartPDFDocumentManagerGeneric::load(const QByteArray& data)
{
    // The data is parsed before any state is touched, which is why unreadable data leaves the byte
    // counts, the document and the undo steps as they were.
    std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
    if (!document)
        return false;
    m_originalBytes = data.size();
    load(std::move(document));
    // The size is already known from the data, so the document need not be written to measure it;
    // this call also clears the stale flag.
    setDocumentBytes(m_originalBytes);
    return true;
}

bool SmartPDFDocumentManagerGeneric::load(const QUrl& url)
{
    QFile file(url.toLocalFile());
    // The local-file test comes first, so no open is attempted for a remote address.
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
        logWarn(QStringLiteral("Error loading document from ") + url.toString());
        return false;
    }
    return load(file.readAll());
}

void SmartPDFDocumentManagerGeneric::replaceDocument(const QByteArray& data)
{
    std::shared_ptr<SmartPDFDocument> document = SmartPDFDocument::fromData(data);
    if (!document)
        return;
    m_originalBytes = data.size();
    // The old document is saved as bytes before setPdfDoc() replaces it. Undoing calls
    // replaceDocument() with those bytes, which in turn saves the document of that moment and so
    // provides the redo. If the old document cannot be written, no undo step is registered.
    if (m_undoManager) {
        if (const std::optional<QByteArray> previous = pdfDoc()->dataRepresentation())
            syncOnMainQueue([&] { registerUndo([this, bytes = *previous] { replaceDocument(bytes); }); });
    }
    document->setProducer(pdfProducer());
    setPdfDoc(std::move(document));
    setDocumentBytes(m_originalBytes);
}

void SmartPDFDocumentManagerGeneric::wait()
{
    syncOnMainQueue([] { verbose(QStringLiteral("Wait until PDF manipulations are done")); });
}

// --- Look-ups ---------------------------------------------------------------------------------

std::shared_ptr<SmartPDFPage> SmartPDFDocumentManagerGeneric::page(qsizetype index) const
{
    std::lock_guard lock(m_mutex);
    return m_pdfDoc->page(index);
}

std::optional<SmartPDFPageMeta> SmartPDFDocumentManagerGeneric::meta(qsizetype index) const
{
    std::lock_guard lock(m_mutex);
    // Negative and too large indexes answer nothing instead of reaching the list, which does not
    // accept them.
    if (index < 0 || index >= m_pagesMeta.size())
        return std::nullopt;
    return m_pagesMeta[index];
}

std::optional<SmartPDFPageMeta> SmartPDFDocumentManagerGeneric::meta(const QString& id) const
{
    std::lock_guard lock(m_mutex);
    for (const SmartPDFPageMeta& record : m_pagesMeta)
        if (record.id() == id)
            return record;
    return std::nullopt;
}

qsizetype SmartPDFDocumentManagerGeneric::index(const QString& metaId) const
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_pagesMeta.size(); ++i)
        if (m_pagesMeta[i].id() == metaId)
            return i;
    return notFound;
}

// --- Edits ------------------------------------------------------------------------------------

void SmartPDFDocumentManagerGeneric::replace(qsizetype index, std::shared_ptr<SmartPDFPage> page,
                                             SmartPDFPageMeta meta, bool force)
{
    verbose(QStringLiteral("Replace at:") + number(index));
    if (!page) {
        logWarn(QStringLiteral("Tried to replace a page by no page at: ") + number(index));
        return;
    }
    // The new page is still the caller's alone: it is copied on the caller's thread.
    const std::shared_ptr<SmartPDFPage> placed = force ? recreated(page) : page;
    syncOnMainQueue([&] {
        std::shared_ptr<SmartPDFPage> old;
        SmartPDFPageMeta oldMeta;
        {
            // The index is checked here, on the main queue, because edits that ran while the
            // caller waited may have changed the page count. The lock ends with this block, before
            // the undo manager is called.
            std::lock_guard lock(m_mutex);
            if (index < 0 || index >= m_pdfDoc->pageCount()) {
                logWarn(QStringLiteral("Tried to replace a page out of index: ") + number(index));
                return;
            }
            old = m_pdfDoc->page(index);
            oldMeta = m_pagesMeta[index];
        }
        // The comparison is by object, with the page handed in and not with the re-created copy.
        // Stopping here leaves no undo step and announces nothing.
        if (page == old) {
            verbose(QStringLiteral("Replacing pages only allowed with different page object, not equal ones!"));
            return;
        }
        // The step shares ownership of the old page, so the page outlives its removal from the
        // document. It runs replace() again, which registers the opposite step for redo.
        registerUndo([this, index, old, oldMeta, force] {
            verbose(QStringLiteral("Undo step replace at:") + number(index));
            replace(index, old, oldMeta, force);
        });
        const bool recognised = holdsRecognisedText(meta);
        {
            std::lock_guard lock(m_mutex);
            // Record, removal and insertion share one lock: between the last two a document of 5
            // pages briefly has 4, and a reader must not see that or a record beside the wrong
            // page.
            m_pagesMeta[index] = meta;
            m_pdfDoc->removePage(index);
            m_pdfDoc->insertPage(placed, index);
        }
        // Undoing the replacement does not take the mark away again.
        if (recognised)
            markRecognised();
        didChangeDocument();
    });
}

void SmartPDFDocumentManagerGeneric::_insert(std::shared_ptr<SmartPDFPage> page, qsizetype index, SmartPDFPageMeta meta)
{
    verbose(QStringLiteral("Insert at: ") + number(index));
    // Reading the original page's text happens on the caller's thread.
    meta.updateFromOriginalPage();
    syncOnMainQueue([&] {
        // -1 is resolved on the main queue, where the page count can no longer be changed by a
        // waiting edit. The undo step needs the real position: appending to 4 pages gives 4, and
        // undo removes page 4.
        qsizetype at = index;
        {
            std::lock_guard lock(m_mutex);
            if (at == -1)
                at = m_pdfDoc->pageCount();
            // An index equal to the page count is valid and appends. A missing page is refused
            // here as well.
            if (!page || at < 0 || at > m_pdfDoc->pageCount()) {
                logWarn(QStringLiteral("Tried to insert a page out of index: ") + number(at));
                return;
            }
            m_pdfDoc->insertPage(page, at);
            m_pagesMeta.insert(at, meta);
        }
        registerUndo([this, at] {
            verbose(QStringLiteral("Undo step insert at:") + number(at));
            _remove(at);
        });
        didChangeDocument();
    });
}

void SmartPDFDocumentManagerGeneric::_remove(qsizetype index)
{
    verbose(QStringLiteral("Remove at: ") + number(index));
    syncOnMainQueue([&] {
        std::shared_ptr<SmartPDFPage> removed;
        SmartPDFPageMeta removedMeta;
        {
            std::lock_guard lock(m_mutex);
            if (index < 0 || index >= m_pdfDoc->pageCount()) {
                logWarn(QStringLiteral("Tried to remove a page out of index: ") + number(index));
                return;
            }
            // Page and record are fetched before removal, since afterwards the index stands for
            // the next page. The undo step then keeps them alive.
            removed = m_pdfDoc->page(index);
            removedMeta = m_pagesMeta[index];
            m_pagesMeta.removeAt(index);
            m_pdfDoc->removePage(index);
        }
        // Undo uses _insert() and not insert(), which would overwrite the record's original page
        // with the removed one.
        registerUndo([this, index, removed, removedMeta] {
            verbose(QStringLiteral("Undo step remove at:") + number(index));
            _insert(removed, index, removedMeta);
        });
        didChangeDocument();
    });
}

QStringList SmartPDFDocumentManagerGeneric::insert(std::shared_ptr<SmartPDFDocument> document, qsizetype index)
{
    verbose(QStringLiteral("Insert document at: ") + number(index));
    QStringList ids;
    if (!document)
        return ids;
    const bool imageMode = document->userInfo().contains(QStringLiteral("sidecar"));

    // Pages and records are prepared on the caller's thread; only the insertion runs on the
    // main queue.
    struct Prepared {
        std::shared_ptr<SmartPDFPage> page;
        SmartPDFPageMeta meta;
    };
    QList<Prepared> prepared;
    for (const std::shared_ptr<SmartPDFPage>& source : document->smartPages()) {
        if (imageMode) {
            // A failed extraction is logged and then treated like a page without images, so the
            // page itself is inserted further down.
            Result<QList<SmartImage>> extracted = source->embeddedImages();
            if (!extracted)
                logWarn(QStringLiteral("Problem extracting images ") + extracted.error().message);
            const QList<SmartImage> images = extracted ? extracted.value() : QList<SmartImage>();
            if (!images.isEmpty()) {
                SmartPDFPageMeta meta;
                meta.originalImage = images.last();
                if (std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(images.last())) {
                    meta.updateFromOriginalPage();
                    prepared.append(Prepared{std::move(page), std::move(meta)});
                }
                continue;
            }
        }
        SmartPDFPageMeta meta;
        meta.originalPage = source;
        meta.originalAnnotations = source->annotations();
        meta.updateFromOriginalPage();
        prepared.append(Prepared{source, std::move(meta)});
    }

    syncOnMainQueue([&] {
        const int count = pageCount();
        // The start is fixed once and then counted up, which keeps the pages in order: three pages
        // inserted at 2 land at 2, 3 and 4.
        const qsizetype at = index == -1 ? count : index;
        if (at < 0 || at > count) {
            logWarn(QStringLiteral("Tried to insert a page out of index: ") + number(at));
            return;
        }
        // While the counter is raised, the didChangeDocument() calls made by _insert() mark the
        // size stale without announcing. A counter, unlike a flag, lets batches nest.
        ++m_silent;
        if (m_undoManager)
            m_undoManager->beginUndoGrouping();
        qsizetype position = at;
        for (Prepared& p : prepared) {
            // The id is read before the record is moved away on the next line.
            const QString id = p.meta.id();
            _insert(p.page, position++, std::move(p.meta));
            ids.append(id);
        }
        if (m_undoManager)
            m_undoManager->endUndoGrouping();
        // The counter has to drop before didChangeDocument(), or the batch's single announcement
        // would be suppressed too.
        --m_silent;
        didChangeDocument();
    });
    return ids;
}

QString SmartPDFDocumentManagerGeneric::insert(std::shared_ptr<SmartPDFPage> page, qsizetype index, SmartPDFPageMeta meta)
{
    // A record with an original image keeps it as its source. Otherwise the page and its present
    // annotations replace whatever source the record named.
    if (!meta.originalImage) {
        meta.originalPage = page;
        meta.originalAnnotations = page ? std::optional(page->annotations()) : std::nullopt;
    }
    // The id is taken before the record is moved. It is returned even if _insert() refuses the
    // index; index() then answers notFound for it.
    const QString id = meta.id();
    _insert(std::move(page), index, std::move(meta));
    return id;
}

QString SmartPDFDocumentManagerGeneric::insert(std::shared_ptr<SmartPDFPage> page)
{
    SmartPDFPageMeta meta;
    meta.originalPage = page;
    meta.originalAnnotations = page ? std::optional(page->annotations()) : std::nullopt;
    const QString id = meta.id();
    _insert(std::move(page), -1, std::move(meta));
    return id;
}

QString SmartPDFDocumentManagerGeneric::insert(const SmartImage& image, qsizetype index, SmartPDFPageMeta meta)
{
    // An original image already in the record is kept, while the page is still made from the image
    // passed in. When no page can be made from that image, nothing is inserted.
    if (!meta.originalImage)
        meta.originalImage = image;
    const QString id = meta.id();
    if (std::shared_ptr<SmartPDFPage> page = SmartPDFPage::fromImage(image))
        _insert(std::move(page), index, std::move(meta));
    return id;
}

QString SmartPDFDocumentManagerGeneric::insert(const SmartImage& image, SmartPDFPageMeta meta)
{
    return insert(image, -1, std::move(meta));
}

void SmartPDFDocumentManagerGeneric::remove(qsizetype index)
{
    _remove(index);
}

void SmartPDFDocumentManagerGeneric::remove(const std::shared_ptr<SmartPDFPage>& page)
{
    _remove(pdfDoc()->index(page.get()));
}

void SmartPDFDocumentManagerGeneric::move(const QList<qsizetype>& indexes, qsizetype target)
{
    syncOnMainQueue([&] {
        const int count = pageCount();
        if (target < 0 || target > count) {
            logWarn(QStringLiteral("Tried to move pages to an index out of range: ") + number(target));
            return;
        }
        QList<qsizetype> moving;
        for (qsizetype i : indexes) {
            // Repeats must go as well as bad indexes: removing the same index twice would take out
            // a neighbouring page.
            if (i < 0 || i >= count || moving.contains(i)) {
                logWarn(QStringLiteral("Tried to move a page out of index: ") + number(i));
                continue;
            }
            moving.append(i);
        }
        if (moving.isEmpty())
            return;
        // Pages and records are collected before the first removal, because removals shift the
        // indexes the caller gave.
        QList<std::pair<std::shared_ptr<SmartPDFPage>, SmartPDFPageMeta>> taken;
        for (qsizetype i : moving)
            taken.append({page(i), *meta(i)});
        // The target refers to positions before removal, so it is lowered by the number of moved
        // pages in front of it. With pages A B C D E, indexes 0 and 3 and target 4, both lie
        // before 4 and the position is 2. B C E remain, and inserting at 2 and 3 gives B C A D E.
        qsizetype position = target - std::count_if(moving.cbegin(), moving.cend(), [&](qsizetype i) { return i < target; });

        ++m_silent;
        if (m_undoManager)
            m_undoManager->beginUndoGrouping();
        QList<qsizetype> descending = moving;
        // Removing from the highest index down keeps the remaining ones valid. In the example,
        // removing 0 first would make index 3 mean E instead of D.
        std::sort(descending.begin(), descending.end(), std::greater<>());
        for (qsizetype i : descending)
            _remove(i);
        for (auto& [movedPage, movedMeta] : taken)
            insert(movedPage, position++, movedMeta);
        if (m_undoManager)
            m_undoManager->endUndoGrouping();
        --m_silent;
        didChangeDocument();
    });
}

// --- Diagnostics ------------------------------------------------------------------------------

SmartFoundDocument SmartPDFDocumentManagerGeneric::foundDocument() const
{
    SmartFoundDocument found;
    // The list is set even when there are no pages, and append() below needs it to exist.
    found.pages = QList<SmartFoundPage>();
    // A record without found content adds an empty page, so entry i still belongs to page i: with
    // only the second of three pages recognised, there are three entries.
    for (const SmartPDFPageMeta& record : pagesMeta())
        found.pages->append(record.foundPage.value_or(SmartFoundPage()));
    return found;
}

Value SmartPDFDocumentManagerGeneric::debugInfo() const
{
    // Document and records are copied under separate locks, and setPdfDoc() can change the one
    // without the other, so their lengths may differ. The size check in the loop guards against
    // that.
    const std::shared_ptr<SmartPDFDocument> document = pdfDoc();
    const QList<SmartPDFPageMeta> records = pagesMeta();
    Value::Array pages;
    for (int i = 0; i < document->pageCount(); ++i) {
        Value::Dictionary entry;
        if (const std::shared_ptr<SmartPDFPage> p = document->page(i)) {
            if (i < records.size())
                entry.insert(QStringLiteral("meta"), records[i].description());
            Value::Dictionary pageInfo;
            // The count is in UTF-16 units, as QString measures it, so a character outside the
            // basic plane counts as two. A page without text reports 0.
            pageInfo.insert(QStringLiteral("stringCount"), static_cast<qint64>(p->string().value_or(QString()).size()));
            entry.insert(QStringLiteral("page"), Value(std::move(pageInfo)));
        }
        // The entry is added even when the page could not be fetched, so positions in the list
        // match page indexes.
        pages.append(Value(std::move(entry)));
    }
    Value::Dictionary info;
    info.insert(QStringLiteral("count"), document->pageCount());
    info.insert(QStringLiteral("pages"), Value(std::move(pages)));
    return Value(std::move(info));
}
