/*
 * Gives window tests a common base that swaps process-wide hooks for test ones in SetUp and takes
 * them out again in TearDown. A test calls open() first, because it fills the library, window,
 * tree and context members that the helpers use. It then inserts entities, saves them, and calls
 * rebuilt() or selectNode(), which run the event loop until the window has caught up or a time
 * limit passes.
 */
#pragma once

// A library opened through the shared controller and shown in its window, with the source list,
// the document list and the detail pane; helpers add documents and entities through the main
// context and wait for the window to follow.

#include "import/QBImportServices.h"
#include "model/CategoryEntity.h"
#include "model/DocumentEntity.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBLibraryController.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncServices.h"
#include "ui/kit/QBAlert.h"
#include "ui/window/QBDocumentListViewController.h"
#include "ui/window/QBLauncherEntry.h"
#include "ui/window/QBLibraryWindow.h"
#include "ui/window/QBLibraryWindowUI.h"
#include "ui/window/QBMainViewController.h"
#include "ui/window/QBTreeController.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace contenttest {

// Records the counts the launcher is given.
struct LauncherDouble : QBLauncherEntry {
    // Borrowed, not owned: the list must outlive this object. The fixture ensures that by clearing
    // the shared launcher entry in TearDown, while its own list still exists.
    QList<qint64>* counts;
    explicit LauncherDouble(QList<qint64>* into) : counts(into) {}
    void setCount(qint64 count) override { counts->append(count); }
};

class ContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but Google Test still runs TearDown.
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        // Private files go below the temporary folder, away from the user's own. The former root
        // is read first, so that TearDown can put it back.
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        // The empty defaults must be installed before the registration, which works on whatever
        // standard() returns at that moment.
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        QBUserDefaults::standard()->registerDefaults(QBUserDefaults::applicationDefaults());
        // Alerts are answered at once with their first button, so no test blocks on a dialog.
        QBAlert::setResponder([](const QBAlert&) { return int(QBAlert::firstButtonReturn); });
        QBLauncherEntry::setShared(std::make_unique<LauncherDouble>(&launcherCounts));
        ui = installLibraryWindowUI();
        QBLibraryController::setShared(&controller);
        installImportServices();
        installSyncEngine();
    }

    // Opens a new library; `prepare` runs on its context before the window's first look.
    void open()
    {
        // The ASSERTs below leave just this function. A test that must not go on after a failed
        // open has to check HasFatalFailure() itself.
        const QString folder = m_root.filePath(QStringLiteral("Tax.billvane"));
        ASSERT_TRUE(QBBillvaneLibrary::createNewLibraryWithUrl(folder).ok());
        // Kept apart from the library pointer, so that an answer without a document can be told
        // from no answer at all.
        bool done = false;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error>) {
                library = std::move(document);
                done = true;
            });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, std::chrono::seconds(20)));
        ASSERT_TRUE(library);
        windowController = ui->controllerOf(library.get());
        ASSERT_NE(windowController, nullptr);
        window = windowController->libraryWindow();
        window->resize(1100, 700);
        // The content counts as ready once the loading overlay is gone, so the pane and the tree
        // are fetched after this wait.
        ASSERT_TRUE(testsupport::spinUntil([&] { return windowController->loadingOverlay() == nullptr; },
                                           std::chrono::seconds(20)));
        pane = windowController->mainViewController();
        ASSERT_NE(pane, nullptr);
        tree = pane->treeController();
        moc = library->moc();
    }

    void TearDown() override
    {
        // Documents are closed while the shared controller, the UI and the test's defaults are
        // still installed. The fixture's own references to the library and its context go next,
        // before the UI object is released.
        controller.closeAllDocuments({});
        library.reset();
        moc.reset();
        testsupport::spinFor(std::chrono::milliseconds(20));
        // Objects passed to deleteLater() are not reliably removed by spinning the loop outside a
        // running exec(), so their deletion is forced while the UI still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        ui.reset();
        QBLauncherEntry::setShared(nullptr);
        QBDocumentListViewController::setModifierKeysLookup({});
        QBAlert::setResponder({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
    }

    QBDocumentListViewController* list() const
    {
        // Null when the list pane currently shows another kind of controller. Needs open() to have
        // succeeded.
        return qobject_cast<QBDocumentListViewController*>(windowController->listPane()->viewController());
    }

    // The fixed default date keeps results independent of the day the tests run. The document is
    // inserted but not saved, so callers can change it before save().
    DocumentEntity* document(const QString& title, const QDateTime& date = QDateTime(QDate(2024, 5, 10), QTime(12, 0)))
    {
        auto* d = moc->insertNewObject<DocumentEntity>();
        d->setTitle(title);
        d->setDate(date);
        d->setConfirmed(true);
        d->setBusy(false);
        return d;
    }
    template <typename T>
    T* entity(const QString& title)
    {
        auto* e = moc->insertNewObject<T>();
        e->setTitle(title);
        return e;
    }
    void save()
    {
        ASSERT_TRUE(moc->save().ok());
        library->handleDocumentsCount();
    }
    // Waits for a rebuilt tree (forced) to reach the source list.
    bool rebuilt(bool force = true)
    {
        // The update is merely started here and its answer arrives through the event loop. False
        // means that no answer came within 20 seconds.
        pane->updateContentForce(force);
        return testsupport::spinUntil([&] { return pane->rebuildAnswered(); }, std::chrono::seconds(20));
    }
    // Selects the node and waits for the list to show it.
    bool selectNode(const QString& uid)
    {
        tree->selectNodeByUID(uid);
        // The list is looked up anew on each pass, because the pane's controller can change while
        // the selection takes effect.
        return testsupport::spinUntil([&] { return list() && list()->treeObject() && list()->treeObject()->uid() == uid; },
                                      std::chrono::seconds(10));
    }
    QStringList listedTitles() const
    {
        // Titles come in the order in which the list arranges them. The result is empty when no
        // document list is shown.
        QStringList titles;
        if (QBDocumentListViewController* shown = list())
            for (DocumentEntity* d : shown->model()->arrangedDocuments())
                titles.append(d->title());
        return titles;
    }

    // Members are destroyed in reverse order, so the temporary folder, declared first, is deleted
    // after the others have let go of their files.
    QTemporaryDir m_root;
    QString m_previousRoot;
    std::shared_ptr<QBLibraryWindowUI> ui;
    QBLibraryController controller;
    std::shared_ptr<QBBillvaneLibrary> library;
    std::shared_ptr<ManagedObjectContext> moc;
    // This pointer and the three below are not owned. They are set by open() and must not be used
    // once TearDown has begun closing documents.
    QBBillvaneWindowController* windowController = nullptr;
    QBLibraryWindow* window = nullptr;
    QBMainViewController* pane = nullptr;
    QBTreeController* tree = nullptr;
    QList<qint64> launcherCounts;
};

}  // namespace contenttest
