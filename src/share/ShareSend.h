#pragma once

// The hand-off package the share helper writes: a folder "<unique>.billvane-package" in one of
// the package folders (qbSharePackageFolders) holding "Files" with copies of the shared files
// and "Info.plist" with `note`, `urls` and `items`.
//
// Every item gets a type identifier and an extension from its MIME type (content and name):
//   PDF                    "com.adobe.pdf", "pdf"
//   image/*                its first registered type and that type's extension
//   a ".emlx" file         "com.apple.mail.emlx", "emlx"
//   message/rfc822         "com.apple.mail.email", "eml"
//   an http or https link  "public.url", ""
//   anything else          "", "" (nothing is loaded; folders too)
// A copy goes to a hidden temporary name in the package folder and is renamed into "Files" when
// complete, so "Files" never holds half a file; a name already taken in "Files" (two "a.pdf"
// from different folders) gets the next free one ("a 2.pdf"). "Info.plist" is written last,
// atomically. A failed copy keeps its item entry and adds nothing.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>

struct ShareAttachment {
    // What the user gave: a path or a URI text.
    QString input;
    // The local file or folder, when the item is one.
    QString path;
    // A link that is not a file.
    QUrl link;
    QStringList registeredTypeIdentifiers;
    QString identifier;
    QString extension;
    // The bytes to copy (files that are loaded only).
    qint64 size = 0;

    bool isLoaded() const { return !identifier.isEmpty(); }
};

struct ShareOutcome {
    // The package folder; empty when none could be made.
    QString packagePath;
    // One line per item that could not be copied (shown to the user before the hand-over).
    QStringList failures;
    // Why no package could be written at all.
    QString error;

    bool ok() const { return !packagePath.isEmpty() && error.isEmpty(); }
};

class ShareSend {
public:
    ShareSend() = delete;

    // The note of a post from the command line without --note.
    static inline const QString defaultNote = QStringLiteral("Import via Share Dialog");

    // An item from the command line: a URI with a scheme ("file:", "https:", ...) or a path,
    // relative ones taken from `workingDirectory`.
    static ShareAttachment attachmentFor(const QString& item, const QString& workingDirectory);
    static QList<ShareAttachment> attachmentsFor(const QStringList& items, const QString& workingDirectory);

    // The name a file takes in "Files": its own when it has an extension, else with the chosen
    // extension appended (when there is one).
    static QString fileNameFor(const QString& name, const QString& extension);

    // The package folder for `bytes` of copies: the runtime folder unless they would take more
    // than half of its free room, else the cache folder. Nothing when neither can be made.
    static QString packageFolderFor(qint64 bytes);

    // Progress of the copies: bytes done of all, for the dialog.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Builds the package for the attachments (on the calling thread; the helper calls it on one
    // worker). `cancel`, when set, stops between chunks and removes the package.
    static ShareOutcome sendToBillvane(const QList<ShareAttachment>& attachments, const QString& note,
                                       const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

    // Handles one loaded attachment: copies a file into `fileFolder` (through a temporary name
    // in `packageFolder`), or adds a link to `urls`. An error text when a copy failed.
    static QString prepareSharedObject(const ShareAttachment& attachment, const QString& packageFolder,
                                       const QString& fileFolder, QStringList& urls, qint64& done, qint64 total,
                                       const Progress& progress, const std::atomic<bool>* cancel);
};
