#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QBUserDefaults;

// The one builder of the links the program opens in the browser: web pages get the referral and
// the anonymous user id added, help pages are built on the help address the user set. The kit's
// QBWebLinks and the library's help commands both open through it.
class QBWebLink {
public:
    QBWebLink() = delete;

    // The program's anonymous user id, the one implementation of it: the user default
    // "UpdaterAppID" (an id of older versions) when it holds one, else "AppUserID"; when neither
    // does, a new short unique id stored under "AppUserID" and written at once (an id an earlier
    // build kept under "VelUserID" is taken over). Kept for the process while the standard store
    // stays the same; never empty. It identifies no person. Any thread.
    static QString userID();
    // The same steps on the given store, without keeping the answer.
    static QString userID(QBUserDefaults& defaults);

    // The link opened for `url`: the text up to the first "#" gets the query item ref =
    // "billvane-<short version>", then appid = the anonymous user id (when the link then holds
    // "billvane-"); the piece after the first "#" (up to a second one) comes back as fragment.
    // A "ref" the link has already stays in front of the program's; an "appid" already there is
    // replaced.
    static QString linkForOpening(const QUrl& url);
    // Opens the link through the opener (the desktop's browser); answers whether it was opened.
    static bool openUrl(const QUrl& url);

    // What opens links; tests put their own. An empty opener puts the desktop's back.
    using Opener = std::function<bool(const QUrl&)>;
    static void setOpener(Opener opener);

    // The help pages' address (scheme and host, "https://help.example.org") is the user default
    // "QBHelpBaseURL", empty unless set; without it there is no help.
    static inline const QString helpBaseKey = QStringLiteral("QBHelpBaseURL");
    static QString helpBase();
    // The help page: the base with the page's path, query and fragment ("/help", "ref=vanteo",
    // "import"); nothing without a base.
    static QUrl helpURL(const QString& path, const QString& query = QString(), const QString& fragment = QString());
    // Opens a help page; false (nothing opened) without a base.
    static bool openHelp(const QString& path, const QString& query = QString(), const QString& fragment = QString());

    // Adds (or replaces) one query item of a link text, keeping any fragment at the end.
    static QString setQueryItem(const QString& link, const QString& key, const QString& value);
};
