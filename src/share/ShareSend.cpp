/*
 * Turns the items given by the user into a package folder that the program can import. Each item
 * is first resolved to a web link or a local path and given its types; then the links are
 * collected as text and the files are copied into the package's "Files" folder. The property list
 * with the note, the links and the description of the items is written last. The byte counter and
 * the total run through all copies, so progress covers the whole package. A failed copy is
 * recorded and the rest goes on, but cancelling or a failed property list removes the whole
 * folder.
 */
#include "share/ShareSend.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/QBHandOffPackage.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/Vel.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The most that one step copies, 4194304 bytes, and so also the distance between two looks at the
// cancel flag.
constexpr qint64 chunkBytes = qint64(4) * 1024 * 1024;

// Lists the MIME type itself first and then its ancestors, each as a UTI where one is known and as
// the MIME name otherwise. Names that map to the same UTI appear once. The order matters, as
// choose() takes the first entry for images.
QStringList registeredTypesForMime(const QString& mime)
{
    QStringList names{mime};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mime);
    if (type.isValid())
        names += type.allAncestors();
    QStringList types;
    for (const QString& name : std::as_const(names)) {
        const QString uti = Vel::utiForMIME(name);
        const QString entry = uti.isEmpty() ? name : uti;
        if (!entry.isEmpty() && !types.contains(entry))
            types.append(entry);
    }
    return types;
}

// Picks the one type and extension under which a file is sent. The tests run from PDF over images
// to mail, and the first match wins; a file that matches none keeps both fields as they were.
void choose(ShareAttachment& attachment, const QString& mime)
{
    const QString uti = Vel::utiForMIME(mime);
    if (Vel::uti(uti, QStringLiteral("com.adobe.pdf"))) {
        attachment.identifier = QStringLiteral("com.adobe.pdf");
        attachment.extension = QStringLiteral("pdf");
    } else if (mime.startsWith(QStringLiteral("image/")) || Vel::uti(uti, QStringLiteral("public.image"))) {
        // An image type without a UTI has its MIME name as the first entry. When no extension is
        // known for that, the MIME database's preferred suffix is used.
        const QString first = attachment.registeredTypeIdentifiers.value(0);
        attachment.identifier = first.isEmpty() ? QStringLiteral("public.tiff") : first;
        attachment.extension = Vel::filenameExtensionForUTI(attachment.identifier);
        if (attachment.extension.isEmpty())
            attachment.extension = QMimeDatabase().mimeTypeForName(mime).preferredSuffix();
    } else if (QFileInfo(attachment.path).suffix().compare(QStringLiteral("emlx"), Qt::CaseInsensitive) == 0) {
        attachment.identifier = QStringLiteral("com.apple.mail.emlx");
        attachment.extension = QStringLiteral("emlx");
    } else if (uti == QStringLiteral("com.apple.mail.email")) {
        attachment.identifier = QStringLiteral("com.apple.mail.email");
        attachment.extension = QStringLiteral("eml");
    }
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies the open source into the open target in chunks; an error text on failure.
QString copyContent(int from, int to, qint64& done, qint64 total, const ShareSend::Progress& progress,
                    const std::atomic<bool>* cancel)
{
    bool plain = false;
    std::vector<char> buffer;
    for (;;) {
        // Looked at before every step, so a cancel set early stops the copy before the first byte.
        if (cancel && cancel->load())
            return lc(QStringLiteral("cancelled"));
        ssize_t moved = -1;
        if (!plain) {
            // The null offsets make the kernel use and advance the positions of both descriptors.
            // The read loop can therefore take over in the middle of a file without losing or
            // repeating bytes.
            moved = ::copy_file_range(from, nullptr, to, nullptr, size_t(chunkBytes), 0);
            // These errors mean that the kernel or the file systems cannot do this copy, for
            // example across two file systems (EXDEV). Reading and writing may still work, so the
            // loop changes over for the rest of the file.
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EPERM)) {
                plain = true;
                continue;
            }
            if (moved < 0 && errno == EINTR)
                continue;
        } else {
            // Allocated on the first plain read, so a copy done by the kernel needs no buffer.
            if (buffer.empty())
                buffer.resize(size_t(chunkBytes));
            moved = ::read(from, buffer.data(), buffer.size());
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved > 0 && !writeAllToDescriptor(to, buffer.data(), moved))
                return errnoText(errno);
        }
        if (moved < 0)
            return errnoText(errno);
        // Zero marks the end of the source. A file of 10 MiB takes at least three steps, of 4, 4
        // and 2 MiB, before this one.
        if (moved == 0)
            return {};
        done += moved;
        if (progress)
            progress(done, total);
    }
}

// Counts the blocks open to ordinary users: 1000 blocks of 4096 bytes give 4096000. A failed query
// gives 0, which steers packageFolderFor() away from the folder for anything that has a size.
qint64 freeBytes(const QString& folder)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return 0;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

}  // namespace

