#pragma once
#include "ui/inspector/QBIBANTextField.h"
#include "ui/kit/QBViewController.h"

#include <QPointer>

// The banking settings of the library: the payer's name, IBAN and BIC for SEPA files.
class QBSettingsBanking : public QBViewController {
    Q_OBJECT
public:
    QWidget* nameField() const { return m_nameField; }
    QBIBANTextField* ibanField() const { return m_ibanField; }
    QWidget* bicField() const { return m_bicField; }

protected:
    void setupInterface(QWidget* view) override;

private:
    QPointer<QWidget> m_nameField;
    QPointer<QBIBANTextField> m_ibanField;
    QPointer<QWidget> m_bicField;
};
