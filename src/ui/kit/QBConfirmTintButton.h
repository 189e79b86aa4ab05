#pragma once

#include <QPushButton>

// A plain push button whose title takes the desktop's accent colour (the palette's highlight).
class QBConfirmTintButton : public QPushButton {
    Q_OBJECT

public:
    explicit QBConfirmTintButton(QWidget* parent = nullptr);
    explicit QBConfirmTintButton(const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyAccent();
};
