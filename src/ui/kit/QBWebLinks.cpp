#include "ui/kit/QBWebLinks.h"

#include "platform/foundation/QBUserDefaults.h"
#include "model/QBWebLink.h"

#include <QAbstractButton>
#include <QPointer>

#include <memory>

QString QBWebLinks::setQueryItem(const QString& link, const QString& key, const QString& value)
{
    return QBWebLink::setQueryItem(link, key, value);
}

QString QBWebLinks::linkForOpening(const QUrl& url)
{
    return QBWebLink::linkForOpening(url);
}

bool QBWebLinks::qzOpenUrl(const QUrl& url)
{
    return QBWebLink::openUrl(url);
}

void QBWebLinks::setOpener(Opener replacement)
{
    QBWebLink::setOpener(std::move(replacement));
}

QString QBWebLinks::helpBase()
{
    return QBWebLink::helpBase();
}

QUrl QBWebLinks::helpURL(const QString& path, const QString& query, const QString& fragment)
{
    return QBWebLink::helpURL(path, query, fragment);
}

bool QBWebLinks::openHelp(const QString& path, const QString& query, const QString& fragment)
{
    return QBWebLink::openHelp(path, query, fragment);
}

void QBWebLinks::bindHelpButton(QAbstractButton* button)
{
    if (!button)
        return;
    QPointer<QAbstractButton> guarded = button;
    const auto update = [guarded] {
        if (guarded)
            guarded->setVisible(!helpBase().isEmpty());
    };
    update();
    // The observation lives as long as the button.
    auto observation = std::make_shared<QBUserDefaults::Observation>(
        QBUserDefaults::standard()->observeKey(helpBaseKey, update));
    QObject::connect(button, &QObject::destroyed, [observation] { observation->reset(); });
}
