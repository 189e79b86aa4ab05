/*
 * Lays out the pages of a PDF in a scroll area, paints them from pictures the render cache
 * delivers, and handles selection, zoom, paging, the context menu and page edits. Geometry flows
 * one way: rows() and effectiveScale() feed relayout(), which fills m_pageRects, and painting and
 * hit testing work from those rects. Words and highlights arrive separately from the document and
 * are tied to it by page index alone, so an edit that moves pages has to move them too. Page edits
 * go through one manager made on demand and end in pageEditDone(), which refreshes the view and
 * stores the new file.
 */
#include "ui/window/QBPDFView.h"

#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/DocumentEntityRelations.h"
#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "pdf/SmartImage.h"
#include "pdf/SmartPDFDocumentManagerGeneric.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBOpenPanel.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBPDFButton.h"
#include "ui/window/QBPDFDetailViewController.h"
#include "ui/window/QBPDFRenderCache.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// In view pixels, used around the pages and between them; relayout() does not scale it with the
// zoom.
constexpr int margin = 8;

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("PDFView"));
    return log;
}

const QString displayModeKey = QStringLiteral("QBPDFDisplayMode");
const QString autoScalesKey = QStringLiteral("QBPDFAutoScales");
const QString shouldPerformPayment = QStringLiteral("NOTIFICATION_shouldPerformPayment");

bool continuous(int mode) { return mode == QBPDFView::singlePageContinuous || mode == QBPDFView::twoUpContinuous; }
bool isTwoUp(int mode) { return mode == QBPDFView::twoUp || mode == QBPDFView::twoUpContinuous; }

// The colour of the search text's places.
QColor searchHighlightColor() { return QColor::fromRgbF(1.0f, 0.896f, 0.0f, 1.0f); }

// Menu items carry their untranslated key in the "qbKey" property, so code can tell them apart
// whatever language their text is in. A sender that is not a QAction gives an empty key.
QString actionKey(const QObject* sender)
{
    const auto* action = qobject_cast<const QAction*>(sender);
    return action ? action->property("qbKey").toString() : QString();
}

} // namespace

// The widget the pages are drawn on; it hands its events to the view.
class QBPDFView::DocumentView : public QWidget {
public:
    explicit DocumentView(QBPDFView* view) : QWidget(nullptr), m_view(view)
    {
        // With tracking on, moves arrive without a pressed button too, which keeps m_pointer
        // current while the mouse merely hovers.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        // The keyboard focus belongs to the scroll area, whose keyPressEvent() handles copying and
        // paging; documentMousePress() passes the focus there on a click.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        m_view->paintDocument(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override { m_view->documentMousePress(event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_view->m_pointer = event->position().toPoint();
        m_view->documentMouseMove(event);
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_view->m_selecting = false; }
    void mouseDoubleClickEvent(QMouseEvent* event) override { m_view->documentMouseDoubleClick(event); }
    void contextMenuEvent(QContextMenuEvent* event) override { m_view->documentContextMenu(event); }
    void enterEvent(QEnterEvent* event) override { m_view->m_pointer = event->position().toPoint(); }

private:
    QBPDFView* m_view;
};

QBPDFView::QBPDFView(QWidget* parent, Configure when)
    : QScrollArea(parent),
      m_cache(new QBPDFRenderCache(this))
{
    setObjectName(QStringLiteral("pdfView"));
    setAccessibleName(lc(QStringLiteral("PDF Document")));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_documentView = new DocumentView(this);
    m_documentView->setObjectName(QStringLiteral("pdfDocumentView"));
    setWidget(m_documentView);
    connect(m_cache, &QBPDFRenderCache::pageReady, this, [this](const PdfFile* file, int index) {
        if (!m_document)
            return;
        // The cache names a picture by its file and the page's index in that file, which need not
        // be the page's position in this document. So the pages are compared one by one, and each
        // match with a laid out rect is repainted. The second bound matters between a page edit
        // and the next relayout(), when there may be fewer rects than pages.
        for (int i = 0; i < m_document->pageCount() && i < m_pageRects.size(); ++i) {
            const std::shared_ptr<SmartPDFPage> page = m_document->page(i);
            if (page && page->file().get() == file && page->fileIndex() == index && !m_pageRects[i].isEmpty())
                m_documentView->update(m_pageRects[i].toAlignedRect());
        }
    });
    if (when == Configure::now)
        configure();
}

QBPDFView::~QBPDFView()
{
    // The window holds this view as a supplemental target, so it has to be told before the view is
    // gone.
    if (m_registeredWindow)
        m_registeredWindow->unregisterSupplementalTarget(this);
}

QBBillvaneLibrary* QBPDFView::library() const { return m_library; }
void QBPDFView::setLibrary(QBBillvaneLibrary* library) { m_library = library; }
QBPDFDetailViewController* QBPDFView::viewController() const { return m_viewController; }
void QBPDFView::setViewController(QBPDFDetailViewController* controller) { m_viewController = controller; }

void QBPDFView::configure()
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    // A stored number outside the four modes is pulled to the nearest one: 7 becomes 3, and -1
    // becomes 0. Without a defaults store the view starts in continuous single pages, scaled to
    // the width.
    m_displayMode = defaults ? int(std::clamp<std::int64_t>(defaults->integerForKey(displayModeKey), 0, 3)) : singlePageContinuous;
    m_autoScales = defaults ? defaults->boolForKey(autoScalesKey) : true;
    // Set after both settings are read; storeSettings() writes nothing while this flag is off.
    m_didInit = true;
    // Files dropped on the pages go to the window (new documents), never to the view itself.
    setAcceptDrops(false);
    m_documentView->setAcceptDrops(false);
    relayout();
}

// The two flags pick what is written, so changing the display mode leaves the stored scaling alone
// and the other way round.
void QBPDFView::storeSettings(bool mode, bool scaling)
{
    if (!m_didInit)
        return;
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    if (!defaults)
        return;
    if (mode)
        defaults->setInteger(m_displayMode, displayModeKey);
    if (scaling)
        defaults->setBool(m_autoScales, autoScalesKey);
    defaults->synchronize();
}

