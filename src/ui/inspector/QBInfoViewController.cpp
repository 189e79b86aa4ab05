/*
 * Shows one document as a vertical stack of panes and replaces the whole stack whenever the
 * document or the options behind it change. A new represented object or a notification leads to
 * handleUpdateView, which turns the document and the user defaults into a list of class names; the
 * list view creates a controller for each registered name, binds it to the owner's represented
 * object and has the stacking view pack the results. Notifications take the slower route through
 * requestUpdateView, which merges requests and waits while text is being edited. The focus is
 * carried across a rebuild as a tag, because the widgets themselves are replaced. Observers are
 * registered only while an object is shown.
 */
#include "ui/inspector/QBInfoViewController.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/VelLogger.h"
#include "ui/inspector/QBInfoPanes.h"
#include "ui/kit/QBActions.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBModifierKeys.h"
#include "ui/kit/QBTextView.h"
#include "ui/kit/QBViewGeometry.h"
#include "ui/kit/QBWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString shouldUpdateView = QStringLiteral("NOTIFICATION_shouldUpdateView");
const QString didImportItem = QStringLiteral("NOTIFICATION_didImportItem");
const QString shouldUpdateConfirmButton = QStringLiteral("NOTIFICATION_shouldUpdateConfirmButton");

// Only logs a warning when called off the main thread; the caller carries on either way.
void assertMain(const char* function)
{
    if (QThread::currentThread() != qApp->thread())
        logWarn(QStringLiteral("Code running outside of main thread.\n\n\tExpr:  %1\n\tFile:  <%2:%3>\n\tFunc:  %4"), QStringLiteral("!!([VelQueue isMain])"), QStringLiteral(__FILE__), __LINE__, QString::fromLatin1(function));
}

// The widget counts as inside itself. A null widget or a null root gives false.
bool isInside(const QWidget* widget, const QWidget* root)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == root)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QBViewControllersListedBackgroundView::QBViewControllersListedBackgroundView(QWidget* parent) : QWidget(parent) {}

// Widths are set before stacking, so a pane that changes its height in answer to the new width is
// stacked with the new height. Clearing the flag first turns a pack that is still queued into a
// no-op.
void QBViewControllersListedBackgroundView::pack()
{
    m_packQueued = false;
    for (QWidget* pane : subviews(this))
        if (pane->width() != width())
            pane->resize(width(), pane->height());
    packVertically(this);
    setMinimumHeight(height());
}

// Several requests in one turn share a single timer. The flag is tested again when the timer
// fires, because a direct pack() in between has already done the work.
void QBViewControllersListedBackgroundView::setNeedsLayout()
{
    if (m_packQueued)
        return;
    m_packQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_packQueued)
            pack();
    });
}

// Qt sends LayoutRequest to a parent when a child's size hint or visibility changes, so such
// changes lead to a repack without the pane asking for it.
bool QBViewControllersListedBackgroundView::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        setNeedsLayout();
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------------

