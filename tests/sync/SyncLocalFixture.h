/*
 * Gives each test its own temporary directory and connects the whole path of a local change: the
 * context reports a round to an observer, the collector turns it into a batch, the writer puts it
 * into a numbered file and the keeper records the new count in the status. Tests read the outcome
 * from the files, through helpers that wait for pending writes, or from the posted list. The
 * collector points to the writer and the writer refers to the keeper, so they are built from
 * keeper to collector and released the other way round.
 */
#pragma once

// A library's main context wired to a change collector and a writer over a temporary library
// folder, as an open library has them, with the notifications of each round recorded.

#include "model/BaseEntity.h"
#include "model/QBCoreData.h"
#include "model/library/DuplicateCache.h"
#include "model/library/QBBillvaneLibraryBase.h"
#include "model/library/SyncStatus.h"
#include "model/library/SyncStatusKeeper.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/QZStringMapper.h"
#include "platform/store/ManagedObjectContext.h"
#include "sync/SyncLocalChangeCollector.h"
#include "sync/SyncLocalWriter.h"
#include "sync/SyncSchema.h"
#include "sync/SyncTombstones.h"
#include "sync/SyncTransaction.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace synctest {

using testsupport::spinFor;
using testsupport::spinUntil;

// Serves both as the client ID in the start status and as the name of the own changes folder. The
// writer gets the two separately, so they have to agree.
inline const QString clientId = QStringLiteral("7k2m9qd4r0x8bn3t6wh1cj5fpa");

class SyncLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        stack = std::make_unique<QBCoreData>(m_dir.filePath(QStringLiteral("store/database.sqlite")));
        moc = stack->moc();
        ASSERT_NE(moc, nullptr);
        // The context gets no notification centre; rounds reach the collector through the observer
        // added below, and the collector posts to the fixture's own center.
        moc->setNotificationCenter(nullptr);
        QDir().mkpath(libraryFolder());
        // Status and tombstones live beside the library folder, not in it, so they are not part of
        // what a folder watcher sees.
        QDir().mkpath(m_dir.filePath(QStringLiteral("local")));
        openWriter(startStatus());
        for (const QString& name : {SyncNotification::shouldUpdateTree, SyncNotification::shouldUpdateBadge,
                                    SyncNotification::shouldUpdatePDFView, SyncNotification::shouldUpdateTableCell,
                                    QBBillvaneLibraryBase::shouldCheckDocumentCountNotification, SyncNotification::shouldUpdateView})
            center.addObserver(this, name, nullptr, [this](const Notification& n) {
                // A notification about an object is recorded as its name, a space and the object's
                // URI, others as the bare name, so tests can compare and count plain strings.
                QString entry = n.name;
                if (n.userInfo.contains(Notification::objectValueKey))
                    entry += QLatin1Char(' ') + n.userInfo.value(Notification::objectValueKey).value<ObjectID>().uriRepresentation();
                posted.append(entry);
            });
        m_token = moc->addObjectsDidChangeObserver([this](const ObjectsDidChange& changes) {
            // Looked up at each call because openWriter() replaces the collector while this
            // observer stays registered.
            if (collector)
                collector->collectLocalChanges(changes);
        });
    }

    void TearDown() override
    {
        // The observer goes first so that no round can reach a collector that is being torn down.
        // The writer then finishes its queue while the keeper it refers to and the folder still
        // exist.
        moc->removeObserver(m_token);
        collector.reset();
        if (writer)
            writer->waitUntilWritten();
        writer.reset();
        keeper.reset();
    }

    SyncStatus startStatus() const
    {
        SyncStatus status;
        status.localClientId = clientId;
        status.libraryUrl = QStringLiteral("file:///library");
        return status;
    }

    // A writer and collector as a library opened with this status has them.
    void openWriter(const SyncStatus& status)
    {
        // Same order as in TearDown(). Waiting lets batches of the old writer reach their files
        // and status before a new keeper takes over the same status file.
        collector.reset();
        if (writer)
            writer->waitUntilWritten();
        writer.reset();
        keeper.reset();
        // Starts from the status passed in, not from the one on disk, so a test can open the
        // library with a count ahead of its files.
        keeper = std::make_unique<SyncStatusKeeper>(statusFile(), status);
        // The writer works on the keeper's queue, so file writes and status writes share one
        // sequence.
        writer = std::make_unique<SyncLocalWriter>(*keeper, keeper->queue(), changesFolder());
        SyncLocalChangeCollector::Dependencies deps;
        deps.context = moc.get();
        deps.writer = writer.get();
        deps.kindMap = &kinds;
        deps.fieldMap = &fields;
        deps.duplicates = &duplicates;
        deps.tombstones = &tombstones;
        deps.notifications = &center;
        // Runs later on the main queue, possibly after this test: the counter outlives the fixture.
        deps.clearChangeCount = [counter = changeCountCleared] { ++*counter; };
        // Read through the fixture at each call, so a test can move now forward without building a
        // new collector.
        deps.now = [this] { return now; };
        collector = std::make_unique<SyncLocalChangeCollector>(std::move(deps));
    }

    QString libraryFolder() const { return m_dir.filePath(QStringLiteral("Tax.billvane")); }
    QString transactionsFolder() const { return libraryFolder() + QStringLiteral("/transactions"); }
    QString changesFolder() const { return transactionsFolder() + QLatin1Char('/') + clientId; }
    QString statusFile() const { return m_dir.filePath(QStringLiteral("local/status.json")); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Numbers are spread over subfolders: file 0 is 1/0, and file 1000 belongs in folder 2. An
    // error gives an empty path, which bytesOf() turns into empty bytes.
    QString fileOf(std::int64_t number) const
    {
        const Result<QString> file = numberedFileUrl(changesFolder(), number, true);
        return file ? *file : QString();
    }
    QByteArray bytesOf(std::int64_t number) const
    {
        QFile file(fileOf(number));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The decoded file, after every queued write has been made.
    SyncTransaction transactionOf(std::int64_t number)
    {
        writer->waitUntilWritten();
        const QByteArray bytes = bytesOf(number);
        Result<SyncTransaction> decoded = decodeTransaction(bytes);
        EXPECT_TRUE(decoded.ok()) << "file " << number << ": "
                                  << (decoded.ok() ? QString() : decoded.error().message).toStdString();
        // A file that does not decode has already failed the test; the empty transaction lets the
        // caller's checks go on.
        return decoded.ok() ? *decoded : SyncTransaction();
    }
    // The body lines of the file, as written.
    QList<QByteArray> linesOf(std::int64_t number)
    {
        writer->waitUntilWritten();
        const QByteArray bytes = bytesOf(number);
        // The first line is the header, so the body starts after the first newline; without one
        // there are no body lines.
        const qsizetype body = bytes.indexOf('\n');
        return body < 0 ? QList<QByteArray>() : bytes.mid(body + 1).split('\n');
    }
    qsizetype fileCount()
    {
        writer->waitUntilWritten();
        qsizetype count = 0;
        // Counts upwards from 0 and stops at the first gap: with files 0, 1 and 3 the result is 2.
        while (QFile::exists(fileOf(count)))
            ++count;
        return count;
    }
    std::int64_t statusLocalIndex()
    {
        keeper->waitUntilWritten();
        const std::optional<SyncStatus> status = readSyncStatus(statusFile());
        // A missing or unreadable status gives -1, which no real count can equal.
        return status ? status->localIndex : -1;
    }
    void save()
    {
        // A failure here ends just this helper; the calling test is marked as failed but runs on.
        ASSERT_TRUE(moc->save().ok());
    }

    // Stands first so that it exists when tombstones takes a path from it below, and is removed
    // last, after the store and the writer have let go of their files.
    QTemporaryDir m_dir;
    std::unique_ptr<QBCoreData> stack;
    std::shared_ptr<ManagedObjectContext> moc;
    QZStringMapper kinds{syncKindNamePairs()};
    QZStringMapper fields{syncFieldNamePairs()};
    DuplicateCache duplicates;
    SyncTombstones tombstones{m_dir.filePath(QStringLiteral("local/tombstones.json"))};
    NotificationCenter center;
    std::unique_ptr<SyncStatusKeeper> keeper;
    std::unique_ptr<SyncLocalWriter> writer;
    std::unique_ptr<SyncLocalChangeCollector> collector;
    QStringList posted;
    std::shared_ptr<int> changeCountCleared = std::make_shared<int>(0);
    // A fixed start time makes header times and dateUpdated predictable.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1710000000, Qt::UTC);

private:
    ManagedObjectContext::ObserverToken m_token = 0;
};

}  // namespace synctest
