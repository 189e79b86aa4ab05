/*
 * Shows and edits the payment date of the inspector's document in a bound field, with a popover
 * that holds a calendar and two shortcut buttons. The press that brings the field into focus leads
 * to openDatePopover, which makes the controls if needed, loads a date into m_tempDateValue and
 * shows the popover. A choice made there ends in setPaymentDate, which writes through edit as one
 * undo step, and the popover closes. A date typed into the field takes the other way, through the
 * binding.
 */
#include "ui/inspector/QBInfoPayment.h"

#include "model/DocumentEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLocalize.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QThread>
#include <QVBoxLayout>

QBInfoPaymentDateTextField::QBInfoPaymentDateTextField(QWidget* parent) : QBDateTextField(parent) {}

void QBInfoPaymentDateTextField::focusInEvent(QFocusEvent* event)
{
    // Qt gives a clicked widget the focus before it delivers the press, so by then hasFocus() is
    // already true. This flag lets mousePressEvent tell the press that brought the focus from a
    // later one; focus by Tab leaves it false.
    m_focusedByPress = event->reason() == Qt::MouseFocusReason;
    QBDateTextField::focusInEvent(event);
}

void QBInfoPaymentDateTextField::mousePressEvent(QMouseEvent* event)
{
    // Opens on the press that focuses the field. A further press in the focused field finds the
    // flag cleared and only moves the cursor, so the date can be edited by hand.
    if ((!hasFocus() || m_focusedByPress) && m_delegatePopover)
        m_delegatePopover->openDatePopover();
    m_focusedByPress = false;
    QBDateTextField::mousePressEvent(event);
}

// --- QBInfoPayment ---------------------------------------------------------------------------

QBInfoPayment::~QBInfoPayment()
{
    // The view's widgets may be gone before the pane, hence the check. A field that outlives the
    // pane must not call back into it.
    if (m_textField) {
        m_textField->setDelegatePopover(nullptr);
        m_textField->setResponderDelegate(nullptr);
    }
}

void QBInfoPayment::setupInterface(QWidget* view)
{
    view->resize(330, 57);
    view->setFixedHeight(57);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(3);
    column->addWidget(addTitle(view, QB_LOCALIZABLE("Payment Date"), 0));
    m_textField = new QBInfoPaymentDateTextField(view);
    m_textField->setObjectName(QStringLiteral("paymentDateField"));
    m_textField->setProperty("tag", 111);
    m_textField->setPlaceholderText(QB_LOCALIZABLE("Not paid"));
    column->addWidget(m_textField);
    QVariantMap options;
    options.insert(QBBindingOption::valueTransformerName, QStringLiteral("QBShortDateTransformer"));
    QBBinding::bind(m_textField, QStringLiteral("value"), this, QStringLiteral("representedObject.paymentDate"), options);
    // The pane answers none of the field's focus messages: the payment date takes no part in the
    // value highlighting.
    m_textField->setDelegatePopover(this);

    // The popover starts empty; makePopoverContent fills it when a control is first needed.
    m_popover = new QBInfoPopover(view);
    m_popover->setObjectName(QStringLiteral("paymentDatePopover"));
}

