/*
 * Ties the button's down state to the life of its menu: a left press opens the menu without
 * blocking, the release leaves the button down while the menu is open, and the menu's aboutToHide
 * raises it and emits menuClosed.
 */
#include "ui/kit/QBMenuBaseButton.h"

#include "ui/kit/QBContinuityWindow.h"

#include <QMouseEvent>

QBMenuBaseButton::QBMenuBaseButton(QWidget* parent)
    : QPushButton(parent)
{
}

QBMenuBaseButton::QBMenuBaseButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

QPoint QBMenuBaseButton::menuPosition() const
{
    return mapToGlobal(QPoint(0, height() + 6));
}

QBContinuityWindow* QBMenuBaseButton::continuityWindow() const
{
    return dynamic_cast<QBContinuityWindow*>(window());
}

void QBMenuBaseButton::mousePressEvent(QMouseEvent* event)
{
    if (!showsMenu() || event->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    event->accept();
    setDown(true);
    m_menuOpen = true;
    QMenu* menu = m_menu;
    // The handler drops its own connection the first time it runs. Without that, a second press
    // would leave two handlers and menuClosed would come twice.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        disconnect(menu, &QMenu::aboutToHide, this, nullptr);
        m_menuOpen = false;
        setDown(false);
        emit menuClosed();
    });
    menu->popup(menuPosition());
}

void QBMenuBaseButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (showsMenu() && event->button() == Qt::LeftButton) {
        if (!m_menuOpen)
            setDown(false);
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}
