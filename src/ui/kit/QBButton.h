#pragma once

#include <QPushButton>

// A push button that always takes the keyboard focus (by Tab and by click).
class QBButton : public QPushButton {
    Q_OBJECT

public:
    explicit QBButton(QWidget* parent = nullptr);
    explicit QBButton(const QString& text, QWidget* parent = nullptr);
};
