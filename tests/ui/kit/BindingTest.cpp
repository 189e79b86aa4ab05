/*
 * Checks bindings between control properties and key paths in the model, in both directions. A
 * change of a managed object reaches the control after processPendingChanges(), which is why that
 * call follows each model change here; edits go back when the control's editing ends, through the
 * transformer if one is set. The tests share a fixture with one document and two senders, so a
 * path such as sender.iban can change at its end or in its middle.
 */
#include "model/ModelFixture.h"

#include "KitLocalizationFixture.h"
#include "model/DocumentEntity.h"
#include "model/SenderEntity.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBViewController.h"

#include <gtest/gtest.h>

#include "ui/kit/QBWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

using modeltest::ModelFixture;

// One open store with a document whose sender is first; second is there to switch to.
struct BindingFixture {
    ModelFixture f;
    DocumentEntity* document = nullptr;
    SenderEntity* first = nullptr;
    SenderEntity* second = nullptr;

    BindingFixture()
    {
        // The context exists to create objects in, so the store is opened before the entities are
        // made.
        f.open();
        document = DocumentEntity::makeWithMOC(f.moc.get());
        first = f.moc->insertNewObject<SenderEntity>();
        second = f.moc->insertNewObject<SenderEntity>();
        first->setIban(QStringLiteral("DE11"));
        second->setIban(QStringLiteral("AT22"));
        document->setSender(first);
        // Flushes the setup's own changes, so that those seen later come from the test.
        f.moc->processPendingChanges();
    }
};

// A change at any step of the path must update the field: the IBAN itself, the sender relation,
// and the controller's representedObject.
TEST(QBBindingTest, PathThroughARelationFollowsEveryStep)
{
    BindingFixture b;
    QBViewController pane;
    pane.setRepresentedObject(QVariant::fromValue<ManagedObject*>(b.document));
    QLineEdit field;
    QBBinding::bind(&field, QStringLiteral("value"), &pane, QStringLiteral("representedObject.sender.iban"));
    EXPECT_EQ(field.text(), QStringLiteral("DE11"));

    // The related object changes.
    b.first->setIban(QStringLiteral("DE99"));
    b.f.moc->processPendingChanges();
    EXPECT_EQ(field.text(), QStringLiteral("DE99"));

    // The relation changes: the binding follows the other sender, and no longer the first.
    b.document->setSender(b.second);
    b.f.moc->processPendingChanges();
    EXPECT_EQ(field.text(), QStringLiteral("AT22"));
    // The first sender is no longer on the path. A listener left behind on it would put DE00 into
    // the field.
    b.first->setIban(QStringLiteral("DE00"));
    b.f.moc->processPendingChanges();
    EXPECT_EQ(field.text(), QStringLiteral("AT22"));

    // The controller's own key changes: nothing shown, then the first sender again.
    pane.setRepresentedObject(QVariant());
    EXPECT_EQ(field.text(), QString());
    // The document's sender is second by now, so the path ends at AT22 once more.
    pane.setRepresentedObject(QVariant::fromValue<ManagedObject*>(b.document));
    EXPECT_EQ(field.text(), QStringLiteral("AT22"));

    const std::optional<QBBindingInfo> info = QBBinding::infoForBinding(&field, QStringLiteral("value"));
    ASSERT_TRUE(info.has_value());
    // The info names the object and path given to bind(), not the sender at which the path ends.
    EXPECT_EQ(info->observedQObject, &pane);
    EXPECT_EQ(info->keyPath, QStringLiteral("representedObject.sender.iban"));

    // Unbound, it hears nothing more.
    QBBinding::unbind(&field, QStringLiteral("value"));
    EXPECT_FALSE(QBBinding::infoForBinding(&field, QStringLiteral("value")).has_value());
    // After unbind() the field keeps its last text, although the model moves on to CH33.
    b.second->setIban(QStringLiteral("CH33"));
    b.f.moc->processPendingChanges();
    EXPECT_EQ(field.text(), QStringLiteral("AT22"));
}

// An edit passes through the transformer into the model and back into the field, and a single undo
// takes it all back.
TEST(QBBindingTest, AnEditCommitsAsOneUndoStepThroughTheTransformer)
{
    BindingFixture b;
    UndoManager* undo = b.f.moc->undoManager();
    ASSERT_NE(undo, nullptr);
    // Drops the steps recorded by the setup, so canUndo() below speaks for this edit alone.
    undo->removeAllActions();
    QBTextField field;
    QBBinding::bind(&field, QStringLiteral("value"), b.document, QStringLiteral("sender.iban"),
                    {{QBBindingOption::valueTransformerName, QStringLiteral("QBIBANTransformer")}});
    EXPECT_EQ(field.text(), QStringLiteral("DE11"));

    field.setText(QStringLiteral("de 12 3456"));
    // QLineEdit::setText() clears the modified flag, so it is set by hand to make the text count
    // as typed.
    field.setModified(true);
    field.commitEditing();
    // The transformer removes the blanks and converts to capitals: "de 12 3456" is stored as
    // "DE123456", and the field then shows the stored form.
    EXPECT_EQ(b.first->iban(), QStringLiteral("DE123456"));
    EXPECT_EQ(field.text(), QStringLiteral("DE123456"));
    ASSERT_TRUE(undo->canUndo());

    // An unchanged value writes nothing.
    EXPECT_FALSE(QBBinding::commit(&field));

    undo->undo();
    b.f.moc->processPendingChanges();
    EXPECT_EQ(b.first->iban(), QStringLiteral("DE11"));
    EXPECT_EQ(field.text(), QStringLiteral("DE11"));
    EXPECT_FALSE(undo->canUndo());
}

