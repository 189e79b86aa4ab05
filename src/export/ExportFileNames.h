#pragma once

// File names of documents leaving the library: the export file-name template rendered for each
// document, made safe, and numbered within one batch so no two files of a batch share a name.

#include "export/QBToken.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

inline const QString exportFallbackTorso = QStringLiteral("billvane-export");

// The name without extension from a rendered template: "billvane-export" when nothing was
// rendered, each folder and file name cleaned ("/" kept between them, never a "." or ".."
// component), a final ".pdf" (in any case) dropped.
QString promisedFileNameTorso(const std::optional<QString>& renderedTemplate);

// The unique names of the latest batch, by document uid. The application keeps one table; a
// batch replaces its contents.
class ExportFileNameTable {
public:
    struct Document {
        QString uid;
        QString torso;  // promisedFileNameTorso() of the document
    };

    // The batch's name of the document, else its torso with ".pdf".
    QString promisedFileName(const QString& uid, const QString& torso) const;

    // One unique name per document, in order: "name.pdf", "name 2.pdf", "name 3.pdf", ... (names
    // compared exactly); with withoutFolder only the last path component of each name counts.
    // A document that occurs twice keeps its first name. Empties the table first and records
    // every name under its document's uid.
    QStringList uniquePromisedFileNames(const QList<Document>& documents, bool withoutFolder);

    // Makes the names of another batch (a worker's, of the same documents in order) this table's.
    void replace(const QStringList& uids, const QStringList& names);

    void clear() { m_names.clear(); }

private:
    QHash<QString, QString> m_names;
};

class DocumentEntity;
class ManagedObjectContext;

// The table the application keeps: the names of the latest batch of promised or dragged files.
// Main thread only.
ExportFileNameTable& sharedExportFileNameTable();
// The document's torso: its library's "exportPattern" rendered for it.
QString exportFileNameTorso(const DocumentEntity* document);
// The document's name in the shared table, else its torso with ".pdf".
QString exportFileNameOfDocument(const DocumentEntity* document);
// A new batch in the shared table: one unique name per document, in order.
QStringList uniquePromisedFileNamesForDocuments(const QList<const DocumentEntity*>& documents, bool withoutFolder);

// While one lives, each document's torso is rendered once on the thread that made it: a writer
// that names the same documents in several forms (the pasteboard) pays for the template once per
// document. The documents must not change meanwhile.
class ExportFileNameTorsoScope {
public:
    ExportFileNameTorsoScope();
    ~ExportFileNameTorsoScope();
    ExportFileNameTorsoScope(const ExportFileNameTorsoScope&) = delete;
    ExportFileNameTorsoScope& operator=(const ExportFileNameTorsoScope&) = delete;

private:
    QHash<const DocumentEntity*, QString> m_torsos;
    // Each context's decoded template; nothing without one or when it cannot be decoded.
    QHash<const ManagedObjectContext*, std::optional<TokenTemplate>> m_templates;
    ExportFileNameTorsoScope* m_previous;
    friend QString exportFileNameTorso(const DocumentEntity* document);
};

// Copies an asset's file to `destination`, replacing what is there; false without a file.
bool copyAssetFileToPath(const std::optional<QString>& assetFile, const QString& destination);
