/*
 * A label that lets mouse events through and reacts to a few dynamic properties. Its event()
 * offers a property change to the key list first and passes on to QLabel what no key matched.
 */
#include "ui/kit/QBLabel.h"

#include "platform/foundation/Strings.h"
#include "ui/kit/QBLocalize.h"

#include <QEvent>

QBLabel::QBLabel(QWidget* parent) : QBLabel(QString(), parent) {}

QBLabel::QBLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool QBLabel::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        const QList<QBIBKey> keys{
            {{QStringLiteral("shadow"), QStringLiteral("raised")},
             [this](const QVariant& value) {
                 // QVariant's own conversion would read a text such as "no" as true, so texts go
                 // through the string helper instead.
                 const bool on = value.metaType().id() == QMetaType::QString ? toBool(value.toString()) : value.toBool();
                 // A false value changes nothing: a label once raised stays raised.
                 if (!on)
                     return;
                 m_raised = true;
                 setFrameStyle(QFrame::Panel | QFrame::Raised);
             }},
            {{QStringLiteral("localizeName")}, [this](const QVariant&) { localize(static_cast<QWidget*>(this)); }},
        };
        if (handleIBKeyEvent(this, event, keys))
            return true;
    }
    return QLabel::event(event);
}
