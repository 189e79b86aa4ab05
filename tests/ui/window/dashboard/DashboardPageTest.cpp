// The dashboard in a real library window, offscreen: the pane it takes, what its page shows,
// that user texts stay text and nothing leaves the program, when the page is called, its menu,
// and printing in the light styling.
#include "ui/window/ContentFixture.h"

#include "model/DocumentEntityAmounts.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/pdf/PdfFile.h"
#include "ui/kit/QBAppearance.h"
#include "ui/window/QBDashboardViewController.h"
#include "ui/window/QBDashboardWebPage.h"
#include "ui/window/QBDocumentListArrayController.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace {

using contenttest::ContentTest;

// Parsed as HTML this title would leave three traces the tests look for: an img element in the
// page, a request to an outside address, and window.pwned set to 1 by the error handler once the
// image fails to load.
const QString hostile = QStringLiteral("<img src=\"https://example.org/x.png\" onerror=\"window.pwned=1\">Büro");

// Fixture whose tests each start with openWithDashboard(), which fills the library and waits for
// the first drawn page. Since the page runs its scripts asynchronously, the tests poll conditions
// through spinUntil and read the page's state back with js().
class DashboardPageTest : public ContentTest {
protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        // Set before a test opens the window, because the expected amounts are written with a
        // decimal comma, such as 118,70.
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    }
    void TearDown() override
    {
        // Palette and default locale belong to the whole process. Without the reset, a test that
        // turned the application dark would leave the next one starting dark, and its check for a
        // light page would fail.
        QApplication::setPalette(QPalette());
        QLocale::setDefault(QLocale::system());
        ContentTest::TearDown();
    }

    // A library with three receipts, one of them in a category with a hostile title, all listed
    // and none selected: the dashboard shows, with its page loaded and a model drawn.
    void openWithDashboard()
    {
        open();
        window->show();
        auto* office = entity<CategoryEntity>(hostile);
        auto* trip = entity<TagEntity>(QStringLiteral("<b onmouseover=alert(1)>Reise</b>"));
        for (const auto& [title, gross, credit] :
             {std::tuple{"In", "119.00", true}, std::tuple{"Out", "0.10", false}, std::tuple{"Out 2", "0.20", false}}) {
            DocumentEntity* d = document(QString::fromLatin1(title));
            // The amounts are parsed from text, so 0.10 and 0.20 enter as decimals and never pass
            // through a binary floating-point value.
            d->setGross(*Decimal::parse(QString::fromLatin1(gross)));
            d->setCredit(credit);
            d->setCategory(office);
            d->addTagsObject(trip);
        }
        save();
        ASSERT_TRUE(testsupport::spinUntil([&] { return listedTitles().size() == 3; }, std::chrono::seconds(10)));
        // An empty selection leads to the dashboard, as the next check confirms before the
        // controller is fetched.
        list()->arrayController()->setSelectedObjects({});
        ASSERT_EQ(list()->arrayController()->destination(), QBDocumentListArrayController::Destination::Dashboard);
        dashboard = qobject_cast<QBDashboardViewController*>(list()->arrayController()->dashboardViewController());
        ASSERT_NE(dashboard, nullptr);
        ASSERT_NE(dashboard->page(), nullptr) << "the web engine is set up in this program";
        ASSERT_TRUE(testsupport::spinUntil([&] { return dashboard->pageLoaded(); }, std::chrono::seconds(30)));
        // A loaded page is still empty until the controller has called it, and the call returns
        // before the page has drawn. Hence three waits in this order: loaded, called, and at least
        // one section in the document.
        ASSERT_TRUE(testsupport::spinUntil([&] { return dashboard->pageCalls() > 0; }, std::chrono::seconds(20)));
        ASSERT_TRUE(testsupport::spinUntil([&] { return js("document.querySelectorAll('section').length").toInt() > 0; },
                                           std::chrono::seconds(20)));
    }

    // Runs the script and turns the event loop until the result arrives through the callback. On a
    // timeout the test is marked failed and an invalid QVariant comes back, which reads as 0,
    // false or an empty string.
    QVariant js(const QString& script)
    {
        std::optional<QVariant> result;
        dashboard->page()->runJavaScript(script, [&result](const QVariant& value) { result = value; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, std::chrono::seconds(20))) << script.toStdString();
        return result.value_or(QVariant());
    }
    bool pageIsDark() { return js(QStringLiteral("document.documentElement.classList.contains('dark')")).toBool(); }
    // Waits until the render queue is done and the main queue has run what it posted.
    void settle()
    {
        // A fixed time, because the callers go on to check that something did not happen, and that
        // offers no condition to wait for.
        testsupport::spinFor(std::chrono::milliseconds(300));
    }

    // Null until openWithDashboard() has fetched it from the list's array controller; the fixture
    // does not delete it.
    QBDashboardViewController* dashboard = nullptr;
};

