#pragma once

#include "ui/kit/QBMenuBaseButton.h"

// A menu button under which the library window accepts insertions from outside services: only
// while its menu is open is the window's continuity on.
class QBMenuContinuityButton : public QBMenuBaseButton {
    Q_OBJECT

public:
    explicit QBMenuContinuityButton(QWidget* parent = nullptr);
    explicit QBMenuContinuityButton(const QString& text, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void switchOff();
};
