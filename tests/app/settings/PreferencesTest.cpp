/*
 * Checks the preferences window: how tax-rate text is converted, how tabs are selected, sized,
 * shown and hidden, and what the debug, watched-folders and text-recognition tabs do. The window
 * tests create a Preferences object, whose destructor deletes the shared controller, so that no
 * window state passes to the next test. The tests act through the tab view, the tabs' own methods
 * or the shared defaults and then read back what is shown. Where a test replaces something
 * process-wide, such as the file revealer, the link opener or an environment variable, it puts it
 * back at its end.
 */
#include "SettingsFixture.h"

#include "app/settings/DebugTab.h"
#include "app/settings/ObserveTab.h"
#include "app/settings/PreferencesTabs.h"
#include "app/settings/PreferencesWindowController.h"
#include "app/settings/QBFileRevealer.h"
#include "app/settings/QBTaxRatesTransformer.h"
#include "app/settings/TextRecognitionTab.h"
#include "model/QBWebLink.h"
#include "platform/foundation/ValueConversions.h"
#include "ui/kit/QBLocalize.h"

#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using settingstest::SettingsTest;

namespace {

// The preferences window made afresh for each test, without animation.
struct Preferences {
    // Inside a fixture test the plain name controller means the library controller, so this one is
    // reached through the Preferences object.
    PreferencesWindowController* controller = PreferencesWindowController::shared();

    // With no animation the window takes its new size without steps in between, and one round of
    // events is enough before a size is read.
    Preferences() { PreferencesTabs::setAnimationDuration(0); }
    ~Preferences()
    {
        delete controller;
        // The duration is a static setting that outlives the window, so it is put back for whoever
        // uses the tabs next.
        PreferencesTabs::setAnimationDuration(200);
    }

    PreferencesTabs* tabs() const { return controller->tabs(); }
    QWidget* window() const { return controller->window(); }
    QWidget* page(int index) const { return tabs()->tabView()->widget(index); }
    void show()
    {
        controller->showWindow();
        testsupport::spinUntil([&] { return window()->isVisible(); }, std::chrono::seconds(5));
    }
};

}  // namespace

