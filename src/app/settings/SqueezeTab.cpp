/*
 * Lays out two controls, each tied to a shared user default, so there is no save step and no state
 * kept in the tab. The preset pop-up stores a preset's id and shows its translated title; the spin
 * box stores the page-size limit as a number.
 */
#include "app/settings/SqueezeTab.h"

#include "app/settings/QBValuePopUp.h"
#include "app/shell/AppSharedUserDefaultsController.h"
#include "pdf/SmartPDFSqueezeMode.h"
#include "ui/kit/QBLocalize.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

void SqueezeTab::setupInterface(QWidget* view)
{
    view->resize(640, 180);
    QBoxLayout* column = columnOn(view);
    AppSharedUserDefaultsController* defaults = AppSharedUserDefaultsController::shared();
    auto* form = new QFormLayout;
    auto* mode = new QBValuePopUp(view);
    mode->setObjectName(QStringLiteral("SqueezeMode"));
    for (const std::shared_ptr<SmartPDFSqueezeMode>& preset : SmartPDFSqueezeMode::defaultPresets())
        mode->addValue(localize(preset->title()), preset->id());
    // The key is observed before the pop-up is bound to its "values." path.
    defaults->observe(QStringLiteral("SqueezeMode"));
    mode->bindSelection(defaults, QStringLiteral("values.SqueezeMode"));
    auto* modeLabel = new QLabel(QB_LOCALIZABLE("Compression:"), view);
    modeLabel->setBuddy(mode);
    form->addRow(modeLabel, mode);
    auto* limit = new QSpinBox(view);
    limit->setObjectName(QStringLiteral("LimitPageSize"));
    // The range comes before the binding because a spin box clamps to its range, which is 0 to 99
    // by default: a stored 500 would turn into 99. The minimum, 0, is what shows as "No limit".
    limit->setRange(0, 100000);
    // The kit translates no special value text: it is set translated.
    limit->setSpecialValueText(localize(QB_LOCALIZABLE("No limit")));
    defaults->bind(limit, QStringLiteral("value"), QStringLiteral("LimitPageSize"));
    auto* limitLabel = new QLabel(QB_LOCALIZABLE("Page size limit:"), view);
    limitLabel->setBuddy(limit);
    form->addRow(limitLabel, limit);
    column->addLayout(form);
    column->addStretch(1);
}
