#pragma once

// What the desktop hands the program to open, told apart in this order: a library (a folder
// holding "info.json", or an old library's "Database.sqlite"), invoice records (our import type,
// files named "*.billvane-import"), a hand-off package (a folder "*.billvane-package"), and
// anything else, which is imported.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

enum class QBOpenedItemKind { library, invoiceRecords, handOffPackage, other };

class QBOpenedItem {
public:
    QBOpenedItem() = delete;

    // The MIME type and name ending of invoice-record files.
    static inline const QString importMimeType = QStringLiteral("application/x-billvane-import");
    static inline const QString importSuffix = QStringLiteral(".billvane-import");
    // Files whose own name starts with it go to the Trash once imported.
    static inline const QString movePrefix = QStringLiteral("BillvaneMove-");

    static QBOpenedItemKind kind(const QString& path);
    // Whether the folder holds a library (new or old layout).
    static bool isLibraryFolder(const QString& path);
    // A plain file whose own name starts with the move prefix.
    static bool isMoveFile(const QString& path);

    // The program's URL schemes, compared exactly.
    static const QStringList& schemes();
    // The first URL of one of the schemes; an invalid URL when none.
    static QUrl firstSchemeUrl(const QList<QUrl>& urls);

    // A command-line argument as a URI text: a URL of one of our schemes or a file URL as it
    // is, anything else a path resolved in `workingDirectory`.
    static QString argumentUri(const QString& argument, const QString& workingDirectory);
};