void QBPDFView::setDisplayMode(int mode)
{
    velAssertMain();
    const int clamped = std::clamp(mode, 0, 3);
    if (clamped != m_displayMode) {
        m_displayMode = clamped;
        relayout();
    }
    storeSettings(true, false);
}

void QBPDFView::setAutoScales(bool autoScales)
{
    velAssertMain();
    if (autoScales != m_autoScales) {
        m_autoScales = autoScales;
        // Switching off automatic scaling takes over the scale of the last layout, so the pages
        // keep the size they have on screen. Before any layout has run, the present m_scale stays.
        if (!autoScales)
            m_scale = m_laidScale > 0 ? m_laidScale : m_scale;
        relayout();
    }
    storeSettings(false, true);
}

void QBPDFView::setScaleFactor(double scale)
{
    // NaN has to be stopped here, since std::clamp needs values that can be ordered. Infinite,
    // zero and negative factors are ignored as well and leave the zoom as it is.
    if (!std::isfinite(scale) || scale <= 0)
        return;
    m_scale = std::clamp(scale, 0.1, 8.0);
    if (m_autoScales)
        setAutoScales(false);
    else
        relayout();
}

void QBPDFView::zoomIn(QObject*) { setScaleFactor(effectiveScale() * 1.25); }
void QBPDFView::zoomOut(QObject*) { setScaleFactor(effectiveScale() / 1.25); }

// --- The document -------------------------------------------------------------------------

void QBPDFView::setDocument(std::shared_ptr<SmartPDFDocument> document)
{
    // Everything below refers to the old document by page or word index, or was loaded from it as
    // the manager was, so it is dropped before the new one is laid out. Words and highlights have
    // to be set again after this call.
    m_highlights.clear();
    m_words.clear();
    m_selection.reset();
    m_manager.reset();
    m_document = std::move(document);
    m_currentPage = 0;
    m_currentPageIndex = 0;
    m_drawnPages.clear();
    // The file of the first page stands for the whole document when the cache is cleaned. Without
    // a document, or with one that has no pages, it is null and the cache is emptied.
    const PdfFile* file = m_document && m_document->pageCount() > 0 && m_document->page(0)
                              ? m_document->page(0)->file().get()
                              : nullptr;
    m_cache->keepOnly(file);
    relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    m_documentView->update();
}

void QBPDFView::setPageWords(const QList<QList<QBPDFWord>>& words)
{
    m_words = words;
    // A selection is a pair of word indexes, which mean nothing in a new word list.
    m_selection.reset();
}

void QBPDFView::setHighlights(const QList<QBPDFHighlight>& highlights)
{
    m_highlights = highlights;
    m_documentView->update();
}

const QList<QBPDFWord>& QBPDFView::wordsOfPage(int page) const
{
    // The result is a reference, so a page without a word list, such as one shown before its words
    // have arrived, needs an empty list that outlives the call.
    static const QList<QBPDFWord> none;
    return page >= 0 && page < m_words.size() ? m_words[page] : none;
}

void QBPDFView::layoutDocumentView() { relayout(); }

QBPDFPageGeometry QBPDFView::pageGeometry(int page) const
{
    QBPDFPageGeometry g;
    const std::shared_ptr<SmartPDFPage> p = m_document ? m_document->page(page) : nullptr;
    if (!p)
        return g;
    g.mediaBox = p->bounds(PDFDisplayBox::mediaBox);
    g.cropBox = p->bounds(PDFDisplayBox::cropBox);
    g.rotation = pdfQuarterTurn(p->rotation());
    return g;
}

QRectF QBPDFView::pageRect(int page) const
{
    return page >= 0 && page < m_pageRects.size() ? m_pageRects[page] : QRectF();
}

// Turns a box in page space into document view coordinates. For a page 600 wide as displayed, laid
// out 300 wide at (20, 8), the scale is 0.5; a box displayed at (100, 40) with a width of 50 lands
// at (70, 28) and is 25 wide. A page that is not laid out gives an empty rect.
QRectF QBPDFView::convertRectFromPage(const QRectF& rect, int page) const
{
    const QRectF laid = pageRect(page);
    if (laid.isEmpty())
        return {};
    const QBPDFPageGeometry g = pageGeometry(page);
    const QRectF shown = g.displayedRect(rect);
    // The scale is taken from the laid out rect, whose size was rounded, so boxes stay in step
    // with the page as it is drawn. The lower bound keeps a page of zero width from causing a
    // division by zero.
    const double s = laid.width() / std::max(1e-9, g.displayedSize().width());
    return QRectF(laid.left() + shown.left() * s, laid.top() + shown.top() * s, shown.width() * s, shown.height() * s);
}

