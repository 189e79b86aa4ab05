#pragma once
#include "ui/kit/QBTextField.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

// A small window anchored at a widget's right edge that takes neither the focus nor a grab, so
// the user goes on typing in the field while it shows. It closes on a press outside it, on Escape
// and when its anchor's window deactivates.
class QBInfoPopover : public QWidget {
    Q_OBJECT
public:
    explicit QBInfoPopover(QWidget* parent = nullptr);
    ~QBInfoPopover() override;
    void setContentWidget(QWidget* content);
    void showRelativeTo(QWidget* anchor);
    bool isShown() const { return isVisible(); }
    void close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    bool m_filtering = false;
};

// A text field for a date: the first click opens the picker popover; Up and Down step a day,
// Alt+Up and Alt+Down a month, Ctrl+Up and Ctrl+Down a year (the usual Linux stand-ins for the
// Option and Command arrows). The date is the value of the field's "value" binding.
class QBDateTextField : public QBTextField {
    Q_OBJECT
public:
    explicit QBDateTextField(QWidget* parent = nullptr);
    QBInfoPopover* popover() const { return m_popover; }
    void setPopover(QBInfoPopover* popover) { m_popover = popover; }
    void showPopover();
    // Shifts the bound date; an empty one becomes now.
    void addingDays(int days, int months, int years);
    // The bound value becomes now (date and time) and the popover closes.
    void doSetToday();
    // The bound date, or an invalid one.
    QDateTime boundDate() const;
    // Writes a date through the binding's object and key path, as one undo step.
    bool writeBoundDate(const QDateTime& date);

signals:
    // Just before the popover shows (its owner may fill it then).
    void popoverAboutToShow();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QBInfoPopover> m_popover;
    bool m_focusedByPress = false;
};
