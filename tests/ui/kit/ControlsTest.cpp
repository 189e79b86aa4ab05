/*
 * Exercises the kit's buttons, pop-up list, image delegate and menu through real input events and
 * rendered pixels. The menu button tests share a template that sets up a window, a button and a
 * menu; they press at a fixed point and read the window's record of continuity changes. The window
 * has to be shown and active before input is sent. The remaining tests call the widgets directly,
 * painting onto an image or emitting a menu's signal by hand instead of opening anything.
 */
#include "ui/kit/QBButton.h"
#include "ui/kit/QBContinuityWindow.h"
#include "ui/kit/QBImageView.h"
#include "ui/kit/QBMenu.h"
#include "ui/kit/QBMenuButton.h"
#include "ui/kit/QBMenuContinuityButton.h"
#include "ui/kit/QBPopUpButton.h"

#include "KitLocalizationFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QWindow>

namespace {

// A window that keeps the continuity switch the way the library window does, and a record of
// every change.
class ContinuityWindow : public QWidget, public QBContinuityWindow {
public:
    bool allowContinuity() const override { return m_allow; }
    void setAllowContinuity(bool allow) override
    {
        m_allow = allow;
        // Recorded even when the value stays the same, so a write of false to a window that is
        // already false still shows up. The plain menu button test depends on that.
        changes.append(allow);
    }
    QList<bool> changes;

private:
    bool m_allow = false;
};

// Shows the window, asks for activation and waits for it. Keyboard focus is only granted in an
// active window, so callers assert the result before they send input.
bool showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

TEST(Buttons, AKitButtonTakesTheFocusByTab)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* button = new QBButton(QStringLiteral("Go"), &window);
    // Moved down so that it does not cover the line edit, which also sits at the origin.
    button->move(0, 40);
    ASSERT_TRUE(showActive(window));
    field->setFocus();
    // Tab order follows creation order, so the button comes right after the field, provided that
    // its focus policy accepts Tab.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
}

// Common setup for the menu button tests, with the button type as parameter. The button covers x
// 20 to 139 and y 30 to 57 of the window, so the press at (60, 40) lands at (40, 10) inside it.
// Only a press is sent, never a release, because the menu has to open on the press. The window
// must have been shown first, since windowHandle() is null until a native window exists.
template <typename Button>
struct MenuButtonWindow {
    MenuButtonWindow()
    {
        window.resize(300, 200);
        window.move(40, 40);
        button = new Button(QStringLiteral("Actions"), &window);
        button->setGeometry(20, 30, 120, 28);
        menu.addAction(QStringLiteral("First"));
        menu.addAction(QStringLiteral("Second"));
        button->setPopUpMenu(&menu);
    }
    void press() { QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 40)); }

    ContinuityWindow window;
    Button* button = nullptr;
    QMenu menu;
};

TEST(MenuButtons, APressPopsTheMenuSixPixelsBelowTheButton)
{
    MenuButtonWindow<QBMenuButton> w;
    ASSERT_TRUE(showActive(w.window));
    // Drops whatever was recorded while the window was being shown.
    w.window.changes.clear();
    w.press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.menu.isVisible(); }, 5000));
    // The button is 28 high, so the menu's top left corner belongs at (0, 34) in button
    // coordinates, aligned with the left edge.
    EXPECT_EQ(w.menu.geometry().topLeft(), w.button->mapToGlobal(QPoint(0, 28 + 6)));
    EXPECT_TRUE(w.button->isDown());
    // A plain menu button switches the window's continuity off.
    EXPECT_EQ(w.window.changes, QList<bool>{false});
    w.menu.hide();
    // No release was ever sent, so it is the closing of the menu that lets the button up again.
    EXPECT_FALSE(w.button->isDown());
}

TEST(MenuButtons, TheContinuityButtonAllowsContinuityOnlyWhileItsMenuIsOpen)
{
    MenuButtonWindow<QBMenuContinuityButton> w;
    ASSERT_TRUE(showActive(w.window));
    // Dismissed, and closed by choosing an item.
    for (bool choose : {false, true}) {
        // Both rounds use the same window and button; clearing here lets the second round expect
        // the same two entries.
        w.window.changes.clear();
        QSignalSpy chosen(w.menu.actions().at(1), &QAction::triggered);
        w.press();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.menu.isVisible(); }, 5000));
        EXPECT_TRUE(w.window.allowContinuity());
        if (choose) {
            // trigger() fires the action but does not close the menu, so it is hidden by hand, as
            // a real choice would do.
            w.menu.actions().at(1)->trigger();
            w.menu.hide();
            EXPECT_EQ(chosen.count(), 1);
        } else {
            QTest::keyClick(&w.menu, Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.menu.isVisible(); }, 5000));
        EXPECT_FALSE(w.window.allowContinuity()) << choose;
        // Exactly two writes: true on opening and false on closing, however the menu was closed.
        EXPECT_EQ(w.window.changes, (QList<bool>{true, false})) << choose;
    }
}

