/*
 * Checks how an action given by name finds the object that carries it out, and how menu and
 * toolbar items are enabled on the way. Small QObjects with invokable methods and counters stand
 * along a route that begins at the focused widget, passes the view and its controller, then an
 * extra target and the window controller, and ends at the application. Because the route starts at
 * the focus, tests that send actions first wait until the window is active and the search field
 * has the focus.
 */
#include "ui/kit/QBActions.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBViewController.h"
#include "ui/kit/QBWindow.h"
#include "ui/kit/QBWindowController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The pane at the front of the route. Its actions are found by method name through Qt's
// meta-object, so they must be Q_INVOKABLE; and since Q_OBJECT stands in a .cpp file, the moc
// include at the end of the file is needed.
class ListPane : public QBViewController {
    Q_OBJECT
public:
    QLineEdit* search = nullptr;
    int moves = 0;
    bool canMove = true;
    bool sorted = false;
    QObject* lastSender = nullptr;

    // Takes the sender as a parameter, while doSortByDate() takes none; both forms have to work as
    // actions.
    Q_INVOKABLE void doMoveUp(QObject* sender)
    {
        ++moves;
        lastSender = sender;
    }
    Q_INVOKABLE void doSortByDate() { sorted = !sorted; }
    // The sort item is enabled in any case and gets its check mark here, from sorted. Any other
    // item asked about follows canMove.
    Q_INVOKABLE bool validateUserInterfaceItem(QAction* item)
    {
        if (QBActions::actionName(item) == "doSortByDate") {
            item->setCheckable(true);
            item->setChecked(sorted);
            return true;
        }
        return canMove;
    }

protected:
    void setupInterface(QWidget* view) override
    {
        auto* layout = new QVBoxLayout(view);
        search = new QLineEdit(view);
        layout->addWidget(search);
    }
};

class LibraryWindowController : public QBWindowController {
    Q_OBJECT
public:
    int imports = 0;
    Q_INVOKABLE void doImport() { ++imports; }
};

// Something the window adds to its route.
class Extra : public QObject {
    Q_OBJECT
public:
    int shares = 0;
    Q_INVOKABLE void doShare() { ++shares; }
    // Also answers what the pane answers: the pane comes first.
    Q_INVOKABLE void doMoveUp() { ADD_FAILURE() << "the pane comes first"; }
};

// A shown window with the whole route in place: pane inside container, container as central
// widget, extra as an additional target.
struct RoutedWindow {
    LibraryWindowController controller;
    QBMainWindow* window = nullptr;
    QBView* container = new QBView;
    ListPane* pane = QBViewController::create<ListPane>();
    Extra extra;

    RoutedWindow()
    {
        window = qobject_cast<QBMainWindow*>(controller.window());
        window->setCentralWidget(container);
        // From here the pane's view, not the container, stands for this place in the route.
        container->setViewController(pane);
        window->addSupplementalTarget(&extra);
        window->show();
        window->activateWindow();
    }
    // The destructor body runs before the members are destroyed, so the window controller and
    // extra still exist while the pane goes.
    ~RoutedWindow() { delete pane; }
};

TEST(QBActionsTest, AnActionGoesAlongTheRoute)
{
    RoutedWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.pane->search->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.pane->search->hasFocus(); }, 5000));

    const QList<QObject*> chain = QBActions::responderChain();
    // Stops here if the list is too short for the at() calls below.
    ASSERT_GE(chain.size(), 4);
    EXPECT_EQ(chain.at(0), w.pane->search);
    EXPECT_EQ(chain.at(1), w.pane->view());
    EXPECT_EQ(chain.at(2), w.pane);
    EXPECT_FALSE(chain.contains(w.container));
    // The additional target is asked before the window controller.
    EXPECT_LT(chain.indexOf(&w.extra), chain.indexOf(&w.controller));
    EXPECT_EQ(chain.last(), qApp);

    QObject sender;
    // The pane and extra both offer doMoveUp. The first on the route takes it and the search stops
    // there, otherwise extra would report a failure.
    EXPECT_TRUE(QBActions::sendAction("doMoveUp", &sender));
    EXPECT_EQ(w.pane->moves, 1);
    EXPECT_EQ(w.pane->lastSender, &sender);
    EXPECT_TRUE(QBActions::sendAction("doShare"));
    EXPECT_EQ(w.extra.shares, 1);
    EXPECT_TRUE(QBActions::sendAction("doImport"));
    EXPECT_EQ(w.controller.imports, 1);
    // With no taker on the route the result is false.
    EXPECT_FALSE(QBActions::sendAction("doNothingKnown"));
}

