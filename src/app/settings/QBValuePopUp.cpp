/*
 * A combo box that carries a value with each title and exposes the current one for binding. User
 * choices commit through the binding, whereas selection set by code does not.
 */
#include "app/settings/QBValuePopUp.h"

#include "ui/kit/QBBinding.h"

QBValuePopUp::QBValuePopUp(QWidget* parent) : QBPopUpButton(parent)
{
    // activated fires for the user's choices only, so setSelectedValue cannot trigger a commit.
    connect(this, &QComboBox::activated, this, [this] { QBBinding::commit(this, QStringLiteral("selectedValue")); });
}

void QBValuePopUp::addValue(const QString& title, const QVariant& value)
{
    addItem(title, value);
}

QVariant QBValuePopUp::selectedValue() const
{
    return currentData();
}

void QBValuePopUp::setSelectedValue(const QVariant& value)
{
    // The first match wins, either as equal variants or as equal text, so a stored "12" finds an
    // item holding 12. An empty pop-up ends at -1, no selection.
    int index = -1;
    for (int i = 0; i < count() && index < 0; ++i) {
        const QVariant item = itemData(i);
        if (item == value || (item.canConvert<QString>() && value.canConvert<QString>() && item.toString() == value.toString()))
            index = i;
    }
    setCurrentIndex(index < 0 && count() > 0 ? 0 : index);
}

void QBValuePopUp::bindSelection(QObject* observed, const QString& keyPath)
{
    QBBinding::bind(this, QStringLiteral("selectedValue"), observed, keyPath);
}
