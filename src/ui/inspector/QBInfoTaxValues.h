#pragma once
// The tax values pane: one row per VAT rate of the library (the rate's button books the whole
// tax at that rate, the field edits the tax at that rate) and the total, which turns red with
// the reason as its tooltip when the details do not fit the gross amount and the total.
#include "platform/foundation/Decimal.h"
#include "ui/inspector/QBInfoPanes.h"

#include <QColor>
#include <QMap>
#include <QPushButton>

#include <optional>

class QBLabel;

// A rate's button: the arrow cursor over its whole bounds.
class QBTaxButton : public QPushButton {
    Q_OBJECT
public:
    explicit QBTaxButton(QWidget* parent = nullptr);
};

// A row's amount field: the text stops 48 pixels before the right edge, where the currency sits.
class QBInfoValuesTextField : public QBTextField {
    Q_OBJECT
public:
    explicit QBInfoValuesTextField(QWidget* parent = nullptr);
    static constexpr int currencyStrip = 48;
    void setCurrencyLabel(QLabel* label);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QLabel> m_currencyLabel;
};

class QBInfoTaxValues : public QBInfoPane {
    Q_OBJECT
public:
    ~QBInfoTaxValues() override;
    void setRepresentedObject(const QVariant& object) override;

    // A rate's key: the same for equal rates (19 and 19.00), without dots.
    static QString key(const Decimal& rate);

    // The document's tax values copied into the rows.
    void handleUpdateTaxes();
    // The rows written to the document, rate by rate.
    void doRefreshTaxes();
    // The whole tax of the gross amount booked at the rate of the button (tag = index + 1).
    void doQuickSet(QAbstractButton* sender);
    // A field tagged 100 + index sets that rate alone.
    void doSetRateValue(QLineEdit* sender);
    void setLocalTax(const std::optional<Decimal>& amount, const Decimal& rate);
    std::optional<Decimal> localTax(const Decimal& rate) const;

    // The verdict on the document's tax details; sets plausibleHint.
    bool isPlausible();
    QColor plausibleColor();
    QString plausibleHint() const { return m_plausibleHint; }

    QList<Decimal> rates() const { return m_rates; }
    QWidget* valueContainer() const { return m_valueContainer; }
    QLabel* sumLabel() const { return m_sumLabel; }
    QBTextField* textField() const { return m_textField; }
    // The rows, top to bottom.
    QList<QWidget*> rows() const;
    QAbstractButton* rateButton(int index) const;
    QBTextField* amountField(int index) const;

    void textFieldDidResignFirstResponder(QBTextField* field) override;

protected:
    void setupInterface(QWidget* view) override;
    void addObservers() override;
    void removeObservers() override;
    QWidget* highlightField() const override;
    QString valueName() const override { return QStringLiteral("tax"); }

private:
    void removeRows();
    void buildRows();
    void showRows();
    void updatePlausibility();
    QPointer<QWidget> m_valueContainer;
    QPointer<QLabel> m_sumLabel;
    QPointer<QBTextField> m_textField;
    QList<Decimal> m_rates;
    QMap<QString, std::optional<Decimal>> m_localTaxValues;
    QString m_plausibleHint;
    std::vector<KeyObservation> m_observations;
};
