#pragma once

// One import batch: the items one user action or outside request hands to a library. Every
// operation of the batch holds the same session; through it they learn how the batch was
// started and report what they did, and the batch's completion work reads the totals.
//
// The flags, sourceID, notes and completionOperation are set before the first item is queued
// and only read afterwards (completionOperation is cleared by the controller once queued).
// Every member may be used from any thread.

#include "platform/store/ObjectID.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class Operation;

class QBImportSession {
public:
    // `altMode` is decided once, when the session is made: Shift or Command held in the
    // current event. Sessions made off the main thread, and every session without a window,
    // get false.
    explicit QBImportSession(bool altMode = false);

    // The batch's identity: each document it creates gets it as importGroupDate.
    QDateTime date() const { return m_date; }

    bool userNotify() const { return m_userNotify; }
    void setUserNotify(bool value) { m_userNotify = value; }
    // The tracked folder that started the batch; nothing for every other batch.
    std::optional<ObjectID> sourceID() const;
    void setSourceID(const std::optional<ObjectID>& id);
    // Documents imported so far; raised atomically by each operation that stored one.
    qint64 importCount() const { return m_importCount; }
    void incrementImportCount() { ++m_importCount; }
    // One text per item that failed ("<title>: <reason>").
    QStringList errorMessages() const;
    void appendErrorMessage(const QString& message);
    // Written into the notes of each new document of the batch.
    QString notes() const;
    void setNotes(const QString& notes);
    // The work that runs after every operation of the batch.
    std::shared_ptr<Operation> completionOperation() const;
    void setCompletionOperation(std::shared_ptr<Operation> operation);
    bool deleteAfterImport() const { return m_deleteAfterImport; }
    void setDeleteAfterImport(bool value) { m_deleteAfterImport = value; }
    bool selectAfterImport() const { return m_selectAfterImport; }
    void setSelectAfterImport(bool value) { m_selectAfterImport = value; }
    bool isAltMode() const { return m_altMode; }
    bool isManualMode() const { return m_manualMode; }
    void setManualMode(bool value) { m_manualMode = value; }
    // Set when the user handed the items over directly (dropped, pasted, opened, named on the
    // command line): only then may a URL name this machine.
    bool handedOverDirectly() const { return m_handedOverDirectly; }
    void setHandedOverDirectly(bool value) { m_handedOverDirectly = value; }
    // The local files the user handed over with the batch's records (documents pasted from this
    // process): the only files an "asset" of a record may name.
    QStringList allowedFiles() const;
    void setAllowedFiles(const QStringList& files);

    // --- The batch's own accounting, for callers without a window -----------------------------
    struct Failure {
        QString item;
        QString reason;
    };
    // Inputs found in the library already (content or record id): nothing was made for them.
    qint64 duplicateCount() const { return m_duplicateCount; }
    void incrementDuplicateCount() { ++m_duplicateCount; }
    // Documents made from JSON records (not part of importCount).
    qint64 recordCount() const { return m_recordCount; }
    void incrementRecordCount() { ++m_recordCount; }
    // Every item that did not become a document for a reason other than being a duplicate,
    // unsupported files included.
    QList<Failure> failures() const;
    void appendFailure(const QString& item, const QString& reason);

private:
    const QDateTime m_date;
    std::atomic<bool> m_userNotify{false};
    std::atomic<bool> m_deleteAfterImport{false};
    std::atomic<bool> m_selectAfterImport{false};
    const bool m_altMode;
    std::atomic<bool> m_manualMode{false};
    std::atomic<bool> m_handedOverDirectly{false};
    std::atomic<qint64> m_importCount{0};
    std::atomic<qint64> m_duplicateCount{0};
    std::atomic<qint64> m_recordCount{0};

    mutable std::mutex m_lock;
    std::optional<ObjectID> m_sourceID;
    QStringList m_errorMessages;
    QStringList m_allowedFiles;
    QString m_notes;
    std::shared_ptr<Operation> m_completionOperation;
    QList<Failure> m_failures;
};
