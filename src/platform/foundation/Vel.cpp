/*
 * Translates between uniform type identifiers, MIME types and filename extensions, and tells
 * whether one type conforms to another. A fixed table of records is built on first use and indexed
 * by identifier, MIME type and extension; the lookups read those indexes and return an empty text
 * when nothing matches. Conformance is found by walking the parent names in the records. Qt's MIME
 * database helps with MIME names the table does not list, and alone decides the type of a file on
 * disk.
 */
#include "platform/foundation/Vel.h"

#include "platform/foundation/Identifiers.h"
#include "platform/foundation/Vel_p.h"

#include <QHash>
#include <QMimeDatabase>
#include <QStringList>

#include <vector>

namespace {

// Decides which extension index a record goes into: File has its own, Folder and Package share the
// other. Only Package makes isPackageType() true.
enum class Kind {
    File,
    Folder,   // a plain folder type
    Package,  // a folder that stands for one document
};

// The order of the lists matters: the first MIME type and the first extension are the ones handed
// out, while the others are only recognised on input. Empty lists are allowed, and such a type
// still takes part in conformance.
struct TypeRecord {
    QString uti;
    QStringList mimeTypes;   // preferred first
    QStringList extensions;  // preferred first, without point
    QStringList parents;     // types it conforms to directly
    Kind kind = Kind::File;
};

// The MIME types of the application's own types have no registry entry; they are the names the
// desktop integration registers for them.
std::vector<TypeRecord> makeTable()
{
    const auto l = [](std::initializer_list<const char*> items) {
        QStringList list;
        for (const char* item : items)
            list.append(QString::fromLatin1(item));
        return list;
    };
    // Kind defaults to File and is not taken from the parents, so a folder or package row has to
    // state it even when its parent already does.
    const auto t = [&](const char* uti, std::initializer_list<const char*> mimes,
                       std::initializer_list<const char*> extensions,
                       std::initializer_list<const char*> parents, Kind kind = Kind::File) {
        return TypeRecord{QString::fromLatin1(uti), l(mimes), l(extensions), l(parents), kind};
    };
    // Row order matters where two rows share a MIME type or an extension, since the first one
    // wins. MIME types and extensions must be in lower case, because lookups lower-case their
    // input first. A row with neither, such as "com.pkware.zip-archive", is reachable by
    // identifier only: it conforms to "public.zip-archive", but not the other way round.
    return {
        t("public.item", {}, {}, {}),
        t("public.content", {}, {}, {"public.item"}),
        t("public.data", {"application/octet-stream"}, {}, {"public.item"}),
        t("public.directory", {}, {}, {"public.item"}, Kind::Folder),
        t("public.folder", {"inode/directory"}, {}, {"public.directory"}, Kind::Folder),
        t("public.composite-content", {}, {}, {"public.content"}),
        t("public.text", {}, {}, {"public.data", "public.content"}),
        t("public.plain-text", {"text/plain"}, {"txt", "text"}, {"public.text"}),
        t("public.html", {"text/html"}, {"html", "htm"}, {"public.text"}),
        t("public.xml", {"application/xml", "text/xml"}, {"xml"}, {"public.text"}),
        t("public.json", {"application/json"}, {"json"}, {"public.text"}),
        t("public.comma-separated-values-text", {"text/csv"}, {"csv"}, {"public.text"}),
        t("public.image", {}, {}, {"public.data", "public.content"}),
        t("public.jpeg", {"image/jpeg"}, {"jpeg", "jpg", "jpe"}, {"public.image"}),
        t("public.png", {"image/png"}, {"png"}, {"public.image"}),
        t("public.tiff", {"image/tiff"}, {"tiff", "tif"}, {"public.image"}),
        t("public.heif", {"image/heif"}, {"heif", "hif"}, {"public.image"}),
        t("public.heic", {"image/heic"}, {"heic"}, {"public.heif"}),
        t("com.compuserve.gif", {"image/gif"}, {"gif"}, {"public.image"}),
        t("com.microsoft.bmp", {"image/bmp"}, {"bmp"}, {"public.image"}),
        t("org.webmproject.webp", {"image/webp"}, {"webp"}, {"public.image"}),
        t("com.adobe.pdf", {"application/pdf", "application/x-pdf"}, {"pdf"},
          {"public.data", "public.composite-content"}),
        t("public.archive", {}, {}, {"public.data"}),
        t("public.zip-archive", {"application/zip", "application/x-zip-compressed"}, {"zip"},
          {"public.archive"}),
        t("com.pkware.zip-archive", {}, {}, {"public.zip-archive"}),
        t("org.openxmlformats.spreadsheetml.sheet",
          {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"xlsx"},
          {"public.zip-archive", "public.composite-content"}),
        t("com.apple.mail.email", {"message/rfc822"}, {"eml"}, {"public.data", "public.content"}),
        t("com.apple.mail.emlx", {}, {"emlx"}, {"public.data", "public.content"}),
        t("public.url", {"text/uri-list"}, {}, {"public.data"}),
        t("com.apple.property-list", {"application/x-plist"}, {"plist"}, {"public.data"}),
        // Invoice records handed over by an invoicing application: a property list.
        t("com.ostreda.billvane.import", {"application/x-billvane-import"}, {},
          {"com.apple.property-list"}),
        t("de.tavrolin.billvane.import", {}, {}, {"com.ostreda.billvane.import"}),
        // The hand-off package that the share helper writes.
        t("de.tavrolin.billvane.import-package", {}, {"billvane-package"}, {"public.folder"},
          Kind::Package),
        t("com.ostreda.billvane.import-package", {}, {}, {"de.tavrolin.billvane.import-package"},
          Kind::Package),
        // The library folder.
        t("de.tavrolin.billvane.library", {}, {}, {"public.folder"}, Kind::Package),
        t("com.ostreda.billvane.library", {}, {}, {"de.tavrolin.billvane.library"}, Kind::Package),
    };
}

// The indexes hold pointers into records, so the vector must not change once they are filled, and
// a copy of the table would still point into the original. records is declared with its
// initializer so that it is complete before the constructor body runs.
struct TypeTable {
    std::vector<TypeRecord> records = makeTable();
    QHash<QString, const TypeRecord*> byUti;
    QHash<QString, const TypeRecord*> byMime;
    QHash<QString, const TypeRecord*> fileByExtension;
    QHash<QString, const TypeRecord*> folderByExtension;

