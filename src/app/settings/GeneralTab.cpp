/*
 * Fills the general page with one column of check boxes, each bound by addDefaultsCheckBox to the
 * user default named by its key; the page itself keeps no state.
 */
#include "app/settings/GeneralTab.h"

#include "ui/kit/QBLocalize.h"

#include <QBoxLayout>

void GeneralTab::setupInterface(QWidget* view)
{
    view->resize(640, 260);
    QBoxLayout* column = columnOn(view);
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("Show the sidebar"), QStringLiteral("SidebarVisible"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("Show the library's name as window title"), QStringLiteral("showWindowTitle"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("Dates are written month, day, year"), QStringLiteral("DateFormatMDY"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("Periods follow the payment date"), QStringLiteral("PaymentDateSignificant"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("Badges count only unconfirmed documents"), QStringLiteral("ShowUnconfirmed"));
    addDefaultsCheckBox(column, view, QB_LOCALIZABLE("The dashboard sums net amounts"), QStringLiteral("DashboardAmountsNet"));
    // The stretch takes up spare height, so the boxes stay together at the top when the page grows
    // beyond 260 pixels.
    column->addStretch(1);
}