TEST(MenuButtons, WithoutAMenuOrOutsideTheLibraryWindowTheyArePlainButtons)
{
    MenuButtonWindow<QBMenuContinuityButton> w;
    // Passing null takes the menu set by the template away again.
    w.button->setPopUpMenu(nullptr);
    ASSERT_TRUE(showActive(w.window));
    QSignalSpy clicks(w.button, &QAbstractButton::clicked);
    w.window.changes.clear();
    // Press and release together, because an ordinary button reports its click on the release.
    QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(w.window.allowContinuity());

    // In another window the menu pops up and no flag is touched (there is none to touch).
    QWidget other;
    other.resize(300, 200);
    QMenu menu;
    menu.addAction(QStringLiteral("Only"));
    auto* button = new QBMenuContinuityButton(QStringLiteral("More"), &other);
    button->setGeometry(10, 10, 100, 28);
    button->setPopUpMenu(&menu);
    ASSERT_TRUE(showActive(other));
    QTest::mousePress(other.windowHandle(), Qt::LeftButton, {}, QPoint(30, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 5000));
    menu.hide();
    // The two changes were recorded by the earlier click on the button without a menu. That there
    // are still two shows that the pop-up in the other window did not reach this one.
    EXPECT_TRUE(w.window.changes.size() == 2 && !w.window.allowContinuity());
}

TEST(PopUpButton, ItemsTitledWithThreeDashesBecomeSeparators)
{
    QBPopUpButton popUp;
    popUp.addItems({QStringLiteral("Day"), QStringLiteral("---"), QStringLiteral("Month"), QStringLiteral("---"),
                    QStringLiteral("Year")});
    // The dashes are converted in place: the count stays 5 and the titles keep their indexes, with
    // separators at 1 and 3.
    ASSERT_EQ(popUp.count(), 5);
    EXPECT_EQ(popUp.itemText(0), QStringLiteral("Day"));
    EXPECT_TRUE(popUp.isSeparator(1));
    EXPECT_EQ(popUp.itemText(2), QStringLiteral("Month"));
    EXPECT_TRUE(popUp.isSeparator(3));
    EXPECT_EQ(popUp.itemText(4), QStringLiteral("Year"));
    EXPECT_FALSE(popUp.isSeparator(0));
    EXPECT_EQ(popUp.currentIndex(), 0);
    // A separator cannot be chosen.
    const auto* items = qobject_cast<QStandardItemModel*>(popUp.model());
    ASSERT_NE(items, nullptr);
    EXPECT_FALSE(items->item(1)->isSelectable());

    // A model given later is converted too, before the list pops up at the latest.
    QStandardItemModel model;
    for (const char* title : {"A", "---", "B"})
        model.appendRow(new QStandardItem(QString::fromLatin1(title)));
    QBPopUpButton other;
    other.setModel(&model);
    EXPECT_TRUE(other.isSeparator(1));
    EXPECT_EQ(other.count(), 3);
    // StrongFocus takes the focus by Tab as well as by click.
    EXPECT_EQ(other.focusPolicy(), Qt::StrongFocus);
}

TEST(ImageView, RowImagesTurnWhiteOnSelectedRows)
{
    QImage red(8, 8, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    QStandardItemModel model;
    auto* item = new QStandardItem;
    item->setData(red, Qt::DecorationRole);
    model.appendRow(item);
    QBImageView painter;
    // Paints the one row onto a fresh black canvas and returns it. The same delegate object serves
    // all three calls, so a colour left over from the selected pass would show in the last one.
    const auto paint = [&](bool selected) {
        QImage canvas(40, 20, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 40, 20);
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        if (selected)
            option.state |= QStyle::State_Selected;
        // A blue highlight makes sure that a white pixel comes from the image and not from the
        // selection background.
        option.palette.setColor(QPalette::Highlight, Qt::blue);
        painter.paint(&p, option, model.index(0, 0));
        return canvas;
    };
    const QImage normal = paint(false);
    // Centred in 40 by 20, the 8 by 8 image covers x 16 to 23 and y 6 to 13. So (20, 10) lies
    // inside it and (12, 10) outside.
    EXPECT_EQ(normal.pixelColor(20, 10), QColor(Qt::red));
    // Never scaled up: 8 by 8 in the middle.
    EXPECT_NE(normal.pixelColor(12, 10), QColor(Qt::red));
    const QImage selected = paint(true);
    EXPECT_EQ(selected.pixelColor(20, 10), QColor(Qt::white));
    EXPECT_EQ(paint(false).pixelColor(20, 10), QColor(Qt::red)) << "back to its own colours";
}

class MenuLocalizationTest : public KitLocalizationTest {};

TEST_F(MenuLocalizationTest, AMenuAskedToTranslatesItselfBeforeItShows)
{
    QBMenu menu(QStringLiteral("File"));
    menu.addAction(QStringLiteral("Open..."));
    menu.addAction(QStringLiteral("Close"));
    // The request is a dynamic property holding the string "YES", not a bool.
    menu.setProperty("LOCALIZE", QStringLiteral("YES"));
    EXPECT_TRUE(menu.localizeFlag());
    // Emitting the signal by hand runs the translation without opening a pop-up.
    emit menu.aboutToShow();
    EXPECT_EQ(menu.title(), QStringLiteral("Ablage"));
    EXPECT_EQ(menu.actions().at(0)->text(), QStringLiteral("Öffnen…"));
    EXPECT_EQ(menu.actions().at(1)->text(), QStringLiteral("Schließen"));

    QBMenu plain(QStringLiteral("File"));
    plain.setProperty("prefix", QStringLiteral("menu."));
    // A prefix alone is enough to ask for translation; LOCALIZE is not set here.
    EXPECT_TRUE(plain.localizeFlag());
    EXPECT_EQ(plain.localizePrefix(), QStringLiteral("menu."));
    QBMenu untouched(QStringLiteral("File"));
    emit untouched.aboutToShow();
    // "File" does have a translation, as the first menu shows, so the unchanged title means that a
    // menu with neither property is left alone.
    EXPECT_EQ(untouched.title(), QStringLiteral("File"));
}

} // namespace
