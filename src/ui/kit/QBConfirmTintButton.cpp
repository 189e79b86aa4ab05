/*
 * Copies the palette's highlight colour into the title colour, at construction and again after
 * palette or style changes.
 */
#include "ui/kit/QBConfirmTintButton.h"

#include <QEvent>

QBConfirmTintButton::QBConfirmTintButton(QWidget* parent)
    : QPushButton(parent)
{
    applyAccent();
}

QBConfirmTintButton::QBConfirmTintButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    applyAccent();
}

void QBConfirmTintButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
        // applyAccent() calls setPalette(), which raises another PaletteChange; the comparison
        // stops the repeat once the title has the accent.
        if (palette().color(QPalette::ButtonText) != accent)
            applyAccent();
    }
}

void QBConfirmTintButton::applyAccent()
{
    QPalette accented = palette();
    const QColor accent = accented.color(QPalette::Active, QPalette::Highlight);
    // The disabled group is left alone, so a disabled button keeps its usual title colour.
    accented.setColor(QPalette::Active, QPalette::ButtonText, accent);
    accented.setColor(QPalette::Inactive, QPalette::ButtonText, accent);
    setPalette(accented);
}
