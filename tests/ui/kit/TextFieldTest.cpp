/*
 * Checks when typed text reaches a bound property, and how fields report gaining and losing focus.
 * A typical test binds a field to a Holder, focuses it, types, and then triggers a commit through
 * forceEndEditing(), Return, Tab or a sheet's confirmation, comparing the property before and
 * after. Focus arrives asynchronously, so the tests first wait for an active window and then for
 * the focus itself. The last test covers Tab in a text view and clicks that pass through a label.
 */
#include "ui/kit/QBBinding.h"
#include "ui/kit/QBLabel.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBTextFieldDelegate.h"
#include "ui/kit/QBTextView.h"
#include "ui/kit/QBWindow.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Logs the four calls by name in one list, so a test can compare their order as well as their
// number.
class RecordingDelegate : public QBTextFieldDelegate {
public:
    QStringList calls;
    void textFieldWillBecomeFirstResponder(QBTextField*) override { calls.append(QStringLiteral("willBecome")); }
    void textFieldDidBecomeFirstResponder(QBTextField*) override { calls.append(QStringLiteral("didBecome")); }
    void textFieldWillResignFirstResponder(QBTextField*) override { calls.append(QStringLiteral("willResign")); }
    void textFieldDidResignFirstResponder(QBTextField*) override { calls.append(QStringLiteral("didResign")); }
};

// Only some of the calls: the others are not sent to it.
class ResignOnlyDelegate : public QBTextFieldDelegate {
public:
    int resigned = 0;
    void textFieldDidResignFirstResponder(QBTextField*) override { ++resigned; }
};

// A QObject whose Qt property the field is bound to.
class Holder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    QString name() const { return m_name; }
    void setName(const QString& name)
    {
        // An equal value returns before the counter and the signal, so writes counts changes
        // rather than calls, and a field that follows nameChanged() cannot start an endless round
        // of updates.
        if (name == m_name)
            return;
        // Stored before the signal goes out, so a listener that reads name() already gets the new
        // text.
        m_name = name;
        ++writes;
        emit nameChanged();
    }
    int writes = 0;
signals:
    void nameChanged();

private:
    QString m_name;
};

// Sends one key press per character straight to the widget, whether or not it has the focus. The
// character travels as the event's text, which lets letters such as ü through without a key code
// of their own. sendEvent() is synchronous, so the text has been handled on return.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// A shown window with two fields. The layout makes both children of central, which the window then
// owns, so nothing here is deleted by hand. The constructor merely asks for activation; a test
// still has to wait for it.
struct Window {
    QBMainWindow window;
    QWidget* central = new QWidget;
    QBTextField* field = new QBTextField;
    QBTextField* other = new QBTextField;
    Window()
    {
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(field);
        layout->addWidget(other);
        window.setCentralWidget(central);
        window.show();
        window.activateWindow();
    }
};

TEST(QBTextFieldTest, DelegateHearsTheCallsInOrder)
{
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    RecordingDelegate delegate;
    w.field->setResponderDelegate(&delegate);
    ResignOnlyDelegate partial;
    // Activation may already have focused a field, so the test starts from a known place: the
    // other field gets the focus and the log is emptied afterwards.
    w.other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.other->hasFocus(); }, 5000));
    delegate.calls.clear();
    // Attached once the field already has the focus, so the count starts with the next loss.
    w.other->setResponderDelegate(&partial);

    w.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.field->hasFocus(); }, 5000));
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("willBecome"), QStringLiteral("didBecome")}));

    delegate.calls.clear();
    typeText(w.field, QStringLiteral("Grüße"));
    QTest::keyClick(w.field, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.other->hasFocus(); }, 5000));
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("willResign"), QStringLiteral("didResign")}));
    EXPECT_EQ(w.field->text(), QStringLiteral("Grüße"));

    w.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.field->hasFocus(); }, 5000));
    // Lost twice: first when field took the focus at the start, then again after Tab had brought
    // it back here.
    EXPECT_EQ(partial.resigned, 2);
    // The delegates are declared after w and so are destroyed first; the fields must not keep
    // pointers to them.
    w.field->setResponderDelegate(nullptr);
    w.other->setResponderDelegate(nullptr);
}

