/*
 * Keeps a library document's folder path and main context, and settles what becomes of the context
 * when the document closes.
 */
#include "model/library/QBLibrary.h"

#include "model/library/QBLibraryController.h"
#include "platform/foundation/VelAssert.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDir>
#include <QFileInfo>

QBLibrary::QBLibrary() = default;

QBLibrary::~QBLibrary() = default;

void QBLibrary::setFileURL(const QString& path)
{
    // An empty path stays empty, which joinDocumentPath takes as having no folder.
    m_fileURL = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString QBLibrary::displayName() const
{
    // Only the last suffix goes: "/x/My.Books.lib" gives "My.Books".
    return QFileInfo(m_fileURL).completeBaseName();
}

std::optional<QString> QBLibrary::joinDocumentPath(const QString& relative) const
{
    VEL_ASSERT(!m_fileURL.isEmpty());
    VEL_ASSERT(!relative.isEmpty());
    if (m_fileURL.isEmpty())
        return std::nullopt;
    const QString joined = QDir(m_fileURL).filePath(relative);
    VEL_ASSERT(!joined.isEmpty());
    return joined;
}

UndoManager* QBLibrary::windowWillReturnUndoManager() const
{
    return m_moc ? m_moc->undoManager() : nullptr;
}

bool QBLibrary::canCloseDocument()
{
    saveDocument();
    return true;
}

void QBLibrary::close()
{
    if (m_closed)
        return;
    // Set before the save, so a nested close returns at once.
    m_closed = true;
    if (m_moc)
        m_moc->qzSaveAndHandleError();
    m_moc.reset();
    // The controller's list may hold the last reference to this document, so nothing here touches
    // the object after the call.
    if (QBLibraryController* controller = QBLibraryController::shared())
        controller->removeDocument(this);
}
