/*
 * Checks how a folder watcher tells transaction files arriving from other clients from the rest of
 * what changes in a library folder. One test feeds bare paths to the static classifier. The other
 * runs a presenter over a real temporary library, where writes on disk come back through a
 * callback that collects the changed paths in one list. The presenter has to be observing before
 * the writes start, and the list is cleared between phases so that each assertion sees just its
 * own events.
 */
#include "sync/SyncFolderPresenter.h"

#include "SyncLocalFixture.h"

#include "model/library/AssetStore.h"
#include "platform/foundation/Identifiers.h"

using synctest::SyncLocalTest;
using testsupport::spinFor;
using testsupport::spinUntil;

TEST(SyncFolderPresenter, OnlyChangesInAnotherClientsTransactionFolderCountAsRemote)
{
    // The test never creates these folders, so the verdict has to come from the path text. The row
    // with other/../mine expects false, which needs the dots resolved first: read literally, it
    // lies below transactions/other.
    const QString transactions = QStringLiteral("/lib/transactions");
    const QString local = QStringLiteral("/lib/transactions/mine");
    const struct {
        const char* path;
        bool remote;
    } cases[] = {
        {"/lib/transactions/other/1/0", true},
        {"/lib/transactions/other", true},          // a new client's folder
        {"/lib/transactions/minethesecond/1/0", true},  // shares only a prefix with the own folder
        {"/lib/transactions/other/../mine/1/0", false},
        {"/lib/transactions/mine/1/0", false},
        {"/lib/transactions/mine/1/.0.tmp", false},
        {"/lib/transactions/mine", false},
        {"/lib/transactions", false},
        {"/lib/assets/other/1/0", false},
        {"/lib/info.json", false},
        {"/lib/Settings.plist", false},
        {"/lib/transactionsx/other/1/0", false},
        {"/elsewhere/transactions/other/1/0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncFolderPresenter::isRemoteChange(QString::fromUtf8(c.path), transactions, local), c.remote) << c.path;
}

using SyncFolderPresenterTest = SyncLocalTest;

TEST_F(SyncFolderPresenterTest, IgnoresOwnWritesAndAssetsAndTriggersForAnotherMachinesFile)
{
    // Declared before the presenter because the callback holds a reference to it; locals are
    // destroyed in reverse order, so the list outlives the presenter.
    QStringList triggered;
    SyncFolderPresenter presenter(libraryFolder(), transactionsFolder(), changesFolder(),
                                  [&](const QString& changed) { triggered.append(changed); });
    ASSERT_TRUE(presenter.startObserving());

    // This machine's own transaction file and status.
    ASSERT_TRUE(writer->writeChanges({Value(Value::Dictionary{{QStringLiteral("_id"), Value("d1")}})}, 1));
    // Puts the own file on disk before the foreign one is made; otherwise its event could arrive
    // after the checks below.
    writer->waitUntilWritten();
    // A document file of this machine, and one arriving from another.
    AssetStore store(libraryFolder() + QStringLiteral("/assets"),
                     std::make_shared<SyncStatusKeeper>(path(QStringLiteral("local/assets-status.json")), startStatus()));
    ASSERT_TRUE(store.storeLocally("%PDF-1.4", QStringLiteral("a.pdf"), QStringLiteral("application/pdf")));
    const QString foreignAsset = libraryFolder() + QStringLiteral("/assets/other/1/0");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(foreignAsset).absolutePath()));
    {
        QFile file(foreignAsset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 from elsewhere");
    }
    {
        QFile file(libraryFolder() + QStringLiteral("/Settings.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Another machine's transaction file, written last: once it is reported, every earlier
    // event has been seen.
    const QString remote = transactionsFolder() + QStringLiteral("/other/1/0");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(remote).absolutePath()));
    {
        QFile file(remote);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}\n");
    }
    ASSERT_TRUE(spinUntil([&] { return triggered.contains(remote); }));
    // Creating the folders other and other/1 may be reported too, so the check accepts paths from
    // that client's folder on, not just the file.
    for (const QString& changed : triggered)
        EXPECT_TRUE(changed.startsWith(transactionsFolder() + QStringLiteral("/other"))) << changed.toStdString();

    // Another machine's write under way: only the file it becomes counts.
    triggered.clear();
    // Called directly instead of through a real file, so the result can be checked at once without
    // waiting for an event.
    presenter.presentedSubitemDidChange(transactionsFolder() + QStringLiteral("/other/1/.2.") + uuidShort() +
                                        QStringLiteral(".tmp"));
    EXPECT_TRUE(triggered.isEmpty());

    // Events lost in a burst are reported as the whole folder, which may hold anything new.
    triggered.clear();
    presenter.presentedSubitemDidChange(libraryFolder());
    EXPECT_EQ(triggered, QStringList{libraryFolder()});

    presenter.stopObserving();
    EXPECT_FALSE(presenter.isObserving());
    triggered.clear();
    {
        QFile file(transactionsFolder() + QStringLiteral("/other/1/1"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // An event that must not come cannot be waited for, so the test gives it a fixed 100 ms to
    // show up.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(triggered.isEmpty());
}