QBViewControllersListedView::QBViewControllersListedView(QWidget* parent) : QWidget(parent)
{
    m_scrollView = new QScrollArea(this);
    m_scrollView->setObjectName(QStringLiteral("QBViewControllersListedScrollView"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area must not size the stacking view itself: its width is set from the viewport
    // here, and its height comes from packing.
    m_scrollView->setWidgetResizable(false);
    m_scrollView->viewport()->setAutoFillBackground(false);
    m_documentView = new QBViewControllersListedBackgroundView;
    m_documentView->setObjectName(QStringLiteral("QBViewControllersListedBackgroundView"));
    m_scrollView->setWidget(m_documentView);
    // The viewport is watched as well as this widget because it also gets narrower when the
    // vertical scroll bar appears, and this widget's own size does not change then.
    m_scrollView->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollView);
}

QBViewControllersListedView::~QBViewControllersListedView() { removeAllViewControllers(); }

void QBViewControllersListedView::removeAllViewControllers()
{
    // The member list is emptied before any pane is touched, so code that runs while the panes let
    // go of their object already sees an empty stack.
    const QList<QBViewController*> former = std::exchange(m_viewControllers, {});
    for (QBViewController* pane : former) {
        if (!pane)
            continue;
        // Unbinding comes first, so the owner's object can't flow back into a pane that has just
        // been cleared. All panes are cleared before the first one is detached.
        QBBinding::unbind(pane, QStringLiteral("representedObject"));
        pane->setRepresentedObject(QVariant());
    }
    for (QWidget* view : subviews(m_documentView))
        view->hide();
    for (QBViewController* pane : former) {
        if (!pane)
            continue;
        if (pane->isViewLoaded()) {
            // deleteLater leaves the controller alive until the event loop runs again, so its view
            // is taken out of the stacking view now; otherwise it would still be a child there
            // when the next set of panes is packed.
            pane->view()->setParent(nullptr);
        }
        pane->deleteLater();
    }
}

void QBViewControllersListedView::setViewControllersByNames(const QStringList& names)
{
    removeAllViewControllers();
    const int width = m_scrollView->viewport()->width();
    m_documentView->resize(width, m_documentView->height());
    for (const QString& name : names) {
        QBViewController* pane = QBClassRegistry::create(name);
        if (!pane)
            continue;
        m_viewControllers.append(pane);
        // The view is requested before the binding is made, so the pane's widgets exist by the
        // time the represented object reaches it.
        QWidget* view = pane->view();
        if (m_owner)
            QBBinding::bind(pane, QStringLiteral("representedObject"), m_owner.data(),
                            QStringLiteral("representedObject"));
        view->setParent(m_documentView);
        view->resize(width, view->height());
        view->show();
    }
    m_documentView->pack();
    // Tab follows the stacking order.
    QWidget* previous = nullptr;
    for (QBViewController* pane : std::as_const(m_viewControllers)) {
        const QList<QWidget*> focusable = [&] {
            QList<QWidget*> out;
            for (QWidget* w : pane->view()->findChildren<QWidget*>()) {
                // Widgets with a focus proxy are left out because the proxy takes the focus for
                // them. The window test is needed because QWidget::setTabOrder only links widgets
                // of the same window.
                if (w->focusPolicy() & Qt::TabFocus && !w->focusProxy() && !w->isHidden() && w->window() == window())
                    out.append(w);
            }
            return out;
        }();
        for (QWidget* w : focusable) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            // Kept across panes, so the chain runs on from one to the next: with fields a1 and a2
            // in the first pane and b1 in the second, the links are a1 to a2, then a2 to b1.
            previous = w;
        }
    }
}

bool QBViewControllersListedView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scrollView->viewport() && event->type() == QEvent::Resize) {
        const int width = m_scrollView->viewport()->width();
        // Only a change of width matters to the panes. The comparison also makes the second of the
        // two resize handlers do nothing once the first has applied the new width.
        if (m_documentView->width() != width) {
            m_documentView->resize(width, m_documentView->height());
            m_documentView->pack();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QBViewControllersListedView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = m_scrollView->viewport()->width();
    if (m_documentView->width() != width) {
        m_documentView->resize(width, m_documentView->height());
        m_documentView->pack();
    }
}

// ---------------------------------------------------------------------------------------------

QBInfoViewController::QBInfoViewController() = default;

QBInfoViewController::~QBInfoViewController()
{
    // Observers go first, so no notification can ask for a rebuild while the panes are being
    // released. The list view is null if the view was never loaded.
    removeObservers();
    if (m_listView)
        m_listView->removeAllViewControllers();
}

void QBInfoViewController::configure()
{
    QBViewController::configure();
    // The stack creates panes by name through QBClassRegistry and skips names it can't create, so
    // the registration has to come before the first rebuild.
    registerInspectorPanes();
}

QWidget* QBInfoViewController::makeView()
{
    QWidget* view = QBViewController::makeView();
    view->setObjectName(QStringLiteral("QBInfoViewController"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_listView = new QBViewControllersListedView(view);
    layout->addWidget(m_listView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 8, 10, 10);
    m_rejectButton = new QPushButton(QB_LOCALIZABLE("Reject"), view);
    m_rejectButton->setObjectName(QStringLiteral("rejectButton"));
    m_confirmButton = new QPushButton(QB_LOCALIZABLE("Confirm and Next"), view);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setDefault(false);
    buttons->addWidget(m_rejectButton);
    buttons->addWidget(m_confirmButton, 1);
    layout->addLayout(buttons);
    // The library window takes the two actions; until something on the route takes them, the
    // buttons stay disabled.
    connect(m_confirmButton, &QPushButton::clicked, this,
            [this] { QBActions::sendAction("doConfirm", m_confirmButton, m_confirmButton); });
    connect(m_rejectButton, &QPushButton::clicked, this,
            [this] { QBActions::sendAction("doReject", m_rejectButton, m_rejectButton); });
    return view;
}

void QBInfoViewController::viewDidLoad()
{
    QBViewController::viewDidLoad();
    // The owner must be set before the first pane list is built, because panes created without an
    // owner are not bound to any object.
    m_listView->setViewController(this);
    const bool canConfirm = QBActions::targetForAction("doConfirm", m_confirmButton) != nullptr;
    const bool canReject = QBActions::targetForAction("doReject", m_rejectButton) != nullptr;
    m_confirmButton->setEnabled(canConfirm);
    m_rejectButton->setEnabled(canReject);
}

QStringList QBInfoViewController::paneNames(const DocumentEntity* document, const QBUserDefaults& defaults)
{
    if (!document)
        return {};
    // A document without a document type is treated as a receipt, and only receipts get the gross,
    // tax, payment and bank panes. With every flag off, a receipt shows QBInfoInOutDoc,
    // QBInfoDate, QBInfoGross and QBInfoSettings; a document with a type shows the same list
    // without QBInfoGross.
    const bool receipt = document->documentType() == nullptr;
    const auto flag = [&](const char* key) { return defaults.boolForKey(QString::fromLatin1(key)); };
    QStringList names{QStringLiteral("QBInfoInOutDoc")};
    if (flag("showReference"))
        names << QStringLiteral("QBInfoReference");
    if (flag("showTitle"))
        names << QStringLiteral("QBInfoTitle");
    names << QStringLiteral("QBInfoDate");
    if (receipt)
        names << QStringLiteral("QBInfoGross");
    if (receipt && flag("showTax"))
        names << QStringLiteral("QBInfoTaxValues");
    if (flag("showSender"))
        names << QStringLiteral("QBInfoSender");
    if (flag("showCategory"))
        names << QStringLiteral("QBInfoCategory");
    if (flag("showTags"))
        names << QStringLiteral("QBInfoTags");
    if (flag("showNotes"))
        names << QStringLiteral("QBInfoNotes");
    if (receipt && flag("showPayment"))
        names << QStringLiteral("QBInfoPayment");
    if (receipt && flag("showBank"))
        names << QStringLiteral("QBInfoBank");
    names << QStringLiteral("QBInfoSettings");
    if (flag("Debug"))
        names << QStringLiteral("QBInfoSync");
    return names;
}

DocumentEntity* QBInfoViewController::document() const
{
    return entityCast<DocumentEntity>(representedObject().value<ManagedObject*>());
}

qint64 QBInfoViewController::tagOfWidget(const QWidget* widget)
{
    if (!widget)
        return -1;
    // A QBTextView tag of 0 counts as unset and falls through to the "tag" property, so a text
    // view with tag 0 and no such property yields -1.
    if (const auto* text = qobject_cast<const QBTextView*>(widget); text && text->tag() != 0)
        return text->tag();
    const QVariant tag = widget->property("tag");
    return tag.isValid() ? tag.toLongLong() : -1;
}

qint64 QBInfoViewController::focusTag(QWidget* root)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !root)
        return -1;
    qint64 tag = -1;
    // The focus often sits on an untagged inner editor, so the search climbs: an untagged line
    // edit within a field tagged 7 gives 7. Focus outside the root ends the loop on its first pass
    // with -1.
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (!isInside(w, root))
            return tag;
        tag = tagOfWidget(w);
        if (tag >= 0)
            return tag;
    }
    return tag;
}