TEST_F(DashboardPageTest, SeveralOrNoSelectedDocumentsShowTheStatisticsOfTheList)
{
    openWithDashboard();
    // The pane right of the list holds the dashboard's view.
    EXPECT_TRUE(window->isAncestorOf(dashboard->view()));
    // With nothing selected the dashboard works on all listed documents, here three.
    EXPECT_EQ(dashboard->selectedObjects().size(), 3);
    const QString title = js(QStringLiteral("document.getElementById('title').textContent")).toString();
    EXPECT_EQ(title, list()->treeObject()->title());
    const QString body = js(QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(body.contains(QStringLiteral("118,70"))) << body.toStdString();  // 119.00 - 0.10 - 0.20, exactly
    EXPECT_TRUE(body.contains(QStringLiteral("0,30"))) << body.toStdString();

    // Two selected: the sums follow the selection.
    const QList<DocumentEntity*> docs = list()->model()->arrangedDocuments();
    QList<DocumentEntity*> outs;
    for (DocumentEntity* d : docs)
        if (d->title().startsWith(u"Out"))
            outs.append(d);
    list()->arrayController()->setSelectedObjects(outs);
    EXPECT_EQ(list()->arrayController()->destination(), QBDocumentListArrayController::Destination::Dashboard);
    // The changed selection first only marks the dashboard as outdated. The notification is posted
    // after that mark is seen, so that it finds something to update.
    ASSERT_TRUE(testsupport::spinUntil([&] { return dashboard->needsUpdate(); }, std::chrono::seconds(5)));
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTIFICATION_shouldUpdateDashboard"));
    // The credit of 119.00 is no longer in the selection, which leaves 0 - 0.10 - 0.20 = -0.30.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return js(QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("-0,30")); },
        std::chrono::seconds(20)));
}

