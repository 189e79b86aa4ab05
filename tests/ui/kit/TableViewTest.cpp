/*
 * Checks how a table view moves its selection, offers its header and context menus, and spaces the
 * digits in its cells. The fixture puts one table into a window, and fill() has to run before a
 * test uses rows, columns or the header menu, since it builds the model and attaches it. Tests
 * that edit also need showActive(), because an editor gets keyboard focus only in an active
 * window. The digit tests work on fonts alone.
 */
#include "KitLocalizationFixture.h"

#include "ui/kit/QBMenuDelegate.h"
#include "ui/kit/QBTableCellDelegate.h"
#include "ui/kit/QBTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class TableViewTest : public KitLocalizationTest {
protected:
    void SetUp() override
    {
        KitLocalizationTest::SetUp();
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        table = new QBTableView(&window);
        layout->addWidget(table);
    }

    // A model of `rows` rows and the columns Sender, Amount, Date.
    void fill(int rows)
    {
        // clear() drops the headers along with the rows and resets an attached view, so no
        // selection carries over from the previous case and the labels have to be set again.
        model.clear();
        model.setHorizontalHeaderLabels({QStringLiteral("Sender"), QStringLiteral("Amount"), QStringLiteral("Date")});
        for (int row = 0; row < rows; ++row) {
            model.appendRow({new QStandardItem(QStringLiteral("row %1").arg(row)), new QStandardItem(QStringLiteral("1.00")),
                             new QStandardItem(QStringLiteral("2024-01-01"))});
        }
        table->setModel(&model);
    }

    bool showActive()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    QWidget window;
    QBTableView* table = nullptr;
    QStandardItemModel model;
};

TEST_F(TableViewTest, MovesCommitTheEditFirstAndStayInsideTheTable)
{
    struct Case {
        int rows;
        int selected;  // -1: none
        bool down;
        int expected;  // -1: none
    };
    // With nothing selected, either direction picks row 0. At an edge the row stays, so {3, 2,
    // true, 2} ends on row 2 again, and with no rows nothing gets selected.
    const Case cases[] = {
        {3, -1, false, 0}, {3, -1, true, 0}, {3, 0, false, 0}, {3, 2, true, 2},
        {3, 1, false, 0},  {3, 1, true, 2},  {1, 0, true, 0},  {0, -1, true, -1},
        {0, -1, false, -1},
    };
    ASSERT_TRUE(showActive());
    for (const Case& c : cases) {
        fill(c.rows);
        if (c.selected >= 0)
            table->selectRow(c.selected);
        else
            table->clearSelection();
        // An edit in progress in the second column of the selected (or first) row.
        const QModelIndex edited = model.index(std::max(0, c.selected), 1);
        if (c.rows > 0) {
            table->setCurrentIndex(edited);
            // setCurrentIndex() also selects, so the cases without a selection clear it again. The
            // current index stays on row 0.
            if (c.selected < 0)
                table->clearSelection();
            table->edit(edited);
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            ASSERT_NE(editor, nullptr) << c.rows << " " << c.selected;
            // Changes the editor alone: the model still holds 1.00 until the move commits the
            // edit.
            editor->setText(QStringLiteral("9.99"));
        }
        if (c.down)
            table->doMoveDown();
        else
            table->doMoveUp();
        if (c.rows > 0) {
            EXPECT_EQ(model.data(edited).toString(), QStringLiteral("9.99")) << c.rows << " " << c.selected << " " << c.down;
            // A closed editor is released through deleteLater(), so without delivering the
            // deferred deletes here the child search could still find it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(table->findChild<QLineEdit*>(), nullptr) << "the editor is closed";
        }
        EXPECT_EQ(table->selectedRow(), c.expected) << c.rows << " " << c.selected << " " << c.down;
        if (c.expected >= 0) {
            EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
        } else {
            EXPECT_FALSE(table->selectionModel()->hasSelection());
        }
    }
    // The moves are actions that the window's routes find by name.
    fill(3);
    table->selectRow(0);
    // Works only for a method the meta-object system knows, such as a slot, so this fails if
    // doMoveDown becomes an ordinary method.
    ASSERT_TRUE(QMetaObject::invokeMethod(table, "doMoveDown"));
    EXPECT_EQ(table->selectedRow(), 1);
}