// Answers -1 when no page is laid out, or when the point lies beside the pages and `nearest` is
// off. Otherwise the page with the closest edge wins, and on a tie the lower index.
int QBPDFView::pageAt(QPoint point, bool nearest) const
{
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < m_pageRects.size(); ++i) {
        const QRectF& r = m_pageRects[i];
        if (r.isEmpty())
            continue;
        if (r.contains(point))
            return i;
        if (!nearest)
            continue;
        // The distance along an axis is zero while the point lies within the page's extent there.
        // A point 10 right of and 10 below a page gives 10 * 10 + 10 * 10 = 200; the square root
        // is not needed for comparing.
        const double dx = std::max({r.left() - point.x(), 0.0, point.x() - r.right()});
        const double dy = std::max({r.top() - point.y(), 0.0, point.y() - r.bottom()});
        const double d = dx * dx + dy * dy;
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// Five pages give {0,1}, {2,3}, {4} in the two-page modes and five single rows otherwise. The
// modes that do not scroll through the document get one row alone, the one holding m_currentPage:
// for page 3 side by side, 3 / 2 = 1 picks {2,3}.
QList<QList<int>> QBPDFView::rows() const
{
    QList<QList<int>> result;
    const int count = m_document ? m_document->pageCount() : 0;
    const int step = isTwoUp(m_displayMode) ? 2 : 1;
    for (int first = 0; first < count; first += step) {
        QList<int> row{first};
        if (step == 2 && first + 1 < count)
            row.append(first + 1);
        result.append(row);
    }
    if (!continuous(m_displayMode) && !result.isEmpty()) {
        const int shown = std::clamp(m_currentPage / step, 0, int(result.size()) - 1);
        return {result[shown]};
    }
    return result;
}

double QBPDFView::effectiveScale() const
{
    if (!m_autoScales)
        return m_scale;
    // The widest row fills the view's width.
    double widest = 0;
    for (const QList<int>& row : rows()) {
        double w = 0;
        for (int page : row)
            w += pageGeometry(page).displayedSize().width();
        w += margin * (row.size() - 1);
        widest = std::max(widest, w);
    }
    // With no document, or with pages that have no width, there is nothing to fit and the division
    // below must not happen.
    if (widest <= 0)
        return 1.0;
    // Room is left for a margin on both sides and one spare pixel: a viewport 817 wide leaves 800,
    // and a row 600 wide then gets a scale of about 1.33. In the paged modes rows() holds just the
    // shown row, so the scale may change from page to page.
    const double available = viewport()->width() - 2.0 * margin - 1;
    return std::clamp(available / widest, 0.1, 8.0);
}

// Works in two passes: the first stacks the rows from the left edge and finds the widest, the
// second centres them once the view's width is known. Anything that changes the pages, the mode,
// the scale or the viewport has to end here, because m_pageRects is what painting and hit testing
// rely on.
void QBPDFView::relayout()
{
    const int count = m_document ? m_document->pageCount() : 0;
    // Pages whose row is not shown keep their empty rect. The rest of the view takes an empty rect
    // as "not laid out" and skips the page.
    QList<QRectF> rects(count);
    const double s = effectiveScale();
    const QList<QList<int>> laidRows = rows();
    double y = margin;
    double width = 0;
    for (const QList<int>& row : laidRows) {
        double w = 0, h = 0;
        for (int page : row) {
            const QSizeF size = pageGeometry(page).displayedSize() * s;
            w += size.width();
            h = std::max(h, size.height());
        }
        w += margin * (row.size() - 1);
        width = std::max(width, w);
        double x = 0;
        for (int page : row) {
            const QSizeF size = pageGeometry(page).displayedSize() * s;
            // Whole sizes keep the pixel size asked of the cache the same for small differences in
            // scale, so a kept picture can be used again.
            rects[page] = QRectF(x, y, std::round(size.width()), std::round(size.height()));
            x += size.width() + margin;
        }
        y += h + margin;
    }
    // Scaled to the width, the pages never need a horizontal scroll bar.
    const int viewWidth = m_autoScales ? viewport()->width() : std::max(int(std::ceil(width)) + 2 * margin, viewport()->width());
    // Rows are centred in the document view.
    for (const QList<int>& row : laidRows) {
        double w = 0;
        for (int page : row)
            w += rects[page].width();
        w += margin * (row.size() - 1);
        const double shift = std::round((viewWidth - w) / 2.0);
        for (int page : row)
            rects[page].translate(shift, 0);
    }
    // Compared before the old values are overwritten, so that a layout with the same outcome, as
    // after a resize that leaves the pages in place, announces nothing.
    const bool changed = rects != m_pageRects || s != m_laidScale;
    m_pageRects = rects;
    m_laidScale = s;
    // The height already holds the margin below the last row. Without any page the document view
    // fills the viewport, so it still receives the mouse.
    m_documentView->resize(viewWidth, std::max(int(std::ceil(y)), count ? 0 : viewport()->height()));
    m_documentView->update();
    if (changed)
        queueRelay();
    updateVisibleSet();
}

QList<int> QBPDFView::visiblePages() const
{
    QList<int> pages;
    // The scroll bar values are the viewport's top left corner in document view coordinates, the
    // space m_pageRects is in.
    const QRect shown(horizontalScrollBar()->value(), verticalScrollBar()->value(), viewport()->width(),
                      viewport()->height());
    for (int i = 0; i < m_pageRects.size(); ++i)
        if (!m_pageRects[i].isEmpty() && m_pageRects[i].intersects(shown))
            pages.append(i);
    return pages;
}

// Answers for the near pages, so a page just outside the viewport counts as visible too.
bool QBPDFView::isPageVisible(int page) const { return m_nearPages.contains(page); }

void QBPDFView::updateVisibleSet()
{
    QList<int> near = visiblePages();
    // One laid out neighbour on each side joins the pages in view: with 3 and 4 showing, the set
    // is 2, 3, 4, 5. Its picture can then stay wanted before it scrolls into view. In the paged
    // modes the neighbours outside the row have empty rects and are left out.
    if (!near.isEmpty()) {
        const int before = near.first() - 1, after = near.last() + 1;
        if (before >= 0 && !pageRect(before).isEmpty())
            near.prepend(before);
        if (after < m_pageRects.size() && !pageRect(after).isEmpty())
            near.append(after);
    }
    // Scrolling calls this for each small step, and most steps leave the set unchanged; stopping
    // here spares the listeners.
    if (near == m_nearPages)
        return;
    m_nearPages = near;
    queueRelay();
}

void QBPDFView::queueRelay()
{
    // Several changes before the event loop runs again are joined into one signal.
    if (m_relayQueued)
        return;
    m_relayQueued = true;
    QPointer<QBPDFView> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        // Cleared before the signal goes out, so a listener that causes another layout can queue
        // the next one.
        self->m_relayQueued = false;
        ++self->m_relayCount;
        emit self->pagesChanged();
    }, Qt::QueuedConnection);
}

void QBPDFView::goToPage(int page)
{
    const int count = m_document ? m_document->pageCount() : 0;
    if (count == 0)
        return;
    page = std::clamp(page, 0, count - 1);
    // Here the page is merely scrolled to, with its upper margin at the top of the viewport. The
    // paged modes below need a new layout instead, as other pages have no rect.
    if (continuous(m_displayMode)) {
        verticalScrollBar()->setValue(int(pageRect(page).top()) - margin);
        return;
    }
    // An odd page is replaced by the left one of its row, 5 by 4, so both pages of a row lead to
    // the same place.
    if (isTwoUp(m_displayMode))
        page -= page % 2;
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    relayout();
    verticalScrollBar()->setValue(0);
}

void QBPDFView::goToNextPage(QObject*) { goToPage(m_currentPage + (isTwoUp(m_displayMode) ? 2 : 1)); }
void QBPDFView::goToPreviousPage(QObject*) { goToPage(m_currentPage - (isTwoUp(m_displayMode) ? 2 : 1)); }

