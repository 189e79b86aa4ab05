/*
 * Both constructors set the focus policy after the base constructor, replacing its default.
 */
#include "ui/kit/QBButton.h"

QBButton::QBButton(QWidget* parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

QBButton::QBButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}
