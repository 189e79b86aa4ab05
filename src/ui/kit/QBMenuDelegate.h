#pragma once

class QContextMenuEvent;
class QMenu;
class QWidget;

// Builds a widget's context menu when it is asked for (a right click) and hears when it closed.
// Held weakly by the widgets that ask it (QBView, the table and outline views).
class QBMenuDelegate {
public:
    virtual ~QBMenuDelegate() = default;
    // The menu to show for `view`, or nullptr for none. The menu is the delegate's.
    virtual QMenu* menuForView(QWidget* view, QContextMenuEvent* event)
    {
        (void)view;
        (void)event;
        return nullptr;
    }
    virtual void didCloseMenu(QMenu* menu, QContextMenuEvent* event)
    {
        (void)menu;
        (void)event;
    }
};
