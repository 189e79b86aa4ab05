/*
 * Works the real settings window of an open library and checks what its panes read from and write
 * to the library's settings. Each test opens the library, names the wanted pane in the
 * last-setting default and only then calls showSettings(), because the window picks its pane by
 * that name. It then acts through the widgets or reset actions and compares the stored values. The
 * fixture's alert answer, exchange double and scheduler double take the place of the user, the
 * rate service and the system's reminders. A check that the settings are not dirty means that a
 * change has already been written.
 */
#include "SettingsFixture.h"

#include "app/settings/QBSettingsExportPane.h"
#include "app/settings/QBSettingsImport.h"
#include "app/settings/QBSettingsReminders.h"
#include "app/settings/QBTokenTemplateField.h"
#include "export/QBToken.h"
#include "export/TokenTemplateDefaults.h"
#include "model/QBGlobal.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/foundation/VelLog.h"
#include "support/LogRecorder.h"
#include "ui/inspector/QBSettingsBanking.h"
#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBPopUpButton.h"
#include "ui/kit/QBTextField.h"
#include "ui/kit/QBView.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>

using settingstest::SettingsTest;

namespace {

// Gives the name in the form in which the last-setting default stores it, so the two can be
// compared directly.
QString shownPane(QBSettingsWindowController* window)
{
    return window->contentViewController()->nameOfPane(window->contentViewController()->selectedPane());
}

// A token the archiver refuses: its class chain does not start with its own class.
class UnarchivableToken : public QBToken {
public:
    using QBToken::QBToken;
    QString className() const override { return QStringLiteral("UnarchivableToken"); }
    QStringList classChain() const override { return {QStringLiteral("QBToken")}; }
};

QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// Sends each character as its own key click. The key code is unknown and the field takes the text
// of the event, so signs such as % need no code of their own.
void typeInto(QWidget* field, const QString& text)
{
    field->setFocus();
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::KeyAction::Click, field, Qt::Key_unknown, c, Qt::NoModifier);
}

}  // namespace

TEST_F(SettingsTest, TheWindowListsTheSevenPanesAndShowsTheOneLastSettingNames)
{
    open();
    // The cases build on each other: the window stays open, and each case finds the pane that the
    // one before it selected. A name that is not in the list falls back to the first pane,
    // QBSettingsUpdates.
    const struct {
        const char* name;
        QString lastSetting;
        QString shown;
    } cases[] = {
        {"a listed pane", QStringLiteral("QBSettingsExport"), QStringLiteral("QBSettingsExport")},
        {"a pane that is registered but not listed", QStringLiteral("QBSettingsOCR"), QStringLiteral("QBSettingsUpdates")},
        {"an unknown name", QStringLiteral("QBSettingsNothing"), QStringLiteral("QBSettingsUpdates")},
        {"the banking pane the payment asks for", QStringLiteral("QBSettingsBanking"), QStringLiteral("QBSettingsBanking")},
    };
    QBSettingsWindowController* first = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults()->setObject(Value(c.lastSetting), QBSettingsViewController::lastSettingKey);
        // Shown again while it is open: the same window switches to the pane.
        QBSettingsWindowController* window = showSettings();
        ASSERT_NE(window, nullptr);
        if (!first)
            first = window;
        EXPECT_EQ(window, first);
        EXPECT_EQ(shownPane(window), c.shown);
        // The selection is stored back: an unknown name is replaced by the first pane's.
        EXPECT_EQ(defaults()->stringForKey(QBSettingsViewController::lastSettingKey), c.shown);
    }

    QBSettingsViewController* content = first->contentViewController();
    QStringList classes;
    QStringList rows;
    // Reads the pane controllers and the table rows side by side; both have to follow the order of
    // names(), or a click on a row would show the wrong pane.
    for (int row = 0; row < content->numberOfRowsInTableView(); ++row) {
        classes.append(content->nameOfPane(content->viewControllers().at(row)));
        rows.append(content->tableView()->item(row)->text());
    }
    EXPECT_EQ(classes, QBSettingsViewController::names());
    EXPECT_EQ(rows.size(), 7);
    for (int row = 0; row < rows.size(); ++row)
        EXPECT_EQ(rows.at(row), localize(classes.at(row)));

    // Choosing a row shows its pane and stores its name.
    content->tableView()->setCurrentRow(2);
    // Row 2 is the third pane. The row is set in the table itself, so this goes through the
    // selection and not through the default.
    EXPECT_EQ(shownPane(first), QStringLiteral("QBSettingsFields"));
    EXPECT_EQ(defaults()->stringForKey(QBSettingsViewController::lastSettingKey), QStringLiteral("QBSettingsFields"));

    // Closing the library takes its window with it.
    controller.closeAllDocuments({});
    // The fixture still holds the closed library, so its pointer remains valid as the key of this
    // lookup.
    EXPECT_EQ(ui->settingsControllerOf(library.get()), nullptr);
}