// --- Painting -----------------------------------------------------------------------------

void QBPDFView::paintDocument(QPainter& painter, const QRect& exposed)
{
    if (!m_document)
        return;
    // Pictures are asked for in device pixels: at a ratio of 2, a page laid out 300 x 400 needs
    // one of 600 x 800.
    const double dpr = m_documentView->devicePixelRatioF();
    // The pictures worth drawing: the pages in and beside the viewport.
    QList<QBPDFRenderCache::Key> wanted;
    // These keys have to be built just as the image() call further down builds its own, with the
    // same turn and the same rounding. setWanted() replaces the whole set, and image() does not
    // add a pending key again, so a key that differed would let a worker skip a picture that is
    // still needed.
    for (int page : m_nearPages) {
        const std::shared_ptr<SmartPDFPage> p = m_document->page(page);
        if (p)
            wanted.append({p->file().get(), p->fileIndex(), pdfQuarterTurn(p->rotation()),
                           (pageRect(page).size() * dpr).toSize()});
    }
    m_cache->setWanted(wanted);

    for (int i = 0; i < m_pageRects.size(); ++i) {
        const QRectF r = m_pageRects[i];
        if (r.isEmpty() || !r.intersects(exposed))
            continue;
        const std::shared_ptr<SmartPDFPage> page = m_document->page(i);
        painter.fillRect(r.translated(1, 1), QColor(0, 0, 0, 40));
        // The white sheet is what shows until a picture arrives, and it stays for a page that
        // cannot be drawn.
        painter.fillRect(r, Qt::white);
        if (!page)
            continue;
        const int rotation = pdfQuarterTurn(page->rotation());
        const QSize pixels = (r.size() * dpr).toSize();
        QImage image = m_cache->image(page->file(), page->fileIndex(), rotation, pixels);
        if (!image.isNull()) {
            painter.drawImage(r, image);
            if (!m_drawnPages.contains(i)) {
                m_drawnPages.insert(i);
                emit pageDrawn(i);
            }
        } else if (QImage stand = m_cache->anyImage(page->file().get(), page->fileIndex(), rotation); !stand.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(r, stand);
        }
    }

    // The search text's places, then the selection.
    if (!m_highlights.isEmpty()) {
        painter.save();
        // Multiplying keeps the text readable under the marks: white paper takes on the yellow,
        // while black print stays black.
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        for (const QBPDFHighlight& h : m_highlights) {
            const QRectF box = convertRectFromPage(h.box, h.page);
            if (!box.isEmpty() && box.intersects(exposed))
                painter.fillRect(box, searchHighlightColor());
        }
        painter.restore();
    }
    if (m_selection) {
        // Dragging backwards puts the focus before the anchor, so the ends are ordered first.
        const WordRef from = std::min(m_selection->anchor, m_selection->focus);
        const WordRef to = std::max(m_selection->anchor, m_selection->focus);
        QColor color = palette().color(QPalette::Highlight);
        color.setAlphaF(0.35f);
        for (int page = from.page; page <= to.page; ++page) {
            const QList<QBPDFWord>& words = wordsOfPage(page);
            // The first and last page are cut at the selection's ends and pages between are taken
            // whole. From word 5 on page 1 to word 2 on page 3, this paints page 1 from word 5 on,
            // all of page 2, and words 0 to 2 of page 3. A page without words ends at -1 and
            // paints nothing.
            const int first = page == from.page ? from.word : 0;
            const int last = page == to.page ? to.word : int(words.size()) - 1;
            for (int w = std::max(0, first); w <= last && w < words.size(); ++w) {
                const QRectF box = convertRectFromPage(words[w].box, page);
                if (!box.isEmpty() && box.intersects(exposed))
                    painter.fillRect(box, color);
            }
        }
    }
}

// --- Events -------------------------------------------------------------------------------

void QBPDFView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Both the automatic scale and the centring depend on the viewport's width.
    relayout();
}

void QBPDFView::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    // Scrolling moves no page rect, so the set of near pages is all that needs working out again.
    updateVisibleSet();
}

void QBPDFView::enterEvent(QEnterEvent* event)
{
    // Not handed on: the pane itself answers the pointer.
    m_pointer = m_documentView->mapFrom(this, event->position().toPoint());
    if (m_viewController) {
        m_viewController->setIsPointerInsideOfPDFView(true);
        m_viewController->render();
    }
}

void QBPDFView::leaveEvent(QEvent*)
{
    m_pointer.reset();
    if (m_viewController) {
        m_viewController->setIsPointerInsideOfPDFView(false);
        m_viewController->render();
    }
}

void QBPDFView::notePointer(QWidget* child, QPoint position)
{
    for (QWidget* w = child ? child->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<QBPDFView*>(w)) {
            // Overlay widgets get the mouse events over them, so the document view does not learn
            // the position by itself. The child has to stand somewhere inside the document view,
            // as mapTo() requires an ancestor as its target.
            view->m_pointer = child->mapTo(view->m_documentView, position);
            return;
        }
    }
}

bool QBPDFView::pointerInsideOverlay() const
{
    return m_viewController && m_viewController->isPointerInsideOfButton() != 0;
}

void QBPDFView::updateCursor()
{
    // The hand appears for values from 1 up, while pointerInsideOverlay() takes any value other
    // than 0 as inside.
    if (m_viewController && m_viewController->isPointerInsideOfButton() >= 1)
        m_documentView->setCursor(Qt::PointingHandCursor);
    else
        m_documentView->unsetCursor();
}

void QBPDFView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    // The paged modes take these keys for turning pages. Other keys, such as up and down, still
    // reach the scroll area and move within the page, and the continuous modes leave all of them
    // to it.
    if (!continuous(m_displayMode)) {
        switch (event->key()) {
        case Qt::Key_PageDown:
        case Qt::Key_Right:
            goToNextPage();
            return;
        case Qt::Key_PageUp:
        case Qt::Key_Left:
            goToPreviousPage();
            return;
        default:
            break;
        }
    }
    QScrollArea::keyPressEvent(event);
}

