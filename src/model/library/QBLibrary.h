#pragma once

#include "model/QBLibraryAccess.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ManagedObjectContext;
class UndoManager;

// The base of every library document: the library folder it was opened from, its main-queue
// context, paths inside the folder, no autosave, and saving before it closes.
//
// Documents are shared objects (helpers hold them weakly): make them with std::make_shared.
class QBLibrary : public QObject, public QBLibraryAccess, public std::enable_shared_from_this<QBLibrary> {
    Q_OBJECT
public:
    QBLibrary();
    ~QBLibrary() override;

    static bool autosavesInPlace() { return false; }
    static bool autosavesDrafts() { return false; }

    // The library folder (an absolute path); empty before the document is given one.
    const QString& fileURL() const { return m_fileURL; }
    void setFileURL(const QString& path);
    // The folder's last path component without its extension.
    QString displayName() const;
    // The path inside the library folder; checks (logged only) that the document has a folder and
    // the relative path is not empty. Nothing without a folder.
    std::optional<QString> joinDocumentPath(const QString& relative) const;

    std::shared_ptr<ManagedObjectContext> moc() const override { return m_moc; }
    void setMoc(std::shared_ptr<ManagedObjectContext> moc) { m_moc = std::move(moc); }
    // The undo manager of the main context, which the library's window uses.
    UndoManager* windowWillReturnUndoManager() const;

    // Saves the document's changes.
    virtual void saveDocument() {}
    // Saves, then answers whether the document may close (always, since nothing is left unsaved).
    bool canCloseDocument();
    // Closes the document: the subclasses take down what they hold, then the main context is
    // saved a last time and dropped. A second close does nothing.
    virtual void close();
    bool isClosed() const { return m_closed; }

    // This document as the model's library.
    std::shared_ptr<QBLibraryAccess> libraryAccess() { return std::shared_ptr<QBLibraryAccess>(shared_from_this(), this); }

private:
    QString m_fileURL;
    std::shared_ptr<ManagedObjectContext> m_moc;
    bool m_closed = false;
};