QWidget* QBInfoViewController::viewWithTag(QWidget* root, qint64 tag)
{
    if (!root)
        return nullptr;
    // Searches descendants only, not the root itself. Widgets hidden within the root are passed
    // over, and if several share a tag the first in the widget tree wins.
    for (QWidget* w : root->findChildren<QWidget*>())
        if (tagOfWidget(w) == tag && w->isVisibleTo(root))
            return w;
    return nullptr;
}

void QBInfoViewController::restoreFocus(qint64 tag)
{
    // Tags 0 and -1 are not restored, although focusTag can return either.
    if (tag < 1)
        return;
    QPointer<QBInfoViewController> weak(this);
    // Runs on the next turn, after the caller has finished. By then the controller may be gone or
    // the tagged field may no longer be among the panes, so both are checked again.
    QTimer::singleShot(0, qApp, [weak, tag] {
        if (!weak || !weak->isViewLoaded())
            return;
        QWidget* target = viewWithTag(weak->view(), tag);
        if (!target)
            return;
        QWidget* focus = target->focusProxy() ? target->focusProxy() : target;
        focus->setFocus(Qt::OtherFocusReason);
    });
}

void QBInfoViewController::setRepresentedObject(const QVariant& object)
{
    ManagedObject* now = representedObject().value<ManagedObject*>();
    ManagedObject* next = object.value<ManagedObject*>();
    // Two null objects still count as a change when one variant is invalid and the other holds a
    // null pointer.
    if (now == next && representedObject().isValid() == object.isValid())
        return;
    // Another instance with the same objectID is taken as the same document: the object already
    // held stays, and nothing is rebuilt.
    if (now && next && now->objectID() == next->objectID())
        return;
    if (now)
        removeObservers();
    // The edit in progress goes to the document it was typed for.
    if (isViewLoaded())
        ::forceEndEditing(view()->window());
    const qint64 tag = isViewLoaded() ? focusTag(view()) : -1;
    QBViewController::setRepresentedObject(object);
    // An update held back for the former document is dropped, since the rebuild that follows
    // covers it. handleUpdateView clears the queued flag too, so timers still pending find nothing
    // to do.
    m_updateWaiting = false;
    handleUpdateView();
    restoreFocus(tag);
    if (next)
        addObservers();
}

