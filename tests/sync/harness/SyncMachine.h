#pragma once

// One simulated machine of a shared library: a private folder root of its own (so its own local
// storage, status, client id and store), and the library opened from a library folder, which
// is shared with the other machines or is this machine's replica of it.
//
// The private folder root is process-wide. The engine fixes every path below the root when the
// library is read, so a machine sets its root around its opening and closing (and around each of
// its steps, for whatever asks for a private folder meanwhile) and puts the previous one back.
//
// Main thread only: edits are made in the library's main context like a user's.

#include "model/library/QBBillvaneLibrary.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class DocumentEntity;
class ManagedObjectContext;
class SyncDataObserverCRDT;
class TagEntity;

namespace syncharness {

// Runs the main queue until `done` answers true or the time is up; answers `done()`.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

class RootScope {
public:
    explicit RootScope(const QString& root);
    ~RootScope();
    RootScope(const RootScope&) = delete;
    RootScope& operator=(const RootScope&) = delete;

private:
    QString m_previous;
};

// What a store holds, compared between machines.
struct StoreSnapshot {
    struct Document {
        QString title;
        QString notes;
        QString gross;  // Decimal text, empty for none
        QString confirmed;
        QString rotation;
        QStringList tags;  // uids, sorted
        QString category;  // uid
        bool operator==(const Document&) const = default;
    };
    QMap<QString, Document> documents;    // by uid
    QMap<QString, QString> tags;          // uid to title
    QMap<QString, QString> categories;    // uid to title
    QStringList duplicateUids;            // uids held by more than one object, sorted

    bool operator==(const StoreSnapshot& other) const
    {
        return documents == other.documents && tags == other.tags && categories == other.categories;
    }
    // The first difference to `other`, for a failure message; empty when equal.
    QString differenceTo(const StoreSnapshot& other) const;
};

StoreSnapshot snapshotOf(ManagedObjectContext& moc);

class SyncMachine {
public:
    SyncMachine(QString root, QString libraryFolder);
    ~SyncMachine();
    SyncMachine(const SyncMachine&) = delete;
    SyncMachine& operator=(const SyncMachine&) = delete;

    // Reads the library and shows it (which starts its first sync), and waits for that sync.
    bool open();
    // Closes the library (the engine stops after its writes).
    void close();
    bool isOpen() const { return m_library != nullptr; }
    QString error() const { return m_error; }

    QString root() const { return m_root; }
    QString libraryFolder() const { return m_folder; }
    QBBillvaneLibrary& library() const { return *m_library; }
    ManagedObjectContext& moc() const;
    SyncDataObserverCRDT& engine() const;
    QString clientId() const;

    // Saves the main context (its changes go out as this machine's next transaction file) and
    // waits until the file is written.
    bool save();
    // Runs one sync now and waits for it.
    void sync();
    // Waits until the engine's queues and the library's import queue are idle.
    void waitIdle() const;

    DocumentEntity* document(const QString& uid) const;
    TagEntity* tag(const QString& uid) const;
    QList<DocumentEntity*> documents() const;
    QList<TagEntity*> tags() const;
    StoreSnapshot snapshot() const;

private:
    QString m_root;
    QString m_folder;
    std::shared_ptr<QBBillvaneLibrary> m_library;
    QString m_error;
};

}  // namespace syncharness
