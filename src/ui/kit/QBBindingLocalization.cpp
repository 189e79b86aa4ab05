/*
 * Hands the widget to QBBinding, which does the translating and rebinding.
 */
#include "ui/kit/QBBindingLocalization.h"

#include "ui/kit/QBBinding.h"

#include <QWidget>

void qbLocalizeBindingPlaceholders(QWidget* widget)
{
    QBBinding::localizePlaceholders(widget);
}
