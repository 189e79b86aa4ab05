/*
 * Holds the shared record of one batch behind a single mutex: the lists, texts and the completion
 * operation are copied out under the lock, so a caller can go through a list while other threads
 * append to it. Flags and counters are atomics handled in the header.
 */
#include "import/QBImportSession.h"

#include "platform/foundation/Operation.h"

// The date is const, so it is read without the lock.
QBImportSession::QBImportSession(bool altMode)
    : m_date(QDateTime::currentDateTimeUtc())
    , m_altMode(altMode)
{
}

std::optional<ObjectID> QBImportSession::sourceID() const
{
    std::lock_guard lock(m_lock);
    return m_sourceID;
}

void QBImportSession::setSourceID(const std::optional<ObjectID>& id)
{
    std::lock_guard lock(m_lock);
    m_sourceID = id;
}

QStringList QBImportSession::allowedFiles() const
{
    std::lock_guard lock(m_lock);
    return m_allowedFiles;
}

void QBImportSession::setAllowedFiles(const QStringList& files)
{
    std::lock_guard lock(m_lock);
    m_allowedFiles = files;
}

QStringList QBImportSession::errorMessages() const
{
    std::lock_guard lock(m_lock);
    return m_errorMessages;
}

void QBImportSession::appendErrorMessage(const QString& message)
{
    std::lock_guard lock(m_lock);
    m_errorMessages.append(message);
}

QString QBImportSession::notes() const
{
    std::lock_guard lock(m_lock);
    return m_notes;
}

void QBImportSession::setNotes(const QString& notes)
{
    std::lock_guard lock(m_lock);
    m_notes = notes;
}

std::shared_ptr<Operation> QBImportSession::completionOperation() const
{
    std::lock_guard lock(m_lock);
    return m_completionOperation;
}

// The operation replaced here may be destroyed while the lock is held, so its destructor must not
// call back into this session.
void QBImportSession::setCompletionOperation(std::shared_ptr<Operation> operation)
{
    std::lock_guard lock(m_lock);
    m_completionOperation = std::move(operation);
}

QList<QBImportSession::Failure> QBImportSession::failures() const
{
    std::lock_guard lock(m_lock);
    return m_failures;
}

void QBImportSession::appendFailure(const QString& item, const QString& reason)
{
    std::lock_guard lock(m_lock);
    m_failures.append({item, reason});
}