void QBInfoViewController::handleUpdateView()
{
    assertMain(Q_FUNC_INFO);
    // Called for its effect: it loads the view if needed, and with it the list view used below.
    view();
    m_updateQueued = false;
    ++m_rebuildCount;
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    // Without user defaults the name list is empty, which clears the stack just as a missing
    // document does.
    const QStringList names = defaults ? paneNames(document(), *defaults) : QStringList();
    m_listView->setViewControllersByNames(names);
}

bool QBInfoViewController::editInProgress() const
{
    if (!isViewLoaded())
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Only the focused control is examined, so modified text in a control without focus doesn't
    // hold back a rebuild. The const_cast is needed to call view(); the check above ensures the
    // call doesn't load the view.
    if (!focus || !isInside(focus, const_cast<QBInfoViewController*>(this)->view()))
        return false;
    if (auto* field = qobject_cast<QLineEdit*>(focus))
        return field->isModified();
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->lineEdit())
        return combo->lineEdit()->isModified();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return text->document()->isModified();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return plain->document()->isModified();
    return false;
}

void QBInfoViewController::requestUpdateView()
{
    if (m_updateQueued)
        return;
    // Stays set while an edit holds the rebuild back, so requests arriving in that time join the
    // one already pending.
    m_updateQueued = true;
    QTimer::singleShot(0, this, &QBInfoViewController::runRequestedUpdate);
}

void QBInfoViewController::runRequestedUpdate()
{
    if (!m_updateQueued)
        return;
    if (editInProgress()) {
        // Once the edit ends (its commit, or the focus leaving), the rebuild runs.
        m_updateWaiting = true;
        // Connected once and then kept; m_updateWaiting decides whether a focus change has any
        // effect. The extra turn lets the field losing the focus finish its commit before the edit
        // is checked again.
        if (!m_focusConnection)
            m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this] {
                if (m_updateWaiting)
                    QTimer::singleShot(0, this, &QBInfoViewController::runRequestedUpdate);
            });
        // Return, an item chosen from a list or code ending the edit: checked again shortly.
        QTimer::singleShot(50, this, [this] {
            if (m_updateWaiting)
                runRequestedUpdate();
        });
        return;
    }
    m_updateWaiting = false;
    // Must be read before the rebuild, which detaches the panes and takes the focused widget out
    // of the inspector.
    const qint64 tag = focusTag(view());
    handleUpdateView();
    restoreFocus(tag);
}

void QBInfoViewController::handleUpdateBusy(const QVariantMap& info)
{
    DocumentEntity* shown = document();
    const QVariant id = info.value(QStringLiteral("docID"));
    if (!shown || !id.isValid())
        return;
    // The comparison is made on text, so the sender has to supply the document's objectURI() value
    // as "docID".
    if (id.toString() != shown->objectURI())
        return;
    requestUpdateView();
}

void QBInfoViewController::handleFlagsChanged()
{
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    if (!defaults || !defaults->boolForKey(QStringLiteral("showPayment")) || !m_confirmButton)
        return;
    // The key state is read at the moment the notification is handled, not taken from the
    // notification.
    m_confirmButton->setText(localize(qbOptionKeyIsDown() ? QB_LOCALIZABLE("Confirm and Paid")
                                                          : QB_LOCALIZABLE("Confirm and Next")));
}

void QBInfoViewController::addObservers()
{
    // Keeps the three handlers from being registered twice when this is called again without a
    // removal in between.
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QPointer<QBInfoViewController> weak(this);
    center.addObserver(this, shouldUpdateView, nullptr, [weak](const Notification&) {
        if (weak)
            weak->requestUpdateView();
    });
    // The only one of the three that needs the notification's content, because an import concerns
    // one document while the other two apply to whichever is shown.
    center.addObserver(this, didImportItem, nullptr, [weak](const Notification& n) {
        if (weak)
            weak->handleUpdateBusy(n.userInfo);
    });
    center.addObserver(this, shouldUpdateConfirmButton, nullptr, [weak](const Notification&) {
        if (weak)
            weak->handleFlagsChanged();
    });
}

// Does not depend on m_observing, so the destructor can call it even when nothing was registered.
// Resetting the flag lets the next addObservers register again.
void QBInfoViewController::removeObservers()
{
    m_observing = false;
    NotificationCenter::defaultCenter().removeObservers(this);
}