TEST_F(SettingsTest, ACurrencyChangeAsksAndConvertsOnlyTheDocumentsOfTheOldCurrency)
{
    open();
    DocumentEntity* euros = document(QStringLiteral("EUR"), "100", day(2024, 3, 14));
    DocumentEntity* moreEuros = document(QStringLiteral("EUR"), "20", day(2024, 4, 2));
    DocumentEntity* pounds = document(QStringLiteral("GBP"), "50", day(2024, 3, 14));
    // A rate of 1.2 turns 50 pounds into 60 euros. Both values have to survive the change of
    // currency.
    pounds->setExchangeRate(Decimal::fromString(QStringLiteral("1.2")));
    pounds->setAmount(Decimal::fromString(QStringLiteral("60")));
    // Only the first euro document gets a rate and an amount; the other has none, yet it too must
    // ask for a rate after the change.
    euros->setExchangeRate(Decimal(1));
    euros->setAmount(Decimal(100));
    ASSERT_TRUE(moc->save().ok());

    defaults()->setObject(Value(QStringLiteral("QBSettingsImport")), QBSettingsViewController::lastSettingKey);
    QBSettingsWindowController* window = showSettings();
    ASSERT_NE(window, nullptr);
    auto* import = pane<QBSettingsImport>(window);
    ASSERT_NE(import, nullptr);
    QBPopUpButton* popUp = import->currencyPopUp();
    EXPECT_EQ(popUp->currentText(), QStringLiteral("EUR"));
    // findText() gives -1 for a missing entry, and choose() would then select nothing.
    ASSERT_GE(popUp->findText(QStringLiteral("USD")), 0);

    // Acts like a user choosing from the pop-up: the index changes and activated() is sent by
    // hand, because setting the index in code does not send it. Both records are cleared first, so
    // the checks after a call see only that step, and the short spin lets queued work finish.
    const auto choose = [&](const QString& code) {
        exchangeAsked.clear();
        alerts.clear();
        popUp->setCurrentIndex(popUp->findText(code));
        Q_EMIT popUp->activated(popUp->currentIndex());
        testsupport::spinFor(std::chrono::milliseconds(20));
    };

    // The same currency asks nothing.
    choose(QStringLiteral("EUR"));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(exchangeAsked.isEmpty());

    // Cancel puts the old currency back in the pop-up and changes nothing else.
    answer = QBAlert::secondButtonReturn;
    // The alert is answered with the second button inside this call, so the pop-up has already
    // been put back when the checks run.
    choose(QStringLiteral("USD"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Do you really want to change the default currency of this library?")});
    EXPECT_EQ(popUp->currentText(), QStringLiteral("EUR"));
    EXPECT_EQ(import->currencyCode(), QStringLiteral("EUR"));
    EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("QBDefaultCurrency")).stringValue(), QStringLiteral("EUR"));
    EXPECT_EQ(euros->amount(), Decimal(100));
    EXPECT_TRUE(exchangeAsked.isEmpty());

    // OK: the EUR documents lose their exchange data and each asks for a rate once; the pound
    // document keeps its own.
    answer = QBAlert::firstButtonReturn;
    choose(QStringLiteral("USD"));
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(QBGlobal::sharedObject().currentCurrencyCode(), QStringLiteral("USD"));
    EXPECT_FALSE(library->settings()->dirty()) << "the new currency is written";
    QStringList asked = exchangeAsked;
    // The order in which the documents ask is left open, so both lists are sorted. A document that
    // asked twice would still make them differ.
    asked.sort();
    QStringList expected{euros->uid(), moreEuros->uid()};
    expected.sort();
    EXPECT_EQ(asked, expected);
    // The exchange double only records, so the fields stay empty after the clearing; a real
    // service would fill them again.
    for (DocumentEntity* d : {euros, moreEuros}) {
        EXPECT_FALSE(d->exchangeRate().has_value());
        EXPECT_FALSE(d->exchangeRateDate().isValid());
        EXPECT_FALSE(d->amount().has_value());
    }
    EXPECT_EQ(pounds->exchangeRate(), Decimal::fromString(QStringLiteral("1.2")));
    EXPECT_EQ(pounds->amount(), Decimal(60));
    EXPECT_FALSE(moc->hasChanges()) << "the cleared values are saved";
}