void QBPDFView::wheelEvent(QWheelEvent* event)
{
    // Accepted even when the wheel did not move vertically, so that with Ctrl held the pages do
    // not scroll as well.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            zoomIn();
        else if (event->angleDelta().y() < 0)
            zoomOut();
        event->accept();
        return;
    }
    if (!continuous(m_displayMode)) {
        QScrollBar* bar = verticalScrollBar();
        // The page turns when the wheel goes on past its lower end. A page that fits the viewport
        // has its minimum and maximum at the same value, so there each step turns a page; on the
        // last page goToPage() finds nothing to change.
        if (event->angleDelta().y() < 0 && bar->value() >= bar->maximum()) {
            goToNextPage();
            event->accept();
            return;
        }
        // Without the check for the first page, the lines below would jump to its bottom although
        // no page was turned.
        if (event->angleDelta().y() > 0 && bar->value() <= bar->minimum() && m_currentPage > 0) {
            goToPreviousPage();
            // Going backwards goes on at the bottom of the previous page. This has to follow the
            // page change, which sets the bar to the top.
            bar->setValue(bar->maximum());
            event->accept();
            return;
        }
    }
    QScrollArea::wheelEvent(event);
}

void QBPDFView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard: the menu of the middle of what is shown.
    const QPoint middle = m_documentView->mapFrom(viewport(), viewport()->rect().center());
    QMenu* menu = menuForEvent(event->reason() == QContextMenuEvent::Mouse ? m_documentView->mapFrom(this, event->pos())
                                                                           : middle);
    // popup() returns at once, so the menu has to delete itself when it closes; its parent, the
    // view, would otherwise gather one per click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : m_documentView->mapToGlobal(middle));
}

bool QBPDFView::event(QEvent* event)
{
    // These events can put the view into another window or take it out of one, so the registration
    // is checked on each of them.
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
        syncWindowRegistration();
        break;
    default:
        break;
    }
    return QScrollArea::event(event);
}

// Keeps the view registered with one window at most: the old one is told first, then the new one.
// If the view stands in no library window, the cast gives null and the view ends up registered
// nowhere.
void QBPDFView::syncWindowRegistration()
{
    auto* window = qobject_cast<QBLibraryWindow*>(this->window());
    if (window == m_registeredWindow)
        return;
    if (m_registeredWindow)
        m_registeredWindow->unregisterSupplementalTarget(this);
    m_registeredWindow = window;
    if (window)
        window->registerSupplementalTarget(this);
}

// --- Selection ----------------------------------------------------------------------------

std::optional<QBPDFView::WordRef> QBPDFView::wordAt(QPoint point, bool nearest) const
{
    // The page is settled first and just its words are searched, so even with `nearest` on, a
    // closer word on a neighbouring page is not considered.
    const int page = pageAt(point, nearest);
    if (page < 0)
        return std::nullopt;
    const QList<QBPDFWord>& words = wordsOfPage(page);
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < words.size(); ++i) {
        const QRectF box = convertRectFromPage(words[i].box, page);
        if (box.contains(point))
            return WordRef{page, i};
        // With the weight below, a word 10 to the side on the same line scores 10, while one 5
        // straight above scores 4 * 5 = 20, so the drag stays on its line.
        const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
        const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
        // Lines weigh more than columns: the nearest word of the nearest line.
        const double d = dx + 4 * dy;
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    // Without `nearest`, a word counts solely when the point lies in its box, which has returned
    // already. A page without words gives nothing either way.
    if (best < 0 || !nearest)
        return std::nullopt;
    return WordRef{page, best};
}

void QBPDFView::documentMousePress(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // Other buttons leave the selection alone, so a right click can open a menu that acts on it.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const std::optional<WordRef> hit = wordAt(point, true);
    if (!hit) {
        clearSelection();
        return;
    }
    // Shift moves the free end of the present selection and leaves its anchor. Without it, a press
    // on a word selects that word, and a press on blank paper removes the selection although a
    // nearest word was found.
    if ((event->modifiers() & Qt::ShiftModifier) && m_selection)
        m_selection->focus = *hit;
    else if (wordAt(point, false))
        m_selection = Selection{*hit, *hit};
    else
        m_selection.reset();
    m_selecting = true;
    // Remembered for a drag that starts on blank paper: no selection exists then, and the first
    // move builds one from this word.
    m_pressAnchor = *hit;
    m_documentView->update();
}

void QBPDFView::documentMouseMove(QMouseEvent* event)
{
    // Tracking also delivers moves without a button, and those must not change the selection.
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    const std::optional<WordRef> hit = wordAt(event->position().toPoint(), true);
    if (!hit)
        return;
    if (!m_selection)
        m_selection = Selection{m_pressAnchor, *hit};
    else
        m_selection->focus = *hit;
    m_documentView->update();
}

void QBPDFView::documentMouseDoubleClick(QMouseEvent* event)
{
    if (const std::optional<WordRef> hit = wordAt(event->position().toPoint(), false))
        selectWords(hit->page, hit->word, hit->word);
}

void QBPDFView::selectWords(int page, int first, int last)
{
    const QList<QBPDFWord>& words = wordsOfPage(page);
    if (words.isEmpty())
        return clearSelection();
    // Both ends are pulled into the page's words: -3 to 99 on a page of ten words selects 0 to 9.
    first = std::clamp(first, 0, int(words.size()) - 1);
    last = std::clamp(last, 0, int(words.size()) - 1);
    m_selection = Selection{{page, first}, {page, last}};
    m_documentView->update();
}

void QBPDFView::clearSelection()
{
    m_selection.reset();
    m_documentView->update();
}

QString QBPDFView::selectionString() const
{
    if (!m_selection)
        return {};
    const WordRef from = std::min(m_selection->anchor, m_selection->focus);
    const WordRef to = std::max(m_selection->anchor, m_selection->focus);
    QString text;
    for (int page = from.page; page <= to.page; ++page) {
        const QList<QBPDFWord>& words = wordsOfPage(page);
        const int first = page == from.page ? from.word : 0;
        const int last = page == to.page ? to.word : int(words.size()) - 1;
        // What joins two words comes from the first of them: a line break at the end of a line,
        // else a space if one follows, else nothing. "Total" with a space after it, then "12" and
        // "EUR" without, give "Total 12EUR". The last word adds no separator, so the text does not
        // end in a stray break.
        for (int w = std::max(0, first); w <= last && w < words.size(); ++w) {
            text += words[w].text;
            if (w < last || page < to.page)
                text += words[w].lineEnd ? QStringLiteral("\n") : words[w].spaceAfter ? QStringLiteral(" ") : QString();
        }
    }
    return text;
}

