/*
 * Puts a call-logging controller through its life in a QBView and makes it by name from the class
 * registry. One test swaps controllers in a single container and follows the represented object,
 * the parent of the view and who deletes that view. Another shows, resizes, minimises and hides a
 * real window and compares the log with the expected order of hooks. The last asks the registry
 * for the controller under plain and prefixed names. The log is cleared between steps, so a check
 * sees just the calls its own step caused.
 */
#include "ui/kit/QBClassRegistry.h"
#include "ui/kit/QBView.h"
#include "ui/kit/QBViewController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Records its lifecycle calls and the represented object it was given.
class RecordingController : public QBViewController {
    Q_OBJECT
public:
    // Names of the calls in the order they arrived; the tests compare slices of it, so order
    // matters as much as presence.
    QStringList calls;
    QList<QVariant> objects;

    void setRepresentedObject(const QVariant& object) override
    {
        objects.append(object);
        calls.append(QStringLiteral("represented"));
        // The base class keeps the value; without this call representedObject() would not return
        // "doc-1" below.
        QBViewController::setRepresentedObject(object);
    }

protected:
    void configure() override { calls.append(QStringLiteral("configure")); }
    void setupInterface(QWidget* view) override
    {
        calls.append(QStringLiteral("setup"));
        // Passing the view to the layout installs it there, and the label is a child of the view,
        // so both go when the view is deleted.
        auto* layout = new QVBoxLayout(view);
        layout->addWidget(new QLabel(QStringLiteral("pane"), view));
    }
    void viewDidLoad() override { calls.append(QStringLiteral("didLoad")); }
    void viewWillAppear() override { calls.append(QStringLiteral("willAppear")); }
    void viewDidAppear() override { calls.append(QStringLiteral("didAppear")); }
    void viewWillDisappear() override { calls.append(QStringLiteral("willDisappear")); }
    void viewDidLayout() override { calls.append(QStringLiteral("didLayout")); }
};

