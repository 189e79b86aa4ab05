/*
 * Gives each settings test its own surroundings. SetUp puts fixture-owned objects and callbacks
 * into the program's shared hooks, which write what happens into the fixture's members, and
 * TearDown closes the library before it takes them out again. A test calls open(), which fills
 * library and moc, and may then add documents with document() or go on to showSettings() and
 * pane() to reach the pane it wants. The members answer and scheduler.dates work the other way:
 * the test sets them and the program reads them through the hooks.
 */
#pragma once

// A library opened through the shared controller with the program's form of the library's
// windows, so its settings window is the real one; an alert responder that records and answers;
// a reminder scheduler double; and an exchange-rate helper double that records its calls.

#include "app/settings/QBAppLibraryUI.h"
#include "app/settings/QBReminderScheduler.h"
#include "app/settings/QBSettingsViewController.h"
#include "app/settings/QBSettingsWindowController.h"
#include "import/QBImportServices.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBBillvaneUtil.h"
#include "model/QBLibraryAccess.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBSyncEngine.h"
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBAlert.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace settingstest {

// Records the documents it is asked to bring up to date.
struct ExchangeDouble : QBBillvaneUtil, QBExchangeRateUpdater {
    // Static because the factory makes the doubles and hands them over, so a test has no pointer
    // to them. While it is null, calls are accepted but not recorded.
    static inline QStringList* asked = nullptr;
    void updateExchangeRateForDocument(DocumentEntity* document) override
    {
        if (asked && document)
            asked->append(document->uid());
    }
    // Called in the most derived destructor, while the override above can still be reached; once
    // this body is done, a virtual call would end in a base class.
    ~ExchangeDouble() override { detachBeforeRelease(); }
};

// The program's calls fill installs and added; dates is set by the test and handed back as the
// reminders that are scheduled.
struct SchedulerDouble {
    int installs = 0;
    QList<QDateTime> added;
    QList<QDateTime> dates;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp skips the test body, so no test runs without its temporary
        // directory.
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        // A new object for each test, so that no value set by an earlier test is left; the
        // registered defaults answer for keys a test does not set.
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        QBUserDefaults::standard()->registerDefaults(QBUserDefaults::applicationDefaults());
        // Reads answer when the alert comes up, so a test can change its choice between two
        // alerts.
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert.messageText);
            return int(answer);
        });
        ExchangeDouble::asked = &exchangeAsked;
        // Has to be in place before open() makes a library. A test that wants the real service
        // clears it first.
        QBBillvaneLibraryBase::setExchangeFactory([] { return std::make_unique<ExchangeDouble>(); });
        QBReminderScheduler::setShared({[this] { ++scheduler.installs; },
                                        [this](const QDateTime& date) { scheduler.added.append(date); },
                                        [this] { return scheduler.dates; }});
        ui = installAppLibraryUI();
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
    }

    void TearDown() override
    {
        // The library is closed and released while the hooks it may still call are set; taking
        // them out first would leave its last steps without them.
        controller.closeAllDocuments({});
        library.reset();
        testsupport::spinFor(std::chrono::milliseconds(20));
        // Runs pending deleteLater() deletions now, with the hooks still in place, so that they do
        // not reach into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        // Released only after the shared pointer is cleared, so that nobody can reach a destroyed
        // object through it.
        ui.reset();
        QBReminderScheduler::setShared({});
        QBBillvaneLibraryBase::setExchangeFactory({});
        // Points into this fixture, which is about to go.
        ExchangeDouble::asked = nullptr;
        QBAlert::setResponder({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
    }

    // Opens a new library whose default currency is EUR.
    void open(bool display = false)
    {
        const QString folder = m_root.filePath(QStringLiteral("Steuer.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), display,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                // Kept apart from done, so that the wait ends as soon as the callback runs, even
                // if it brings no library; the assertion after the wait then reports that.
                library = std::move(document);
                done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::seconds(20)));
        ASSERT_TRUE(library);
        // Fixes the currency that the expected values rest on, such as 80 EUR for 100 USD. It is
        // written at once, so a test starts without an unsaved change in the settings.
        library->settings()->setObject(Value(QStringLiteral("EUR")), QStringLiteral("QBDefaultCurrency"));
        ASSERT_TRUE(library->settings()->synchronize());
        moc = library->moc();
    }

    // The document is made in the context but not saved; the caller saves when it has all it
    // needs. The gross amount is passed as text, so that it becomes a Decimal without a detour
    // through a binary fraction.
    DocumentEntity* document(const QString& currency, const char* gross, const QDateTime& date)
    {
        DocumentEntity* d = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(moc.get());
        DocumentEntityAmounts::setCurrencyCode(d, currency);
        DocumentEntityAmounts::setGross(d, Decimal::fromString(QString::fromLatin1(gross)));
        DocumentEntityAmounts::setDate(d, date);
        return d;
    }

    // The settings window of the library, shown at the pane LastSetting names.
    QBSettingsWindowController* showSettings()
    {
        library->doShowSettings();
        // May be null, and the callers check for that before they use the window.
        QBSettingsWindowController* window = ui->settingsControllerOf(library.get());
        if (window)
            testsupport::spinUntil([&] { return window->window()->isVisible(); }, std::chrono::seconds(5));
        return window;
    }

    // Goes through the view controllers in order and gives the first that is a Pane, or null. The
    // loop variable hides the fixture's library controller of the same name.
    template <typename Pane>
    Pane* pane(QBSettingsWindowController* window) const
    {
        for (QBViewController* controller : window->contentViewController()->viewControllers())
            if (auto* found = qobject_cast<Pane*>(controller))
                return found;
        return nullptr;
    }

    // The pointer holds only until setStandard() puts in another object, so it is asked for anew
    // at each use.
    QBUserDefaults* defaults() const { return QBUserDefaults::standard().get(); }

    QTemporaryDir m_root;
    QString m_previousRoot;
    QBLibraryController controller;
    std::shared_ptr<QBAppLibraryUI> ui;
    std::shared_ptr<QBBillvaneLibrary> library;
    std::shared_ptr<ManagedObjectContext> moc;
    QStringList alerts;
    QBAlert::Response answer = QBAlert::firstButtonReturn;
    QStringList exchangeAsked;
    SchedulerDouble scheduler;
};

}  // namespace settingstest
