/*
 * Builds the form in which the payer's name, IBAN and BIC are edited: three captioned text fields
 * stacked in one column, each tied to one key in the settings of the controller's library. Each
 * field gets a closure that looks up the current library and binds the field's value to its
 * settings, or unbinds it. The closure runs once during setup and again whenever the represented
 * object changes.
 */
#include "ui/inspector/QBSettingsBanking.h"

#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLibrarySettingsController.h"
#include "ui/kit/QBLocalize.h"

#include <QLabel>
#include <QVBoxLayout>

void QBSettingsBanking::setupInterface(QWidget* view)
{
    view->resize(420, 200);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);
    auto* intro = new QLabel(QB_LOCALIZABLE("Your account, from which SEPA transfers are paid:"), view);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* name = new QBTextField(view);
    m_ibanField = new QBIBANTextField(view);
    auto* bic = new QBTextField(view);
    m_nameField = name;
    m_bicField = bic;
    name->setObjectName(QStringLiteral("sepaDebitorName"));
    m_ibanField->setObjectName(QStringLiteral("sepaDebitorIBAN"));
    bic->setObjectName(QStringLiteral("sepaDebitorBIC"));
    // The list order is the order on screen. Each entry pairs a field with its settings key and
    // the text that serves as both label and placeholder.
    const QList<std::pair<QBTextField*, std::pair<QString, QString>>> fields{
        {name, {QStringLiteral("SepaDebitorName"), QB_LOCALIZABLE("Name")}},
        {m_ibanField, {QStringLiteral("SepaDebitorIBAN"), QB_LOCALIZABLE("IBAN")}},
        {bic, {QStringLiteral("SepaDebitorBIC"), QB_LOCALIZABLE("BIC")}},
    };
    for (const auto& [field, info] : fields) {
        auto* label = new QLabel(info.second, view);
        label->setBuddy(field);
        column->addWidget(label);
        column->addWidget(field);
        field->setPlaceholderText(info.second);
        // The library's settings source shows the setting and stores each edit, IBANs through
        // the IBAN transformer (cleaned, and refused when invalid).
        QVariantMap options;
        if (field == m_ibanField)
            options.insert(QBBindingOption::valueTransformerName, QStringLiteral("QBIBANTransformer"));
        const QString key = info.first;
        // The closure outlives this pass of the loop, so it holds the field weakly and copies the
        // key and options.
        QPointer<QBTextField> weakField(field);
        auto bindField = [this, weakField, key, options] {
            if (!weakField)
                return;
            // The library is looked up on each run and not captured. Without one, the field is
            // unbound, so it no longer edits the settings of the library it showed before.
            QBBillvaneLibrary* lib = library();
            if (QBLibrarySettingsController* source = lib ? QBLibrarySettingsController::forSettings(lib->settings()) : nullptr)
                source->bind(weakField, QStringLiteral("value"), key, options);
            else
                QBBinding::unbind(weakField, QStringLiteral("value"));
        };
        // The field is the context object, so the connection ends with it. The direct call below
        // sets up the first binding without waiting for a change signal.
        connect(this, &QBViewController::representedObjectChanged, field, bindField);
        bindField();
    }
    column->addStretch(1);
}
