#pragma once

// The PDF view of the detail pane: the pages of the shown document, drawn off the main thread at
// the screen's pixel density and kept (QBPDFRenderCache), in one of four display modes (single
// page, single page continuous, two pages, two pages continuous) with or without automatic
// scaling to the view's width; both settings are kept in the user defaults once the view is
// configured. It highlights the library's search text, lets the found-value overlays ride on its
// document view (they are children of it and move with it), selects text by words (drag,
// shift-click, copy) and offers the context menu that writes found values and selected text into
// the document and edits its pages; an edited PDF is stored as a new file of the document.
//
// Nothing is laid while painting: when the pages in or beside the viewport change (another page,
// a scroll past a page, a zoom), one re-lay of the overlays is queued for the event loop's next
// turn (`pagesChanged`). A page whose picture is not drawn yet paints as a blank page of its
// size, so a frame never waits for the reader. Main thread.

#include "pdf/SmartPDFDocument.h"
#include "ui/window/QBPDFGeometry.h"
#include "ui/window/QBPDFLoader.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>

#include <memory>
#include <optional>

class QAction;
class QBBillvaneLibrary;
class QBLibraryWindow;
class QBPDFDetailViewController;
class QBPDFRenderCache;
class QMenu;
class SmartPDFDocumentManagerGeneric;

class QBPDFView : public QScrollArea {
    Q_OBJECT
public:
    enum DisplayMode { singlePage = 0, singlePageContinuous = 1, twoUp = 2, twoUpContinuous = 3 };
    // The stored settings are applied at once, or by a later configure() (as an interface file
    // would).
    enum class Configure { now, later };

    explicit QBPDFView(QWidget* parent = nullptr, Configure when = Configure::now);
    ~QBPDFView() override;

    // Applies the stored display mode and scaling (without storing them back), then allows
    // storing; takes no drops of its own; works out the search highlight.
    void configure();
    bool didInit() const { return m_didInit; }

    int displayMode() const { return m_displayMode; }
    void setDisplayMode(int mode);
    bool autoScales() const { return m_autoScales; }
    void setAutoScales(bool autoScales);
    // Points to pixels; setting it ends automatic scaling.
    double scaleFactor() const { return m_scale; }
    void setScaleFactor(double scale);
    Q_INVOKABLE void zoomIn(QObject* sender = nullptr);
    Q_INVOKABLE void zoomOut(QObject* sender = nullptr);

    QBBillvaneLibrary* library() const;
    void setLibrary(QBBillvaneLibrary* library);
    QBPDFDetailViewController* viewController() const;
    void setViewController(QBPDFDetailViewController* controller);

    // --- The document --------------------------------------------------------------------
    const std::shared_ptr<SmartPDFDocument>& document() const { return m_document; }
    // Removes the highlights and the selection, shows the document from its first page.
    void setDocument(std::shared_ptr<SmartPDFDocument> document);
    // What the loader found later: the words of every page and the search text's places.
    void setPageWords(const QList<QList<QBPDFWord>>& words);
    void setHighlights(const QList<QBPDFHighlight>& highlights);
    const QList<QBPDFHighlight>& highlights() const { return m_highlights; }
    const QList<QBPDFWord>& wordsOfPage(int page) const;
    // Lays out the pages again (after page edits).
    void layoutDocumentView();

    // The widget the pages are drawn on; the overlays are its children.
    QWidget* documentView() const { return m_documentView; }
    // The geometry of a page, its rectangle in the document view and whether it is laid.
    QBPDFPageGeometry pageGeometry(int page) const;
    QRectF pageRect(int page) const;
    // A rectangle of page space in document-view coordinates.
    QRectF convertRectFromPage(const QRectF& pageRect, int page) const;
    // The laid page at (or, with `nearest`, nearest to) a point of the document view; -1 none.
    int pageAt(QPoint documentPoint, bool nearest) const;
    // The pages that intersect the viewport, in order.
    QList<int> visiblePages() const;
    // A page in or beside the viewport: only those get overlays.
    bool isPageVisible(int page) const;
    // The first page shown in the single-page modes.
    int currentPage() const { return m_currentPage; }
    Q_INVOKABLE void goToPage(int page);
    Q_INVOKABLE void goToNextPage(QObject* sender = nullptr);
    Q_INVOKABLE void goToPreviousPage(QObject* sender = nullptr);
    // How many re-lays were queued since the view was made (tests).
    int relayCount() const { return m_relayCount; }
    QBPDFRenderCache* renderCache() const { return m_cache; }
    // Pages painted from their picture (not blank), since the document was set.
    const QSet<int>& drawnPages() const { return m_drawnPages; }

    // --- Pointer -------------------------------------------------------------------------
    // Where the pointer was last seen over the document view or an overlay (document view
    // coordinates); nothing once it left the view.
    std::optional<QPoint> pointerPosition() const { return m_pointer; }
    // Reported by a child of the document view when the pointer moves over it.
    static void notePointer(QWidget* child, QPoint position);
    // The pointing hand while the pointer is inside an overlay.
    void updateCursor();

