/*
 * Builds the page for automatic import behaviour: three check boxes and a spin box, each bound to
 * a user default through the shared defaults controller. There is no save step here; the bindings
 * connect the controls with the stored values.
 */
#include "app/settings/ActionsTab.h"

#include "app/shell/AppSharedUserDefaultsController.h"
#include "ui/kit/QBLocalize.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

void ActionsTab::setupInterface(QWidget* view)
{
    view->resize(640, 230);
    QBoxLayout* column = columnOn(view);
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("No automatic text recognition of scans"), QStringLiteral("NoAutomaticOCR"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("The currency found in a document wins over the default currency"),
                        QStringLiteral("recoCurrency"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("Numbers without decimal places can be amounts"),
                        QStringLiteral("recoPlainNumbers"));
    auto* form = new QFormLayout;
    auto* pages = new QSpinBox(view);
    pages->setObjectName(QStringLiteral("recoPages"));
    pages->setRange(1, 99);
    // The range is set before the binding, so a value set on the box is held within 1 to 99: 150
    // would become 99.
    AppSharedUserDefaultsController::shared()->bind(pages, QStringLiteral("value"), QStringLiteral("recoPages"));
    auto* label = new QLabel(QB_LOCALIZABLE("Pages read for values:"), view);
    label->setBuddy(pages);
    form->addRow(label, pages);
    column->addLayout(form);
    column->addStretch(1);
}
