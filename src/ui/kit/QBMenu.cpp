/*
 * A menu that can translate itself when it opens. Properties arriving in event() only record the
 * request; the work is done in the aboutToShow handler that both constructors connect through
 * setUp(), so the properties may be set at any time before the menu opens.
 */
#include "ui/kit/QBMenu.h"

#include "ui/kit/QBLocalize.h"

#include <QEvent>

namespace {

bool toBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        // toInt() answers 0 for a text that is no number, so "2" is true while "no" and an empty
        // text are false.
        return text == u"yes" || text == u"true" || text == u"y" || text == u"t" || text.toInt() != 0;
    }
    return value.toBool();
}

} // namespace

QBMenu::QBMenu(QWidget* parent)
    : QMenu(parent)
{
    setUp();
}

QBMenu::QBMenu(const QString& title, QWidget* parent)
    : QMenu(title, parent)
{
    setUp();
}

void QBMenu::setUp()
{
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (m_localize && !m_localized) {
            // Nothing resets this flag, so items added after the translation keep their texts.
            m_localized = true;
            localize(static_cast<QMenu*>(this));
        }
    });
}

bool QBMenu::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QList<QBIBKey> keys = {
            {{QStringLiteral("localize")}, [this](const QVariant& value) { m_localize = toBool(value); }},
            {{QStringLiteral("localizeprefix"), QStringLiteral("prefix")},
             [this](const QVariant& value) {
                 m_localize = true;
                 m_localizePrefix = value.toString();
             }},
        };
        if (handleIBKeyEvent(this, event, keys))
            return true;
    }
    return QMenu::event(event);
}
