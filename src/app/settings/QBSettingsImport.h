#pragma once

// The import settings of a library: its default currency (a change converts the documents that
// were in the old one), its VAT rates, whether VAT lines are recognised, and the template of its
// reference numbers.

#include "ui/kit/QBViewController.h"

#include <QPointer>
#include <QString>
#include <QVariant>

class QBBillvaneSettings;
#include "ui/kit/QBPopUpButton.h"
#include "ui/kit/QBTextField.h"
#include "ui/export/QBTokenSettingsField.h"
#include "app/settings/QBTokenTemplateField.h"
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

class QBSettingsImport : public QBViewController {
    Q_OBJECT
    Q_PROPERTY(bool taxRecognition READ taxRecognition WRITE setTaxRecognition NOTIFY taxRecognitionChanged)
    Q_PROPERTY(QVariant taxRates READ taxRatesVariant WRITE setTaxRatesVariant NOTIFY taxRatesChanged)
    Q_PROPERTY(QString currencyCode READ currencyCode WRITE setCurrencyCode NOTIFY currencyCodeChanged)
    Q_PROPERTY(int minPages READ minPages CONSTANT)

public:
    // The pane's library's settings store.
    QBBillvaneSettings* settings() const;

    bool taxRecognition() const { return m_taxRecognition; }
    void setTaxRecognition(bool on);
    // The rates as a Value array (nothing when there are none).
    Value taxRates() const { return m_taxRates; }
    void setTaxRates(const Value& rates);
    QVariant taxRatesVariant() const;
    void setTaxRatesVariant(const QVariant& rates);
    QString currencyCode() const { return m_currencyCode; }
    void setCurrencyCode(const QString& code);
    int minPages() const { return 1; }

    // The country's VAT rates as the field shows rates ("19%, 7%").
    static QString defaultTaxRatesString();

    QBPopUpButton* currencyPopUp() const { return m_currencyPopUp; }
    QBTextField* taxRatesField() const { return m_taxRatesField; }
    QCheckBox* taxRecognitionBox() const { return m_taxRecognitionBox; }
    QBTokenSettingsReadOnlyField* referenceTemplateChooser() const { return m_referenceTemplateChooser; }
    QBTokenTemplateField* referenceTemplateField() const { return m_referenceTemplateField; }

    // The currency pop-up changed currencyCode: asks, then converts (or puts the old code back).
    Q_INVOKABLE void doCurrency(QObject* sender = nullptr);
    // The answer OK: makes `to` the default currency, clears the exchange data of the documents
    // in `from`, saves, and asks each of them for its new rate.
    void changeCurrency(const QString& from, const QString& to);
    // The VAT rates were edited: stores them and tells the views.
    Q_INVOKABLE void doVAT(QObject* sender = nullptr);
    Q_INVOKABLE void doUpdateView(QObject* sender = nullptr);
    Q_INVOKABLE void doResetReferencePattern(QObject* sender = nullptr);

Q_SIGNALS:
    void taxRecognitionChanged();
    void taxRatesChanged();
    void currencyCodeChanged();

protected:
    void setupInterface(QWidget* view) override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void fillCurrencies();

    bool m_taxRecognition = false;
    Value m_taxRates;
    QString m_currencyCode;
    bool m_loading = false;
    QPointer<QBPopUpButton> m_currencyPopUp;
    QPointer<QBTextField> m_taxRatesField;
    QPointer<QCheckBox> m_taxRecognitionBox;
    QPointer<QBTokenSettingsReadOnlyField> m_referenceTemplateChooser;
    QPointer<QBTokenTemplateField> m_referenceTemplateField;
    QPointer<QLabel> m_referencePreview;
};
