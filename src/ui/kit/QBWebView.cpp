/*
 * Redirects drags and drops that reach a web view or its child widgets to the window around it,
 * and copies the window's answer back to the original event. The constructor and event() pass
 * children to watch(), which puts the widgets among them under this view's event filter.
 * eventFilter() and the four drag handlers all end in forwardToWindow(), where m_forwarding stops
 * an event from being handed on again while the window is handling it.
 */
#include "ui/kit/QBWebView.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QScopedValueRollback>
#include <QWebEnginePage>

QBWebView::QBWebView(QWidget* parent)
    : QWebEngineView(parent)
{
    setAcceptDrops(true);
    page()->setBackgroundColor(Qt::transparent);
    // Children made during the base class's construction were announced before this class's
    // event() could be called, so they are picked up here.
    for (QObject* child : children())
        watch(child);
}

void QBWebView::watch(QObject* child)
{
    if (auto* widget = qobject_cast<QWidget*>(child)) {
        // The page's own widget takes drops for the page: its drags come to us first.
        widget->installEventFilter(this);
        widget->setAcceptDrops(true);
    }
}

bool QBWebView::event(QEvent* event)
{
    // ChildAdded can arrive while the child is still being constructed and not yet recognisable as
    // a widget; ChildPolished gives a second chance. Installing the same filter twice does not
    // make it run twice.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        watch(static_cast<QChildEvent*>(event)->child());
    return QWebEngineView::event(event);
}

bool QBWebView::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* widget = qobject_cast<QWidget*>(watched); widget && forwardToWindow(widget, event))
        return true;
    return QWebEngineView::eventFilter(watched, event);
}

bool QBWebView::forwardToWindow(QWidget* from, QEvent* event)
{
    if (m_forwarding)
        return false;
    // Restores the flag on every way out, including the early returns.
    const QScopedValueRollback<bool> forwarding(m_forwarding, true);
    QWidget* target = window();
    // Straight to the window's handlers: the application would hand a move or drop to the widget
    // that accepted the drag, which is this view.
    const auto deliver = [target](QEvent* forwarded) { static_cast<QObject*>(target)->event(forwarded); };
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A view that is its own window has nobody to hand the drag to, so it is refused but still
        // consumed.
        if (!target || target == this) {
            drop->ignore();
            return true;
        }
        // The window expects its own coordinates: (5, 5) in a child placed at (10, 40) in the
        // window becomes (15, 45).
        const QPointF position = target->mapFromGlobal(from->mapToGlobal(drop->position()));
        if (event->type() == QEvent::Drop) {
            QDropEvent forwarded(position, drop->possibleActions(), drop->mimeData(), drop->buttons(),
                                 drop->modifiers());
            forwarded.setDropAction(drop->proposedAction());
            deliver(&forwarded);
            // The action and the acceptance go back to the original event, since that is the one
            // the drag's source gets its answer from.
            drop->setDropAction(forwarded.dropAction());
            drop->setAccepted(forwarded.isAccepted());
        } else if (event->type() == QEvent::DragEnter) {
            QDragEnterEvent forwarded(position.toPoint(), drop->possibleActions(), drop->mimeData(), drop->buttons(),
                                      drop->modifiers());
            deliver(&forwarded);
            drop->setDropAction(forwarded.dropAction());
            drop->setAccepted(forwarded.isAccepted());
        } else {
            QDragMoveEvent forwarded(position.toPoint(), drop->possibleActions(), drop->mimeData(), drop->buttons(),
                                     drop->modifiers());
            deliver(&forwarded);
            drop->setDropAction(forwarded.dropAction());
            drop->setAccepted(forwarded.isAccepted());
        }
        return true;
    }
    case QEvent::DragLeave:
        // A leave event carries no position and no data, so there is nothing to map or copy back.
        if (target && target != this) {
            QDragLeaveEvent forwarded;
            deliver(&forwarded);
        }
        return true;
    default:
        return false;
    }
}

void QBWebView::dragEnterEvent(QDragEnterEvent* event)
{
    // The base handler is not called, so the page does not act on the drag.
    forwardToWindow(this, event);
}

void QBWebView::dragMoveEvent(QDragMoveEvent* event)
{
    forwardToWindow(this, event);
}

void QBWebView::dragLeaveEvent(QDragLeaveEvent* event)
{
    forwardToWindow(this, event);
}

void QBWebView::dropEvent(QDropEvent* event)
{
    forwardToWindow(this, event);
}
