/*
 * Turns command-line items into an import request and runs it. prepare() reads the item list and
 * the type, then sends each item to the request's paths, URLs or JSON records, or to a refused
 * list with a reason. performDefaultImplementation() queues that request and, when the run
 * completes, merges the early refusals into its summary, so the caller gets one account of all
 * failures.
 */
#include "app/cli/NSImportCommand.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/VelLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <optional>

namespace {

const QString standardInputItem = QStringLiteral("-");

QString displayName(const QString& item)
{
    return item == standardInputItem ? lc(QStringLiteral("standard input")) : item;
}

QString absolutePath(const QString& item)
{
    QString path = item;
    // Expands only the user's own home: "~/a.pdf" becomes the home path plus "/a.pdf", as mid(1)
    // keeps the slash. "~bob/a.pdf" stays a relative name.
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    return QFileInfo(path).absoluteFilePath();
}

bool hasUrlScheme(const QString& item)
{
    const QUrl url(item, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The fixed scheme list keeps other texts with a colon as paths: "C:/docs" parses with the
    // scheme "c" and so is not taken for a URL.
    return url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https") || scheme == QStringLiteral("file"));
}

}  // namespace

// Each name needs its own branch in prepare(); one added only here would have its items refused as
// an unknown type.
QStringList NSImportCommand::types()
{
    return {QStringLiteral("auto"), QStringLiteral("path"), QStringLiteral("url"), QStringLiteral("json"),
            QStringLiteral("mail"), QStringLiteral("html")};
}

QStringList NSImportCommand::items() const
{
    const Value direct = m_arguments.value(QString());
    QStringList list;
    // A missing key yields an empty list, and array elements that are not strings are dropped
    // without being reported as refused.
    if (direct.isString())
        list.append(direct.stringValue());
    else if (direct.isArray())
        for (const Value& item : direct.arrayValue())
            if (item.isString())
                list.append(item.stringValue());
    return list;
}

NSImportCommand::Prepared NSImportCommand::prepare() const
{
    Prepared prepared;
    const QString type = m_arguments.value(QStringLiteral("type")).stringValue(QStringLiteral("auto"));
    const auto refuse = [&prepared](const QString& item, const QString& reason) {
        prepared.refused.append({displayName(item), reason});
    };
    const auto addPath = [&](const QString& item) {
        const QString path = absolutePath(item);
        if (!QFileInfo::exists(path))
            refuse(item, lc(QStringLiteral("No such file or folder.")));
        else
            prepared.request.paths.append(path);
    };
    const auto addUrl = [&](const QString& item) {
        const QUrl url(item, QUrl::StrictMode);
        // Any scheme passes here, so with type "url" an "ftp:" address is queued, while
        // "example.com" is refused for having none.
        if (!url.isValid() || url.scheme().isEmpty())
            refuse(item, lc(QStringLiteral("Not a URL.")));
        else
            prepared.request.urls.append(url);
    };
    // An empty optional means there is no reader or the file did not open; an empty file still
    // counts as read.
    const auto readInput = [&](const QString& item) -> std::optional<QByteArray> {
        if (item == standardInputItem) {
            if (!m_readStandardInput)
                return std::nullopt;
            return m_readStandardInput();
        }
        QFile file(absolutePath(item));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    };

    for (const QString& item : items()) {
        if (type == QStringLiteral("auto")) {
            if (hasUrlScheme(item))
                addUrl(item);
            else
                addPath(item);
        } else if (type == QStringLiteral("path")) {
            addPath(item);
        } else if (type == QStringLiteral("url")) {
            addUrl(item);
        } else if (type == QStringLiteral("json")) {
            // Apart from "-", the item is itself the JSON text, not a file name. A missing reader
            // becomes empty text and goes through the same check.
            const QByteArray text = item == standardInputItem ? readInput(item).value_or(QByteArray()) : item.toUtf8();
            const Result<Value> parsed = fromJSON(text);
            // Parsing only validates the outer shape, so a bare number or string is refused; the
            // original bytes are what gets queued.
            if (!parsed || !(parsed->isDictionary() || parsed->isArray()))
                refuse(item, lc(QStringLiteral("Not a JSON document record (an object, or an array of objects).")));
            else
                prepared.request.jsonRecords.append(text);
        } else if (type == QStringLiteral("mail") || type == QStringLiteral("html")) {
            const QStringList suffixes = type == QStringLiteral("mail")
                ? QStringList{QStringLiteral("eml"), QStringLiteral("emlx")}
                : QStringList{QStringLiteral("html"), QStringLiteral("htm")};
            // A file that already has a fitting suffix is imported in place, in any letter case:
            // "page.HTM" matches "htm".
            if (item != standardInputItem && suffixes.contains(QFileInfo(item).suffix().toLower())) {
                addPath(item);
                continue;
            }
            // The conversion goes by the file's type, so the content gets a file of that type.
            const std::optional<QByteArray> content = readInput(item);
            if (!content) {
                refuse(item, lc(QStringLiteral("Cannot read it.")));
                continue;
            }
            // A new folder per item keeps equal names apart: "a/page.txt" and "b/page.txt" both
            // become "page.html".
            const QString folder = qbNewEmptyTempFolder();
            const QString base = item == standardInputItem ? QStringLiteral("Imported") : QFileInfo(item).completeBaseName();
            // Only the last suffix is replaced, so "report.v2.txt" becomes "report.v2.html"; a
            // name with nothing before its last dot falls back to "Imported".
            const QString copy = QDir(folder).filePath((base.isEmpty() ? QStringLiteral("Imported") : base) + QLatin1Char('.') + suffixes.first());
            // The folder is tested before writing, since an empty name would make QDir point at
            // the working directory.
            if (folder.isEmpty() || !writeFileAtomically(copy, *content))
                refuse(item, lc(QStringLiteral("Cannot keep a copy to import.")));
            else
                prepared.request.paths.append(copy);
        } else {
            refuse(item, lc(QStringLiteral("Unknown import type \"%1\".")).arg(type));
        }
    }
    return prepared;
}

void NSImportCommand::performDefaultImplementation(const std::shared_ptr<QBBillvaneLibrary>& library,
                                                   QBHeadlessImport::ProgressHandler progress, Completion completion) const
{
    Prepared prepared = prepare();
    // Kinds and counts only: the items may be document content.
    logInfo(QStringLiteral("Import Script: type=%1 paths=%2 urls=%3 records=%4 refused=%5"), m_arguments.value(QStringLiteral("type")).stringValue(QStringLiteral("auto")), prepared.request.paths.size(), prepared.request.urls.size(), prepared.request.jsonRecords.size(), prepared.refused.size());
    // The refused list is copied into the callback because prepared is local and may be gone when
    // the run completes. Early refusals come first in the total, followed by the run's own
    // failures.
    QBHeadlessImport::run(library, prepared.request, std::move(progress),
                          [refused = prepared.refused, completion = std::move(completion)](const QBHeadlessImportSummary& summary) {
                              QBHeadlessImportSummary total = summary;
                              total.failed = refused + summary.failed;
                              if (completion)
                                  completion(total);
                          });
}
