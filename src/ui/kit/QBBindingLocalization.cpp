#include "ui/kit/QBBindingLocalization.h"

void qbLocalizeBindingPlaceholders(QWidget* widget)
{
    (void)widget;
}