ShareAttachment ShareSend::attachmentFor(const QString& item, const QString& workingDirectory)
{
    ShareAttachment attachment;
    attachment.input = item;
    const QUrl url(item, QUrl::StrictMode);
    // A scheme of one letter would be a drive, which paths here never have; such a text is a path.
    const bool isUri = url.isValid() && url.scheme().size() > 1 && !item.startsWith(QLatin1Char('/'));
    if (isUri && !url.isLocalFile()) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
            attachment.link = url;
            attachment.registeredTypeIdentifiers = {QStringLiteral("public.url")};
            attachment.identifier = QStringLiteral("public.url");
        }
        // Other schemes (sftp:, smb:, mailto:) are neither files here nor links the program takes.
        return attachment;
    }
    QString path = isUri ? url.toLocalFile() : item;
    // Relative paths count from the caller's folder, and cleaning removes the dots: "x/../b.txt"
    // in /home/u becomes /home/u/b.txt.
    if (QDir::isRelativePath(path))
        path = QDir(workingDirectory).absoluteFilePath(path);
    attachment.path = QDir::cleanPath(path);
    const QFileInfo info(attachment.path);
    // The result still carries the input and the path, but no types.
    if (!info.exists())
        return attachment;
    QString mime = info.isDir() ? QStringLiteral("inode/directory") : Vel::mimeForURL(attachment.path);
    if (mime.isEmpty() || mime == QStringLiteral("application/octet-stream")) {
        // Without a MIME database the name's extension still tells the type.
        const QString byName = Vel::mimeForUTI(qbFileUTI(attachment.path));
        if (!byName.isEmpty())
            mime = byName;
    }
    attachment.registeredTypeIdentifiers = registeredTypesForMime(mime);
    // A folder keeps its list of types but gets no identifier, extension or size.
    if (!info.isFile())
        return attachment;
    choose(attachment, mime);
    // The sizes are summed up in sendToBillvane(), so one is set just for what will be copied.
    if (attachment.isLoaded())
        attachment.size = info.size();
    return attachment;
}

// Gives one attachment for each item, in the same order, including those that cannot be sent.
QList<ShareAttachment> ShareSend::attachmentsFor(const QStringList& items, const QString& workingDirectory)
{
    QList<ShareAttachment> attachments;
    for (const QString& item : items)
        attachments.append(attachmentFor(item, workingDirectory));
    return attachments;
}

QString ShareSend::fileNameFor(const QString& name, const QString& extension)
{
    // A name has an extension when a point stands after its first character and before its end.
    const qsizetype point = name.lastIndexOf(QLatin1Char('.'));
    // "scan" with "pdf" becomes "scan.pdf", and ".profile" counts as having no extension.
    // "photo.jpeg" stays as it is even when the extension is "jpg".
    const bool hasExtension = point > 0 && point < name.size() - 1;
    if (hasExtension || extension.isEmpty())
        return name;
    return name + QLatin1Char('.') + extension;
}

QString ShareSend::packageFolderFor(qint64 bytes)
{
    const QStringList folders = qbSharePackageFolders(true);
    if (folders.isEmpty())
        return {};
    const QStringList all = qbSharePackageFolders(false);
    // The runtime folder, when there is one, comes first and lives in memory.
    if (folders.size() > 1 && all.size() > 1 && folders.constFirst() == all.constFirst()) {
        // The payload may fill at most half of the free space there, as that space is memory. With
        // 800 MB free, 400 MB still goes there and 500 MB goes to the last folder.
        if (bytes <= freeBytes(folders.constFirst()) / 2)
            return folders.constFirst();
        return folders.constLast();
    }
    return folders.constLast();
}

