#pragma once

#include "ui/kit/QBMenuBaseButton.h"

// A menu button that keeps the library window from accepting insertions from outside services:
// every press switches the window's continuity off.
class QBMenuButton : public QBMenuBaseButton {
    Q_OBJECT

public:
    using QBMenuBaseButton::QBMenuBaseButton;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
