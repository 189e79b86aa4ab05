/*
 * Turns a rendered name template into a bare name, appends ".pdf" and numbers the names of one
 * batch against each other. exportFileNameTorso() renders a document's name and, while a scope is
 * alive on the thread, stores it there. uniquePromisedFileNamesForDocuments() hands these names to
 * the shared table, which remembers the results by uid. exportFileNameOfDocument() finds the
 * numbered name there, so it has to run after the batch it refers to and before the next one
 * empties the table.
 */
#include "export/ExportFileNames.h"

#include "export/DocumentTokenObject.h"
#include "export/QBToken.h"
#include "model/DocumentEntity.h"
#include "model/QBBillvaneSettings.h"
#include "model/QBLibraryAccess.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/VelLogger.h"

#include <QHash>
#include <QSet>

QString promisedFileNameTorso(const std::optional<QString>& renderedTemplate)
{
    QString torso = renderedTemplate && !renderedTemplate->isEmpty() ? *renderedTemplate : exportFallbackTorso;
    torso = stringBySanitizingFileNameAcceptFolderSlashes(torso);
    // Cleaning can leave nothing of a text that was not empty before, so the fallback is needed a
    // second time.
    if (torso.isEmpty())
        torso = exportFallbackTorso;
    // The table appends ".pdf" itself: "Bill.PDF" becomes "Bill" here and "Bill.pdf" there, not
    // "Bill.PDF.pdf".
    if (torso.toLower().endsWith(QLatin1String(".pdf")))
        torso.chop(4);
    // Dropping the extension can leave nothing, or only a folder: "2024/" becomes
    // "2024/billvane-export".
    if (torso.isEmpty() || torso.endsWith(u'/'))
        torso += exportFallbackTorso;
    return torso;
}

QString ExportFileNameTable::promisedFileName(const QString& uid, const QString& torso) const
{
    const auto it = m_names.constFind(uid);
    if (it != m_names.constEnd())
        return *it;
    return torso + QStringLiteral(".pdf");
}

QStringList ExportFileNameTable::uniquePromisedFileNames(const QList<Document>& documents, bool withoutFolder)
{
    // promisedFileName() below looks into this table first, so a name left from an earlier batch
    // would win over the document's torso.
    m_names.clear();
    QStringList result;
    QSet<QString> taken;
    // The next number to try per name, so that many equal names cost no more than different ones.
    QHash<QString, int> nextNumber;
    for (const Document& document : documents) {
        QString name = promisedFileName(document.uid, document.torso);
        // Done before the comparison with the taken names, because "a/Bill.pdf" and "b/Bill.pdf"
        // differ with their folders but collide without them.
        if (withoutFolder && name.contains(u'/'))
            name = name.section(u'/', -1);
        const QString stem = name.left(name.size() - 4);
        if (taken.contains(name)) {
            // The counter belongs to the unnumbered name and starts at 2. With three different
            // documents called "Bill", the second takes "Bill 2.pdf" and leaves 3 behind for the
            // third. A candidate that is already taken is passed over.
            int& number = nextNumber[name];
            if (number < 2)
                number = 2;
            for (;; ++number) {
                const QString candidate = QStringLiteral("%1 %2.pdf").arg(stem).arg(number);
                if (!taken.contains(candidate)) {
                    name = candidate;
                    ++number;
                    break;
                }
            }
        }
        // An empty stem would give a file called just ".pdf". The cleaned uid takes its place, or
        // a generated id when the uid is empty too.
        if (stem.isEmpty()) {
            logWarn(QStringLiteral("Not able to create unique file name for: %1"), document.uid);
            name = (document.uid.isEmpty() ? uuidShort() : stringBySanitizingFileNameWithReplacement(document.uid, QStringLiteral("-")))
                + QStringLiteral(".pdf");
        }
        result.append(name);
        taken.insert(name);
        m_names.insert(document.uid, name);
    }
    return result;
}

