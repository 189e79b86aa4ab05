#pragma once

// A button that pops up its menu when pressed, 6 pixels below its bottom edge, and stays down
// while the menu is open. Without a menu, or while disabled, it is a plain button.

#include <QMenu>
#include <QPointer>
#include <QPushButton>

class QBContinuityWindow;

class QBMenuBaseButton : public QPushButton {
    Q_OBJECT

public:
    explicit QBMenuBaseButton(QWidget* parent = nullptr);
    explicit QBMenuBaseButton(const QString& text, QWidget* parent = nullptr);

    // The menu shown on press (not owned).
    QMenu* popUpMenu() const { return m_menu; }
    void setPopUpMenu(QMenu* menu) { m_menu = menu; }

    // Where the menu's top left corner goes, in global coordinates.
    QPoint menuPosition() const;

signals:
    // The menu has closed, by choosing an item or by dismissing it.
    void menuClosed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The window's continuity switch, when the window has one.
    QBContinuityWindow* continuityWindow() const;
    // Whether a press now pops up the menu.
    bool showsMenu() const { return isEnabled() && m_menu; }
    bool isMenuOpen() const { return m_menuOpen; }

private:

    QPointer<QMenu> m_menu;
    bool m_menuOpen = false;
};