TEST_F(SettingsTest, TheVATFieldReadsEveryNumberAndStoresTheRates)
{
    open();
    defaults()->setObject(Value(QStringLiteral("QBSettingsImport")), QBSettingsViewController::lastSettingKey);
    QBSettingsWindowController* window = showSettings();
    ASSERT_NE(window, nullptr);
    auto* import = pane<QBSettingsImport>(window);
    ASSERT_NE(import, nullptr);
    // Typing needs the keyboard focus, which a field gets only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    QBTextField* field = import->taxRatesField();
    EXPECT_EQ(field->placeholderText(), QBSettingsImport::defaultTaxRatesString());

    int updates = 0;
    // Registered under this and removed at the end, because the callback refers to the local
    // counter.
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("NOTIFICATION_shouldUpdateView"), nullptr,
                                                    [&](const Notification&) { ++updates; });
    // The cases run in one window, so each has to replace what the case before it stored. The last
    // one goes from 19.7 back to no rates at all.
    const struct {
        const char* name;
        QString typed;
        std::optional<QStringList> rates;
        QString shown;
    } cases[] = {
        {"percent signs and a decimal comma", QStringLiteral("19 %, 7,5"), QStringList{"19", "7.5"}, QStringLiteral("19%, 7.5%")},
        {"a semicolon", QStringLiteral("19;7"), QStringList{"19", "7"}, QStringLiteral("19%, 7%")},
        {"a comma without a blank is a decimal comma", QStringLiteral("19,7"), QStringList{"19.7"}, QStringLiteral("19.7%")},
        {"an empty text", QString(), std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updates = 0;
        // Empties the field the way a user would. In the case with the empty text nothing is typed
        // afterwards, and Return alone commits the empty field.
        field->selectAll();
        field->del();
        typeInto(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        testsupport::spinFor(std::chrono::milliseconds(20));
        const Value stored = library->settings()->objectForKeyedSubscript(QBBillvaneSettings::ratesKey);
        if (c.rates) {
            ASSERT_TRUE(stored.isArray());
            QStringList texts;
            // Compared as text, so the comma in "7,5" must have become the point of 7.5 and not a
            // second rate.
            for (const Value& rate : stored.arrayValue())
                texts.append(::toString(rate));
            EXPECT_EQ(texts, *c.rates);
            ASSERT_TRUE(library->settings()->taxRates().has_value());
            EXPECT_EQ(library->settings()->taxRates()->size(), c.rates->size());
        } else {
            // An empty field stores null and not an empty list; a list without entries would mean
            // that there are no rates.
            EXPECT_TRUE(stored.isNull());
            EXPECT_FALSE(library->settings()->taxRates().has_value()) << "the country's rates answer again";
        }
        // After the commit the field shows the stored rates in their standard form: "19 %, 7,5"
        // becomes "19%, 7.5%".
        EXPECT_EQ(field->text(), c.shown);
        EXPECT_TRUE(library->settings()->objectForKeyedSubscript(QStringLiteral("QBPrefSetupDone")).boolValue());
        EXPECT_FALSE(library->settings()->dirty());
        // One notification for each Return. The typed characters must not cause any, or the count
        // would be higher.
        EXPECT_EQ(updates, 1);
    }
    NotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(SettingsTest, TheResetActionsPutBackTheDefaultTemplates)
{
    open();
    // The library wrote its missing templates when it loaded: the same defaults the pane resets to.
    for (const QString key : {QStringLiteral("exportPattern"), QStringLiteral("topRightPattern")}) {
        const std::optional<TokenTemplate> written =
            billvaneDataUnserialize(library->settings()->objectForKeyedSubscript(key).dataValue());
        ASSERT_TRUE(written.has_value()) << key.toStdString();
        // Compares the serialized bytes, since the tokens in a template are held by shared
        // pointers, which compare by address and not by content.
        EXPECT_EQ(billvaneDataSerialize(*written), *TokenTemplateDefaults::archivedPatternForKey(key));
    }
    defaults()->setObject(Value(QStringLiteral("QBSettingsExport")), QBSettingsViewController::lastSettingKey);
    QBSettingsWindowController* window = showSettings();
    ASSERT_NE(window, nullptr);
    auto* exportPane = pane<QBSettingsExportPane>(window);
    auto* import = pane<QBSettingsImport>(window);
    ASSERT_NE(exportPane, nullptr);
    ASSERT_NE(import, nullptr);

    // The palette: thirteen tokens with a line break between each two.
    const TokenTemplate palette = exportPane->tokenTemplateField()->tokenTemplate();
    // Thirteen tokens and the twelve breaks between them make 25 elements. The breaks sit at the
    // odd positions 1 to 23, which the loop below visits.
    EXPECT_EQ(palette.size(), 25);
    for (qsizetype i = 1; i < palette.size(); i += 2)
        EXPECT_EQ(std::get<QString>(palette.at(i)), QStringLiteral("\n"));

    // A template unlike the defaults. The library already has default templates after loading, so
    // a reset that did nothing would pass if this were not stored first.
    const QByteArray other = billvaneDataSerialize({QStringLiteral("anything")});
    // Pairs each settings key with the action that must restore it; an action that reset a
    // different key would leave the other template in place and fail. The last one belongs to the
    // import pane.
    const struct {
        QString key;
        std::function<void()> reset;
    } cases[] = {
        {QStringLiteral("exportPattern"), [&] { exportPane->doResetFileTemplate(); }},
        {QStringLiteral("topLeftPattern"), [&] { exportPane->doResetTopLeftCorner(); }},
        {QStringLiteral("topRightPattern"), [&] { exportPane->doResetTopRightCorner(); }},
        {QStringLiteral("bottomLeftPattern"), [&] { exportPane->doResetBottomLeftCorner(); }},
        {QStringLiteral("bottomRightPattern"), [&] { exportPane->doResetBottomRightCorner(); }},
        {QStringLiteral("reasonPattern"), [&] { exportPane->doResetReason(); }},
        {QStringLiteral("referencePattern"), [&] { import->doResetReferencePattern(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        library->settings()->setObject(Value(other), c.key);
        c.reset();
        EXPECT_EQ(library->settings()->objectForKeyedSubscript(c.key).dataValue(),
                  *TokenTemplateDefaults::archivedPatternForKey(c.key));
        // Setting the other template and resetting it are both changes, so this also shows that
        // the reset leaves nothing waiting to be written.
        EXPECT_FALSE(library->settings()->dirty()) << "written at once";
    }

    // The file-name template the reset stored: category / ISO date - contact - short uid.
    const std::optional<TokenTemplate> fileName = billvaneDataUnserialize(
        library->settings()->objectForKeyedSubscript(QStringLiteral("exportPattern")).dataValue());
    ASSERT_TRUE(fileName.has_value());
    QStringList shape;
    // Turns the template into plain strings for one comparison. Literals stay as they are and a
    // token becomes its key, a colon and its option, so "date:iso" has the option iso and
    // "category.title:" has none.
    for (const TokenTemplateElement& element : *fileName) {
        if (const QString* literal = std::get_if<QString>(&element))
            shape.append(*literal);
        else if (const auto& token = std::get<std::shared_ptr<QBToken>>(element))
            shape.append(token->key().value_or(QString()) + QLatin1Char(':') + token->option().value_or(QString()));
    }
    EXPECT_EQ(shape, (QStringList{"category.title:", "/", "date:iso", "-", "sender.title:", "-", "uid:short"}));

    // The field and its preview follow the stored template.
    QBTokenTemplateField* field = exportPane->fieldForKey(QStringLiteral("topLeftPattern"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->archivedTemplate(), *TokenTemplateDefaults::archivedPatternForKey(QStringLiteral("topLeftPattern")));
}

TEST_F(SettingsTest, AnEditedTemplateIsStoredAndOneThatCannotBeArchivedLeavesTheStoredOne)
{
    open();
    defaults()->setObject(Value(QStringLiteral("QBSettingsExport")), QBSettingsViewController::lastSettingKey);
    QBSettingsWindowController* window = showSettings();
    ASSERT_NE(window, nullptr);
    auto* exportPane = pane<QBSettingsExportPane>(window);
    ASSERT_NE(exportPane, nullptr);
    QBTokenTemplateField* field = exportPane->fieldForKey(QStringLiteral("reasonPattern"));
    ASSERT_NE(field, nullptr);
    // The label is found by its object name, the settings key followed by "Preview".
    auto* preview = window->window()->findChild<QLabel*>(QStringLiteral("reasonPatternPreview"));
    ASSERT_NE(preview, nullptr);

    // An edit goes through the binding into the settings file.
    const TokenTemplate edited{QStringLiteral("Invoice "), TokenTemplateDefaults::referenceToken().first()};
    // Setting the template changes only the field; commitTemplate() carries it into the settings
    // and reports whether that worked.
    field->setTokenTemplate(edited);
    EXPECT_TRUE(field->commitTemplate());
    const QByteArray stored = library->settings()->objectForKeyedSubscript(QStringLiteral("reasonPattern")).dataValue();
    EXPECT_EQ(stored, billvaneDataSerialize(edited));
    EXPECT_FALSE(library->settings()->dirty());
    // Only the literal start is compared, since the text the preview shows for the token is not
    // fixed here.
    EXPECT_TRUE(preview->text().startsWith(QStringLiteral("Invoice "))) << preview->text().toStdString();

    // A change made elsewhere shows in the field.
    const QByteArray elsewhere = billvaneDataSerialize({QStringLiteral("From elsewhere")});
    // Goes straight to the settings, past the field. Field and preview have to pick it up without
    // being committed or opened again.
    library->settings()->setObject(Value(elsewhere), QStringLiteral("reasonPattern"));
    EXPECT_EQ(field->archivedTemplate(), elsewhere);
    EXPECT_EQ(preview->text(), QStringLiteral("From elsewhere"));

    // A template that cannot be archived is not stored: the old one stays.
    LogRecorder log;
    field->setTokenTemplate({QStringLiteral("Broken "), std::make_shared<UnarchivableToken>(QStringLiteral("Title"),
                                                                                            QStringLiteral("title"), std::nullopt)});
    // An empty archive is the sign that the token was refused. The test ends here if it was
    // accepted, because the checks below would then say nothing about a refusal.
    ASSERT_TRUE(field->archivedTemplate().isEmpty());
    EXPECT_FALSE(field->commitTemplate());
    // Compared with the template from elsewhere, the last one stored with success, and not with
    // the first edit.
    EXPECT_EQ(library->settings()->objectForKeyedSubscript(QStringLiteral("reasonPattern")).dataValue(), elsewhere);
    // The message names the binding's key path, so the log shows which field was refused.
    EXPECT_TRUE(log.contains(VelLogLevel::Error, QStringLiteral("The template of values.reasonPattern could not be archived")))
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(field->archivedTemplate(), elsewhere) << "the field shows the stored template again";
}

TEST_F(SettingsTest, TheRemindersPaneReinstallsListsAndTests)
{
    open();
    // Set before the window opens, because the pane asks the scheduler for its dates when it is
    // shown.
    scheduler.dates = {QDateTime(QDate(2027, 1, 4), QTime(10, 0)), QDateTime(QDate(2027, 2, 1), QTime(10, 0))};
    defaults()->setObject(Value(QStringLiteral("QBSettingsReminders")), QBSettingsViewController::lastSettingKey);
    QBSettingsWindowController* window = showSettings();
    ASSERT_NE(window, nullptr);
    auto* reminders = pane<QBSettingsReminders>(window);
    ASSERT_NE(reminders, nullptr);
    // The coming reminders are listed.
    EXPECT_EQ(reminders->scheduledDates(), scheduler.dates);
    EXPECT_EQ(reminders->datesView()->count(), 2);

    // A changed period installs the reminders again a moment later and lists the new dates.
    scheduler.dates = {QDateTime(QDate(2027, 3, 31), QTime(10, 0))};
    // Taken as the starting point, so the check counts only the install caused by this action,
    // whatever ran while the library and window opened.
    const int before = scheduler.installs;
    reminders->doReinstallReminders();
    EXPECT_EQ(scheduler.installs, before) << "not at once";
    // Waits for exactly one more install. The dates were replaced beforehand, so the list must
    // shrink from two entries to one.
    ASSERT_TRUE(testsupport::spinUntil([&] { return scheduler.installs == before + 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(reminders->scheduledDates(), scheduler.dates);
    EXPECT_EQ(reminders->datesView()->count(), 1);

    // The test reminder: one, about three seconds from now.
    const QDateTime now = QDateTime::currentDateTime();
    reminders->doTest();
    // Ends the test when nothing was added, because the next line reads the first entry.
    ASSERT_EQ(scheduler.added.size(), 1);
    // Measured from a time taken just before doTest(). If the reminder is set for three seconds
    // after a call that comes 20 ms later, this gives 3020, and the bounds of 2500 and 4000 leave
    // room for a slow machine.
    const qint64 ahead = now.msecsTo(scheduler.added.first());
    EXPECT_GE(ahead, 2500);
    EXPECT_LE(ahead, 4000);
}
