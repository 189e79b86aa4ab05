#pragma once

// The program's exchange with the clipboard and drag and drop: what a pasteboard offers, and
// importing it into a library.
//
// A pasteboard is read through QBPasteboard: the clipboard's and a drop's QMimeData
// (QBMimePasteboard), or an in-memory one (QBMemoryPasteboard) that tests and the services
// entry fill. Format names are MIME types on Linux: our own four formats keep their names
// ("com.ostreda.billvane.pasteboard.3", ...), file and web lists travel as "text/uri-list",
// PDF and images as "application/pdf", "image/tiff", "image/jpeg" and "image/png", text as
// "text/plain".
//
// Everything a pasteboard carries is outside data: property lists are read with readPlist() and
// its limits, and a file URL inside a document record is only followed when this process wrote
// the pasteboard.

#include "import/QBImportSession.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QHash>
#include <QMimeData>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class DirectoryObserver;
class DocumentEntity;
class QBBillvaneLibraryBase;

// One pasteboard as the reader sees it.
class QBPasteboard {
public:
    enum class Kind { General, Drag, Other };

    virtual ~QBPasteboard();

    virtual Kind kind() const = 0;
    // "general", "drag" or the name of another pasteboard (the services one).
    virtual QString name() const;
    virtual QStringList types() const = 0;
    virtual bool hasType(const QString& type) const { return types().contains(type); }
    virtual QByteArray data(const QString& type) const = 0;
    // Whether this process wrote it (our own clipboard, our own drag).
    virtual bool writtenByThisProcess() const { return false; }
    // Asks the source to write its promised files into `folder`. No Linux source offers
    // promises; the in-memory form writes its own.
    virtual void requestPromisedFiles(const QString& folder) const { (void)folder; }
};

// A drop's or the clipboard's data. The data must outlive the pasteboard.
class QBMimePasteboard : public QBPasteboard {
public:
    QBMimePasteboard(const QMimeData* data, Kind kind, bool writtenByThisProcess = false);

    Kind kind() const override { return m_kind; }
    QStringList types() const override;
    QByteArray data(const QString& type) const override;
    bool writtenByThisProcess() const override { return m_own; }

private:
    const QMimeData* m_data;
    Kind m_kind;
    bool m_own;
};

// A pasteboard held in memory; its promises are files it writes into the paste location.
class QBMemoryPasteboard : public QBPasteboard {
public:
    explicit QBMemoryPasteboard(Kind kind = Kind::General, const QString& name = {});

    Kind kind() const override { return m_kind; }
    QString name() const override;
    QStringList types() const override { return m_types; }
    QByteArray data(const QString& type) const override { return m_data.value(type); }
    bool writtenByThisProcess() const override { return m_own; }
    void requestPromisedFiles(const QString& folder) const override;

    void setData(const QString& type, const QByteArray& data);
    // Writes the value as an XML property list; false when it cannot be written.
    bool setPlist(const QString& type, const Value& value);
    void setText(const QString& text);
    void setUris(const QStringList& uris);
    void setWrittenByThisProcess(bool own) { m_own = own; }
    // A promised file: announced under the promise type, written when asked for.
    void addPromisedFile(const QString& name, const QByteArray& bytes);

private:
    Kind m_kind;
    QString m_name;
    QStringList m_types;
    QHash<QString, QByteArray> m_data;
    QList<std::pair<QString, QByteArray>> m_promised;
    bool m_own = false;
};

// What the writer puts on the clipboard or into a drag. Its promised PDFs are offered as a
// "text/uri-list" made when a reader first asks for it: the files are copied (hard-linked where
// the file system allows) under their promised names into a new private temporary folder. It
// keeps only paths and names, so it may outlive the library it came from.
class QBPasteboardMimeData : public QMimeData {
    Q_OBJECT
public:
    struct PromisedFile {
        QString source;  // the PDF in the library
        QString name;    // its promised file name
    };

    void setPromisedFiles(const QList<PromisedFile>& files) { m_promised = files; }
    const QList<PromisedFile>& promisedFiles() const { return m_promised; }
    // The folder the promised files were written to; empty before a reader asked.
    QString promisedFolder() const { return m_folder; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QList<QUrl> promisedUrls() const;

    QList<PromisedFile> m_promised;
    mutable QString m_folder;
    mutable QList<QUrl> m_urls;
    mutable bool m_made = false;
};

// What the reader hands its findings to: a library's import controller, or a test double.
class QBPasteboardImports {
public:
    virtual ~QBPasteboardImports();

