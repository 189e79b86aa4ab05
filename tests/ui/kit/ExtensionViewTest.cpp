/*
 * Embeds views and a controller's view in an ExtensionView and checks who adapts to whom. Without
 * a surrounding window the embedded view takes the extension's size; inside one, the window takes
 * the size of the view and keeps its top edge. Replacing a view detaches the old subviews without
 * deleting them, so the tests delete those themselves. Translated label texts show that embedding
 * also localizes the view.
 */
#include "ui/kit/ExtensionView.h"
#include "ui/kit/QBViewController.h"

#include "KitLocalizationFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

namespace {

class ExtensionViewTest : public KitLocalizationTest {};

TEST_F(ExtensionViewTest, EmbeddingOutsideAWindowOnlyAddsTheView)
{
    ExtensionView extension;
    extension.resize(200, 100);
    QWidget view;
    view.resize(400, 300);
    extension.setContainerView(&view);
    EXPECT_EQ(view.parentWidget(), &extension);
    EXPECT_EQ(view.geometry(), QRect(0, 0, 200, 100));
    EXPECT_EQ(extension.size(), QSize(200, 100));
    extension.setContainerView(nullptr);
    EXPECT_EQ(view.parentWidget(), &extension) << "forgetting the view leaves it shown";
    view.setParent(nullptr);
}

TEST_F(ExtensionViewTest, TheWindowTakesTheViewsSizeAndKeepsItsTopEdge)
{
    QWidget window;
    window.setGeometry(100, 200, 500, 500);
    auto* extension = new ExtensionView(&window);
    // The window's content holds more than the extension view.
    extension->setGeometry(0, 0, 250, 250);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Read after the window is exposed, because the window system may place it elsewhere than the
    // requested 200.
    const int top = window.geometry().top();

    auto* first = new QLabel(QStringLiteral("Save"));
    first->resize(400, 300);
    extension->setContainerView(first);
    // The window was 500 by 500 around an extension of 250 by 250, yet it ends at exactly the
    // view's size and does not merely grow by the difference.
    EXPECT_EQ(window.size(), QSize(400, 300));
    EXPECT_EQ(window.geometry().top(), top);
    EXPECT_EQ(first->parentWidget(), extension);
    EXPECT_EQ(first->text(), QStringLiteral("Sichern")) << "the embedded view is translated";

    // A second view takes the place of the first and of any other subview.
    auto* stray = new QWidget(extension);
    QWidget second;
    second.resize(320, 180);
    extension->setContainerView(&second);
    EXPECT_EQ(window.size(), QSize(320, 180));
    EXPECT_EQ(window.geometry().top(), top);
    EXPECT_EQ(first->parentWidget(), nullptr);
    // It must be hidden as well as detached, because a visible widget without a parent would be a
    // window of its own.
    EXPECT_TRUE(first->isHidden());
    EXPECT_EQ(stray->parentWidget(), nullptr);
    extension->resize(320, 180);
    // The embedded view follows later size changes of the extension.
    EXPECT_EQ(second.geometry(), QRect(0, 0, 320, 180));
    second.setParent(nullptr);
    delete first;
    delete stray;
}

// Supplies its own label through makeView(). The 240 by 120 given there is the size the window has
// to take on, and "Amount" is the text to be translated.
class SizedController : public QBViewController {
protected:
    QWidget* makeView() override
    {
        auto* view = new QLabel(QStringLiteral("Amount"));
        view->resize(240, 120);
        return view;
    }
};

TEST_F(ExtensionViewTest, AControllersViewIsEmbeddedTheSameWay)
{
    QWidget window;
    window.resize(500, 400);
    auto* extension = new ExtensionView(&window);
    extension->resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* controller = QBViewController::create<SizedController>();
    extension->setContainerViewController(controller);
    EXPECT_EQ(window.size(), QSize(240, 120));
    auto* label = qobject_cast<QLabel*>(controller->view());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget(), extension);
    EXPECT_EQ(label->text(), QStringLiteral("Betrag"));
    EXPECT_EQ(extension->containerViewController(), controller);
    // The label is a child of the extension but belongs to the controller, so it is deleted here,
    // before the window and its children go.
    delete controller;
}

} // namespace
