#pragma once

// A private folder root, fresh user defaults, a window interface that records what the library
// shows, and helpers to create and open libraries through the shared library controller.

#include "model/ModelFixture.h"
#include "model/library/QBBillvaneLibrary.h"
#include "model/library/QBImport.h"
#include "model/library/QBLibraryController.h"
#include "model/library/QBLibraryUI.h"
#include "model/library/QBSyncEngine.h"
#include "model/library/QBUserDefaults.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Operation.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace librarytest {

// Records alerts and errors; answers alerts with `answer` and the import panel with `chosen`,
// at once, or with `later` only when the test calls the kept completions (as a sheet does).
struct RecordingUI : QBLibraryUI {
    QStringList errors;
    QStringList alerts;
    int answer = -1;
    std::optional<QStringList> chosen;
    bool later = false;
    std::vector<std::function<void(int)>> pendingAlerts;
    std::vector<std::function<void(std::optional<QStringList>)>> pendingPanels;
    int finishLoadingCalls = 0;
    int windowsMade = 0;

    void presentError(const Error& error) override { errors.append(error.message); }
    void runAlert(const QString& message, const QString&, const QStringList&, std::function<void(int)> completion) override
    {
        alerts.append(message);
        if (later)
            pendingAlerts.push_back(std::move(completion));
        else
            completion(answer);
    }
    void chooseFilesToImport(QBBillvaneLibraryBase&, std::function<void(std::optional<QStringList>)> completion) override
    {
        if (later)
            pendingPanels.push_back(std::move(completion));
        else
            completion(chosen);
    }
    void makeWindowControllers(QBBillvaneLibraryBase& library) override
    {
        ++windowsMade;
        QBLibraryUI::makeWindowControllers(library);
    }
    void finishLoading(QBBillvaneLibraryBase&) override { ++finishLoadingCalls; }
};

// What the library's helpers were asked, in order, from any thread.
struct EventLog {
    void append(const QString& event)
    {
        std::lock_guard lock(mutex);
        list.append(event);
    }
    QStringList events() const
    {
        std::lock_guard lock(mutex);
        return list;
    }
    qsizetype indexOf(const QString& event) const { return events().indexOf(event); }

private:
    mutable std::mutex mutex;
    QStringList list;
};

// A sync engine that only records what the library asks of it.
struct RecordingEngine : QBSyncEngine {
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    QString id = QStringLiteral("ws1");
    QString storage;
    int syncs = 0;
    std::function<std::shared_ptr<Operation>()> firstSync;

    QString workspaceId() const override { return id; }
    QString localClientId() const override { return QStringLiteral("client"); }
    QString localStorageUrl() const override { return storage; }
    QString filesFolderUrl() const override { return QString(); }
    std::shared_ptr<SyncStatusKeeper> statusKeeper() const override { return nullptr; }
    void startObserving() override { log->append(QStringLiteral("sync start")); }
    void stopObserving() override { log->append(QStringLiteral("sync stop")); }
    void triggerSync() override { ++syncs; }
    std::shared_ptr<Operation> makeSyncOperation() override { return firstSync ? firstSync() : nullptr; }
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_previousRoot = privateFolderRoot();
        setPrivateFolderRoot(m_root.filePath(QStringLiteral("private")));
        QBUserDefaults::setStandard(std::make_shared<QBUserDefaults>());
        ui = std::make_shared<RecordingUI>();
        QBLibraryUI::setShared(ui);
        QBLibraryController::setShared(&controller);
    }

    void TearDown() override
    {
        closeAll();
        QBLibraryController::setShared(nullptr);
        QBLibraryUI::setShared(nullptr);
        QBSyncEngine::setFactory({});
        QBImport::Factory::set({});
        QBUserDefaults::setStandard(nullptr);
        setPrivateFolderRoot(m_previousRoot);
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // A new library folder at the relative path.
    QString createLibrary(const QString& relative = QStringLiteral("Tax.billvane"))
    {
        const QString folder = path(relative);
        const Result<void> created = QBBillvaneLibrary::createNewLibraryWithUrl(folder);
        EXPECT_TRUE(created.ok());
        return folder;
    }

    // Opens the folder through the shared controller and waits for the outcome.
    std::shared_ptr<QBBillvaneLibrary> open(const QString& folder, std::optional<Error>* failure = nullptr)
    {
        bool done = false;
        std::shared_ptr<QBBillvaneLibrary> opened;
        controller.openDocumentWithContentsOfURL(QUrl::fromLocalFile(folder), true,
            [&](std::shared_ptr<QBBillvaneLibrary> document, bool, std::optional<Error> error) {
                opened = std::move(document);
                if (failure)
                    *failure = std::move(error);
                done = true;
            });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return opened;
    }

    void closeAll()
    {
        controller.closeAllDocuments({});
    }

    // The names in the folder, sorted.
    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    static bool writeFile(const QString& file, const QByteArray& bytes) { return testsupport::writeFile(file, bytes); }

    static QByteArray readFile(const QString& file) { return testsupport::readFile(file); }

    std::shared_ptr<RecordingUI> ui;
    QBLibraryController controller;

private:
    QTemporaryDir m_root;
    QString m_previousRoot;
};

}  // namespace librarytest
