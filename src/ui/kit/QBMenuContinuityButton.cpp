/*
 * Brackets the base class's menu with the window's continuity: on before the press is passed on,
 * off through menuClosed when the menu hides.
 */
#include "ui/kit/QBMenuContinuityButton.h"

#include "ui/kit/QBContinuityWindow.h"

#include <QMouseEvent>

QBMenuContinuityButton::QBMenuContinuityButton(QWidget* parent)
    : QBMenuBaseButton(parent)
{
    connect(this, &QBMenuBaseButton::menuClosed, this, &QBMenuContinuityButton::switchOff);
}

QBMenuContinuityButton::QBMenuContinuityButton(const QString& text, QWidget* parent)
    : QBMenuBaseButton(text, parent)
{
    connect(this, &QBMenuBaseButton::menuClosed, this, &QBMenuContinuityButton::switchOff);
}

void QBMenuContinuityButton::mousePressEvent(QMouseEvent* event)
{
    QBContinuityWindow* window = event->button() == Qt::LeftButton ? continuityWindow() : nullptr;
    if (window)
        window->setAllowContinuity(true);
    // The base class opens the menu without waiting for it, so once this returns isMenuOpen()
    // tells whether a menuClosed is still to come.
    QBMenuBaseButton::mousePressEvent(event);
    // Without a menu to wait for, the window's continuity is off again at once.
    if (window && !isMenuOpen())
        window->setAllowContinuity(false);
}

void QBMenuContinuityButton::switchOff()
{
    if (QBContinuityWindow* window = continuityWindow())
        window->setAllowContinuity(false);
}
