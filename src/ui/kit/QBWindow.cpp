/*
 * Finishes open edits before a window closes or confirms, and gives windows their controller,
 * library and extra targets. forceEndEditing() starts at the window's focus widget and tries, in
 * turn, an item view's open editor, a QBEditing control and a control with bindings; the first
 * that fits ends the search. QBWindow is a second base beside the Qt class in QBMainWindow and
 * QBSheet, which hand it themselves as m_self. Both call forceEndEditing() before they close, so a
 * half-typed value is not lost.
 */
#include "ui/kit/QBWindow.h"

#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBEditing.h"
#include "ui/kit/QBWindowController.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>

namespace {

// The item view whose open editor `widget` is (or lies in), or nullptr.
QAbstractItemView* itemViewEditing(QWidget* widget, QWidget** editor)
{
    // An editor is a direct child of the view's viewport, so the climb stops at the widget whose
    // parent is one. With the focus in a spin box's line edit, the spin box is the editor
    // reported. `editor` is written only on success.
    for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        if (!parent)
            break;
        if (auto* view = qobject_cast<QAbstractItemView*>(parent->parentWidget())) {
            if (parent == view->viewport()) {
                *editor = w;
                return view;
            }
        }
    }
    return nullptr;
}

// The control that edits for `widget`: itself, or the widget whose focus proxy it is (a combo
// box's line edit, a spin box's).
QBEditing* editingControl(QWidget* widget)
{
    for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (auto* editing = dynamic_cast<QBEditing*>(w))
            return editing;
        if (w != widget && w->focusProxy() != widget)
            break;
    }
    return nullptr;
}

}  // namespace

void forceEndEditing(QWidget* window)
{
    if (!window)
        return;
    window = window->window();
    // The window's own record of focus is used, so this also works while another window is active.
    QWidget* focus = window->focusWidget();
    if (!focus)
        return;
    QWidget* editor = nullptr;
    if (QAbstractItemView* view = itemViewEditing(focus, &editor)) {
        QAbstractItemDelegate* delegate = view->itemDelegateForIndex(view->currentIndex());
        if (!delegate)
            delegate = view->itemDelegate();
        // The order matters: the view writes the editor's value to the model on commitData() and
        // gets rid of the editor on closeEditor(). NoHint keeps it from opening the next item's
        // editor.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
        // Closing the editor can leave the focus elsewhere; the view takes it back so the keyboard
        // keeps working there.
        if (!view->hasFocus())
            view->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (QBEditing* editing = editingControl(focus)) {
        editing->commitEditing();
        return;
    }
    // Any other bound control: the focus widget, or the control it is the focus proxy of (a combo
    // box's line edit).
    for (QWidget* w = focus; w && !w->isWindow(); w = w->parentWidget()) {
        // Stops at the first ancestor that does not pass its focus to this widget, so a bound
        // container around the control is not committed.
        if (w != focus && w->focusProxy() != focus)
            break;
        const QStringList bindings = QBBinding::bindings(w);
        for (const QString& binding : bindings) {
            if (binding == u"value" || binding == u"stringValue" || binding == u"selectedIndex")
                QBBinding::commit(w, binding);
        }
        // A control with bindings ends the climb, even when none of them was one of the three
        // committed above.
        if (!bindings.isEmpty())
            break;
    }
}

QBWindow::QBWindow(QWidget* self) : m_self(self) {}

QBWindow::~QBWindow() = default;

QBWindow* QBWindow::of(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    // QBWindow is not a QWidget, so only a dynamic cast gets from the top-level widget to it;
    // another kind of window gives nullptr.
    return dynamic_cast<QBWindow*>(widget->window());
}

QBWindowController* QBWindow::windowController() const
{
    return m_controller;
}

void QBWindow::setWindowController(QBWindowController* controller)
{
    m_controller = controller;
}

QBBillvaneLibrary* QBWindow::library() const
{
    QBBillvaneLibrary* library = m_controller ? m_controller->library() : nullptr;
    QBBillvaneLibrary* first = nullptr;
    if (QBLibraryController* documents = QBLibraryController::shared()) {
        const auto open = documents->documents();
        if (!open.isEmpty())
            first = open.first().get();
    }
    // A mismatch with the first open library is only logged; the controller's library is answered
    // either way, even when it is nullptr.
    if (library != first) {
        const auto describe = [](const QObject* object) {
            return object ? QStringLiteral("<%1: %2>")
                                .arg(QString::fromLatin1(object->metaObject()->className()))
                                .arg(quintptr(object), 0, 16)
                          : QStringLiteral("(null)");
        };
        logWarn(QStringLiteral("Library %1 not found in %2. Instead %3"), describe(library), describe(m_controller.data()), describe(first));
    }
    return library;
}

QList<QObject*> QBWindow::supplementalTargets() const
{
    QList<QObject*> targets;
    for (const QPointer<QObject>& target : m_supplementalTargets) {
        // Targets are held weakly, so those destroyed since they were added are skipped.
        if (target)
            targets.append(target);
    }
    return targets;
}

void QBWindow::addSupplementalTarget(QObject* target)
{
    if (target && !supplementalTargets().contains(target))
        m_supplementalTargets.append(target);
}

void QBWindow::removeSupplementalTarget(QObject* target)
{
    // Entries whose target is gone are dropped along the way.
    m_supplementalTargets.removeIf([target](const QPointer<QObject>& p) { return !p || p == target; });
}

void QBWindow::doConfirmSheet()
{
    forceEndEditing();
}

QString QBWindow::description() const
{
    return QStringLiteral("<%1: title=%2>")
        .arg(QString::fromLatin1(m_self->metaObject()->className()), m_self->windowTitle());
}

QBMainWindow::QBMainWindow(QWidget* parent) : QMainWindow(parent), QBWindow(this) {}

void QBMainWindow::doConfirmSheet()
{
    // Edits are committed first, while the window is still open; close() then goes through
    // closeEvent().
    QBWindow::doConfirmSheet();
    close();
}

void QBMainWindow::closeEvent(QCloseEvent* event)
{
    // Runs before the base class handles the event, so the edit is kept even if the close is
    // refused.
    forceEndEditing();
    QMainWindow::closeEvent(event);
}

QBSheet::QBSheet(QWidget* parent) : QDialog(parent), QBWindow(this)
{
    // Blocks the parent window but leaves unrelated windows usable.
    setWindowModality(Qt::WindowModal);
}

void QBSheet::doConfirmSheet()
{
    QBWindow::doConfirmSheet();
    // Hides the sheet and sets its result to 0, after the edits are committed.
    done(0);
}

void QBSheet::closeEvent(QCloseEvent* event)
{
    forceEndEditing();
    QDialog::closeEvent(event);
}
