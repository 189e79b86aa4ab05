/*
 * Routes named actions to whichever object can handle them. An item carries a method name as a
 * dynamic property; when it fires, responderChain lists candidates from the focused widget
 * outwards, targetForAction takes the first one that has such a method, and sendAction calls it
 * through Qt's meta-object system. The same search decides whether an item is valid, with the
 * target's validateUserInterfaceItem having the last word. Menus are validated as they open,
 * registered toolbars when focus moves within their window or revalidateToolBars is called.
 */
#include "ui/kit/QBActions.h"

#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/VelAssert.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBViewController.h"
#include "ui/kit/QBWindow.h"
#include "ui/kit/QBWindowController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>
#include <QToolBar>

namespace {

const char* const actionProperty = "qbAction";
const char* const validatedToolBarProperty = "_qb_validatedToolBar";

int methodIndex(const QObject* target, const QByteArray& action, bool* takesSender)
{
    const QMetaObject* meta = target->metaObject();
    // The form that takes the sender wins over the one without arguments: "copy" is looked up as
    // copy(QObject*), then as copy(). Only slots, signals and Q_INVOKABLE methods are found, and
    // the result is -1 when neither form exists.
    int index = meta->indexOfMethod((action + "(QObject*)").constData());
    if (index >= 0) {
        *takesSender = true;
        return index;
    }
    *takesSender = false;
    return meta->indexOfMethod((action + "()").constData());
}

bool takes(const QObject* target, const QByteArray& action)
{
    bool takesSender = false;
    return target && methodIndex(target, action, &takesSender) >= 0;
}

QWidget* defaultStart()
{
    // The result is null when nothing has focus and no window is active; responderChain then
    // returns an empty list and no target is found.
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

// The window an item is used in: its menu's or toolbar's, else the active one.
QWidget* startFor(const QAction* item)
{
    for (QObject* widget : item->associatedObjects()) {
        if (auto* w = qobject_cast<QWidget*>(widget)) {
            // A menu is a window of its own and would not lead to the window the user works in. An
            // item that sits only in menus therefore falls back to the current focus.
            if (qobject_cast<QMenu*>(w))
                continue;
            QWidget* window = w->window();
            if (window && window->focusWidget())
                return window->focusWidget();
            if (window)
                return window;
        }
    }
    return defaultStart();
}

bool askTarget(QObject* target, QAction* item)
{
    const int index = target->metaObject()->indexOfMethod("validateUserInterfaceItem(QAction*)");
    if (index < 0)
        return true;
    // The answer starts as true, so a call that cannot be made does not disable the item.
    bool answer = true;
    target->metaObject()->method(index).invoke(target, Qt::DirectConnection, Q_RETURN_ARG(bool, answer),
                                                Q_ARG(QAction*, item));
    return answer;
}

bool validateWithoutState(QAction* item, QWidget* start)
{
    // An item without an action name has no target to ask and keeps the state it was given.
    const QByteArray action = QBActions::actionName(item);
    if (action.isEmpty())
        return item->isEnabled();
    QObject* target = QBActions::targetForAction(action, start ? start : startFor(item));
    return target && askTarget(target, item);
}

}  // namespace

QList<QObject*> QBActions::responderChain(QWidget* start)
{
    if (!start)
        start = defaultStart();
    QList<QObject*> chain;
    if (!start)
        return chain;
    for (QWidget* w = start; w;) {
        chain.append(w);
        // A window ends the climb, so the widgets of the window that owns it are not asked.
        QWidget* parent = w->isWindow() ? nullptr : w->parentWidget();
        if (QBViewController* controller = QBViewController::controllerOfView(w)) {
            chain.append(controller);
            // The container that shows the controller is passed over.
            auto* container = qobject_cast<QBView*>(parent);
            // For a view V of controller C inside container K, the chain runs V, C, then K's
            // parent. A container that is itself a window stays in the chain.
            if (container && container->viewController() == controller && !container->isWindow())
                parent = container->parentWidget();
        }
        w = parent;
    }
    // Order is precedence, since the first taker wins: after the widgets come the window's
    // supplemental targets, its controller and that controller's library, with the application
    // object last.
    if (QBWindow* window = QBWindow::of(start)) {
        for (QObject* target : window->supplementalTargets())
            chain.append(target);
        if (QBWindowController* controller = window->windowController()) {
            chain.append(controller);
            if (QObject* library = controller->library())
                chain.append(library);
        }
    }
    if (qApp)
        chain.append(qApp);
    return chain;
}

QObject* QBActions::targetForAction(const QByteArray& action, QWidget* start)
{
    for (QObject* candidate : responderChain(start)) {
        if (takes(candidate, action))
            return candidate;
    }
    return nullptr;
}

bool QBActions::sendAction(const QByteArray& action, QObject* sender, QWidget* start)
{
    velAssertMain();
    QObject* target = targetForAction(action, start);
    if (!target)
        return false;
    bool takesSender = false;
    // The target was chosen for having this method, so the index is valid; the second lookup tells
    // which of the two forms to call. The value returned below says whether the call was made, not
    // what the method answered.
    const int index = methodIndex(target, action, &takesSender);
    const QMetaMethod method = target->metaObject()->method(index);
    if (takesSender)
        return method.invoke(target, Qt::DirectConnection, Q_ARG(QObject*, sender));
    return method.invoke(target, Qt::DirectConnection);
}

QAction* QBActions::makeAction(const QString& title, const QByteArray& action, QObject* parent,
                               const QKeySequence& shortcut)
{
    auto* item = new QAction(title, parent);
    setActionName(item, action);
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    // The start widget is found when the item fires, not when it is made, so one item can act on
    // different windows as focus moves.
    QObject::connect(item, &QAction::triggered, item, [item] {
        QWidget* start = startFor(item);
        // A shortcut stays enabled: it is validated when it fires.
        if (!validateWithoutState(item, start))
            return;
        sendAction(actionName(item), item, start);
    });
    return item;
}

QByteArray QBActions::actionName(const QAction* item)
{
    return item ? item->property(actionProperty).toByteArray() : QByteArray();
}

void QBActions::setActionName(QAction* item, const QByteArray& action)
{
    item->setProperty(actionProperty, action);
}

bool QBActions::validate(QAction* item, QWidget* start)
{
    // An item with a submenu counts as valid and keeps its state; null and separators count as
    // invalid.
    if (!item || item->isSeparator() || item->menu())
        return item && !item->isSeparator();
    const bool valid = validateWithoutState(item, start);
    // Qt ignores the shortcut of a disabled action, so an item with a shortcut stays enabled even
    // when invalid. The return value still carries the real answer.
    item->setEnabled(valid || !item->shortcut().isEmpty());
    return valid;
}

void QBActions::validateMenuOnShow(QMenu* menu)
{
    // Unlike validate(), this also disables invalid items that have shortcuts, so the open menu
    // shows what is possible now.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        QWidget* start = defaultStart();
        for (QAction* item : menu->actions()) {
            if (item->isSeparator() || item->menu())
                continue;
            const bool valid = validateWithoutState(item, start);
            item->setEnabled(valid);
        }
    });
    // Once closed, the items with shortcuts take their keys again.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction* item : menu->actions()) {
            if (!item->shortcut().isEmpty())
                item->setEnabled(true);
        }
    });
}

