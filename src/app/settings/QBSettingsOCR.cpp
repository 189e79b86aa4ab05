/*
 * Lays out one word-wrapped sentence that sends the user to the preferences; the pane has no
 * controls and reads or stores no setting.
 */
#include "app/settings/QBSettingsOCR.h"

#include "ui/kit/QBLocalize.h"

#include <QLabel>
#include <QVBoxLayout>

void QBSettingsOCR::setupInterface(QWidget* view)
{
    view->resize(460, 160);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    auto* text = new QLabel(QB_LOCALIZABLE("The languages of text recognition are chosen in the preferences."), view);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
}
