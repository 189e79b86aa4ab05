#pragma once
// The payment-date pane: the date the document was paid, with a popover of a date picker, a
// button for today and one for the document's own date.
#include "ui/inspector/QBInfoPanes.h"

#include <QDateTime>

class QBInfoPayment;

// The payment-date field: its first click asks the pane to open the date popover.
class QBInfoPaymentDateTextField : public QBDateTextField {
    Q_OBJECT
public:
    explicit QBInfoPaymentDateTextField(QWidget* parent = nullptr);
    QBInfoPayment* delegatePopover() const { return m_delegatePopover; }
    void setDelegatePopover(QBInfoPayment* pane) { m_delegatePopover = pane; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QBInfoPayment> m_delegatePopover;
    bool m_focusedByPress = false;
};

class QBInfoPayment : public QBInfoPane {
    Q_OBJECT
public:
    ~QBInfoPayment() override;
    void setRepresentedObject(const QVariant& object) override;

    void openDatePopover();
    void closeDatePopover();
    void showPopover();
    // The picker's date applied.
    void doCalendarAction();
    // The payment date becomes the start of today.
    void doSetToday();
    // The payment date becomes the document's date (nothing without one).
    void doSetDate();

    QBInfoPopover* popover() const { return m_popover; }
    QBInfoPaymentDateTextField* textField() const { return m_textField; }
    // The popover's controls, made on first use: a calendar costs more to make than the rest of
    // the pane, and most switches of document never open it.
    QCalendarWidget* datePicker();
    QPushButton* todayButton();
    QPushButton* documentDateButton();
    QDateTime tempDateValue() const { return m_tempDateValue; }

protected:
    void setupInterface(QWidget* view) override;

private:
    void setPaymentDate(const QDateTime& date);
    void makePopoverContent();
    QPointer<QBInfoPopover> m_popover;
    QPointer<QBInfoPaymentDateTextField> m_textField;
    QPointer<QCalendarWidget> m_datePicker;
    QPointer<QPushButton> m_todayButton;
    QPointer<QPushButton> m_documentDateButton;
    QDateTime m_tempDateValue;
};
