#pragma once

#include <QByteArray>
#include <QKeySequence>
#include <QList>
#include <QString>

class QAction;
class QMenu;
class QObject;
class QToolBar;
class QWidget;

// Action routing. An action is named by a method of its target ("doMoveUp"), a Q_INVOKABLE taking
// the sender (QObject*) or nothing. It goes to the first object of the route that has the method:
// the focus widget and its ancestors (a view controller right after its view, its container
// skipped), the window's supplemental targets, the window's controller, the controller's library,
// then the application.
//
// Validation asks the same route: an item is enabled when some object takes its action, and that
// object, when it has a Q_INVOKABLE bool validateUserInterfaceItem(QAction*), agrees (it may also
// set the item's check state). Menus validate when they are about to show, toolbars when the focus
// moves and when asked; an item with a shortcut stays enabled, and a shortcut that fails
// validation when it fires does nothing.
class QBActions {
public:
    QBActions() = delete;

    // The route from `start` (nullptr: the focus widget of the active window, else that window).
    static QList<QObject*> responderChain(QWidget* start = nullptr);
    static QObject* targetForAction(const QByteArray& action, QWidget* start = nullptr);
    // Sends the action along the route; answers whether some object took it.
    static bool sendAction(const QByteArray& action, QObject* sender = nullptr, QWidget* start = nullptr);

    // An item that sends `action` along the route of the window it is used in.
    static QAction* makeAction(const QString& title, const QByteArray& action, QObject* parent,
                               const QKeySequence& shortcut = QKeySequence());
    static QByteArray actionName(const QAction* item);
    static void setActionName(QAction* item, const QByteArray& action);

    // Whether the item's action would be taken now; sets its enabled (and maybe check) state,
    // except that an item with a shortcut stays enabled.
    static bool validate(QAction* item, QWidget* start = nullptr);
    static void validateMenuOnShow(QMenu* menu);
    static void validateToolBar(QToolBar* toolBar);
    // Validates every toolbar item of the window again (after a selection changed).
    static void revalidateToolBars(QWidget* window);

    // A key equivalent of the original with its modifiers as Qt shortcut: Command is Ctrl,
    // Option Alt, Control Meta, Shift Shift. A combination the Linux desktops keep for themselves
    // (Meta with anything, Ctrl+Alt+Delete/T/L, Ctrl+Alt+arrows, Alt+Tab, Alt+F4, Alt+Space, ...)
    // is replaced: Meta and Ctrl+Alt by Ctrl+Shift; those without another form get none.
    enum Modifier { Command = 1, Option = 2, Control = 4, Shift = 8 };
    static QKeySequence keyEquivalent(const QString& key, int modifiers);
    static bool isReservedByDesktop(const QKeySequence& shortcut);
};
