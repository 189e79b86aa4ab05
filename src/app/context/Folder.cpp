/*
 * Turns folder records into keyed archives and back. archivedData() hands a FolderDetails to the
 * archiver; its encode() nests Folder objects, which in turn nest ArchivedURL objects. fromData()
 * goes the other way, with archiveClasses() naming the decode function for each class. Values that
 * are absent are left out on writing and stay empty on reading, while a value of the wrong shape
 * ends the whole read with an error.
 */
#include "app/context/Folder.h"

namespace {

const QString keyUrl = QStringLiteral("url");
const QString keyTitle = QStringLiteral("title");
const QString keyPath = QStringLiteral("path");
const QString keyFolders = QStringLiteral("folders");

}  // namespace

void ArchivedURL::encode(KeyedArchiver& archiver) const
{
    // decode() refuses any base but nil, so the address must be written whole in NS.relative.
    archiver.encodeObject(QStringLiteral("NS.base"), ArchiveObject());
    archiver.encodeString(QStringLiteral("NS.relative"), m_url.toString(QUrl::FullyEncoded));
}

Result<std::shared_ptr<Archivable>> ArchivedURL::decode(KeyedUnarchiver& unarchiver)
{
    Result<ArchiveObject> base = unarchiver.decodeObject(QStringLiteral("NS.base"));
    if (!base)
        return base.error();
    if (!base->isNil())
        return Error::withMessage(QStringLiteral("A URL with a base is not read."));
    Result<std::optional<QString>> relative = unarchiver.decodeString(QStringLiteral("NS.relative"));
    if (!relative)
        return relative.error();
    if (!*relative)
        return Error::withMessage(QStringLiteral("A URL without its text."));
    // Strict parsing does not repair bad characters; an empty text also gives an invalid QUrl and
    // ends in the error below.
    const QUrl url(**relative, QUrl::StrictMode);
    if (!url.isValid())
        return Error::withMessage(QStringLiteral("A URL that is not valid."));
    return std::shared_ptr<Archivable>(std::make_shared<ArchivedURL>(url));
}

void Folder::encode(KeyedArchiver& archiver) const
{
    if (url)
        archiver.encodeObject(keyUrl, std::make_shared<ArchivedURL>(*url));
    if (title)
        archiver.encodeString(keyTitle, *title);
    if (path)
        archiver.encodeString(keyPath, *path);
}

Result<std::shared_ptr<Archivable>> Folder::decode(KeyedUnarchiver& unarchiver)
{
    // The constructor is private, which std::make_shared cannot reach, so the object is made with
    // new.
    std::shared_ptr<Folder> folder(new Folder());
    if (unarchiver.containsValue(keyUrl)) {
        Result<std::shared_ptr<ArchivedURL>> url = unarchiver.decodeObjectOfClass<ArchivedURL>(keyUrl);
        if (!url)
            return url.error();
        // A key that is present but nil leaves url empty and is no error.
        if (*url)
            folder->url = (*url)->url();
    }
    Result<std::optional<QString>> title = unarchiver.decodeString(keyTitle);
    if (!title)
        return title.error();
    folder->title = *title;
    Result<std::optional<QString>> path = unarchiver.decodeString(keyPath);
    if (!path)
        return path.error();
    folder->path = *path;
    return std::shared_ptr<Archivable>(folder);
}

void FolderDetails::encode(KeyedArchiver& archiver) const
{
    // No list and an empty list differ: without a list the key is left out, with an empty one an
    // empty array is written.
    if (!folders)
        return;
    ArchiveObject::Array array;
    for (const std::shared_ptr<Folder>& folder : *folders)
        array.append(ArchiveObject(folder));
    archiver.encodeObject(keyFolders, ArchiveObject(std::move(array)));
}

Result<std::shared_ptr<Archivable>> FolderDetails::decode(KeyedUnarchiver& unarchiver)
{
    auto details = std::make_shared<FolderDetails>();
    // The constructor starts with an empty list; it is dropped here so that an archive without the
    // key reads back as no list.
    details->folders.reset();
    if (unarchiver.containsValue(keyFolders)) {
        Result<ArchiveObject> folders = unarchiver.decodeObject(keyFolders);
        if (!folders)
            return folders.error();
        if (!folders->isNil()) {
            if (folders->kind() != ArchiveObject::Kind::Array)
                return Error::withMessage(QStringLiteral("\"folders\" is not an array."));
            QList<std::shared_ptr<Folder>> list;
            for (const ArchiveObject& element : folders->array()) {
                // One element that is not a Folder fails the whole read; no shorter list is
                // returned.
                std::shared_ptr<Folder> folder = element.objectAs<Folder>();
                if (!folder)
                    return Error::withMessage(QStringLiteral("\"folders\" holds something other than folders."));
                list.append(folder);
            }
            details->folders = list;
        }
    }
    return std::shared_ptr<Archivable>(details);
}

const KeyedArchiveClasses& FolderDetails::archiveClasses()
{
    // Built once, on first use. The names must match what className() returns, or archives written
    // here could not be read again.
    static const KeyedArchiveClasses classes = [] {
        KeyedArchiveClasses c;
        c.allow(QStringLiteral("NSURL"), &ArchivedURL::decode);
        c.allow(QStringLiteral("Folder"), &Folder::decode);
        c.allow(QStringLiteral("FolderDetails"), &FolderDetails::decode);
        return c;
    }();
    return classes;
}

Result<QByteArray> FolderDetails::archivedData(const std::shared_ptr<FolderDetails>& details)
{
    return KeyedArchiver::archivedData(ArchiveObject(details));
}

Result<std::shared_ptr<FolderDetails>> FolderDetails::fromData(const QByteArray& data)
{
    Result<ArchiveObject> root = KeyedUnarchiver::unarchivedObject(data, archiveClasses());
    if (!root)
        return root.error();
    std::shared_ptr<FolderDetails> details = root->objectAs<FolderDetails>();
    if (!details)
        return Error::withMessage(QStringLiteral("The archive holds no folder details."));
    return details;
}
