/*
 * Checks when an IBAN field lets go of the focus and what it passes on. The text field and the
 * line edit of the combo box go through the same steps in one window, with a plain line edit
 * beside them as the place for the focus to move to. The last test uses the bank pane's own field
 * to show that a wrong number stays visible but does not reach the document.
 */
#include "PaymentFixture.h"

#include "ui/inspector/QBIBANTextField.h"

#include <QLineEdit>

using namespace paymenttest;

namespace {

// The two numbers differ in a single check digit, so nothing but the checksum separates the
// accepted from the refused one.
const QString valid = QStringLiteral("DE89370400440532013000");
const QString wrongCheck = QStringLiteral("DE88370400440532013000");

}  // namespace

class IbanFieldTest : public PaymentTest {
protected:
    void SetUp() override
    {
        PaymentTest::SetUp();
        if (HasFatalFailure())
            return;
        // Parent of the three fields, so deleting it in TearDown frees them as well; they must not
        // be deleted one by one.
        host = new QWidget;
        auto* layout = new QVBoxLayout(host);
        field = new QBIBANTextField(host);
        combo = new QBIBANComboBox(host);
        other = new QLineEdit(host);
        layout->addWidget(field);
        layout->addWidget(combo);
        layout->addWidget(other);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host));
    }
    void TearDown() override
    {
        delete host;
        PaymentTest::TearDown();
    }

    QWidget* host = nullptr;
    QBIBANTextField* field = nullptr;
    QBIBANComboBox* combo = nullptr;
    QLineEdit* other = nullptr;
};

// A refused number shows by the focus staying where it was although another field asked for it.
// Blanks alone count as empty, so the user can always leave a cleared field.
TEST_F(IbanFieldTest, OnlyAValidOrEmptyIbanEndsEditing)
{
    struct Case {
        const char* name;
        QString text;
        bool ends;
    };
    const std::vector<Case> cases{
        {"valid", valid, true},
        {"valid with blanks and lower case", QStringLiteral("de89 3704 0044 0532 0130 00"), true},
        {"wrong check digit", wrongCheck, false},
        {"empty", QString(), true},
        {"blanks only", QStringLiteral("   "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (QLineEdit* edit : {static_cast<QLineEdit*>(field), combo->lineEdit()}) {
            SCOPED_TRACE(edit == field ? "text field" : "combo box");
            other->setFocus();
            spin();
            // For the combo box the focus is set and checked on the box itself, while typing goes
            // to the line edit inside it.
            QWidget* focusTarget = edit == field ? static_cast<QWidget*>(field) : combo;
            focusTarget->setFocus();
            spin();
            edit->clear();
            inspectortest::typeText(edit, c.text);
            // Return, then the focus moving on.
            QTest::keyClick(edit, Qt::Key_Return);
            other->setFocus();
            spin(60);
            EXPECT_EQ(!focusTarget->hasFocus(), c.ends);
            // This also gets the focus out of the field, so that the next round does not start
            // inside a refused edit.
            if (!c.ends) {
                // Correcting it lets the edit end.
                edit->selectAll();
                inspectortest::typeText(edit, valid);
                other->setFocus();
                spin(60);
                EXPECT_FALSE(focusTarget->hasFocus());
            }
        }
    }
}

// The placeholder set before editing is the one that must return: "IBAN" is set while the focus is
// elsewhere, replaced during editing, and expected again afterwards.
TEST_F(IbanFieldTest, ThePlaceholderComesBackWhenEditingEnds)
{
    other->setFocus();
    spin();
    field->setPlaceholderText(QStringLiteral("IBAN"));
    combo->setPlaceholderText(QStringLiteral("IBAN"));
    for (QLineEdit* edit : {static_cast<QLineEdit*>(field), combo->lineEdit()}) {
        other->setFocus();
        spin();
        QWidget* focusTarget = edit == field ? static_cast<QWidget*>(field) : combo;
        focusTarget->setFocus();
        spin();
        edit->setPlaceholderText(valid);  // set by code meanwhile
        inspectortest::typeText(edit, QStringLiteral("DE"));
        // The field has to be empty when editing ends, since a placeholder shows only without text
        // and an incomplete "DE" could hold the focus.
        edit->clear();
        other->setFocus();
        spin();
        EXPECT_EQ(edit->placeholderText(), QStringLiteral("IBAN"));
    }
}

TEST_F(IbanFieldTest, TheBankPaneFieldKeepsAWrongIbanOutOfTheDocument)
{
    DocumentEntity* doc = makeDebit("10.00");
    show(doc);
    QBIBANTextField* ibanField = pane<QBInfoBank>()->ibanField();
    inspectortest::typeText(ibanField, wrongCheck);
    // Commits directly, without moving the focus. The wrong number stays in the field for
    // correction while the document's IBAN remains empty.
    ibanField->commitEditing();
    moc->processPendingChanges();
    EXPECT_TRUE(DocumentEntityAccessors::iban(doc).isEmpty());
    EXPECT_EQ(ibanField->text(), wrongCheck);

    ibanField->selectAll();
    inspectortest::typeText(ibanField, QStringLiteral("de89 3704 0044 0532 0130 00"));
    ibanField->commitEditing();
    moc->processPendingChanges();
    // The document receives the compact upper-case form, not the text as typed.
    EXPECT_EQ(DocumentEntityAccessors::iban(doc), valid);
}
