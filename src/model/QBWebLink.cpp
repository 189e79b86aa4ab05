/*
 * Prepares and opens browser links. openHelp builds an address with helpURL and passes it to
 * openUrl, which has linkForOpening add the referral and the user id before the opener or the
 * desktop gets it. The user id and the opener are process-wide state, each under its own mutex.
 */
#include "model/QBWebLink.h"

#include "platform/foundation/Identifiers.h"
#include "platform/foundation/QBUserDefaults.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Vel.h"

#include <QCoreApplication>
#include <QDesktopServices>

#include <mutex>

namespace {

std::mutex& openerMutex()
{
    static std::mutex mutex;
    return mutex;
}

QBWebLink::Opener& opener()
{
    static QBWebLink::Opener instance;
    return instance;
}

}  // namespace

QString QBWebLink::userID()
{
    static std::mutex mutex;
    static std::weak_ptr<QBUserDefaults> keptFor;
    static QString kept;
    // Held during the store access too, so two threads asking for the first time cannot create two
    // different ids.
    std::lock_guard lock(mutex);
    const std::shared_ptr<QBUserDefaults> defaults = QBUserDefaults::standard();
    // Without a store the id lives in memory alone. keptFor stays empty, so a store that appears
    // later counts as a change and its id takes over.
    if (!defaults)
        return kept.isEmpty() ? (kept = Vel::uidShort()) : kept;
    // The weak pointer notices a replaced store without keeping the old one alive.
    if (kept.isEmpty() || keptFor.lock() != defaults) {
        kept = userID(*defaults);
        keptFor = defaults;
    }
    return kept;
}

QString QBWebLink::userID(QBUserDefaults& defaults)
{
    for (const QString key : {QStringLiteral("UpdaterAppID"), QStringLiteral("AppUserID")}) {
        const QString stored = defaults.stringForKey(key);
        if (!stored.isEmpty())
            return stored;
    }
    // Reached when both keys above are empty. An id found here moves to "AppUserID", where the
    // next call finds it in the loop.
    QString id = defaults.stringForKey(QStringLiteral("VelUserID"));
    if (id.isEmpty())
        id = Vel::uidShort();
    defaults.setObject(Value(id), QStringLiteral("AppUserID"));
    defaults.setObject(Value(), QStringLiteral("VelUserID"));
    defaults.synchronize();
    return id;
}

// For "page?a=1&appid=7#top" and the key appid, the fragment "#top" is set aside and "appid=7"
// dropped, so addQuery gets "page?a=1"; the fragment is put back last.
QString QBWebLink::setQueryItem(const QString& link, const QString& key, const QString& value)
{
    const qsizetype hash = link.indexOf(u'#');
    const QString base = hash < 0 ? link : link.left(hash);
    const QString fragment = hash < 0 ? QString() : link.mid(hash);
    const qsizetype question = base.indexOf(u'?');
    if (question < 0)
        return addQuery(base, {{key, value}}) + fragment;
    // Keep the other items as they are written; drop the key's own.
    const QString head = base.left(question);
    QStringList kept;
    for (const QString& item : base.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
        const QString name = item.section(u'=', 0, 0);
        // Names are compared decoded, so "app%69d" counts as "appid", while the items kept retain
        // their original spelling.
        if (QUrl::fromPercentEncoding(name.toUtf8()) != key)
            kept.append(item);
    }
    // With no item left the "?" goes as well, so addQuery starts from the bare address.
    const QString rest = kept.isEmpty() ? head : head + u'?' + kept.join(u'&');
    return addQuery(rest, {{key, value}}) + fragment;
}

QString QBWebLink::linkForOpening(const QUrl& url)
{
    // The text up to the first "#" is the base, the piece after it up to a second "#" the
    // fragment (a parsed link holds the second one encoded).
    QString link = url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    const bool hasFragment = url.hasFragment();
    QString fragment = url.fragment(QUrl::FullyEncoded);
    const qsizetype second = fragment.indexOf(QStringLiteral("%23"));
    if (second >= 0)
        fragment.truncate(second);
    // The page's own referral ("ref=vanteo", "ref=billvane-space") stays and comes first; the
    // program's version follows as a second "ref", so the page learns both.
    link = addQuery(link, {{QStringLiteral("ref"), QStringLiteral("billvane-%1").arg(QCoreApplication::applicationVersion())}});
    if (link.contains(QStringLiteral("billvane-")))
        link = setQueryItem(link, QStringLiteral("appid"), userID());
    // Tests for presence rather than content, so a link ending in a bare "#" keeps it.
    if (hasFragment)
        link += QStringLiteral("#%1").arg(fragment);
    return link;
}

bool QBWebLink::openUrl(const QUrl& url)
{
    const QUrl link(linkForOpening(url), QUrl::TolerantMode);
    Opener open;
    {
        // Copying the opener lets it run outside the lock, so it may call setOpener itself.
        std::lock_guard lock(openerMutex());
        open = opener();
    }
    if (open)
        return open(link);
    return QDesktopServices::openUrl(link);
}

void QBWebLink::setOpener(Opener replacement)
{
    std::lock_guard lock(openerMutex());
    opener() = std::move(replacement);
}

QString QBWebLink::helpBase()
{
    QString base = QBUserDefaults::standard()->stringForKey(helpBaseKey).trimmed();
    // helpURL puts in the separating slash itself, so "help" and "/help" lead to the same page.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QUrl QBWebLink::helpURL(const QString& path, const QString& query, const QString& fragment)
{
    const QString base = helpBase();
    if (base.isEmpty())
        return QUrl();
    QString link = base;
    if (!path.isEmpty())
        link += path.startsWith(u'/') ? path : u'/' + path;
    if (!query.isEmpty())
        link += u'?' + query;
    if (!fragment.isEmpty())
        link += u'#' + fragment;
    return QUrl(link, QUrl::TolerantMode);
}

bool QBWebLink::openHelp(const QString& path, const QString& query, const QString& fragment)
{
    const QUrl url = helpURL(path, query, fragment);
    // Without a base the address is empty, and openUrl is not reached.
    return url.isValid() && !url.isEmpty() && openUrl(url);
}
