#pragma once

#include "platform/foundation/Error.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStore.h"

#include <QString>

#include <functional>
#include <memory>

// The store stack of one library: the model, the coordinator with the library's SQLite store, and
// the main-queue context that the interface and the library's lists use.
//
// Nothing is opened when the stack is made; the context asks for the coordinator, the coordinator
// for the model, on first access. A store that fails to open leaves no coordinator behind, so a
// later access tries again (a library whose folder or file was unavailable for a moment opens once
// it is back) instead of every later save failing.
class QBCoreData {
public:
    // A stack over the store file at the path. An empty path is logged as an assertion.
    explicit QBCoreData(const QString& storeURL);
    // The store "Data.db" in the application's private folder.
    QBCoreData();
    ~QBCoreData();

    QBCoreData(const QBCoreData&) = delete;
    QBCoreData& operator=(const QBCoreData&) = delete;

    // One shared stack, made on first use (no part of the system uses it).
    static QBCoreData& instance();

    const QString& storeURL() const { return m_storeURL; }
    std::shared_ptr<const ManagedObjectModel> managedObjectModel();
    // Opens the store (creating its folder when missing); nothing when that fails.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator();
    // The main-queue context with a QBUndoManager and the in-memory-wins merge policy; nothing
    // while the store cannot be opened.
    std::shared_ptr<ManagedObjectContext> managedObjectContext();
    std::shared_ptr<ManagedObjectContext> moc() { return managedObjectContext(); }

    // How errors reach the user (the application installs its alert); asynchronous ones are
    // delivered on the main queue. Without a presenter they are only logged.
    using ErrorPresenter = std::function<void(const Error&)>;
    static void setErrorPresenter(ErrorPresenter presenter);

private:
    QString m_storeURL;
    std::shared_ptr<const ManagedObjectModel> m_model;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<ManagedObjectContext> m_context;
};