// Bindings to enabled, hidden and the placeholder. An object counts as true and a missing one as
// false, so the box is enabled as long as there is a sender.
TEST(QBBindingTest, StatesAndPlaceholdersFollowTheValue)
{
    BindingFixture b;
    QCheckBox box;
    QLabel label;
    QLineEdit field;
    QBBinding::bind(&box, QStringLiteral("enabled"), b.document, QStringLiteral("sender"));
    // The transformer negates the value: the label is hidden while the document is not archived.
    QBBinding::bind(&label, QStringLiteral("hidden"), b.document, QStringLiteral("archived"),
                    {{QBBindingOption::valueTransformerName, QStringLiteral("QBNOTransformer")}});
    QBBinding::bind(&field, QStringLiteral("value"), b.document, QStringLiteral("sender.iban"),
                    {{QBBindingOption::nullPlaceholder, QStringLiteral("No IBAN")},
                     {QBBindingOption::noSelectionPlaceholder, QStringLiteral("No sender")}});
    EXPECT_TRUE(box.isEnabled());
    EXPECT_TRUE(label.isHidden());
    b.document->setArchived(true);
    b.f.moc->processPendingChanges();
    EXPECT_FALSE(label.isHidden());
    // The placeholder depends on where the path breaks off. With a sender present it is the one
    // for a null value; once the relation itself is null it is the one for no selection.
    EXPECT_EQ(field.placeholderText(), QStringLiteral("No IBAN"));

    b.document->setSender(nullptr);
    b.f.moc->processPendingChanges();
    EXPECT_FALSE(box.isEnabled());
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(field.placeholderText(), QStringLiteral("No sender"));
    EXPECT_EQ(QBBinding::boundValue(&box, QStringLiteral("enabled")), QVariant());
}

// Plain Qt controls commit without help from the kit's own field class: the line edit on Return,
// the check box on its click, the combo box when the window ends the editing.
TEST(QBBindingTest, PlainControlsCommitWhenTheirEditingEnds)
{
    BindingFixture b;
    QBMainWindow window;
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* title = new QLineEdit;
    auto* check = new QCheckBox(QStringLiteral("Archived"));
    auto* combo = new QComboBox;
    // A combo box has a line edit to type into only when it is editable.
    combo->setEditable(true);
    layout->addWidget(title);
    layout->addWidget(check);
    layout->addWidget(combo);
    window.setCentralWidget(central);
    QBBinding::bind(title, QStringLiteral("value"), b.document, QStringLiteral("title"));
    QBBinding::bind(check, QStringLiteral("value"), b.document, QStringLiteral("archived"));
    QBBinding::bind(combo, QStringLiteral("value"), b.document, QStringLiteral("sender.iban"));
    window.show();
    window.activateWindow();
    // Widgets get the keyboard focus only in an active window, and the waits for hasFocus() below
    // depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(combo->currentText(), QStringLiteral("DE11"));

    title->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->hasFocus(); }, 5000));
    QTest::keyClicks(title, QStringLiteral("Rent"));
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(b.document->title(), QStringLiteral("Rent"));

    check->click();
    EXPECT_EQ(b.document->archived(), std::optional<bool>(true));

    // The combo box's line edit has the focus; forceEndEditing commits through the combo box.
    combo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->lineEdit()->hasFocus(); }, 5000));
    // The focus widget is the inner line edit, but the binding belongs to the combo box, so the
    // window has to find its way from one to the other. Focus stays where it was after the commit.
    combo->lineEdit()->setText(QStringLiteral("FR76"));
    window.forceEndEditing();
    EXPECT_EQ(b.first->iban(), QStringLiteral("FR76"));
    EXPECT_TRUE(combo->lineEdit()->hasFocus());
}

// Brings in the fixture's translations, which turn "No value" into "Kein Wert".
class BindingPlaceholderTest : public KitLocalizationTest {};

// Text options are translated when the binding is made, and the stored info holds the translated
// form, so a reader of it need not translate again. The number 12 passes through unchanged.
TEST_F(BindingPlaceholderTest, PlaceholdersAreTranslated)
{
    BindingFixture b;
    QLineEdit field;
    QBBinding::bind(&field, QStringLiteral("value"), b.document, QStringLiteral("title"),
                    {{QBBindingOption::nullPlaceholder, QStringLiteral("No value")},
                     {QBBindingOption::displayPattern, 12}});
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Kein Wert"));
    const std::optional<QBBindingInfo> info = QBBinding::infoForBinding(&field, QStringLiteral("value"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->options.value(QBBindingOption::nullPlaceholder).toString(), QStringLiteral("Kein Wert"));
    EXPECT_EQ(info->options.value(QBBindingOption::displayPattern).toInt(), 12);
}

}  // namespace