QString QBPDFView::normalizedSelectionString() const { return strip(collapse(selectionString())); }

void QBPDFView::copy(QObject*)
{
    const QString text = selectionString();
    // With nothing selected, the clipboard keeps what it holds.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// --- Context menu -------------------------------------------------------------------------

DocumentEntity* QBPDFView::shownDocument() const
{
    return m_viewController ? m_viewController->document() : nullptr;
}

// Builds a fresh menu for a point in document view coordinates; the caller shows it and sees to
// its deletion. It also sets m_currentPageIndex to the page at or nearest the point, and that is
// the page the rotate and remove commands act on later. If no page is laid out, the index stays as
// it was.
QMenu* QBPDFView::menuForEvent(QPoint point)
{
    auto* menu = new QMenu(this);
    const int page = pageAt(point, true);
    if (page >= 0)
        m_currentPageIndex = page;

    const auto add = [&](QMenu* into, const QString& key, void (QBPDFView::*method)(QObject*)) {
        QAction* item = into->addAction(lc(key));
        item->setProperty("qbKey", key);
        item->setShortcut(QKeySequence());
        // The item itself is handed to the method as its sender, the way a command finds out which
        // item called it.
        connect(item, &QAction::triggered, this, [this, item, method] { (this->*method)(item); });
        return item;
    };

    const bool inside = pointerInsideOverlay();
    const QBPDFElement element = m_viewController ? m_viewController->currentElement() : QBPDFElement();
    if (inside && shownDocument() && element.kind == QBPDFElement::Kind::amount) {
        add(menu, QStringLiteral("Set Amount"), &QBPDFView::doSetAmount);
        const QList<Decimal> rates = m_library && m_library->settings() ? m_library->settings()->taxRatesForAnalyze()
                                                                       : QList<Decimal>();
        for (const Decimal& rate : rates) {
            // The text follows the format string rules of its key: "%@" is the place of the rate
            // and "%%" stands for one percent sign. For a rate of 19 the untranslated text becomes
            // "Set Tax as 19%".
            QAction* item = menu->addAction(lc(QStringLiteral("Set Tax as %@%%"))
                                                .replace(QStringLiteral("%@"), rate.toString())
                                                .replace(QStringLiteral("%%"), QStringLiteral("%")));
            item->setProperty("qbKey", QStringLiteral("Set Tax as %@%%"));
            // The rate travels with the item as text, and doSetTax() turns it back into a number.
            item->setData(rate.toString());
            connect(item, &QAction::triggered, this, [this, item] { doSetTax(item); });
        }
    }
    if (inside && shownDocument() && element.kind == QBPDFElement::Kind::date)
        add(menu, QStringLiteral("Set Date"), &QBPDFView::doSetDate);
    if (inside)
        menu->addSeparator();
    add(menu, QStringLiteral("Set selection as contact"), &QBPDFView::doCreateProvider);
    add(menu, QStringLiteral("Set selection as reference"), &QBPDFView::doCreateReference);
    add(menu, QStringLiteral("Set selection as title"), &QBPDFView::doCreateTitle);
    add(menu, QStringLiteral("Add selection to note"), &QBPDFView::doCreateNote);
    add(menu, QStringLiteral("Payment with purpose"), &QBPDFView::doCreatePayment);
    menu->addSeparator();
    QMenu* pdf = menu->addMenu(lc(QStringLiteral("PDF Document")));
    pdf->menuAction()->setProperty("qbKey", QStringLiteral("PDF Document"));
    add(pdf, QStringLiteral("Rotate page to the left"), &QBPDFView::doPDFPageRotateLeft);
    add(pdf, QStringLiteral("Rotate page to the right"), &QBPDFView::doPDFPageRotateRight);
    add(pdf, QStringLiteral("Remove page"), &QBPDFView::doPDFPageRemove);
    pdf->addSeparator();
    add(pdf, QStringLiteral("Append PDF document..."), &QBPDFView::doPDFAppend);
    add(pdf, QStringLiteral("Remove PDF document"), &QBPDFView::doPDFRemove);
    menu->addSeparator();

    // The view's own items.
    add(menu, QStringLiteral("Copy"), &QBPDFView::copy);
    menu->addSeparator();
    add(menu, QStringLiteral("Zoom In"), &QBPDFView::zoomIn);
    add(menu, QStringLiteral("Zoom Out"), &QBPDFView::zoomOut);
    QAction* actual = menu->addAction(lc(QStringLiteral("Actual Size")));
    actual->setProperty("qbKey", QStringLiteral("Actual Size"));
    connect(actual, &QAction::triggered, this, [this] { setScaleFactor(1.0); });
    QAction* automatic = menu->addAction(lc(QStringLiteral("Automatically Resize")));
    automatic->setProperty("qbKey", QStringLiteral("Automatically Resize"));
    automatic->setCheckable(true);
    automatic->setChecked(m_autoScales);
    connect(automatic, &QAction::triggered, this, [this](bool on) { setAutoScales(on); });
    menu->addSeparator();
    auto* modes = new QActionGroup(menu);
    // The position in this list is the mode number given to setDisplayMode(), so the order has to
    // match the view's modes 0 to 3.
    const QStringList modeKeys{QStringLiteral("Single Page"), QStringLiteral("Single Page Continuous"),
                               QStringLiteral("Two Pages"), QStringLiteral("Two Pages Continuous")};
    for (int mode = 0; mode < modeKeys.size(); ++mode) {
        QAction* item = menu->addAction(lc(modeKeys[mode]));
        item->setProperty("qbKey", modeKeys[mode]);
        item->setCheckable(true);
        item->setChecked(mode == m_displayMode);
        modes->addAction(item);
        connect(item, &QAction::triggered, this, [this, mode] { setDisplayMode(mode); });
    }

    // Runs after the menu is complete and goes down into submenus; it is a std::function because
    // it calls itself. Separators and the entries that open a submenu are passed over.
    const std::function<void(QMenu*)> validate = [&](QMenu* m) {
        for (QAction* item : m->actions()) {
            if (item->menu())
                validate(item->menu());
            else if (!item->isSeparator())
                validateMenuItem(item);
        }
    };
    validate(menu);
    return menu;
}

// Items whose key is not listed here stay enabled, such as the zoom and mode items. "Set Amount"
// and the payment item are hidden when they do not apply, while the others are just greyed out.
bool QBPDFView::validateMenuItem(QAction* item)
{
    const QString key = actionKey(item);
    bool enabled = true;
    if (key == QLatin1String("Set Amount")) {
        enabled = pointerInsideOverlay();
        item->setVisible(enabled);
    } else if (key == QLatin1String("Set selection as contact") || key == QLatin1String("Set selection as reference")
               || key == QLatin1String("Set selection as title") || key == QLatin1String("Add selection to note")) {
        enabled = !isCurrentSelectionEmpty();
    } else if (key == QLatin1String("Payment with purpose")) {
        const DocumentEntity* document = shownDocument();
        enabled = document && DocumentEntityAccessors::hasBankPaymentData(document) && hasSelection();
        item->setVisible(enabled);
    } else if (key == QLatin1String("Copy")) {
        enabled = hasSelection();
    } else if (key == QLatin1String("Rotate page to the left") || key == QLatin1String("Rotate page to the right")
               || key == QLatin1String("Remove page") || key == QLatin1String("Append PDF document...")) {
        enabled = m_document != nullptr;
    } else if (key == QLatin1String("Remove PDF document")) {
        enabled = shownDocument() != nullptr;
    }
    item->setEnabled(enabled);
    return enabled;
}

void QBPDFView::documentContextMenu(QContextMenuEvent* event)
{
    QMenu* menu = menuForEvent(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- Found values -------------------------------------------------------------------------

namespace {

// Does nothing without a document, or for one that belongs to no context.
void save(DocumentEntity* document)
{
    if (ManagedObjectContext* context = document ? document->managedObjectContext() : nullptr)
        context->qzSaveAndHandleError();
}

} // namespace

void QBPDFView::doSetAmount(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QBPDFElement element = m_viewController ? m_viewController->currentElement() : QBPDFElement();
    // The element is read again when the command runs, so its kind is checked once more before the
    // number is used.
    if (!document || element.kind != QBPDFElement::Kind::amount || !element.number)
        return;
    DocumentEntityAmounts::setGross(document, element.number->decimalNumber());
    save(document);
}

void QBPDFView::doSetTax(QObject* sender)
{
    DocumentEntity* document = shownDocument();
    const QBPDFElement element = m_viewController ? m_viewController->currentElement() : QBPDFElement();
    if (!document || element.kind != QBPDFElement::Kind::amount || !element.number)
        return;
    const Decimal amount = element.number->decimalNumber();
    const auto* item = qobject_cast<const QAction*>(sender);
    // An item made for a tax rate carries that rate, and the amount is passed on together with it.
    // A sender without data means that the amount is itself the tax.
    if (item && item->data().isValid() && !item->data().toString().isEmpty())
        DocumentEntityAmounts::setTaxForRate(document, amount, Decimal::fromString(item->data().toString()));
    else
        DocumentEntityAmounts::setTax(document, amount);
    save(document);
}

void QBPDFView::doSetDate(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QBPDFElement element = m_viewController ? m_viewController->currentElement() : QBPDFElement();
    if (!document || element.kind != QBPDFElement::Kind::date || !element.date)
        return;
    DocumentEntityAmounts::setDayDate(document, element.date->date());
    save(document);
}

// --- Selected text ------------------------------------------------------------------------

void QBPDFView::doCreateProvider(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QString text = normalizedSelectionString();
    if (document && !text.isEmpty())
        DocumentEntityRelations::setSenderWithTitle(document, text);
}

void QBPDFView::doCreateReference(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QString text = normalizedSelectionString();
    if (document && !text.isEmpty())
        document->setName(text);
}

void QBPDFView::doCreateIBAN(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QString text = normalizedSelectionString();
    if (document && !text.isEmpty())
        DocumentEntityAccessors::setIban(document, text);
}

void QBPDFView::doCreateTitle(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QString text = normalizedSelectionString();
    if (document && !text.isEmpty())
        document->setTitle(text);
}

void QBPDFView::doCreateNote(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QString text = normalizedSelectionString();
    // The selected text goes straight behind the present notes; no space or line break is put
    // between them.
    if (document && !text.isEmpty())
        document->setNotes(document->notes() + text);
}

void QBPDFView::doCreatePayment(QObject*)
{
    DocumentEntity* document = shownDocument();
    const QString text = normalizedSelectionString();
    // The same conditions as for showing the menu item, checked again because the command can be
    // called without the menu.
    if (!document || text.isEmpty() || !DocumentEntityAccessors::hasBankPaymentData(document))
        return;
    NotificationCenter::defaultCenter().post(shouldPerformPayment, nullptr, {{Notification::objectValueKey, text}});
}

// --- Page edits ---------------------------------------------------------------------------

SmartPDFDocumentManagerGeneric& QBPDFView::manager()
{
    // Made at the first edit: page edits go through the engine, on the main queue, without an
    // undo manager of its own (the store's change of the file is the undo step).
    if (!m_manager) {
        m_manager = std::make_unique<SmartPDFDocumentManagerGeneric>();
        // doPDFPageRemove() and pageEditDone() read the page count and pages from m_document right
        // after an edit, so they count on the manager changing this very document rather than a
        // copy. setDocument() drops the manager, so the next edit loads the new document.
        m_manager->load(m_document);
    }
    return *m_manager;
}

void QBPDFView::rotatePageAtIndex(int index, int degrees)
{
    if (!m_document || index < 0 || index >= m_document->pageCount())
        return;
    if (degrees % 360 == 0)
        return;
    // Reduces the angle to 0 to 3 quarter turns to the right, with negative angles brought up by
    // adding 4. -90 gives 3, done below as one turn to the left; 180 gives two turns to the right;
    // 450 gives 1. An angle under a quarter, such as 45, gives 0 and turns nothing.
    int turns = (((degrees / 90) % 4) + 4) % 4;
    SmartPDFDocumentManagerGeneric& engine = manager();
    const bool left = turns == 3;
    turns = left ? 1 : turns;
    for (int i = 0; i < turns; ++i)
        engine.rotate(index, left);
}

void QBPDFView::pageEditDone()
{
    // No key has a null file, so this empties the cache, including failures and queued drawings.
    // Pictures made before the edit may no longer show the page as it is now.
    m_cache->keepOnly(nullptr);
    const PdfFile* file = m_document && m_document->page(0) ? m_document->page(0)->file().get() : nullptr;
    m_cache->keepOnly(file);
    // The selection's page numbers may point to other pages after an edit.
    m_selection.reset();
    relayout();
    updateDocumentInDatabase();
}

void QBPDFView::doPDFPageRotateLeft(QObject*)
{
    // The index was set by the last menu and can lie past the end by now: removing the last of
    // three pages leaves it at 2 with two pages left.
    if (!m_document || m_currentPageIndex < 0 || m_currentPageIndex >= m_document->pageCount())
        return;
    rotatePageAtIndex(m_currentPageIndex, -90);
    pageEditDone();
}

void QBPDFView::doPDFPageRotateRight(QObject*)
{
    if (!m_document || m_currentPageIndex < 0 || m_currentPageIndex >= m_document->pageCount())
        return;
    rotatePageAtIndex(m_currentPageIndex, 90);
    pageEditDone();
}

void QBPDFView::doPDFPageRemove(QObject*)
{
    // The last remaining page cannot be removed this way; doPDFRemove() takes the whole PDF off
    // the record instead.
    if (!m_document || m_document->pageCount() < 2 || m_currentPageIndex < 0
        || m_currentPageIndex >= m_document->pageCount())
        return;
    manager().remove(m_currentPageIndex);
    // The words may not have arrived yet, or there may be fewer lists than pages, so the index is
    // checked before the list is taken out.
    if (m_currentPageIndex < m_words.size())
        m_words.removeAt(m_currentPageIndex);
    // Places on the removed page go and those behind it move up by one: after removing page 1, a
    // place on page 3 belongs to page 2.
    m_highlights.removeIf([this](const QBPDFHighlight& h) { return h.page == m_currentPageIndex; });
    for (QBPDFHighlight& h : m_highlights)
        if (h.page > m_currentPageIndex)
            --h.page;
    // If the last page was showing, the one before it takes its place; relayout() in
    // pageEditDone() then uses this value.
    m_currentPage = std::min(m_currentPage, m_document->pageCount() - 1);
    pageEditDone();
}

bool QBPDFView::appendFile(const QString& path)
{
    if (!m_document)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // The file name's ending decides, not the content: "pdf" in any case is read as a document,
    // and anything else has to be an image, which becomes one page. On false the shown document is
    // unchanged; on true the caller has to go on with pageEditDone().
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
        const std::shared_ptr<SmartPDFDocument> appended = SmartPDFDocument::fromData(data);
        if (!appended || appended->pageCount() == 0)
            return false;
        manager().insert(appended, -1);
    } else {
        const std::optional<SmartImage> image = SmartImage::fromData(data);
        const std::shared_ptr<SmartPDFPage> page = image ? SmartPDFPage::fromImage(*image) : nullptr;
        if (!page)
            return false;
        manager().insert(page);
    }
    return true;
}

void QBPDFView::doPDFAppend(QObject*)
{
    if (!m_document)
        return;
    QBOpenPanel panel;
    panel.title = lc(QStringLiteral("Append PDF document..."));
    panel.allowsMultipleSelection = false;
    panel.nameFilters = {lc(QStringLiteral("PDF documents and images")) + QStringLiteral(
                             " (*.pdf *.PDF *.png *.jpg *.jpeg *.tif *.tiff *.heic *.gif *.bmp *.webp)")};
    // The panel answers later, when the view may already be gone, so the callback holds a guarded
    // pointer instead of `this`.
    QPointer<QBPDFView> self(this);
    panel.beginSheetModalForWindow(window(), [self](std::optional<QStringList> chosen) {
        if (!self || !chosen || chosen->isEmpty())
            return;
        if (self->appendFile(chosen->first()))
            self->pageEditDone();
    });
}

void QBPDFView::doPDFRemove(QObject*)
{
    DocumentEntity* document = shownDocument();
    if (!document)
        return;
    ManagedObjectContext* context = document->managedObjectContext();
    UndoManager* undo = context ? context->undoManager() : nullptr;
    // Changes made earlier are processed before the group opens, so they do not become part of
    // this step. The second call below comes before the group closes for the opposite reason: both
    // cleared fields belong inside it, and one undo brings both back.
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    DocumentEntityAccessors::setQzAsset(document, QString());
    DocumentEntityAccessors::setQzAssetOriginal(document, QString());
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
}

void QBPDFView::updateDocumentInDatabase()
{
    DocumentEntity* document = shownDocument();
    if (!document || !document->managedObjectContext() || !m_document)
        return;
    // Once an edit has made the manager, its data is taken; before that, the document answers for
    // itself. No data, or empty data, leaves the record with the file it has.
    const std::optional<QByteArray> data = m_manager ? m_manager->dataRepresentation() : m_document->dataRepresentation();
    if (!data || data->isEmpty())
        return;
    QBBillvaneLibrary* library = m_library ? m_library.data() : nullptr;
    if (!library)
        return;
    // The new file is stored before the record is touched, so if that fails the record still
    // points to the previous one.
    const std::optional<QString> asset
        = library->assetStoreLocally(*data, QStringLiteral("unnamed"), QStringLiteral("application/pdf"));
    if (!asset) {
        logger().warn(QStringLiteral("The edited PDF could not be stored"));
        return;
    }
    ManagedObjectContext* context = document->managedObjectContext();
    UndoManager* undo = context->undoManager();
    context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    // The one field changed here; the original asset keeps its value. As in doPDFRemove(), the
    // calls around it make the change an undo step of its own.
    DocumentEntityAccessors::setQzAsset(document, *asset);
    context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
}
