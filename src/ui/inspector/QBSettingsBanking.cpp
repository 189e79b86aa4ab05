#include "ui/inspector/QBSettingsBanking.h"

#include "model/QBBillvaneSettings.h"
#include "model/library/QBBillvaneLibrary.h"
#include "platform/foundation/Strings.h"
#include "ui/kit/QBLocalize.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QString settingText(QBBillvaneLibrary* lib, const QString& key)
{
    if (!lib || !lib->settings())
        return QString();
    const Value value = lib->settings()->objectForKeyedSubscript(key);
    return value.isString() ? value.stringValue() : QString();
}

}  // namespace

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
        const QString key = info.first;
        QPointer<QBTextField> weakField(field);
        auto show = [this, weakField, key] {
            QBBillvaneLibrary* lib = library();
            if (weakField && !weakField->hasFocus())
                weakField->setText(settingText(lib, key));
        };
        connect(this, &QBViewController::representedObjectChanged, field, show);
        connect(field, &QLineEdit::editingFinished, this, [this, weakField, key] {
            QBBillvaneLibrary* lib = library();
            if (!weakField || !lib || !lib->settings())
                return;
            QString text = weakField->text().trimmed();
            if (key == QLatin1String("SepaDebitorIBAN"))
                text = stripAllBlanks(text).toUpper();
            lib->settings()->setValue(text.isEmpty() ? Value() : Value(text), key);
        });
        show();
    }
    column->addStretch(1);
}