TEST(TaxRatesTransformerTest, TextsBecomeRatesAndRatesText)
{
    QBTaxRatesTransformer transformer;
    // A comma directly before a digit is a decimal comma, so "19,7" is the one rate 19.7, while a
    // comma and a blank, a semicolon or a word separates two rates. "19 %, 7,5" holds both kinds
    // of comma and gives 19 and 7.5.
    const struct {
        const char* text;
        // No value expects null, the result for an empty text; an empty list expects an array
        // without entries, the result for a text without digits.
        std::optional<QStringList> rates;
    } cases[] = {
        {"19 %, 7,5", QStringList{"19", "7.5"}},
        {"19;7", QStringList{"19", "7"}},
        {"19,7", QStringList{"19.7"}},
        {"19.0% und 7", QStringList{"19", "7"}},
        {"no digits", QStringList{}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Value> rates = transformer.reverseTransformedValue(Value(QString::fromUtf8(c.text)));
        ASSERT_TRUE(rates.ok());
        if (!c.rates) {
            EXPECT_TRUE(rates.value().isNull());
            continue;
        }
        ASSERT_TRUE(rates.value().isArray());
        QStringList texts;
        // Comparing the texts also checks the form of the number: 19.0 has to come out as "19".
        for (const Value& rate : rates.value().arrayValue())
            texts.append(::toString(rate));
        EXPECT_EQ(texts, *c.rates);
    }
    EXPECT_TRUE(transformer.reverseTransformedValue(Value()).value().isNull());
    // The other direction joins the rates with a comma and a blank, a form that the cases above
    // read back as separate rates.
    EXPECT_EQ(transformer.transformedValue(Value(Value::Array{Value(19), Value(Decimal::fromString(QStringLiteral("7.5")))}))
                  .stringValue(),
              QStringLiteral("19%, 7.5%"));
    EXPECT_EQ(transformer.transformedValue(Value()).stringValue(), QString());
}

TEST_F(SettingsTest, EachSelectOperationShowsItsOwnTab)
{
    Preferences preferences;
    preferences.show();
    PreferencesTabs* tabs = preferences.tabs();
    QTabWidget* view = tabs->tabView();
    ASSERT_EQ(view->count(), 6);
    // A tab without a controller yields -1, which no index matches, so it fails here.
    for (int i = 0; i < view->count(); ++i)
        EXPECT_EQ(tabs->controllerAt(i) ? tabs->indexOfIdentifier(PreferencesTabs::identifiers().at(i)) : -1, i);
    EXPECT_EQ(tabs->tabIndexOCR(), 5) << "the tab added in code comes after the others";

    const struct {
        const char* name;
        std::function<void()> select;
        QString identifier;
        QString title;
    } cases[] = {
        {"selectOCR", [&] { tabs->selectOCR(); }, QStringLiteral("ocr"), QStringLiteral("Text Recognition")},
        {"selectSqueeze", [&] { tabs->selectSqueeze(); }, QStringLiteral("squeeze"), QStringLiteral("Compression")},
        {"selectActions", [&] { tabs->selectActions(); }, QStringLiteral("actions"), QStringLiteral("Actions")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.select();
        EXPECT_EQ(tabs->selectedIdentifier(), c.identifier);
        // The expected title goes through localize() too, so the check does not depend on the
        // language in use.
        EXPECT_EQ(preferences.window()->windowTitle(), localize(c.title));
    }
    EXPECT_EQ(qobject_cast<TextRecognitionTab*>(tabs->controllerAt(tabs->tabIndexOCR())) != nullptr, true);

    // A tab without a label titles the window with nothing.
    const int unlabelled = tabs->addTab(QBViewController::create<QBViewController>(), QString(), QString());
    view->setCurrentIndex(unlabelled);
    EXPECT_EQ(preferences.window()->windowTitle(), QString());
}

TEST_F(SettingsTest, EachTabKeepsItsOwnSize)
{
    Preferences preferences;
    preferences.show();
    PreferencesTabs* tabs = preferences.tabs();
    QTabWidget* view = tabs->tabView();
    const int general = tabs->tabIndexGeneral();
    const int actions = tabs->tabIndexActions();
    const int observe = tabs->tabIndexObserve();
    // Resizing and layout partly arrive as posted events; the sizes are settled only once these
    // have run.
    QCoreApplication::processEvents();
    // The first showing fits the window to the general tab's own size.
    const QSize generalSize = preferences.page(general)->size();
    // A tab without a recorded size gives the invalid QSize of -1 by -1, which no shown page has,
    // so a missing record fails the comparison.
    EXPECT_EQ(generalSize, tabs->recordedSize(general).value_or(QSize()));

    // The larger folders tab gets its own size, the top-left corner stays.
    const QPoint corner = preferences.window()->pos();
    view->setCurrentIndex(observe);
    QCoreApplication::processEvents();
    const QSize observeSize = tabs->recordedSize(observe).value_or(QSize());
    EXPECT_EQ(preferences.page(observe)->size(), observeSize);
    EXPECT_GT(observeSize.width(), generalSize.width());
    EXPECT_EQ(preferences.window()->pos(), corner);

    // The user makes the window larger on the actions tab; after the small general tab the
    // actions tab comes back at that size.
    view->setCurrentIndex(actions);
    QCoreApplication::processEvents();
    const QSize actionsFirst = preferences.page(actions)->size();
    // The frame around the page keeps its size, so the page grows by the same 60 by 40 as the
    // window.
    preferences.window()->resize(preferences.window()->size() + QSize(60, 40));
    QCoreApplication::processEvents();
    const QSize actionsLarger = preferences.page(actions)->size();
    EXPECT_EQ(actionsLarger, actionsFirst + QSize(60, 40));
    // The detour over the small tab matters: without it the window would still have the larger
    // size and the record would not be needed to get it back.
    view->setCurrentIndex(general);
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences.page(general)->size(), generalSize) << "the window shrank back to the small tab";
    view->setCurrentIndex(actions);
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences.page(actions)->size(), actionsLarger);
    EXPECT_EQ(tabs->recordedSize(actions), actionsLarger);
}

