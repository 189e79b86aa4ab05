#pragma once

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BaseEntity;
class DocumentEntity;
class PlistXmlStream;

// The API object of a library object: the dictionary form of a document, category, contact
// (sender) or tag that the pasteboard, the scripting and JSON exports write and the JSON import
// and the duplicate-entry command read back. Every other entity answers an empty dictionary.
//
// One builder gives all three forms; each form passes every value through its transformer:
//   toDictionary   values as stored, missing values as null;
//   toPlistObject  decimals as their plain text, then every null removed (nested ones too);
//   toJSONObject   values as stored (dates and decimals stay typed for the JSON writer of the
//                  caller), then every null removed.
class QBDocumentApi {
public:
    QBDocumentApi() = delete;

    // Turns one value (null when missing) into the value to store.
    using Transformer = std::function<Value(const Value& value)>;

    static Value toObjectWithTransformer(const BaseEntity* entity, const Transformer& transformer);
    static Value toDictionary(const BaseEntity* entity);
    static Value toPlistObject(const BaseEntity* entity);
    static Value toJSONObject(const BaseEntity* entity);

    // What writePlistObject() adds to or knows of a document.
    struct PlistObjectOptions {
        // Entries written among the object's own, in key order, as that form writes values (a
        // decimal as its text, a null left out); one that shares a key with the object's own
        // takes its place.
        Value::Dictionary extra;
        // The document's text when the caller has read it already (with those of many others);
        // otherwise it is read here.
        std::optional<QString> text;
    };
    // Writes toPlistObject(document) with the extra entries into the stream as one value,
    // without building it first: the bytes are those the stream gives that dictionary.
    static void writePlistObject(PlistXmlStream& out, const DocumentEntity* document,
                                 const PlistObjectOptions& options = {});

    // The file name a document gets in exports; the export installs it when it starts. Without
    // one, documents have no "exportFileName".
    using ExportFileNameLookup = std::function<QString(const DocumentEntity* document)>;
    static void setExportFileNameLookup(ExportFileNameLookup lookup);

    // What fromJSONObject() may do beyond the document itself.
    struct ReadOptions {
        // The local files the user handed over with the record (opened or dropped), and folders
        // whose files may be read (the library's own temporary folder). An "asset" or
        // "assetOriginal" url is read only when it names one of these files or a file inside
        // one of these folders; any other path and every scheme but file is refused.
        QStringList allowedFiles;
        QStringList allowedFolders;
        // Stores bytes read from an asset url as the document's PDF (original false) or as its
        // original file; the library installs it. Without it nothing is stored.
        std::function<Result<void>(DocumentEntity* document, const QByteArray& data, const QString& name,
                                   const QString& mime, bool original)>
            storeAsset;
    };

    // Fills a document, made by the caller, from an API object key by key. Unreadable values
    // leave their attribute empty; the document ends not busy and not archived in every case.
    // The answer is an error only when an asset url was refused or could not be stored; every
    // other key has been read even then.
    static Result<void> fromJSONObject(DocumentEntity* document, const Value& object, const ReadOptions& options = {});

    // Whether a path or file URL text names a file the options allow; the canonical local path,
    // or the reason it is refused.
    static Result<QString> allowedLocalFile(const QString& url, const ReadOptions& options);
};