void QBActions::validateToolBar(QToolBar* toolBar)
{
    if (toolBar->property(validatedToolBarProperty).toBool())
        return;
    // The mark keeps a second call from connecting again, and revalidateToolBars skips toolbars
    // that lack it.
    toolBar->setProperty(validatedToolBarProperty, true);
    QPointer<QToolBar> guarded = toolBar;
    QObject::connect(qApp, &QApplication::focusChanged, toolBar, [guarded](QWidget*, QWidget* now) {
        if (guarded && now && now->window() == guarded->window())
            revalidateToolBars(guarded->window());
    });
    revalidateToolBars(toolBar->window());
}

void QBActions::revalidateToolBars(QWidget* window)
{
    if (!window)
        return;
    // The focus widget of this window is used even while another window is active.
    QWidget* start = window->focusWidget() ? window->focusWidget() : window;
    for (QToolBar* toolBar : window->findChildren<QToolBar*>()) {
        if (!toolBar->property(validatedToolBarProperty).toBool())
            continue;
        for (QAction* item : toolBar->actions())
            validate(item, start);
    }
}

QKeySequence QBActions::keyEquivalent(const QString& key, int modifiers)
{
    // Command becomes Ctrl, Option becomes Alt and Control becomes Meta. Command and Option with T
    // give Ctrl+Alt+T, which is reserved, so the result is Ctrl+Shift+T. Option with F4 gives
    // Alt+F4, which is reserved and has no replacement, so the result is empty.
    int qt = 0;
    if (modifiers & Command)
        qt |= Qt::CTRL;
    if (modifiers & Option)
        qt |= Qt::ALT;
    if (modifiers & Control)
        qt |= Qt::META;
    if (modifiers & Shift)
        qt |= Qt::SHIFT;
    const QKeySequence keyOnly(key);
    if (keyOnly.isEmpty())
        return QKeySequence();
    const QKeySequence mapped(keyOnly[0].key() | Qt::KeyboardModifiers(qt));
    if (!isReservedByDesktop(mapped))
        return mapped;
    // Meta and Ctrl+Alt belong to the desktop: Ctrl+Shift takes their place.
    const Qt::KeyboardModifiers held = mapped[0].keyboardModifiers();
    if (held & Qt::MetaModifier || (held & Qt::ControlModifier && held & Qt::AltModifier)) {
        const QKeySequence replaced(keyOnly[0].key() | Qt::ControlModifier | Qt::ShiftModifier);
        if (!isReservedByDesktop(replaced))
            return replaced;
    }
    return QKeySequence();
}

bool QBActions::isReservedByDesktop(const QKeySequence& shortcut)
{
    if (shortcut.isEmpty())
        return false;
    const QKeyCombination combination = shortcut[0];
    const Qt::KeyboardModifiers held = combination.keyboardModifiers();
    const Qt::Key key = combination.key();
    if (held & Qt::MetaModifier)
        return true;
    // The flags are tested one by one, so Ctrl+Alt with Shift is covered too.
    const bool ctrlAlt = held & Qt::ControlModifier && held & Qt::AltModifier;
    if (ctrlAlt) {
        switch (key) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_T:
        case Qt::Key_L:
        case Qt::Key_D:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            break;
        }
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return true;
    }
    // Here the modifiers must match exactly: Alt alone or Alt with Shift.
    if (held == Qt::AltModifier || held == (Qt::AltModifier | Qt::ShiftModifier)) {
        switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Space:
        case Qt::Key_F1:
        case Qt::Key_F2:
        case Qt::Key_F4:
        case Qt::Key_F7:
        case Qt::Key_F8:
        case Qt::Key_F10:
            return true;
        default:
            break;
        }
    }
    return false;
}