TEST_F(DashboardPageTest, UserTextsStayTextAndNothingIsFetched)
{
    openWithDashboard();
    settle();
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('img').length")).toInt(), 0);
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('b').length")).toInt(), 0);
    EXPECT_FALSE(js(QStringLiteral("window.pwned === 1")).toBool());
    const QString body = js(QStringLiteral("document.body.innerText")).toString();
    // innerText holds what the reader sees, so the markup must appear literally. A title escaped
    // twice would show entities instead and fail here too.
    EXPECT_TRUE(body.contains(hostile)) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("<b onmouseover=alert(1)>Reise</b>")));
    // Must come before the probe below, which raises the same counter.
    EXPECT_EQ(dashboard->page()->refusedRequests(), 0);

    // The guard does refuse: the same profile asked for an outside address counts it.
    QWebEnginePage probe(dashboard->page()->profile());
    // loadFinished is also emitted for a load that failed, so the wait ends although the request
    // is refused.
    QSignalSpy done(&probe, &QWebEnginePage::loadFinished);
    probe.load(QUrl(QStringLiteral("https://example.org/")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.count() > 0; }, std::chrono::seconds(20)));
    EXPECT_GE(dashboard->page()->refusedRequests(), 1);
    // And the page follows no navigation away from itself.
    dashboard->page()->runJavaScript(QStringLiteral("location.href = 'https://example.org/'"));
    // The script returns before the navigation is decided. Checking the address without this wait
    // would pass simply because nothing had happened yet.
    ASSERT_TRUE(testsupport::spinUntil([&] { return dashboard->page()->refusedNavigations() > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(dashboard->page()->url(), QBDashboardWebPage::pageUrl());
    EXPECT_TRUE(dashboard->pageLoaded());
}

TEST_F(DashboardPageTest, AnUnchangedModelMakesNoCallAndAnAppearanceChangeMakesBoth)
{
    openWithDashboard();
    settle();
    // Taken after settling, so that calls still pending from the opening are not counted as caused
    // by the update below.
    const int calls = dashboard->pageCalls();
    dashboard->updateValuesInWebView();
    settle();
    EXPECT_EQ(dashboard->pageCalls(), calls);
    EXPECT_FALSE(pageIsDark());

    // A dark palette: after the short delay the page is called again and turns dark.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    ASSERT_TRUE(testsupport::spinUntil([&] { return isDarkMode(dashboard->view()); }, std::chrono::seconds(5)));
    ASSERT_TRUE(testsupport::spinUntil([&] { return dashboard->pageCalls() > calls; }, std::chrono::seconds(20)));
    ASSERT_TRUE(testsupport::spinUntil([&] { return pageIsDark(); }, std::chrono::seconds(20)));
}

TEST_F(DashboardPageTest, TheContextMenuOffersOnlyCopyAndSelectAll)
{
    openWithDashboard();
    QWebEngineView* web = dashboard->webView();
    // The signal is emitted directly in place of a right click. The menu is looked up right
    // afterwards, so the handler has to return with the menu still open as a child of the view.
    emit web->customContextMenuRequested(QPoint(20, 20));
    QMenu* menu = web->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QList<QWebEnginePage::WebAction> actions;
    // The page hands out one QAction per kind, so comparing pointers identifies an entry whatever
    // its translated text. The outer loop follows the menu, which makes the order part of the
    // check.
    for (QAction* action : menu->actions())
        for (auto kind : {QWebEnginePage::Copy, QWebEnginePage::SelectAll, QWebEnginePage::Reload, QWebEnginePage::Back,
                          QWebEnginePage::Forward, QWebEnginePage::ViewSource, QWebEnginePage::SavePage,
                          QWebEnginePage::InspectElement})
            if (dashboard->page()->action(kind) == action)
                actions.append(kind);
    EXPECT_EQ(actions, (QList<QWebEnginePage::WebAction>{QWebEnginePage::Copy, QWebEnginePage::SelectAll}));
    // Catches entries outside the kinds tried above, such as a separator or an action of the
    // program's own.
    EXPECT_EQ(menu->actions().size(), 2);
    menu->close();
}

TEST_F(DashboardPageTest, PrintingUsesTheLightStylingAndRestoresTheDarkOne)
{
    openWithDashboard();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    // The page has to be dark before printing starts, or a light print would prove nothing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pageIsDark(); }, std::chrono::seconds(20)));

    std::optional<Result<QString>> printed;
    dashboard->printToPdf([&printed](Result<QString> file) { printed = std::move(file); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return printed.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(printed->ok()) << printed->error().message.toStdString();
    QFile file(printed->value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto pdf = PdfFile::load(file.readAll());
    ASSERT_TRUE(pdf.ok());
    // On an A4 page this size gives about one pixel per millimetre, so the point sampled below
    // lies 40 from the left and 17 above the bottom edge.
    const auto page = pdf.value()->render(0, 0, QSize(210, 297));
    ASSERT_TRUE(page.ok());
    // The page's own background inside the margins: the light one, not the dark one.
    const QColor background = page.value().pixelColor(40, 280);
    // Lightness runs from 0 to 255. The dark window colour (30, 30, 32) has 31 and white has 255,
    // so 200 separates the two clearly.
    EXPECT_GT(background.lightness(), 200) << background.name().toStdString();
    file.remove();

    // The whole print run: the print service answers (here: it cannot print), the dark styling is
    // back and the file is gone.
    QSignalSpy finished(dashboard, &QBDashboardViewController::printFinished);
    // The spy is connected beforehand, so even a run that finishes at once is counted.
    dashboard->doPrint();
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished.count() > 0; }, std::chrono::seconds(60)));
    // Polled, since the page may change its class only some time after the finish is signalled.
    EXPECT_TRUE(testsupport::spinUntil([&] { return pageIsDark(); }, std::chrono::seconds(20)));
}

}  // namespace
