/*
 * Switches the window's continuity off on a left press, before the base class pops up the menu.
 */
#include "ui/kit/QBMenuButton.h"

#include "ui/kit/QBContinuityWindow.h"

#include <QMouseEvent>

void QBMenuButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (QBContinuityWindow* window = continuityWindow())
            window->setAllowContinuity(false);
    }
    QBMenuBaseButton::mousePressEvent(event);
}
