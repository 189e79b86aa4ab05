/*
 * Shared building blocks for the tabs' setupInterface methods: check boxes bound to a user
 * default, and a column with uniform margins.
 */
#include "app/settings/BaseTab.h"

#include "app/shell/AppSharedUserDefaultsController.h"

#include <QCheckBox>
#include <QVBoxLayout>

QCheckBox* BaseTab::addDefaultsCheckBox(QBoxLayout* layout, QWidget* parent, const QString& title, const QString& key)
{
    auto* box = new QCheckBox(title, parent);
    // The key doubles as object name, so findChild can locate the box.
    box->setObjectName(key);
    AppSharedUserDefaultsController::shared()->bind(box, QStringLiteral("value"), key);
    layout->addWidget(box);
    return box;
}

QBoxLayout* BaseTab::columnOn(QWidget* view)
{
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    return column;
}