TEST_F(SettingsTest, TheDebugTabFollowsTheDebugDefault)
{
    defaults()->setBool(false, QStringLiteral("Debug"));
    Preferences preferences;
    preferences.show();
    PreferencesTabs* tabs = preferences.tabs();
    QTabWidget* view = tabs->tabView();
    const int debug = tabs->tabIndexDebug();
    // The tab is hidden and not removed, so its index stays valid and the tabs after it keep
    // theirs.
    EXPECT_FALSE(view->isTabVisible(debug));
    const int ocr = tabs->tabIndexOCR();

    defaults()->setBool(true, QStringLiteral("Debug"));
    // Checked without running events in between: the tab has to follow the default within the call
    // that sets it.
    EXPECT_TRUE(view->isTabVisible(debug));
    EXPECT_EQ(tabs->tabIndexOCR(), ocr) << "no index moves";
    view->setCurrentIndex(debug);
    EXPECT_EQ(tabs->selectedIdentifier(), QStringLiteral("debug"));

    // The debug tab is the current one at this point, so hiding it must also move the selection to
    // another tab.
    defaults()->setBool(false, QStringLiteral("Debug"));
    EXPECT_FALSE(view->isTabVisible(debug));
    EXPECT_NE(tabs->selectedIdentifier(), QStringLiteral("debug"));
    tabs->selectOCR();
    EXPECT_EQ(tabs->selectedIdentifier(), QStringLiteral("ocr"));
}

TEST_F(SettingsTest, TheDebugActionsRevealTheSyncFilesOfTheOpenLibrary)
{
    QStringList revealed;
    // Records the paths in place of showing them in a file manager.
    QBFileRevealer::setRevealer([&](const QString& path) { revealed.append(path); });
    DebugTab tab;
    // Without a library nothing is revealed.
    tab.doOpenInternalFolder();
    tab.doOpenTransactionFolder();
    EXPECT_TRUE(revealed.isEmpty());

    open();
    ASSERT_NE(library->sync(), nullptr);
    tab.doOpenInternalFolder();
    tab.doOpenTransactionFolder();
    // An assertion that ends the test, because the lines below read both entries. The first comes
    // from the internal folder action and the second from the transaction folder action.
    ASSERT_EQ(revealed.size(), 2);
    EXPECT_TRUE(revealed.at(0).endsWith(QStringLiteral("/status.json"))) << revealed.at(0).toStdString();
    EXPECT_TRUE(QFile::exists(revealed.at(0)));
    const QString clientId = library->sync()->localClientId();
    EXPECT_TRUE(revealed.at(1).endsWith(QStringLiteral("/transactions/") + clientId)) << revealed.at(1).toStdString();
    // The path has to lie in the library the fixture made, inside its temporary directory.
    EXPECT_TRUE(revealed.at(1).startsWith(m_root.filePath(QStringLiteral("Steuer.billvane"))));
    QBFileRevealer::setRevealer({});
}

TEST_F(SettingsTest, TheWatchedFoldersTabHasItsOwnPaneWhileALibraryIsOpen)
{
    Preferences preferences;
    preferences.show();
    PreferencesTabs* tabs = preferences.tabs();
    auto* observe = qobject_cast<ObserveTab*>(tabs->controllerAt(tabs->tabIndexObserve()));
    ASSERT_NE(observe, nullptr);
    tabs->tabView()->setCurrentIndex(tabs->tabIndexObserve());
    // Without a library there is no pane, and the hint takes its place; the two are checked as a
    // pair before opening, after opening and after closing.
    EXPECT_EQ(observe->foldersPane(), nullptr);
    EXPECT_TRUE(observe->hint()->isVisible());

    open(true);
    // The pane may come a little after open() has returned, so the test waits for it; after
    // closing, its absence is checked without a wait.
    ASSERT_TRUE(testsupport::spinUntil([&] { return observe->foldersPane() != nullptr; }, std::chrono::seconds(5)));
    // Compares the name from the meta-object, which works through the base class without the
    // pane's own header.
    EXPECT_STREQ(observe->foldersPane()->metaObject()->className(), "QBSettingsTrackedFolders");
    EXPECT_FALSE(observe->hint()->isVisible());

    controller.closeAllDocuments({});
    EXPECT_EQ(observe->foldersPane(), nullptr);
    EXPECT_TRUE(observe->hint()->isVisible());
}

