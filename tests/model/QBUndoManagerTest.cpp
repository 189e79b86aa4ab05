#include "ModelFixture.h"

#include "support/TestSupport.h"

#include "model/DocumentEntity.h"
#include "model/QBUndoManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/store/QBPrivateManagedObjectContext.h"

#include <atomic>
#include <thread>

using modeltest::ModelFixture;


namespace {

struct UndoLibrary : ModelFixture {
    QBUndoManager* undo = nullptr;

    UndoLibrary()
    {
        open();
        undo = dynamic_cast<QBUndoManager*>(moc->undoManager());
        EXPECT_NE(undo, nullptr);
    }

    // One user action in the main context: a new document, processed, its event ended.
    void edit(const QString& title)
    {
        DocumentEntity::makeWithMOC(moc.get())->setTitle(title);
        moc->processPendingChanges();
        testsupport::spinFor(std::chrono::milliseconds(1));
    }

    // One import operation: a document made in a private context and saved through it.
    void import(const QString& title)
    {
        auto child = moc->qzPrivateMOC();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            DocumentEntity::makeWithMOC(child.get())->setTitle(title);
            EXPECT_TRUE(child->qzSaveToParent().ok());
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
        worker.join();
        testsupport::spinFor(std::chrono::milliseconds(1));
    }

    QStringList titles()
    {
        QStringList out;
        for (DocumentEntity* d : entityCast<DocumentEntity>(*moc->qzFetch(QStringLiteral("DocumentEntity"))))
            out.append(d->title());
        out.sort();
        return out;
    }
};

}  // namespace

TEST(QBUndoManager, AWholeImportRunIsOneStep)
{
    UndoLibrary lib;
    lib.edit(QStringLiteral("before"));
    LogRecorder log;
    int refreshes = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, QStringLiteral("NOTIFICATION_didUndoChangeNotification"), nullptr,
        [&](const Notification&) { ++refreshes; });

    lib.undo->beginLongGroup();
    lib.undo->beginLongGroup();  // a second begin changes nothing
    EXPECT_TRUE(lib.undo->groupActive());
    for (int i = 0; i < 3; ++i)
        lib.import(QStringLiteral("import %1").arg(i));
    // While the run is open nothing can be undone or redone.
    EXPECT_FALSE(lib.undo->canUndo());
    EXPECT_FALSE(lib.undo->canRedo());
    lib.undo->endLongGroup();
    EXPECT_EQ(lib.undo->undoActionName(), QStringLiteral("Import"));
    EXPECT_TRUE(lib.undo->canUndo());
    EXPECT_EQ(lib.titles(), (QStringList{"before", "import 0", "import 1", "import 2"}));

    lib.undo->undo();
    EXPECT_EQ(lib.titles(), QStringList{"before"});
    EXPECT_TRUE(log->contains(QStringLiteral("32 Undo: undo, 5 times")));
    EXPECT_FALSE(lib.undo->undoInsideLongGroup());
    EXPECT_EQ(refreshes, 1);

    lib.undo->redo();
    EXPECT_EQ(lib.titles(), (QStringList{"before", "import 0", "import 1", "import 2"}));
    EXPECT_TRUE(log->contains(QStringLiteral("32 Undo: redo, 5 times")));
    EXPECT_EQ(refreshes, 2);

    // An ordinary edit after the run is undone alone; the next undo takes the whole run.
    lib.edit(QStringLiteral("after"));
    lib.undo->undo();
    EXPECT_EQ(lib.titles(), (QStringList{"before", "import 0", "import 1", "import 2"}));
    lib.undo->undo();
    EXPECT_EQ(lib.titles(), QStringList{"before"});
    lib.undo->undo();
    EXPECT_TRUE(lib.titles().isEmpty());
    NotificationCenter::defaultCenter().removeObserver(token);

    // The store follows once saved.
    EXPECT_TRUE(lib.moc->qzSaveAndHandleError());
    EXPECT_EQ(lib.moc->qzCount(QStringLiteral("DocumentEntity")), 0);
}

TEST(QBUndoManager, MarkersAndState)
{
    UndoLibrary lib;
    lib.undo->removeAllActions();
    LogRecorder log;
    lib.undo->endLongGroup();  // none open: nothing registered, nothing logged
    EXPECT_EQ(lib.undo->undoCount(), 0);
    EXPECT_FALSE(log->contains(QStringLiteral("End Long Group")));

    lib.undo->beginLongGroup();
    lib.undo->beginLongGroup();
    lib.undo->endLongGroup();
    EXPECT_EQ(lib.undo->undoCount(), 2);  // one pair of markers
    EXPECT_TRUE(log->contains(QStringLiteral("32 Undo: Begin Long Group")));
    EXPECT_TRUE(log->contains(QStringLiteral("32 Undo: End Long Group")));

    lib.undo->beginLongGroup();
    lib.import(QStringLiteral("x"));
    lib.undo->removeAllActions();
    EXPECT_FALSE(lib.undo->groupActive());
    EXPECT_FALSE(lib.undo->undoInsideLongGroup());
    EXPECT_FALSE(lib.undo->canUndo());
    EXPECT_TRUE(log->contains(QStringLiteral("32 Undo: removeAllActions")));

    // A fresh run after clearing.
    lib.undo->beginLongGroup();
    EXPECT_TRUE(lib.undo->groupActive());
    lib.import(QStringLiteral("y"));
    // Undo requested in code closes the open run first.
    lib.undo->undo();
    EXPECT_FALSE(lib.undo->groupActive());
    EXPECT_EQ(lib.titles(), QStringList{"x"});
}
