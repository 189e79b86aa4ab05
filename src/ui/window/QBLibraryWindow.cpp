/*
 * Runs the library's main window. The window handles drops, modifier changes, closing and the
 * lookup of actions in registered panes, while its controller builds the toolbar, the three panes
 * and the loading overlay. windowDidLoad() builds the content and ends by handing the toolbar,
 * main view and share button to the window's awakeFromNib(). Search text travels both ways between
 * field and library, and comparisons with blocked signals keep it from circling. finishLoading()
 * later removes the overlay and refreshes the source list. On closing, the represented object is
 * cleared before the library is asked to close.
 */
#include "ui/window/QBLibraryWindow.h"

#include "import/QBPasteboardHelper.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBImport.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBMenuButton.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBSplitView.h"
#include "ui/kit/QBViewController.h"
#include "ui/window/QBMainViewController.h"

#include "ui_QBBillvaneLibrary.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const VelLogger& logger()
{
    static const VelLogger log(QStringLiteral("Window"));
    return log;
}

// A key listed here but without a case of its own in eventFilter(), such as AltGr or Super, counts
// there as Meta.
bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

// --- The window ---------------------------------------------------------------------------------

QBLibraryWindow::QBLibraryWindow(QWidget* parent)
    : QBMainWindow(parent)
{
    setObjectName(QStringLiteral("QBLibraryWindow"));
    setAcceptDrops(true);
    // The toolbar stays: no context menu offers to hide it.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Filtering the whole application shows the window its modifier keys whichever of its widgets
    // has the focus. The destructor takes the filter off again.
    qApp->installEventFilter(this);
    // Passing the window as sender defers the update, so the title is not set from inside the
    // defaults' own notification.
    m_titleObservation = QBUserDefaults::standard()->observeKey(QStringLiteral("showWindowTitle"), [this] {
        doUpdateWindowTitle(this);
    });
}

QBLibraryWindow::~QBLibraryWindow()
{
    qApp->removeEventFilter(this);
    NotificationCenter::defaultCenter().removeObservers(this);
    m_registered.clear();
    // closeEvent() and QBLibraryWindowUI::closeWindows() both clear the represented object. Code
    // that destroys the window by another path has to do the same first.
    if (representedObject().isValid())
        velAssert(false, "The library window's represented object must be cleared before it goes");
}

void QBLibraryWindow::awakeFromNib(QToolBar* toolbar, QBView* mainView, QPushButton* shareButton)
{
    // A second call changes nothing, so the outlets stay those of the first.
    if (m_didInit)
        return;
    m_didInit = true;
    m_allowContinuity = false;
    m_toolbar = toolbar;
    m_mainView = mainView;
    m_shareButton = shareButton;
    if (m_toolbar) {
        // QToolBar brings its own action for hiding itself. Making that action invisible and
        // disabled goes together with the window's context menu policy and with createPopupMenu()
        // returning nullptr.
        m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
        m_toolbar->toggleViewAction()->setVisible(false);
        m_toolbar->toggleViewAction()->setEnabled(false);
    }
    doUpdateWindowTitle(nullptr);
}

void QBLibraryWindow::doUpdateWindowTitle(QObject* sender)
{
    if (sender) {
        // The deferred call passes no sender, so it sets the title at once instead of deferring
        // again. The guarded pointer covers a window that has gone by then.
        QPointer<QBLibraryWindow> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->doUpdateWindowTitle(nullptr);
        });
        return;
    }
    // Without a library the title stays empty even while "showWindowTitle" is on.
    QString title;
    if (QBUserDefaults::standard()->boolForKey(QStringLiteral("showWindowTitle"))) {
        if (QBBillvaneLibrary* open = library())
            title = open->displayName();
    }
    setWindowTitle(title);
}

void QBLibraryWindow::registerSupplementalTarget(QObject* target)
{
    if (!target)
        return;
    // A target is listed once; registering it again neither moves it in the order nor adds a
    // second filter.
    for (const QPointer<QObject>& known : m_registered) {
        if (known == target)
            return;
    }
    m_registered.append(target);
    // The filter brings the view's parent, show and hide events to eventFilter(), which then
    // checks again whether the pane belongs to this window.
    if (auto* controller = qobject_cast<QBViewController*>(target); controller && controller->isViewLoaded())
        controller->view()->installEventFilter(this);
    syncSupplementalTarget(target);
}