    // The library's database URL string, which flavour 3 names its source library by.
    virtual QString databaseURLString() const = 0;
    virtual void addImportWithJSON(const Value& record, const std::shared_ptr<QBImportSession>& session) = 0;
    virtual void importFromGrandTotal(const Value& records) = 0;
    virtual void addImportWithData(const QByteArray& data, const QString& uti,
                                   const std::shared_ptr<QBImportSession>& session) = 0;
    virtual void addImportFromURL(const QUrl& url) = 0;
    virtual void importFiles(const QStringList& paths) = 0;
    // The observer of the current promise drop (replacing and so stopping the last one).
    virtual void setImportFolderObserver(std::unique_ptr<DirectoryObserver> observer) = 0;
};

class QBPasteboardHelper {
public:
    QBPasteboardHelper() = delete;

    // --- Format names ------------------------------------------------------------------------
    static const QString flavour1Type;       // "com.ostreda.billvane.pasteboard"
    static const QString flavour2Type;       // "com.ostreda.billvane.pasteboard.2"
    static const QString flavour3Type;       // "com.ostreda.billvane.pasteboard.3"
    static const QString internalType;       // "de.tavrolin.billvane.pasteboard-internal"
    static const QString uriListType;        // "text/uri-list": files and web addresses
    static const QString promiseType;        // file names promised by a source
    static const QString promiseContentsType;
    static const QString pdfType;            // "application/pdf"
    static const QString tiffType;
    static const QString jpegType;
    static const QString pngType;
    static const QString textType;           // "text/plain"
    static const QString mailType;
    static const QString webUrlType;         // "public.url", made acceptable only
    static const QString moneyMoneyType;
    static const QString grandTotalType;

    static const QStringList& supportedTypes();
    static const QStringList& supportedFileTypes();
    static bool containsSupportedType(const QBPasteboard& pasteboard);
    static bool containsSupportedType(const QMimeData* data);
    static bool containsSupportedFileType(const QBPasteboard& pasteboard);

    // --- Writing -----------------------------------------------------------------------------

    // Puts the documents (of one library) on the pasteboard in all our forms: the three
    // flavours, the internal object list, the promised file names (and the promised PDFs as a
    // lazy "text/uri-list") and a plain-text summary. Does not clear it first. A form that cannot
    // be built is logged and left out; the others are still written.
    static void fillPasteboard(QBPasteboardMimeData& pasteboard, const QList<DocumentEntity*>& items);

    // --- Reading -----------------------------------------------------------------------------

    // Imports what the pasteboard offers; true when it was handled (documents of the same
    // library count as handled and are not imported), false when nothing could be imported.
    static bool handlePasteboard(const QBPasteboard& pasteboard, const std::shared_ptr<QBPasteboardImports>& imports);
    // The same into a library (its import controller); false without one.
    static bool handlePasteboard(const QBPasteboard& pasteboard, QBBillvaneLibraryBase* library);
    // PDF or image data; true when one of these was offered.
    static bool handleStandardPasteboard(const QBPasteboard& pasteboard, QBPasteboardImports& imports);
    // Files (paths) and web addresses (QUrl) found on the pasteboard go to the handler as one
    // list; true when the pasteboard offered files, web addresses or promises. With promises the
    // handler is called later, on the main thread, once files arrive.
    using FilesHandler = std::function<void(const QList<QVariant>& items)>;
    static bool handlePasteboard(const QBPasteboard& pasteboard, QBPasteboardImports& imports,
                                 const FilesHandler& handler);
    // The imports of a library's controller (holding the library weakly).
    static std::shared_ptr<QBPasteboardImports> importsOf(QBBillvaneLibraryBase* library);

    // The file list of a "text/uri-list": the local paths, without the file system's root.
    static QStringList filePaths(const QByteArray& uriList);
    // Its http and https addresses.
    static QList<QUrl> webUrls(const QByteArray& uriList);
    // Whether a delivered file passes: readable, and none of its last ten path components is
    // hidden.
    static bool promisedPathPasses(const QString& path);
    // One MoneyMoney transaction as a document record; an error names what is missing.
    static Result<Value> moneyMoneyRecord(const Value::Dictionary& transaction);
    // The default file handler: web addresses become web imports; each file is imported alone
    // once its size stopped growing (waited for on a worker thread).
    static FilesHandler defaultFilesHandler(const std::shared_ptr<QBPasteboardImports>& imports);
    // How long the size wait pauses between readings (half a second; tests shorten it).
    static void setSizeWaitIntervalForTesting(int milliseconds);
};