TEST(QBViewControllerContent, SwitchingClearsTheObjectBeforeTheViewGoes)
{
    QWidget window;
    // On the heap because the test deletes the container itself, before its parent window goes out
    // of scope.
    auto* container = new QBView(&window);
    container->resize(200, 100);
    auto* first = QBViewController::create<RecordingController>();
    auto* second = QBViewController::create<RecordingController>();
    first->setRepresentedObject(QStringLiteral("doc-1"));

    container->setViewController(first);
    EXPECT_EQ(first->view()->parentWidget(), container);
    EXPECT_EQ(container->viewController(), first);

    // The same controller again changes nothing.
    const int before = int(first->calls.size());
    // An equal number of calls afterwards proves that neither a hook nor setRepresentedObject()
    // ran again, so the object was not cleared and set anew.
    container->setViewController(first);
    EXPECT_EQ(int(first->calls.size()), before);
    EXPECT_EQ(first->representedObject().toString(), QStringLiteral("doc-1"));

    // The previous object is cleared while its view is still shown.
    bool viewStillThere = false;
    // The connection is direct within one thread, so the lambda runs at the very moment of the
    // change. Had the view been taken out first, its parent would already be null and the flag
    // would stay false.
    QObject::connect(first, &QBViewController::representedObjectChanged, first,
                     [&] { viewStillThere = first->view()->parentWidget() == container; });
    container->setViewController(second);
    EXPECT_TRUE(viewStillThere);
    EXPECT_FALSE(first->representedObject().isValid());
    ASSERT_TRUE(first->isViewLoaded());
    EXPECT_EQ(first->view()->parentWidget(), nullptr);
    EXPECT_EQ(second->view()->parentWidget(), container);

    container->setViewController(nullptr);
    EXPECT_EQ(container->viewController(), nullptr);
    // Taking the controller away removes its view from the container, but the view stays loaded
    // and can be shown again, as the next step does.
    EXPECT_TRUE(container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_TRUE(second->isViewLoaded());

    // A container that goes first gives the view back; the controller deletes it.
    container->setViewController(second);
    // A QWidget deletes its children, so the view has to leave the container before that happens;
    // otherwise second->view() would point to a deleted widget.
    delete container;
    ASSERT_TRUE(second->isViewLoaded());
    EXPECT_EQ(second->view()->parentWidget(), nullptr);
    // A QPointer turns null when its widget is destroyed, which makes the deletion by the
    // controller visible.
    QPointer<QWidget> view = second->view();
    delete second;
    EXPECT_TRUE(view.isNull());
    delete first;
}

TEST(QBViewControllerContent, LifecycleFollowsShowingAndHiding)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* container = new QBView;
    // Adding the container to the layout makes it a child of the window, which then owns it and
    // resizes it along with itself.
    layout->addWidget(container);
    auto* controller = QBViewController::create<RecordingController>();
    container->setViewController(controller);
    // The registry test finds "configure" alone in a new controller's log; "setup" and "didLoad"
    // follow once the view is loaded for the container.
    EXPECT_EQ(controller->calls.mid(0, 3),
              (QStringList{QStringLiteral("configure"), QStringLiteral("setup"), QStringLiteral("didLoad")}));
    controller->calls.clear();

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Exposure of the window and the last hook need not coincide, so the test waits for the hook
    // itself. Only the first three entries are compared, which leaves room for further layout
    // passes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->calls.contains(QStringLiteral("didAppear")); }, 5000));
    EXPECT_EQ(controller->calls.mid(0, 3), (QStringList{QStringLiteral("willAppear"), QStringLiteral("didLayout"),
                                                        QStringLiteral("didAppear")}));

    controller->calls.clear();
    window.resize(window.width() + 40, window.height() + 30);
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->calls.contains(QStringLiteral("didLayout")); }, 5000));

    // Minimising and restoring call none of the hooks.
    controller->calls.clear();
    window.showMinimized();
    // No call is expected, so there is no condition to wait for; the fixed pause gives late events
    // time to arrive.
    QTest::qWait(50);
    window.showNormal();
    QTest::qWait(50);
    EXPECT_FALSE(controller->calls.contains(QStringLiteral("willDisappear")));
    EXPECT_FALSE(controller->calls.contains(QStringLiteral("willAppear")));

    controller->calls.clear();
    container->hide();
    // The whole log is compared right after hide(), without waiting: the hook comes synchronously
    // and exactly once.
    EXPECT_EQ(controller->calls, QStringList{QStringLiteral("willDisappear")});
    // Here the controller goes before its container, the reverse of the order in the first test.
    delete controller;
}

TEST(QBClassRegistryTest, MakesControllersByPlainOrPrefixedName)
{
    QBClassRegistry::registerClass<RecordingController>(QStringLiteral("RecordingController"));
    for (const char* name : {"RecordingController", "Billvane.RecordingController", "Vanteo.RecordingController"}) {
        // The caller owns what the registry returns, hence the unique_ptr.
        std::unique_ptr<QBViewController> made(QBClassRegistry::create(QString::fromLatin1(name)));
        ASSERT_NE(made, nullptr) << name;
        auto* recording = qobject_cast<RecordingController*>(made.get());
        ASSERT_NE(recording, nullptr);
        EXPECT_EQ(recording->calls, QStringList{QStringLiteral("configure")});
        // The part up to the dot plays no role: all three spellings give the same class and the
        // same nib name.
        EXPECT_EQ(made->nibName(), QStringLiteral("RecordingController"));
    }
    EXPECT_EQ(QBClassRegistry::create(QStringLiteral("NoSuchPane")), nullptr);
    // The registration is static and would outlast the test, so it is taken back.
    QBClassRegistry::unregisterClass(QStringLiteral("RecordingController"));
}

}  // namespace

#include "ControllerTest.moc"