void QBLibraryWindow::unregisterSupplementalTarget(QObject* target)
{
    // Entries whose object has already been destroyed are dropped in the same pass.
    m_registered.removeIf([target](const QPointer<QObject>& known) { return !known || known == target; });
    removeSupplementalTarget(target);
}

// A controller is judged by the window of its loaded view and a widget by its own window. Any
// other object has no window to compare and qualifies as long as it exists.
bool QBLibraryWindow::qualifies(QObject* target) const
{
    if (!target)
        return false;
    if (auto* controller = qobject_cast<QBViewController*>(target))
        return controller->isViewLoaded() && controller->view()->window() == this;
    if (auto* widget = qobject_cast<QWidget*>(target))
        return widget->window() == this;
    return true;
}

// Removing before adding keeps a target from piling up when it is synced repeatedly, as happens on
// each parent, show or hide event. A target that no longer qualifies is only removed.
void QBLibraryWindow::syncSupplementalTarget(QObject* target)
{
    // The kit's route asks the window's supplemental targets; only those in this window are
    // there.
    removeSupplementalTarget(target);
    if (qualifies(target))
        addSupplementalTarget(target);
}

QObject* QBLibraryWindow::supplementalTargetForAction(const QByteArray& action, QObject* sender) const
{
    Q_UNUSED(sender);
    // The opening parenthesis marks the end of the name: "doShare" finds doShare(QObject*) but not
    // doShareAll(QObject*).
    const QByteArray signature = action + '(';
    for (const QPointer<QObject>& target : m_registered) {
        if (!qualifies(target))
            continue;
        const QMetaObject* meta = target->metaObject();
        // Counting from 0 includes inherited methods. The meta-object knows only signals, slots
        // and invokable methods, so a plain member function is not found. With several matching
        // targets, the one registered first wins.
        for (int i = 0; i < meta->methodCount(); ++i) {
            if (meta->method(i).methodSignature().startsWith(signature))
                return target;
        }
    }
    return nullptr;
}

const QStringList& QBLibraryWindow::conformingTypes()
{
    static const QStringList types{QBPasteboardHelper::tiffType, QBPasteboardHelper::pngType,
                                   QBPasteboardHelper::jpegType, QBPasteboardHelper::pdfType};
    return types;
}

QBLibraryWindow* QBLibraryWindow::validRequestorForSendType(const QString& sendType, const QString& returnType)
{
    Q_UNUSED(sendType);
    // Only the return type is compared. While continuity is off, even a conforming type gets
    // nullptr.
    return m_allowContinuity && conformingTypes().contains(returnType) ? this : nullptr;
}

bool QBLibraryWindow::readSelectionFromPasteboard(const QBPasteboard& pasteboard)
{
    // A type counts only when it has data, so a pasteboard that merely announces an image is
    // refused before the import helper is asked.
    bool conforms = false;
    for (const QString& type : conformingTypes())
        conforms = conforms || (pasteboard.hasType(type) && !pasteboard.data(type).isEmpty());
    if (!conforms)
        return false;
    return QBPasteboardHelper::handlePasteboard(pasteboard, static_cast<QBBillvaneLibraryBase*>(library()));
}

bool QBLibraryWindow::acceptsDrag(const QMimeData* data) const
{
    if (QBPasteboardHelper::containsSupportedType(data))
        return true;
    logger().verbose(QStringLiteral("••• %1 = %2")
                         .arg(QStringLiteral("[pboard types]"),
                              data ? data->formats().join(QStringLiteral(", ")) : QString()));
    return false;
}

void QBLibraryWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrag(event->mimeData())) {
        // The action is set to copy whatever the source proposed, so a source offering a move is
        // not told to give up its data.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QBLibraryWindow::dragMoveEvent(QDragMoveEvent* event)
{
    // Moves ask the helper directly instead of acceptsDrag(), which logs the formats of a refused
    // drag; that log line is then written on entry and not at every step of the pointer.
    if (QBPasteboardHelper::containsSupportedType(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QBLibraryWindow::dropEvent(QDropEvent* event)
{
    // A drag of ours has a source in this process; its file URLs were written by us.
    const QBMimePasteboard pasteboard(event->mimeData(), QBPasteboard::Kind::Drag, event->source() != nullptr);
    // The drop is accepted only when the helper reports that it handled the data; otherwise the
    // source sees it as ignored.
    if (QBPasteboardHelper::handlePasteboard(pasteboard, static_cast<QBBillvaneLibraryBase*>(library()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QBLibraryWindow::closeEvent(QCloseEvent* event)
{
    // The base class decides first. If it refuses the close, the represented object and the
    // library stay as they are.
    QBMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    // This has to come before the window is destroyed, because the destructor asserts that no
    // represented object is left.
    setRepresentedObject(QVariant());
    QPointer<QBBillvaneLibrary> open = library();
    if (!open)
        return;
    // The library closes through its controller: saved, sync stopped, windows released.
    if (QBLibraryController* controller = QBLibraryController::shared())
        controller->closeAllDocuments({});
    else
        open->close();
}

void QBLibraryWindow::noteModifiers(Qt::KeyboardModifiers modifiers)
{
    // Keypad and group-switch bits are masked off, so a change in those alone posts no
    // notification.
    modifiers &= (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers == m_modifiers)
        return;
    m_modifiers = modifiers;
    NotificationCenter::defaultCenter().post(shouldUpdateConfirmButtonNotification);
}

bool QBLibraryWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // The application-wide filter also sees keys of other windows, which are left out here. A
        // key event nobody accepts passes again for each parent widget; noteModifiers() absorbs
        // such repeats because the state is then unchanged.
        if (widget && widget->window() == this && isModifierKey(key->key())) {
            // The event carries the state before a press and after a release; the key itself
            // decides the difference.
            Qt::KeyboardModifiers modifiers = key->modifiers();
            // With Control held, a Shift press that carries only Control becomes Control and
            // Shift, and the release of Shift leaves Control.
            Qt::KeyboardModifier changed = Qt::NoModifier;
            switch (key->key()) {
            case Qt::Key_Shift: changed = Qt::ShiftModifier; break;
            case Qt::Key_Control: changed = Qt::ControlModifier; break;
            case Qt::Key_Alt: changed = Qt::AltModifier; break;
            default: changed = Qt::MetaModifier; break;
            }
            if (event->type() == QEvent::KeyPress)
                modifiers |= changed;
            else
                modifiers &= ~Qt::KeyboardModifiers(changed);
            noteModifiers(modifiers);
        }
        break;
    }
    // A pane that moves to another window, or is shown or hidden, is added to or removed from the
    // supplemental targets here. Comparing the watched object with the loaded views leaves other
    // widgets' events without effect.
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
        for (const QPointer<QObject>& target : m_registered) {
            if (auto* controller = qobject_cast<QBViewController*>(target.data());
                controller && controller->isViewLoaded() && controller->view() == watched)
                syncSupplementalTarget(controller);
        }
        break;
    default:
        break;
    }
    // The filter only observes: the keys and events handled above still go on to the base class.
    return QBMainWindow::eventFilter(watched, event);
}

bool QBLibraryWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        // Modifiers pressed or released while another window was active sent no key events here,
        // so the actual keyboard state is read on activation.
        noteModifiers(QGuiApplication::queryKeyboardModifiers());
        if (QBBillvaneLibrary* open = library())
            NotificationCenter::defaultCenter().post(QBBillvaneLibrary::windowDidBecomeKeyNotification, open);
    }
    return QBMainWindow::event(event);
}

// --- The controller -----------------------------------------------------------------------------

QBBillvaneWindowController::QBBillvaneWindowController(QObject* parent)
    : QBWindowController(parent)
{
    setWindowNibName(QStringLiteral("QBBillvaneLibrary"));
}

QBBillvaneWindowController::~QBBillvaneWindowController()
{
    // The main view controller is also a QObject child of this one. Deleting it here ends it while
    // the members still exist, and Qt then takes it off the child list, so it is not deleted
    // twice.
    delete m_mainViewController.data();
}

QBLibraryWindow* QBBillvaneWindowController::libraryWindow()
{
    return qobject_cast<QBLibraryWindow*>(window());
}

QWidget* QBBillvaneWindowController::makeWindow()
{
    return new QBLibraryWindow;
}

void QBBillvaneWindowController::setupInterface(QWidget* window)
{
    // m_ui has to be filled before windowDidLoad() takes the toolbar and main view from it. The
    // cast is unchecked and relies on the window that makeWindow() creates.
    m_ui = std::make_unique<Ui::QBBillvaneLibrary>();
    m_ui->setupUi(static_cast<QMainWindow*>(window));
}

void QBBillvaneWindowController::windowDidLoad()
{
    QBLibraryWindow* window = libraryWindow();
    QToolBar* toolbar = m_ui->toolbar;

    auto* importButton = new QBMenuButton(lc(QStringLiteral("Import")), toolbar);
    importButton->setObjectName(QStringLiteral("importButton"));
    importButton->setAccessibleName(importButton->text());
    m_importMenu = new QMenu(importButton);
    QAction* importFiles = QBActions::makeAction(lc(QStringLiteral("Import Files…")), "doImportFiles", m_importMenu);
    m_importMenu->addAction(importFiles);
    importButton->setPopUpMenu(m_importMenu);
    toolbar->addWidget(importButton);

    auto* shareButton = new QPushButton(lc(QStringLiteral("Share")), toolbar);
    shareButton->setObjectName(QStringLiteral("shareButton"));
    shareButton->setAccessibleName(shareButton->text());
    // It acts when pressed, not when released: its menu opens under the pointer.
    connect(shareButton, &QPushButton::pressed, shareButton, [shareButton] {
        QBActions::sendAction("doShare", shareButton, shareButton);
    });
    toolbar->addWidget(shareButton);

    auto* spacer = new QWidget(toolbar);
    // The expanding spacer takes the free width and pushes the search field to the far end of the
    // toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    m_searchField = new QLineEdit(toolbar);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(lc(QStringLiteral("Search")));
    m_searchField->setAccessibleName(lc(QStringLiteral("Search")));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(220);
    m_searchField->setMaximumWidth(320);
    m_searchField->installEventFilter(this);
    toolbar->addWidget(m_searchField);

    // The field and the library's search text follow each other: an edit sets it, a change made
    // elsewhere replaces the text without being set back.
    if (QBBillvaneLibrary* open = library()) {
        // The library must be set before the window loads, as makeWindowControllers() does, for
        // the field to get its first text and this connection.
        m_searchField->setText(open->searchString());
        m_searchConnection = connect(open, &QBBillvaneLibraryBase::searchStringChanged, this, [this](const QString& text) {
            // The user's own typing comes back here with equal text. Skipping it keeps the cursor
            // in place, since setText() would move it to the end.
            if (m_searchField && m_searchField->text() != text) {
                const QSignalBlocker block(m_searchField);
                m_searchField->setText(text);
            }
        });
    }
    // textEdited is emitted for the user's edits and not for setText(), so text arriving from the
    // library does not pass through here.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) { setSearchString(text); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The clear button changes the text without an edit.
        if (text.isEmpty() && !searchString().isEmpty())
            setSearchString(text);
    });

    // The content: source list | document list | detail.
    QBView* mainView = m_ui->mainView;
    auto* mainLayout = new QHBoxLayout(mainView);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    m_splitView = new QBSplitView(Qt::Horizontal, mainView);
    m_splitView->setObjectName(QStringLiteral("librarySplitView"));
    m_splitView->setChildrenCollapsible(false);
    mainLayout->addWidget(m_splitView);
    m_mainViewController = QBViewController::create<QBMainViewController>();
    m_mainViewController->setParent(this);
    // Both panes start without a parent; the addWidget() calls below give them to the splitter,
    // which then owns them. They are handed to the main view controller before its view is asked
    // for.
    m_listPane = new QBView;
    m_listPane->setObjectName(QStringLiteral("listPane"));
    m_detailPane = new QBView;
    m_detailPane->setObjectName(QStringLiteral("detailPane"));
    m_mainViewController->setDestinationViews(m_listPane, m_detailPane);
    QWidget* sourcePane = m_mainViewController->view();
    // The minimum widths 180, 260 and 280 appear again as splitter limits below, so change both
    // together.
    sourcePane->setMinimumWidth(180);
    m_listPane->setMinimumWidth(260);
    m_detailPane->setMinimumWidth(280);
    m_splitView->setMinLeft(180);
    m_splitView->setMaxLeft(360);
    m_splitView->addWidget(sourcePane);
    auto* contentSplit = new QBSplitView(Qt::Horizontal);
    contentSplit->setObjectName(QStringLiteral("contentSplitView"));
    contentSplit->setChildrenCollapsible(false);
    contentSplit->setMinLeft(260);
    contentSplit->setMinRight(280);
    contentSplit->addWidget(m_listPane);
    contentSplit->addWidget(m_detailPane);
    m_splitView->addWidget(contentSplit);
    // QSplitter scales these sizes to its real width. They add up to 1160, giving the source list
    // about 19 percent; the inner 420 and 520 add up to the 940 on the right.
    m_splitView->setSizes({220, 940});
    contentSplit->setSizes({420, 520});

    // The overlay covers the window's content with a running spinner until the first sync.
    QWidget* central = window->centralWidget();
    auto* overlay = new QBView(central);
    overlay->setObjectName(QStringLiteral("loadingOverlay"));
    overlay->setBackgroundColor(window->palette().color(QPalette::Window));
    overlay->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(overlay);
    layout->addStretch();
    m_loadingSpinner = new QProgressBar(overlay);
    m_loadingSpinner->setObjectName(QStringLiteral("loadingSpinner"));
    // A range from 0 to 0 turns the bar into a busy indicator, as there is no progress to measure.
    m_loadingSpinner->setRange(0, 0);
    m_loadingSpinner->setTextVisible(false);
    m_loadingSpinner->setFixedWidth(160);
    layout->addWidget(m_loadingSpinner, 0, Qt::AlignHCenter);
    auto* label = new QLabel(lc(QStringLiteral("Loading library…")), overlay);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch();
    m_loadingOverlay = overlay;
    // The overlay is in no layout, so it follows the central widget's size only through this
    // filter and placeOverlay(). m_loadingOverlay must be set before either can work.
    central->installEventFilter(this);
    placeOverlay();
    overlay->raise();
    overlay->show();

    // This comes last because the share button exists only by now.
    window->awakeFromNib(toolbar, m_ui->mainView, shareButton);
}

void QBBillvaneWindowController::placeOverlay()
{
    // The overlay is placed in its parent's coordinates, hence rect(), which starts at 0,0, and
    // not geometry().
    if (m_loadingOverlay && m_loadingOverlay->parentWidget())
        m_loadingOverlay->setGeometry(m_loadingOverlay->parentWidget()->rect());
}

void QBBillvaneWindowController::finishLoading()
{
    // Spinner and label go with the overlay, and the guarded pointers become null. A further call
    // therefore skips the deletion and only refreshes the source list.
    if (m_loadingOverlay)
        delete m_loadingOverlay.data();
    // The first sync has read the library: the source list shows what it brought.
    if (m_mainViewController)
        m_mainViewController->updateContentForce(true);
}

QString QBBillvaneWindowController::searchString() const
{
    QBBillvaneLibrary* open = library();
    return open ? open->searchString() : QString();
}

void QBBillvaneWindowController::setSearchString(const QString& text)
{
    // Each side is written only when it differs. If the library's change signal has already
    // updated the field, the second comparison finds nothing to do. Without a library the field
    // still takes the text.
    if (QBBillvaneLibrary* open = library(); open && open->searchString() != text)
        open->setSearchString(Value(QString(text)));
    if (m_searchField && m_searchField->text() != text) {
        // Blocking the signals keeps an emptied field from calling back into this method through
        // textChanged.
        const QSignalBlocker block(m_searchField);
        m_searchField->setText(text);
    }
}

void QBBillvaneWindowController::doShowSearch(QObject* sender)
{
    Q_UNUSED(sender);
    if (m_searchField) {
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    }
}

void QBBillvaneWindowController::doShowSearchUsingClipboard(QObject* sender)
{
    // The request to select "all" goes out before the search text changes.
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldSelectTreeNode"), nullptr,
                                             {{QStringLiteral("object"), QStringLiteral("all")}});
    const QString text = QApplication::clipboard()->text();
    setSearchString(text);
    // An empty clipboard clears the search but leaves the focus where it was.
    if (!text.isEmpty())
        doShowSearch(sender);
}

void QBBillvaneWindowController::doImportFiles(QObject* sender)
{
    Q_UNUSED(sender);
    QPointer<QBBillvaneLibrary> open = library();
    if (!open)
        return;
    // The answer may come after the library has gone, hence the guarded pointer. No answer and an
    // empty list both import nothing.
    QBLibraryUI::shared().chooseFilesToImport(*open, [open](std::optional<QStringList> files) {
        if (open && files && !files->isEmpty() && open->import())
            open->import()->importFiles(*files);
    });
}

bool QBBillvaneWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down become move actions while the field keeps the focus, so typing can go on.
    // Returning true keeps the field from handling the key as well.
    if (watched == m_searchField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            QBActions::sendAction(key->key() == Qt::Key_Up ? "doMoveUp" : "doMoveDown", this, m_searchField);
            return true;
        }
    }
    // After finishLoading() the overlay pointer is null, and resizing the central widget needs no
    // work here.
    if (m_loadingOverlay && watched == m_loadingOverlay->parentWidget() && event->type() == QEvent::Resize)
        placeOverlay();
    return QBWindowController::eventFilter(watched, event);
}