TEST_F(TableViewTest, TheHeaderMenuShowsAndHidesColumnsWithTranslatedTitles)
{
    fill(2);
    QMenu* menu = table->headerMenu();
    ASSERT_NE(menu, nullptr);
    // One action per column, in column order: the action at index n belongs to column n.
    ASSERT_EQ(menu->actions().size(), 3);
    // Translated in the menu, even though the header itself shows the key.
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Absender"));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Betrag"));
    EXPECT_EQ(menu->actions().at(2)->text(), QStringLiteral("Datum"));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Sender"));

    ASSERT_TRUE(showActive());
    // Hidden directly on the table after the menu was fetched, so the check marks must match the
    // table once the menu is open. A check mark means that the column is visible.
    table->setColumnHidden(2, true);
    menu->popup(table->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(menu->actions().at(0)->isChecked());
    EXPECT_FALSE(menu->actions().at(2)->isChecked());
    menu->actions().at(1)->trigger();
    menu->hide();
    EXPECT_TRUE(table->isColumnHidden(1));
    menu->actions().at(2)->trigger();
    EXPECT_FALSE(table->isColumnHidden(2));
    menu->popup(table->mapToGlobal(QPoint(10, 10)));
    EXPECT_FALSE(menu->actions().at(1)->isChecked());
    EXPECT_TRUE(menu->actions().at(2)->isChecked());
    menu->hide();

    // A new column set gives a new menu.
    model.setHorizontalHeaderLabels({QStringLiteral("Sender"), QStringLiteral("Amount"), QStringLiteral("Date"),
                                     QStringLiteral("Tags")});
    ASSERT_EQ(table->headerMenu()->actions().size(), 4);
    EXPECT_EQ(table->headerMenu()->actions().at(3)->text(), QStringLiteral("Schlagwörter"));
}

// Hands out a preset menu and logs the calls. It does not own the menu, and a null answer stands
// for no menu.
class RecordingMenuDelegate : public QBMenuDelegate {
public:
    QMenu* menuForView(QWidget* view, QContextMenuEvent*) override
    {
        asked.append(view);
        return answer;
    }
    void didCloseMenu(QMenu* menu, QContextMenuEvent*) override { closed.append(menu); }

    QMenu* answer = nullptr;
    QList<QWidget*> asked;
    QList<QMenu*> closed;
};

TEST_F(TableViewTest, TheContextMenuComesFromTheMenuDelegate)
{
    fill(2);
    ASSERT_TRUE(showActive());
    RecordingMenuDelegate delegate;
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    delegate.answer = &menu;
    table->setMenuDelegate(&delegate);
    // Queued before the event is sent, because the timer can fire only from an event loop that
    // runs while the menu is open, and the closing is checked as soon as sendEvent() returns.
    QTimer::singleShot(0, &menu, [&menu] { menu.hide(); });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), table->viewport()->mapToGlobal(QPoint(20, 20)));
    // The event goes to the viewport, yet the delegate is expected to be given the table itself.
    QApplication::sendEvent(table->viewport(), &event);
    ASSERT_EQ(delegate.asked.size(), 1);
    EXPECT_EQ(delegate.asked.first(), table);
    ASSERT_EQ(delegate.closed.size(), 1);
    EXPECT_EQ(delegate.closed.first(), &menu);

    // No menu from the delegate: no context menu and nothing closes.
    delegate.answer = nullptr;
    QApplication::sendEvent(table->viewport(), &event);
    EXPECT_EQ(delegate.asked.size(), 2);
    EXPECT_EQ(delegate.closed.size(), 1);
    // The delegate is a local that dies before the fixture's table, so the table has to let go of
    // it here.
    table->setMenuDelegate(nullptr);
}

TEST(TableDigits, DigitsAdvanceAlike)
{
    // The default font here has tabular digits.
    const QFont font(QStringLiteral("DejaVu Sans"), 12);
    const QFontMetricsF metrics(font);
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("1")), metrics.horizontalAdvance(QStringLiteral("8")));
    EXPECT_TRUE(QBTableCellDelegate::digitsAdvanceAlike(font));
    EXPECT_TRUE(QBTableCellDelegate::digitsAdvanceAlike(QApplication::font()));
}

TEST(TableDigits, TheCellPainterSpacesEveryDigitAtTheWidestAdvance)
{
    for (const QString& family : {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif")}) {
        const QFont font(family, 12);
        const QFontMetricsF metrics(font);
        qreal widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
        // Five positions for four characters: the last is the end of the text. Digits take the
        // widest advance and the comma keeps its own, so with a widest digit of 8 and a comma of 4
        // the first digit ends at 8 and the text at 3 * 8 + 4 = 28, for ones and eights alike.
        const QList<qreal> ones = QBTableCellDelegate::tabularPositions(font, QStringLiteral("1,11"));
        const QList<qreal> eights = QBTableCellDelegate::tabularPositions(font, QStringLiteral("8,88"));
        ASSERT_EQ(ones.size(), 5);
        EXPECT_EQ(ones, eights) << family.toStdString();
        EXPECT_DOUBLE_EQ(ones.at(1), widest);
        EXPECT_DOUBLE_EQ(ones.at(3) - ones.at(2), widest);
        EXPECT_DOUBLE_EQ(ones.last(), 3 * widest + metrics.horizontalAdvance(QLatin1Char(',')));
    }
}

} // namespace