// Adds one link to the list or copies one file into the package. An empty text means success;
// otherwise it is the reason to show.
QString ShareSend::prepareSharedObject(const ShareAttachment& attachment, const QString& packageFolder,
                                       const QString& fileFolder, QStringList& urls, qint64& done, qint64 total,
                                       const Progress& progress, const std::atomic<bool>* cancel)
{
    const QString loaded = attachment.link.isValid() ? attachment.link.toString(QUrl::FullyEncoded)
                                                     : QUrl::fromLocalFile(attachment.path).toString(QUrl::FullyEncoded);
    if (attachment.link.isValid()) {
        logInfo(QStringLiteral("SHARED Url: %1, Error = (null)"), loaded);
        const QString text = attachment.link.toString(QUrl::FullyEncoded);
        // The same link given twice is listed once.
        if (!urls.contains(text))
            urls.append(text);
        return {};
    }

    const QByteArray source = QFile::encodeName(attachment.path);
    // The checks below use the open descriptor and not the path, so the file that is checked is
    // also the one that is copied, even if the name is given to another file meanwhile.
    UniqueFd from(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    QString error;
    if (from.get() < 0)
        error = errnoText(errno);
    else if (::fstat(from.get(), &info) != 0)
        error = errnoText(errno);
    else if (!S_ISREG(info.st_mode))
        error = lc(QStringLiteral("not a file"));
    if (!error.isEmpty()) {
        logInfo(QStringLiteral("SHARED Url: %1, Error = %2"), loaded, error);
        return error;
    }
    logInfo(QStringLiteral("SHARED Url: %1, Error = (null)"), loaded);

    // The copy grows under a hidden name outside "Files" and moves there when complete. Both
    // places are in the same package, so the rename is a single step and "Files" does not show
    // half a file.
    const QString scratch = packageFolder + QStringLiteral("/.") + uuidShort() + QStringLiteral(".copy");
    const QByteArray scratchName = QFile::encodeName(scratch);
    // O_EXCL makes the open fail if the name exists, so nothing is overwritten.
    UniqueFd to(::open(scratchName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (to.get() < 0)
        return errnoText(errno);
    error = copyContent(from.get(), to.get(), done, total, progress, cancel);
    // Closed before the rename, because some file systems report a write error only on closing.
    if (error.isEmpty() && !to.close())
        error = errnoText(errno);
    if (error.isEmpty()) {
        const QString name = fileNameFor(QFileInfo(attachment.path).fileName(), attachment.extension);
        // One worker writes into "Files", so a name found free stays free until the rename.
        const QString target = qbUnusedFileName(fileFolder + QLatin1Char('/') + name);
        if (::rename(scratchName.constData(), QFile::encodeName(target).constData()) != 0)
            error = errnoText(errno);
    }
    // Covers a failed copy, close and rename alike; after a successful rename the scratch name is
    // gone.
    if (!error.isEmpty())
        ::unlink(scratchName.constData());
    return error;
}

ShareOutcome ShareSend::sendToBillvane(const QList<ShareAttachment>& attachments, const QString& note,
                                       const Progress& progress, const std::atomic<bool>* cancel)
{
    ShareOutcome outcome;
    qint64 total = 0;
    // Needed before the first copy, both to choose the folder and to give progress its end value.
    for (const ShareAttachment& attachment : attachments)
        total += attachment.size;

    const QString folder = packageFolderFor(total);
    if (folder.isEmpty()) {
        outcome.error = lc(QStringLiteral("The folder for shared items cannot be made."));
        return outcome;
    }
    QString package;
    // mkdir fails on an existing name, so a folder that is already there is not taken over. Only
    // that case is worth another name; any other error would come again and ends the loop.
    for (int attempt = 0; attempt < 16 && package.isEmpty(); ++attempt) {
        const QString candidate = folder + QLatin1Char('/') + uuidShort() + QBHandOffPackage::suffix;
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            package = candidate;
        else if (errno != EEXIST)
            break;
    }
    const QString files = package + QStringLiteral("/Files");
    // The empty name is tested first, since the path to make would then be "/Files" at the root.
    if (package.isEmpty() || ::mkdir(QFile::encodeName(files).constData(), 0700) != 0) {
        if (!package.isEmpty())
            qbRemoveFolder(package);
        outcome.error = lc(QStringLiteral("The folder for shared items cannot be made."));
        return outcome;
    }
    logInfo(QStringLiteral("SHARED Folder: %1"), QUrl::fromLocalFile(package).toString());

    QStringList urls;
    Value::Array items;
    qint64 done = 0;
    for (const ShareAttachment& attachment : attachments) {
        logInfo(QStringLiteral("registeredTypeIdentifiers: (%1)"), attachment.registeredTypeIdentifiers.join(QStringLiteral(", ")));
        Value::Array registered;
        for (const QString& type : attachment.registeredTypeIdentifiers)
            registered.append(type);
        // Every attachment is described, even one that is not copied, so the list matches the
        // user's selection in number and order.
        items.append(Value::Dictionary{{QStringLiteral("registeredTypeIdentifiers"), registered},
                                       {QStringLiteral("identifier"), attachment.identifier},
                                       {QStringLiteral("extension"), attachment.extension}});
        logInfo(QStringLiteral("canonical identifier = %1"), attachment.identifier.isEmpty() ? QStringLiteral("(null)")
                                                                                                  : attachment.identifier);
        if (!attachment.isLoaded())
            continue;
        const QString failed =
            prepareSharedObject(attachment, package, files, urls, done, total, progress, cancel);
        // Comes before the failure is recorded, so a cancelled copy is not listed as a failed
        // item. It also catches a cancel that arrives just after a file was finished.
        if (cancel && cancel->load()) {
            qbRemoveFolder(package);
            outcome.error = lc(QStringLiteral("cancelled"));
            return outcome;
        }
        if (!failed.isEmpty()) {
            logWarn(QStringLiteral("A shared item could not be copied: %1"), failed);
            outcome.failures.append(QStringLiteral("%1: %2").arg(QFileInfo(attachment.path).fileName(), failed));
        }
    }

    // Sorted, so that the same items give the same file.
    std::sort(urls.begin(), urls.end());
    Value::Array links;
    for (const QString& url : std::as_const(urls))
        links.append(url);
    // The list of URLs holds the web links alone; copied files are found in "Files".
    const Value info(Value::Dictionary{{QStringLiteral("note"), note},
                                       {QStringLiteral("urls"), links},
                                       {QStringLiteral("items"), items}});
    const Result<void> written = writePlistFile(package + QStringLiteral("/Info.plist"), info);
    if (!written) {
        qbRemoveFolder(package);
        outcome.error = written.error().message;
        return outcome;
    }
    // Set on success alone, so an outcome with an error carries no path to a removed folder.
    outcome.packagePath = package;
    return outcome;
}
