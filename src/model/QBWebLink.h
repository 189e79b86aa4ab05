#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The one builder of the links the program opens in the browser: web pages get the referral and
// the anonymous user id added, help pages are built on the help address the user set. The kit's
// QBWebLinks and the library's help commands both open through it.
class QBWebLink {
public:
    QBWebLink() = delete;

    // The program's anonymous user id: made once (a short unique id), kept in the user defaults
    // ("VelUserID") and the same in every later run. It identifies no person.
    static QString userID();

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