TEST(QBTextFieldTest, ForceEndEditingCommitsAndKeepsTheFocus)
{
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    Holder holder;
    holder.setName(QStringLiteral("old"));
    // Setting the start value counted as a write; from here on the counter shows commits alone.
    holder.writes = 0;
    // Binding also copies the current value into the field, as the next check shows.
    QBBinding::bind(w.field, QStringLiteral("value"), &holder, QStringLiteral("name"));
    EXPECT_EQ(w.field->text(), QStringLiteral("old"));

    w.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.field->hasFocus(); }, 5000));
    // Typing then replaces the old text instead of adding to it.
    w.field->selectAll();
    typeText(w.field, QStringLiteral("Müller"));
    EXPECT_EQ(holder.name(), QStringLiteral("old"));

    // Commits without moving the focus, so the user could go on typing in the same field.
    w.window.forceEndEditing();
    EXPECT_EQ(holder.name(), QStringLiteral("Müller"));
    EXPECT_EQ(holder.writes, 1);
    EXPECT_TRUE(w.field->hasFocus());

    // Nothing typed since: a second commit writes nothing.
    w.window.forceEndEditing();
    EXPECT_EQ(holder.writes, 1);

    // The model changes: the field follows.
    holder.setName(QStringLiteral("Meier"));
    EXPECT_EQ(w.field->text(), QStringLiteral("Meier"));

    // Return commits as well.
    w.field->selectAll();
    typeText(w.field, QStringLiteral("Schulz"));
    QTest::keyClick(w.field, Qt::Key_Return);
    EXPECT_EQ(holder.name(), QStringLiteral("Schulz"));

    // With nothing focused, the window keeps it that way.
    w.field->clearFocus();
    w.window.forceEndEditing();
    // Asks for the window's remembered focus child, so a field that would regain the focus on the
    // next activation counts too.
    EXPECT_EQ(w.window.focusWidget() == w.field, false);
}

TEST(QBTextFieldTest, ForceEndEditingCommitsAnItemViewsEditor)
{
    QBMainWindow window;
    auto* table = new QTableView;
    QStandardItemModel model(2, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("a")));
    table->setModel(&model);
    window.setCentralWidget(table);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    table->setCurrentIndex(model.index(0, 0));
    table->edit(model.index(0, 0));
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    // If no editor had opened, the focus could still be on the table itself.
    ASSERT_NE(editor, table);
    auto* line = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("Straße"));
    // Turns null when the editor is deleted, which may happen only after control returns to the
    // event loop; hence the wait below.
    QPointer<QWidget> open = editor;
    window.forceEndEditing();
    EXPECT_EQ(model.item(0, 0)->text(), QStringLiteral("Straße"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
    EXPECT_TRUE(table->hasFocus());
}

TEST(QBTextFieldTest, SheetConfirmCommitsBeforeItEnds)
{
    QWidget parent;
    parent.show();
    QBSheet sheet(&parent);
    auto* field = new QBTextField(&sheet);
    Holder holder;
    QBBinding::bind(field, QStringLiteral("value"), &holder, QStringLiteral("name"));
    int code = -1;
    // The code starts at -1, so a sheet that never finishes cannot pass for one that ended with 0.
    QObject::connect(&sheet, &QDialog::finished, &sheet, [&](int result) { code = result; });
    sheet.open();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    typeText(field, QStringLiteral("ok"));
    // Nothing ends the editing beforehand: the field still has the focus, and confirming has to
    // commit it.
    sheet.doConfirmSheet();
    EXPECT_EQ(holder.name(), QStringLiteral("ok"));
    // A confirmed sheet reports 0, which is also the value of QDialog::Rejected, so a listener
    // must not test for Accepted.
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(QBTextFieldTest, AnEditorFieldTakesLineBreaksAndCommitsWhenLeft)
{
    QBMainWindow window;
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* notes = new QBTextEditorField;
    auto* next = new QLineEdit;
    layout->addWidget(notes);
    layout->addWidget(next);
    window.setCentralWidget(central);
    Holder holder;
    QBBinding::bind(notes, QStringLiteral("value"), &holder, QStringLiteral("name"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    notes->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes->hasFocus(); }, 5000));
    typeText(notes, QStringLiteral("eins"));
    // Return adds a line break here and does not commit, unlike in the single-line field, so the
    // property is still empty afterwards.
    QTest::keyClick(notes, Qt::Key_Return);
    typeText(notes, QStringLiteral("zwei"));
    EXPECT_TRUE(notes->hasFocus());
    EXPECT_EQ(holder.name(), QString());
    window.forceEndEditing();
    EXPECT_EQ(holder.name(), QStringLiteral("eins\nzwei"));
    EXPECT_TRUE(notes->hasFocus());
    // The commit kept the cursor at the end, so the character lands after "zwei"; Tab then commits
    // by leaving the field.
    typeText(notes, QStringLiteral("!"));
    QTest::keyClick(notes, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, 5000));
    EXPECT_EQ(holder.name(), QStringLiteral("eins\nzwei!"));
}

TEST(QBTextViewTest, TabMovesTheFocusAndLabelsLetClicksThrough)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QBTextView;
    auto* next = new QLineEdit;
    layout->addWidget(text);
    layout->addWidget(next);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    text->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }, 5000));
    QTest::keyClick(text, Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, 5000));
    EXPECT_FALSE(text->toPlainText().contains(u'\t'));

    // A click on the label reaches the button under it.
    auto* button = new QPushButton(&window);
    button->setGeometry(0, 0, 80, 30);
    auto* label = new QBLabel(QString(), &window);
    label->setGeometry(0, 0, 80, 30);
    button->show();
    label->show();
    label->raise();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // Sent to the window rather than to a widget, so Qt itself picks the receiver. The point (40,
    // 15) lies inside both the label and the button beneath it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(label->text(), QString());
    // Set by name with a string, as which "YES" has to be read as true.
    label->setProperty("raised", QStringLiteral("YES"));
    EXPECT_TRUE(label->isRaised());
}

}  // namespace

#include "TextFieldTest.moc"