TEST_F(SettingsTest, TheTextRecognitionTabOffersTheInstalledLanguages)
{
    QTemporaryDir data;
    // The files are empty, so their names alone decide. "osd.traineddata" and "notes.txt" must not
    // appear, and "eng" is made before "deu" although the expected list is sorted.
    for (const char* name : {"eng.traineddata", "deu.traineddata", "osd.traineddata", "notes.txt"}) {
        QFile file(data.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(TextRecognitionTab::installedLanguages(data.path()), (QStringList{"deu", "eng"}));
    QTemporaryDir empty;
    EXPECT_TRUE(TextRecognitionTab::installedLanguages(empty.path()).isEmpty());

    // The environment belongs to the whole process, so the old value is kept and put back after
    // the loop.
    const QByteArray previous = qgetenv("TESSDATA_PREFIX");
    const struct {
        const char* name;
        QString folder;
        bool available;
    } cases[] = {{"two languages", data.path(), true}, {"none", empty.path(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the tab is made, so that the tab finds the folder of this case when it looks
        // for languages.
        qputenv("TESSDATA_PREFIX", c.folder.toUtf8());
        auto* tab = QBViewController::create<TextRecognitionTab>();
        tab->view();
        // Compares two conditions: the "not available" page has to show exactly when the folder
        // has no language.
        EXPECT_EQ(tab->tabView()->currentWidget() == tab->notAvailable(), !c.available);
        if (c.available) {
            // Each language and both together; the stored choice is shown.
            EXPECT_EQ(tab->languagesButton()->count(), 3);
            // Written while the tab exists: the button has to follow the default without being
            // built again.
            defaults()->setObject(Value(QStringLiteral("deu")), QStringLiteral("languages"));
            EXPECT_EQ(tab->languagesButton()->selectedValue().toString(), QStringLiteral("deu"));
            // The entries are deu, eng and deu+eng, so index 2 is both together. Changing the
            // index in code does not emit activated(), which stands for a choice by the user, so
            // the next line emits it.
            tab->languagesButton()->setCurrentIndex(2);
            Q_EMIT tab->languagesButton()->activated(2);
            EXPECT_EQ(defaults()->stringForKey(QStringLiteral("languages")), QStringLiteral("deu+eng"));
        }
        delete tab;
    }
    // A null array means that the variable was not set before, which is not the same as being set
    // to an empty text.
    if (previous.isNull())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", previous);

    // The help link: hidden without a help address, else the help page with the query and fragment.
    QList<QUrl> opened;
    QBWebLink::setOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    auto* tab = QBViewController::create<TextRecognitionTab>();
    // A view counts as visible only when its parents are shown too, so the tab gets a host widget
    // that the test can show and hide.
    QWidget host;
    tab->view()->setParent(&host);
    host.show();
    EXPECT_FALSE(tab->helpButton()->isVisible());
    host.hide();
    // Changed while the host is hidden, so that the next showing finds the new address and brings
    // up the button.
    defaults()->setObject(Value(QStringLiteral("https://help.example.org")), QBWebLink::helpBaseKey);
    host.show();
    EXPECT_TRUE(tab->helpButton()->isVisible());
    tab->doOpenHelp();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().host(), QStringLiteral("help.example.org"));
    EXPECT_EQ(opened.first().fragment(), QStringLiteral("ocr"));
    const QString query = opened.first().query();
    // The kit puts its own referral in place of the page's.
    EXPECT_TRUE(query.contains(QStringLiteral("ref="))) << query.toStdString();
    EXPECT_TRUE(query.contains(QStringLiteral("kw=ocr"))) << query.toStdString();
    host.hide();
    // Deleted while the host still exists; the host would otherwise delete the view as its child
    // at the end of the test, with the tab still holding it.
    delete tab;
    QBWebLink::setOpener({});
}