    TypeTable()
    {
        for (const TypeRecord& record : records) {
            byUti.insert(record.uti, &record);
            for (const QString& mime : record.mimeTypes) {
                // Keeps the earlier record, as QHash::insert() would replace it with the later
                // one.
                if (!byMime.contains(mime))
                    byMime.insert(mime, &record);
            }
            // Separate indexes let the same extension mean one type for a file and another for a
            // folder.
            auto& extensions = record.kind == Kind::File ? fileByExtension : folderByExtension;
            for (const QString& extension : record.extensions) {
                if (!extensions.contains(extension))
                    extensions.insert(extension, &record);
            }
        }
    }

    const TypeRecord* find(const QString& uti) const { return byUti.value(uti, nullptr); }
};

// Built on the first call; C++ guarantees that this happens once even with several threads. After
// that the table is only read, so the record pointers stay valid while the program runs its normal
// course.
const TypeTable& table()
{
    static const TypeTable instance;
    return instance;
}

}  // namespace

// The identifier must match exactly, case included. Parents and children are not consulted, so
// "public.image" gives an empty text although "public.png" has a MIME type.
QString Vel::mimeForUTI(const QString& uti)
{
    const TypeRecord* record = table().find(uti);
    if (!record || record->mimeTypes.isEmpty())
        return {};
    return record->mimeTypes.first();
}

QString Vel::utiForMIME(const QString& mime)
{
    // Drops parameters and normalises case: "Text/HTML; charset=utf-8" becomes "text/html" and
    // finds "public.html".
    const QString name = mime.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (name.isEmpty())
        return {};
    if (const TypeRecord* record = table().byMime.value(name, nullptr))
        return record->uti;
    // The MIME database knows aliases ("image/x-png", "application/x-zip") and canonical names.
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    if (!type.isValid())
        return {};
    // The canonical name is tried before the aliases, so it decides when several of them are in
    // the table.
    QStringList names{type.name()};
    names += type.aliases();
    for (const QString& candidate : std::as_const(names)) {
        if (const TypeRecord* record = table().byMime.value(candidate, nullptr))
            return record->uti;
    }
    return {};
}

// Gives the preferred extension without a point, "jpeg" for "public.jpeg". A type without
// extensions of its own gives an empty text; its parents are not searched.
QString Vel::filenameExtensionForUTI(const QString& uti)
{
    const TypeRecord* record = table().find(uti);
    if (!record || record->extensions.isEmpty())
        return {};
    return record->extensions.first();
}

QString Vel::mimeForURL(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Takes a local path, not URL text. MatchDefault lets Qt look at the content as well as the
    // name, so this may read from the file. The answer is Qt's own name for the type and need not
    // occur in the table; a file Qt cannot place is reported as "application/octet-stream".
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    if (!type.isValid())
        return {};
    return type.name();
}

// Walks the parents breadth first. For "public.heic" and "public.image" it visits "public.heic",
// then "public.heif", then finds "public.image". The comparison comes before the table lookup, so
// a type unknown to the table still conforms to itself, and to nothing else.
bool Vel::uti(const QString& uti, const QString& conformsTo)
{
    if (uti.isEmpty() || conformsTo.isEmpty())
        return false;
    QStringList pending{uti};
    QStringList seen;
    while (!pending.isEmpty()) {
        const QString current = pending.takeFirst();
        if (current == conformsTo)
            return true;
        // Types can be reached by several routes: "public.text" leads to "public.item" through
        // both "public.data" and "public.content". Skipping visited names avoids repeated work and
        // would also end the walk if the table ever held a cycle.
        if (seen.contains(current))
            continue;
        seen.append(current);
        if (const TypeRecord* record = table().find(current))
            pending += record->parents;
    }
    return false;
}

QString Vel::uidShort()
{
    return uuidShort();
}

namespace veltypes {

// The extension is given without a point and in any case: "JPG" finds "public.jpeg", ".jpg" finds
// nothing. The caller says whether the item is a folder, and the other index is not tried, so a
// folder named with "jpg" gives an empty text.
QString utiForFilenameExtension(const QString& extension, bool folder)
{
    if (extension.isEmpty())
        return {};
    const auto& map = folder ? table().folderByExtension : table().fileByExtension;
    const TypeRecord* record = map.value(extension.toLower(), nullptr);
    return record ? record->uti : QString();
}

// Looks at the record's own kind and does not follow the parents. Plain folders such as
// "public.folder" and unknown identifiers give false.
bool isPackageType(const QString& uti)
{
    const TypeRecord* record = table().find(uti);
    return record && record->kind == Kind::Package;
}

}  // namespace veltypes
