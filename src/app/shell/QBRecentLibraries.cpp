/*
 * Keeps the list of recent libraries as URL texts in the user defaults and turns it into
 * dictionaries for display. Reading passes the stored texts through a filter for folders that hold
 * a library, while noting a new one rewrites the list from the unfiltered texts.
 */
#include "app/shell/QBRecentLibraries.h"

#include "app/shell/QBOpenedItem.h"
#include "platform/foundation/QBUserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Makes "/a/b/" and "/a/b" the same folder; symbolic links are not resolved.
QString folderKey(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

QList<QUrl> stored(const QBUserDefaults& defaults)
{
    QList<QUrl> urls;
    for (const Value& text : defaults.objectForKey(QBRecentLibraries::key).arrayValue()) {
        const QUrl url(text.stringValue());
        if (url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

}  // namespace

QList<QUrl> QBRecentLibraries::recentDocumentURLs(const QBUserDefaults& defaults)
{
    QList<QUrl> urls;
    for (const QUrl& url : stored(defaults)) {
        if (QBOpenedItem::isLibraryFolder(url.toLocalFile()))
            urls.append(url);
    }
    return urls;
}

void QBRecentLibraries::noteNewRecentDocumentURL(QBUserDefaults& defaults, const QUrl& url)
{
    if (!url.isLocalFile())
        return;
    const QUrl clean = QUrl::fromLocalFile(folderKey(url));
    Value::Array list{Value(clean.toString(QUrl::FullyEncoded))};
    // The new library already counts, so with ten other folders stored the first nine stay and the
    // last drops out. An older entry for the same folder is skipped, which moves that folder to
    // the front.
    for (const QUrl& other : stored(defaults)) {
        if (list.size() >= maxCount)
            break;
        if (folderKey(other) != folderKey(clean))
            list.append(Value(other.toString(QUrl::FullyEncoded)));
    }
    defaults.setObject(Value(list), key);
}

QList<QVariantMap> QBRecentLibraries::recentDocuments(const QBUserDefaults& defaults)
{
    QList<QVariantMap> documents;
    for (const QUrl& url : recentDocumentURLs(defaults)) {
        const QString path = url.toLocalFile();
        documents.append(QVariantMap{{QStringLiteral("title"), QFileInfo(path).fileName()},
                                     {QStringLiteral("path"), path},
                                     {QStringLiteral("url"), url}});
    }
    return documents;
}
