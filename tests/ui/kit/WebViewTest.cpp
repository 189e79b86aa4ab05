/*
 * Checks that a file dropped on a web view reaches the window around it instead of being opened by
 * the page. The window records the URLs it gets; the test shows the view inside it, waits for the
 * page to load, then sends an enter and a drop event to the view and to each widget below it.
 * After each drop the record must have grown by one URL.
 */
#include "ui/kit/QBWebView.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

// A window that takes dropped files, as the library window does.
class DropWindow : public QWidget {
public:
    DropWindow() { setAcceptDrops(true); }
    QList<QUrl> dropped;
    int entered = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        ++entered;
        // An enter event left ignored means that this widget refuses the drag, and Qt would then
        // not hand it the drop.
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override
    {
        dropped += event->mimeData()->urls();
        event->acceptProposedAction();
    }
};

TEST(WebView, DropsOnThePageGoToTheWindow)
{
    // Chromium's sandbox does not run as root (CI).
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    DropWindow window;
    window.resize(400, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* web = new QBWebView(&window);
    layout->addWidget(web);
    QSignalSpy loaded(web, &QWebEngineView::loadFinished);
    web->setHtml(QStringLiteral("<html><body><p>Drop here</p></body></html>"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The load may already have ended while the window was being exposed, so a signal counted
    // earlier passes as well as one awaited here.
    ASSERT_TRUE(loaded.wait(30000) || loaded.count() > 0);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/receipt.pdf"))});
    // Every widget of the view: the page's own widget (where real drops land) and the view.
    QList<QWidget*> targets = web->findChildren<QWidget*>();
    targets.prepend(web);
    for (QWidget* target : targets) {
        const int before = window.dropped.size();
        const QPoint at(10, 10);
        // The event holds a bare pointer to the mime data, which must outlive it. sendEvent
        // returns after delivery, so the outcome can be checked at once.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted()) << target->metaObject()->className();
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted()) << target->metaObject()->className();
        // The count must grow by exactly one: a drop handled by both the child and the view would
        // add two.
        ASSERT_EQ(window.dropped.size(), before + 1) << target->metaObject()->className();
        EXPECT_EQ(window.dropped.last(), QUrl::fromLocalFile(QStringLiteral("/tmp/receipt.pdf")));
    }
    // The page never followed the dropped file.
    EXPECT_NE(web->url(), QUrl::fromLocalFile(QStringLiteral("/tmp/receipt.pdf")));
}

} // namespace
