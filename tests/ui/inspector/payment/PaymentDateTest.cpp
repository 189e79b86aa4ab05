/*
 * Drives the payment date popover of QBInfoPayment by real mouse clicks and checks what reaches
 * the DocumentEntity. One test follows the date the popover starts with, the other the ways of
 * writing a date back. Edits go through the pane into the entity, so moc->processPendingChanges()
 * runs before the entity or the pane is looked at again. The pane is fetched anew after each
 * show().
 */
#include "PaymentFixture.h"

#include "platform/foundation/Dates.h"
#include "ui/inspector/QBInfoPayment.h"

#include <QCalendarWidget>

using namespace paymenttest;

class PaymentDateTest : public PaymentTest {
protected:
    QBInfoPayment* paymentPane() { return pane<QBInfoPayment>(); }
    void clickField(QBInfoPayment* p)
    {
        QTest::mouseClick(p->textField(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
        spin();
    }
};

TEST_F(PaymentDateTest, ThePickerStartsOnThePaymentDateOrToday)
{
    DocumentEntity* unpaid = makeDebit("10.00");
    show(unpaid);
    QBInfoPayment* p = paymentPane();
    ASSERT_NE(p, nullptr);
    clickField(p);
    ASSERT_TRUE(p->popover()->isShown());
    EXPECT_EQ(p->tempDateValue(), dayStart(QDateTime::currentDateTime()));
    EXPECT_EQ(p->tempDateValue().time(), QTime(0, 0));
    EXPECT_EQ(p->datePicker()->selectedDate(), QDate::currentDate());
    p->closeDatePopover();

    DocumentEntity* paid = makeDebit("10.00");
    // A leap day, so that a date rebuilt by wrong calendar arithmetic would show.
    const QDateTime when(QDate(2024, 2, 29), QTime(0, 0));
    paid->setPaymentDate(when);
    moc->processPendingChanges();
    show(paid);
    p = paymentPane();
    clickField(p);
    EXPECT_EQ(p->tempDateValue(), when);
    EXPECT_EQ(p->datePicker()->selectedDate(), when.date());
    // A click into the field being edited does not open it again.
    p->closeDatePopover();
    // The text field can hold keyboard focus only in an active window, and the last click must
    // land in a field that already has it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    p->textField()->setFocus();
    spin();
    ASSERT_TRUE(p->textField()->hasFocus());
    clickField(p);
    EXPECT_FALSE(p->popover()->isShown());
}

TEST_F(PaymentDateTest, TheButtonsWriteThePaymentDate)
{
    DocumentEntity* doc = makeDebit("10.00");
    show(doc);
    QBInfoPayment* p = paymentPane();
    clickField(p);
    // Without a document date its button does nothing and the popover stays.
    EXPECT_FALSE(p->documentDateButton()->isEnabled());
    // Called directly because a disabled button swallows clicks; the slot itself has to leave the
    // date unset.
    p->doSetDate();
    EXPECT_FALSE(doc->paymentDate().isValid());
    EXPECT_TRUE(p->popover()->isShown());

    QTest::mouseClick(p->todayButton(), Qt::LeftButton);
    moc->processPendingChanges();
    EXPECT_EQ(doc->paymentDate(), dayStart(QDateTime::currentDateTime()));
    EXPECT_EQ(doc->paymentDate().time(), QTime(0, 0));
    EXPECT_FALSE(p->popover()->isShown());

    const QDateTime dated(QDate(2023, 11, 3), QTime(0, 0));
    doc->setDate(dated);
    moc->processPendingChanges();
    show(doc);
    p = paymentPane();
    clickField(p);
    EXPECT_TRUE(p->documentDateButton()->isEnabled());
    QTest::mouseClick(p->documentDateButton(), Qt::LeftButton);
    moc->processPendingChanges();
    EXPECT_EQ(doc->paymentDate(), dated);
    EXPECT_FALSE(p->popover()->isShown());

    // A day chosen in the picker.
    clickField(p);
    p->datePicker()->setSelectedDate(QDate(2023, 12, 24));
    // setSelectedDate() moves the selection without emitting clicked(), which QCalendarWidget
    // sends for mouse clicks, so the test emits it.
    emit p->datePicker()->clicked(QDate(2023, 12, 24));
    moc->processPendingChanges();
    EXPECT_EQ(doc->paymentDate(), QDateTime(QDate(2023, 12, 24), QTime(0, 0)));
    EXPECT_FALSE(p->popover()->isShown());
}
