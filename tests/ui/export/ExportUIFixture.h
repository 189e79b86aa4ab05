/*
 * Builds the surroundings an export UI test needs and takes them down again. SetUp redirects the
 * process-wide folders, defaults and shared controllers into one temporary folder, then creates
 * and opens a library there and shows it in an active window. Test bodies work through the
 * protected members, above all the object context, the window and the texts of the alerts raised.
 * TearDown undoes the global changes in an order that lets the window go before the library it
 * points to.
 */
#pragma once

// A real library in a temporary folder (import layer and sync engine installed, registered
// defaults in a store of the test's own), shown in a main window the export's sheets go on, and
// the freedesktop Trash in a folder of the test.

#include "import/QBImportServices.h"
#include "model/DocumentEntity.h"
#include "model/DocumentEntityAccessors.h"
#include "model/DocumentEntityAmounts.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "support/TestSupport.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBAlert.h"
#include "ui/kit/QBWindow.h"
#include "ui/kit/QBWindowController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace exportuitest {

inline void spin(int ms = 30) { testsupport::spinFor(std::chrono::milliseconds(ms)); }

// Types text key by key, each event carrying its text.
inline void typeText(QWidget* widget, const QString& text)
{
    // The key code is 0, so a receiver can go only by the event's text. That way a character such
    // as Ü needs no matching key. sendEvent delivers before it returns, which is why the events
    // can live on the stack.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// The library window's stand-in: a main window whose controller holds the library.
class FixtureWindowController : public QBWindowController {
public:
    using QBWindowController::QBWindowController;
};

class ExportUITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT ends SetUp and skips the test body, but TearDown still runs. It
        // therefore has to cope with a window controller and library that are still null.
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        // qgetenv gives a null array for an unset variable and an empty one for an empty value.
        // TearDown relies on that difference to unset or restore it.
        m_previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("data")).toUtf8());
        defaults = std::make_shared<QBUserDefaults>(m_root.filePath(QStringLiteral("defaults.plist")));
        defaults->registerDefaults(QBUserDefaults::applicationDefaults());
        QBUserDefaults::setStandard(defaults);
        QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
        // The defaults, shared controllers and services are in place by now, so an override can
        // build on them or replace them.
        beforeOpening();
        const QString folder = m_root.filePath(QStringLiteral("Tax.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        // The wait is for this flag, not for the library. An open that fails with a null document
        // then ends the wait at once and is caught by the assertion after it.
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(library);
        // Borrowed from the library, so it must not be used once TearDown has released it.
        moc = library->moc().get();
        windowController = new FixtureWindowController;
        windowController->setLibrary(library.get());
        window = windowController->window();
        window->resize(900, 700);
        window->show();
        window->activateWindow();
        // Widgets get keyboard focus only in an active window, and the tests type into them.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QBAlert::setResponder([this](const QBAlert& alert) {
            alerts.append(alert.messageText + QLatin1Char('\n') + alert.informativeText);
            return int(QBAlert::firstButtonReturn);
        });
    }

    void TearDown() override
    {
        // The responder captures this fixture, so it has to go before the fixture does.
        QBAlert::setResponder({});
        // The controller was given a bare pointer to the library, so it is deleted before the
        // documents close.
        delete windowController;
        spin(10);
        controller.closeAllDocuments({});
        library.reset();
        spin(20);
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        QBSyncEngine::setFactory({});
        QBImport::Factory::set({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
        if (m_previousDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_previousDataHome);
    }

    // Runs before the library opens (helper factories are asked when it loads).
    virtual void beforeOpening() {}

    DocumentEntity* makeReceipt(const char* gross, const QString& title)
    {
        auto* doc = DocumentEntityAccessors::qzMakeDocumentEntityWithMOC(moc);
        doc->setCurrencyCode(QStringLiteral("EUR"));
        doc->setTitle(title);
        DocumentEntityAmounts::setGross(doc, Decimal::fromString(QString::fromLatin1(gross)));
        doc->setDate(QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
        moc->processPendingChanges();
        return doc;
    }

    // Writes ten switches, turning off those not named, so no registered default or earlier call
    // shows through. With ExportPDF and ExportZIP given, two become true and eight false. A key
    // outside the list is ignored.
    void tickOnly(const QStringList& keys)
    {
        for (const char* key : {"ExportPDF", "ExportOriginal", "ExportXLS", "ExportCSV", "ExportJSON", "ExportDATEV", "ExportZIP",
                                "ExportXLSGrouped", "ExportPDFFormatted", "ExportPDFDuplex"})
            defaults->setBool(keys.contains(QString::fromLatin1(key)), QString::fromLatin1(key));
    }

    // Declared first and so destroyed last: the folder is removed after the members that may still
    // hold files in it.
    QTemporaryDir m_root;
    QString m_previousRoot;
    QByteArray m_previousDataHome;
    std::shared_ptr<QBUserDefaults> defaults;
    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;
    ManagedObjectContext* moc = nullptr;
    FixtureWindowController* windowController = nullptr;
    QWidget* window = nullptr;
    QStringList alerts;
};

}  // namespace exportuitest