// Menu items are validated when the menu shows and shortcuts again when they fire, so an item's
// enabled state may be older than the pane's.
TEST(QBActionsTest, MenuItemsFollowValidation)
{
    RoutedWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.pane->search->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.pane->search->hasFocus(); }, 5000));

    QMenu menu;
    QAction* move = QBActions::makeAction(QStringLiteral("Up"), "doMoveUp", &menu);
    QAction* sort = QBActions::makeAction(QStringLiteral("By Date"), "doSortByDate", &menu);
    QAction* unknown = QBActions::makeAction(QStringLiteral("Nothing"), "doNothingKnown", &menu);
    QAction* shortcut = QBActions::makeAction(QStringLiteral("Up again"), "doMoveUp", &menu, QKeySequence(Qt::CTRL | Qt::Key_U));
    menu.addActions({move, sort, unknown, shortcut});
    QBActions::validateMenuOnShow(&menu);

    w.pane->canMove = false;
    w.pane->sorted = true;
    // Emitting the signal runs the validation without opening a menu.
    emit menu.aboutToShow();
    EXPECT_FALSE(move->isEnabled());
    EXPECT_TRUE(sort->isEnabled());
    EXPECT_TRUE(sort->isChecked());
    // Nothing on the route answers this action, so its item is disabled.
    EXPECT_FALSE(unknown->isEnabled());
    EXPECT_FALSE(shortcut->isEnabled());
    emit menu.aboutToHide();
    // A disabled QAction ignores its shortcut. Hiding the menu therefore enables the item again,
    // and the decision is left to the check at firing time.
    EXPECT_TRUE(shortcut->isEnabled());

    // A shortcut that fails validation when it fires does nothing.
    shortcut->trigger();
    EXPECT_EQ(w.pane->moves, 0);
    w.pane->canMove = true;
    shortcut->trigger();
    EXPECT_EQ(w.pane->moves, 1);

    // Validates anew: move was disabled with canMove false, and trigger() on a disabled action
    // does nothing.
    emit menu.aboutToShow();
    EXPECT_TRUE(move->isEnabled());
    move->trigger();
    EXPECT_EQ(w.pane->moves, 2);

    // Toolbar items follow validation when the focus moves.
    auto* toolBar = w.window->addToolBar(QStringLiteral("tools"));
    QAction* tool = QBActions::makeAction(QStringLiteral("Up"), "doMoveUp", toolBar);
    toolBar->addAction(tool);
    QBActions::validateToolBar(toolBar);
    EXPECT_TRUE(tool->isEnabled());
    w.pane->canMove = false;
    // Asks for the validation directly, without moving the focus.
    QBActions::revalidateToolBars(w.window);
    EXPECT_FALSE(tool->isEnabled());
}

// Command becomes Ctrl, Shift stays and Option becomes Alt. Where the result belongs to the
// desktop another one is taken: Command+Option+T would be Ctrl+Alt+T and turns into Ctrl+Shift+T.
// Option+Tab would be Alt+Tab and yields an empty sequence, that is, no shortcut.
TEST(QBActionsTest, KeyEquivalentsMapToDesktopShortcuts)
{
    struct Case {
        const char* key;
        int modifiers;
        QKeySequence expected;
    };
    const Case cases[] = {
        {"N", QBActions::Command, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"E", QBActions::Command | QBActions::Shift, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        {"F", QBActions::Command | QBActions::Option, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F)},
        {"Backspace", QBActions::Command, QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
        // Reserved by the desktops: replaced.
        {"T", QBActions::Command | QBActions::Option, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)},
        {"K", QBActions::Control, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)},
        {"Tab", QBActions::Option, QKeySequence()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QBActions::keyEquivalent(QString::fromLatin1(c.key), c.modifiers), c.expected) << c.key;
    EXPECT_TRUE(QBActions::isReservedByDesktop(QKeySequence(Qt::ALT | Qt::Key_F4)));
    EXPECT_FALSE(QBActions::isReservedByDesktop(QKeySequence(Qt::CTRL | Qt::Key_Q)));
}

}  // namespace

#include "ActionsTest.moc"