void QBInfoPayment::makePopoverContent()
{
    // The picker stands for the whole content: once it exists, later calls keep the controls and
    // their connections, so no click is handled twice.
    if (m_datePicker || !m_popover)
        return;
    auto* content = new QWidget(m_popover);
    auto* popoverColumn = new QVBoxLayout(content);
    popoverColumn->setContentsMargins(0, 0, 0, 0);
    m_datePicker = new QCalendarWidget(content);
    m_datePicker->setObjectName(QStringLiteral("paymentDatePicker"));
    // The picker and both buttons take no focus, so using them does not pull it out of the date
    // field.
    m_datePicker->setFocusPolicy(Qt::NoFocus);
    m_datePicker->setGridVisible(false);
    m_datePicker->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    popoverColumn->addWidget(m_datePicker);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 6);
    m_documentDateButton = new QPushButton(QB_LOCALIZABLE("Document Date"), content);
    m_documentDateButton->setObjectName(QStringLiteral("documentDateButton"));
    m_documentDateButton->setFocusPolicy(Qt::NoFocus);
    m_todayButton = new QPushButton(QB_LOCALIZABLE("Today"), content);
    m_todayButton->setObjectName(QStringLiteral("todayButton"));
    m_todayButton->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(m_documentDateButton);
    buttons->addStretch(1);
    buttons->addWidget(m_todayButton);
    popoverColumn->addLayout(buttons);
    localize(content);
    m_popover->setContentWidget(content);
    connect(m_todayButton, &QPushButton::clicked, this, &QBInfoPayment::doSetToday);
    connect(m_documentDateButton, &QPushButton::clicked, this, &QBInfoPayment::doSetDate);
    connect(m_datePicker, &QCalendarWidget::clicked, this, [this](QDate day) {
        // A clicked day becomes midnight at its start. It must be stored before doCalendarAction,
        // which takes its date from m_tempDateValue and not from the picker.
        m_tempDateValue = QDateTime(day, QTime(0, 0));
        doCalendarAction();
    });
}

void QBInfoPayment::setRepresentedObject(const QVariant& object)
{
    // The base class goes first, so that document() below already answers for the new object.
    // Without a document there is nothing to date and an open popover is closed.
    QBInfoPane::setRepresentedObject(object);
    if (!document())
        closeDatePopover();
}

QCalendarWidget* QBInfoPayment::datePicker()
{
    makePopoverContent();
    return m_datePicker;
}

QPushButton* QBInfoPayment::todayButton()
{
    makePopoverContent();
    return m_todayButton;
}

QPushButton* QBInfoPayment::documentDateButton()
{
    makePopoverContent();
    return m_documentDateButton;
}

void QBInfoPayment::openDatePopover()
{
    // The popover is placed relative to the field, so it opens only when the field's window is on
    // screen.
    if (!m_popover || !m_textField || !m_textField->window()->isVisible())
        return;
    makePopoverContent();
    const DocumentEntity* doc = document();
    const QDateTime paid = doc ? doc->paymentDate() : QDateTime();
    // An unpaid document starts from today at the start of the day; a paid one keeps its stored
    // date and time.
    m_tempDateValue = paid.isValid() ? paid : dayStart(QDateTime::currentDateTime());
    // Selecting a date in code does not emit the calendar's clicked signal, so opening the popover
    // writes nothing to the document.
    m_datePicker->setSelectedDate(m_tempDateValue.date());
    m_documentDateButton->setEnabled(doc && doc->date().isValid());
    m_popover->showRelativeTo(m_textField);
}

void QBInfoPayment::closeDatePopover()
{
    if (m_popover)
        m_popover->close();
}

// Shows the popover as it stands, without making its controls or loading a date; openDatePopover
// does both.
void QBInfoPayment::showPopover()
{
    if (QThread::currentThread() != qApp->thread())
        logWarn(QStringLiteral("Code running outside of main thread.\n\n\tExpr:  !!([VelQueue isMain])"));
    if (m_popover && m_textField)
        m_popover->showRelativeTo(m_textField);
}

// The popover's choices all end here. With no document the call does nothing.
void QBInfoPayment::setPaymentDate(const QDateTime& date)
{
    DocumentEntity* doc = document();
    if (!doc)
        return;
    edit(doc, [&] { doc->setPaymentDate(date); });
}

void QBInfoPayment::doCalendarAction()
{
    logInfo(QStringLiteral("Action"));
    if (!document())
        return;
    closeDatePopover();
    setPaymentDate(m_tempDateValue);
}

void QBInfoPayment::doSetToday()
{
    if (!document())
        return;
    setPaymentDate(dayStart(QDateTime::currentDateTime()));
    closeDatePopover();
}

void QBInfoPayment::doSetDate()
{
    const DocumentEntity* doc = document();
    // The button is disabled without a valid document date, but this slot can also be called
    // directly, so it checks again rather than write an invalid date.
    if (!doc || !doc->date().isValid())
        return;
    setPaymentDate(doc->date());
    closeDatePopover();
}