    // --- Selection -----------------------------------------------------------------------
    // Selects the words first ... last of a page (tests and double clicks).
    void selectWords(int page, int first, int last);
    void clearSelection();
    bool hasSelection() const { return m_selection.has_value(); }
    QString selectionString() const;
    QString normalizedSelectionString() const;
    bool isCurrentSelectionEmpty() const { return normalizedSelectionString().isEmpty(); }
    Q_INVOKABLE void copy(QObject* sender = nullptr);

    // --- Context menu --------------------------------------------------------------------
    int currentPageIndex() const { return m_currentPageIndex; }
    // The menu for a right click at a point of the document view; the caller owns it.
    QMenu* menuForEvent(QPoint documentPoint);
    // Shows or hides and enables the item as the view's state asks.
    bool validateMenuItem(QAction* item);

    Q_INVOKABLE void doSetAmount(QObject* sender = nullptr);
    Q_INVOKABLE void doSetTax(QObject* sender = nullptr);
    Q_INVOKABLE void doSetDate(QObject* sender = nullptr);
    Q_INVOKABLE void doCreateProvider(QObject* sender = nullptr);
    Q_INVOKABLE void doCreateReference(QObject* sender = nullptr);
    Q_INVOKABLE void doCreateIBAN(QObject* sender = nullptr);
    Q_INVOKABLE void doCreateTitle(QObject* sender = nullptr);
    Q_INVOKABLE void doCreateNote(QObject* sender = nullptr);
    Q_INVOKABLE void doCreatePayment(QObject* sender = nullptr);
    Q_INVOKABLE void doPDFPageRotateLeft(QObject* sender = nullptr);
    Q_INVOKABLE void doPDFPageRotateRight(QObject* sender = nullptr);
    Q_INVOKABLE void doPDFPageRemove(QObject* sender = nullptr);
    Q_INVOKABLE void doPDFAppend(QObject* sender = nullptr);
    Q_INVOKABLE void doPDFRemove(QObject* sender = nullptr);

    // --- Page edits ----------------------------------------------------------------------
    void rotatePageAtIndex(int index, int degrees);
    // Appends the pages of a PDF file, or one page made from an image file; false when the
    // file cannot be read (nothing is appended).
    bool appendFile(const QString& path);
    // Stores the view's PDF as a new file of the shown document.
    void updateDocumentInDatabase();

signals:
    // The pages in or beside the viewport, or their places, changed (queued, one per turn).
    void pagesChanged();
    // A page was painted from its picture for the first time since the document was set.
    void pageDrawn(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    class DocumentView;
    friend class DocumentView;

    struct WordRef {
        int page = 0;
        int word = 0;
        bool operator<(const WordRef& o) const { return page != o.page ? page < o.page : word < o.word; }
    };
    struct Selection {
        WordRef anchor;
        WordRef focus;
    };

    void storeSettings(bool mode, bool scaling);
    void relayout();
    void updateVisibleSet();
    void queueRelay();
    double effectiveScale() const;
    QList<QList<int>> rows() const;
    void paintDocument(QPainter& painter, const QRect& exposed);
    std::optional<WordRef> wordAt(QPoint documentPoint, bool nearest) const;
    void documentMousePress(QMouseEvent* event);
    void documentMouseMove(QMouseEvent* event);
    void documentMouseDoubleClick(QMouseEvent* event);
    void documentContextMenu(QContextMenuEvent* event);
    void syncWindowRegistration();
    class DocumentEntity* shownDocument() const;
    bool pointerInsideOverlay() const;
    SmartPDFDocumentManagerGeneric& manager();
    void pageEditDone();

    QWidget* m_documentView = nullptr;
    QBPDFRenderCache* m_cache = nullptr;
    QPointer<QBBillvaneLibrary> m_library;
    QPointer<QBPDFDetailViewController> m_viewController;
    QPointer<QBLibraryWindow> m_registeredWindow;
    std::shared_ptr<SmartPDFDocument> m_document;
    std::unique_ptr<SmartPDFDocumentManagerGeneric> m_manager;
    QList<QList<QBPDFWord>> m_words;
    QList<QBPDFHighlight> m_highlights;
    std::optional<Selection> m_selection;
    bool m_selecting = false;
    WordRef m_pressAnchor;

    int m_displayMode = singlePageContinuous;
    bool m_autoScales = true;
    double m_scale = 1.0;
    bool m_didInit = false;
    int m_currentPage = 0;
    int m_currentPageIndex = 0;

    // Layout: the rectangle of each page (empty when not laid) in the document view.
    QList<QRectF> m_pageRects;
    double m_laidScale = 0;
    QList<int> m_nearPages;
    bool m_relayQueued = false;
    int m_relayCount = 0;
    QSet<int> m_drawnPages;
    std::optional<QPoint> m_pointer;
};
