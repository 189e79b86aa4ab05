#pragma once

// The libraries opened lately, newest first, one entry per folder, at most ten; kept in the user
// defaults under "QBRecentLibraryURLs" (URL texts). Folders that no longer hold a library are
// left out when the list is read, and stay stored in case their disk comes back.

#include <QList>
#include <QUrl>
#include <QVariantMap>

class QBUserDefaults;

class QBRecentLibraries {
public:
    QBRecentLibraries() = delete;

    static inline const QString key = QStringLiteral("QBRecentLibraryURLs");
    static constexpr int maxCount = 10;

    static QList<QUrl> recentDocumentURLs(const QBUserDefaults& defaults);
    // Puts the library first.
    static void noteNewRecentDocumentURL(QBUserDefaults& defaults, const QUrl& url);
    // One dictionary per recent library: "title" (the folder's name), "path", "url".
    static QList<QVariantMap> recentDocuments(const QBUserDefaults& defaults);
};
