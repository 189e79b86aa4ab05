#pragma once

// A pop-up whose items stand for values (a period in months, a language code): bound by its
// "selectedValue", it shows the item of the bound value and commits the chosen item's value.

#include "ui/kit/QBPopUpButton.h"

#include <QVariant>

class QBValuePopUp : public QBPopUpButton {
    Q_OBJECT
    Q_PROPERTY(QVariant selectedValue READ selectedValue WRITE setSelectedValue)

public:
    explicit QBValuePopUp(QWidget* parent = nullptr);

    void addValue(const QString& title, const QVariant& value);
    QVariant selectedValue() const;
    // The item of the value; the first item when no item has it.
    void setSelectedValue(const QVariant& value);

    // Binds "selectedValue" to the key path and commits each choice.
    void bindSelection(QObject* observed, const QString& keyPath);
};
