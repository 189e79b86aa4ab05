/*
 * Gives each test a new library in a temporary folder, its object context and an active window
 * with the inspector. SetUp replaces state shared by the whole process, and TearDown puts the
 * private folder root back and clears the rest, so tests do not affect one another. A test makes
 * documents with makeReceipt, passes them to show, finds panes with pane and lets queued work run
 * with spin.
 */
#pragma once
// A real library (import layer and sync engine installed, registered defaults) with an inspector
// in a shown window, hosted the way the PDF detail pane hosts it: nil first, then the document.
#include "import/QBImportServices.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "support/TestSupport.h"
#include "sync/SyncServices.h"
#include "ui/inspector/QBInfoPanes.h"
#include "ui/inspector/QBInfoViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace inspectortest {

// Types text key by key, each event carrying its text (non-ASCII included).
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // Key code 0 leaves the text alone to say what was typed, so a letter such as ü needs no
        // Qt key. The loop goes by UTF-16 unit: a character outside the basic plane would arrive
        // as two events.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Notifications and layout changes take effect in the event loop, so a check made before it has
// run may still see the old state.
inline void spin(int ms = 30) { testsupport::spinFor(std::chrono::milliseconds(ms)); }

class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        // New defaults for each test, so a flag turned in one does not reach the next.
        auto defaults = std::make_shared<QBUserDefaults>();
        defaults->registerDefaults(QBUserDefaults::applicationDefaults());
        QBUserDefaults::setStandard(defaults);
        QBLibraryUI::setShared(std::make_shared<QBLibraryUI>());
        // The shared pointer refers to a member of this fixture and must be unset before the
        // fixture is destroyed.
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
        const QString folder = m_root.filePath(QStringLiteral("Tax.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), false,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        // The callback may come only once the event loop runs. A failed opening shows as a null
        // library in the next check.
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(library);
        // Borrowed from the library, and valid only while the library is held.
        moc = library->moc().get();
        inspector = QBViewController::create<QBInfoViewController>();
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(inspector->view());
        window->resize(330, 1000);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void TearDown() override
    {
        // Order matters: the panes let go of the document while its context still exists, then the
        // widgets go, then the library, and last the shared objects.
        show(nullptr);
        delete window;
        delete inspector;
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
    }

    // EUR keeps the gross pane at its short height; another currency such as USD adds the
    // converted amount.
    DocumentEntity* makeReceipt(const QString& currency = QStringLiteral("EUR"))
    {
        auto* doc = DocumentEntity::makeWithMOC(moc);
        doc->setCurrencyCode(currency);
        moc->processPendingChanges();
        return doc;
    }

    // What the PDF detail pane does: nothing first, then the document.
    void show(DocumentEntity* doc)
    {
        // The empty step drops the old panes even if the same document follows, so pointers taken
        // from them are stale afterwards.
        inspector->setRepresentedObject(QVariant());
        if (doc)
            inspector->setRepresentedObject(QVariant::fromValue<ManagedObject*>(doc));
    }

    // Null if the stack has no such pane. Ask again after anything that may rebuild the stack.
    template <typename T>
    T* pane() const
    {
        for (QBViewController* p : inspector->listViewController()->viewControllers())
            if (auto* match = qobject_cast<T*>(p))
                return match;
        return nullptr;
    }

    QStringList paneClassNames() const
    {
        QStringList out;
        for (QBViewController* p : inspector->listViewController()->viewControllers())
            out << QString::fromLatin1(p->metaObject()->className());
        return out;
    }

    // Only asks for a rebuild; the caller has to run the event loop before it takes place.
    void postUpdateView() { NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_shouldUpdateView")); }

    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;
    ManagedObjectContext* moc = nullptr;
    QBInfoViewController* inspector = nullptr;
    QWidget* window = nullptr;

private:
    // Removes the folder when the fixture is destroyed, which is after TearDown has closed the
    // library.
    QTemporaryDir m_root;
    QString m_previousRoot;
};

}  // namespace inspectortest