void ExportFileNameTable::replace(const QStringList& uids, const QStringList& names)
{
    m_names.clear();
    // Pairs are matched by position and end with the shorter list.
    for (qsizetype i = 0; i < uids.size() && i < names.size(); ++i)
        m_names.insert(uids[i], names[i]);
}

bool copyAssetFileToPath(const std::optional<QString>& assetFile, const QString& destination)
{
    // Tested before the copy, so a missing source leaves the destination untouched.
    if (!assetFile || !qbIsFile(*assetFile))
        return false;
    return qbForceCopy(*assetFile, destination);
}

ExportFileNameTable& sharedExportFileNameTable()
{
    static ExportFileNameTable table;
    return table;
}

namespace {

// The innermost scope of this thread.
thread_local ExportFileNameTorsoScope* currentTorsoScope = nullptr;

// The export file-name template of the document's library, as its settings hold it.
QByteArray templateDataFor(const DocumentEntity* document)
{
    const std::shared_ptr<QBLibraryAccess> library = QBLibraryAccess::libraryForContext(document->managedObjectContext());
    if (library && library->settings())
        return library->settings()->objectForKeyedSubscript(QStringLiteral("exportPattern")).dataValue();
    return QByteArray();
}

QString renderedTorso(const DocumentEntity* document)
{
    const QByteArray templateData = templateDataFor(document);
    if (templateData.isEmpty())
        return promisedFileNameTorso(std::nullopt);
    return promisedFileNameTorso(QBToken::filePathForObject(DocumentTokenObject(*document), templateData));
}

}  // namespace

ExportFileNameTorsoScope::ExportFileNameTorsoScope()
    : m_previous(currentTorsoScope)
{
    // Scopes nest like a stack: the new one hides the outer one and its stored names until the
    // destructor puts the outer one back. They must therefore end in reverse order, on the thread
    // that made them.
    currentTorsoScope = this;
}

ExportFileNameTorsoScope::~ExportFileNameTorsoScope()
{
    currentTorsoScope = m_previous;
}

QString exportFileNameTorso(const DocumentEntity* document)
{
    if (!document)
        return promisedFileNameTorso(std::nullopt);
    ExportFileNameTorsoScope* scope = currentTorsoScope;
    if (!scope)
        return renderedTorso(document);
    // The key is the document's address, so the document has to stay alive as long as the scope
    // does.
    const auto known = scope->m_torsos.constFind(document);
    if (known != scope->m_torsos.constEnd())
        return *known;
    // The library's template, looked up and decoded once for all documents of its context.
    auto templateOf = scope->m_templates.find(document->managedObjectContext());
    // A missing or undecodable template is stored as nullopt too, so the next document of the
    // context does not look it up again.
    if (templateOf == scope->m_templates.end()) {
        const QByteArray templateData = templateDataFor(document);
        templateOf = scope->m_templates.insert(
            document->managedObjectContext(),
            templateData.isEmpty() ? std::nullopt : billvaneDataUnserialize(templateData));
    }
    // No template gives the fallback name, as does one that cannot be decoded.
    const QString torso =
        *templateOf ? promisedFileNameTorso(QBToken::filePathForObject(DocumentTokenObject(*document), **templateOf))
                    : promisedFileNameTorso(std::nullopt);
    scope->m_torsos.insert(document, torso);
    return torso;
}

QString exportFileNameOfDocument(const DocumentEntity* document)
{
    if (!document)
        return QString();
    return sharedExportFileNameTable().promisedFileName(document->uid(), exportFileNameTorso(document));
}

QStringList uniquePromisedFileNamesForDocuments(const QList<const DocumentEntity*>& documents, bool withoutFolder)
{
    QList<ExportFileNameTable::Document> named;
    named.reserve(documents.size());
    // A null document still gets an entry, with an empty uid and the fallback torso, so the result
    // lines up with the input by index.
    for (const DocumentEntity* document : documents)
        named.append({document ? document->uid() : QString(), exportFileNameTorso(document)});
    return sharedExportFileNameTable().uniquePromisedFileNames(named, withoutFolder);
}
