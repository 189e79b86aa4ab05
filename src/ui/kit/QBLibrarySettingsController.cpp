/*
 * Mirrors settings of a library's store as dynamic properties, so that controls can be bound to
 * them in both directions. A change in the store reaches settingDidChange(), which writes the
 * property through Values::show(). A change made by a control arrives as a property event in
 * Values::event(), which stores it through setValueForKey(). The flag m_showing keeps the two
 * directions apart, and store changes are followed only for keys that were passed to observe().
 */
#include "ui/kit/QBLibrarySettingsController.h"

#include "model/QBLibrarySettings.h"
#include "platform/foundation/VelLogger.h"
#include "ui/kit/QBBinding.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>

namespace {
// The object name by which forSettings() finds an existing controller among the store's direct
// children.
const char* const controllerName = "_qb_settingsController";
}  // namespace

// Holds one dynamic property per followed setting; setting one from a control stores it.
class QBLibrarySettingsController::Values : public QObject {
public:
    explicit Values(QBLibrarySettingsController* owner) : QObject(owner), m_owner(owner) {}

    void show(const QString& key, const QVariant& value)
    {
        // setProperty() delivers its change event before it returns, so event() still sees the
        // flag and does not write the shown value back to the store.
        m_showing = true;
        setProperty(key.toUtf8().constData(), value);
        m_showing = false;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange && !m_showing) {
            const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
            const QString key = QString::fromUtf8(name);
            Value value = QBBinding::toValue(property(name.constData()));
            // An emptied field removes the setting, so its default answers again.
            if (value.isString() && value.stringValue().isEmpty())
                value = Value();
            // This fails only when the store is gone; the property then returns to what
            // valueForKey() answers.
            if (!m_owner->setValueForKey(value, key))
                show(key, QBBinding::toVariant(m_owner->valueForKey(key)));
        }
        return QObject::event(event);
    }

private:
    QBLibrarySettingsController* m_owner;
    bool m_showing = false;
};

QBLibrarySettingsController::QBLibrarySettingsController(QBLibrarySettings* settings)
    : QObject(settings), m_values(new Values(this)), m_settings(settings)
{
    setObjectName(QString::fromLatin1(controllerName));
    connect(settings, &QBLibrarySettings::settingDidChange, this, &QBLibrarySettingsController::settingDidChange);
}

QBLibrarySettingsController* QBLibrarySettingsController::forSettings(QBLibrarySettings* settings)
{
    if (!settings)
        return nullptr;
    if (auto* existing = settings->findChild<QBLibrarySettingsController*>(QString::fromLatin1(controllerName),
                                                                          Qt::FindDirectChildrenOnly))
        return existing;
    // The constructor makes the store the parent, so the controller is deleted with it and callers
    // do not own it.
    return new QBLibrarySettingsController(settings);
}

QObject* QBLibrarySettingsController::values() const
{
    return m_values;
}

void QBLibrarySettingsController::observe(const QString& key)
{
    if (m_observed.contains(key))
        return;
    m_observed.insert(key);
    m_values->show(key, QBBinding::toVariant(valueForKey(key)));
}

void QBLibrarySettingsController::bind(QObject* control, const QString& binding, const QString& key,
                                       const QVariantMap& options)
{
    // Puts the current value into the property before the binding is made on it.
    observe(key);
    QBBinding::bind(control, binding, this, QStringLiteral("values.") + key, options);
}

Value QBLibrarySettingsController::valueForKey(const QString& key) const
{
    return m_settings ? m_settings->objectForKeyedSubscript(key) : Value();
}

bool QBLibrarySettingsController::setValueForKey(const Value& value, const QString& key)
{
    if (!m_settings)
        return false;
    if (m_settings->objectForKeyedSubscript(key) == value)
        return true;
    m_settings->setObject(value, key);
    // A failed write keeps the change in the store, and the next synchronize tries again.
    if (!m_settings->synchronize())
        logError(QStringLiteral("The library settings could not be written after a change of %1.").arg(key));
    return true;
}

void QBLibrarySettingsController::settingDidChange(const QString& key)
{
    if (!m_observed.contains(key))
        return;
    m_values->show(key, QBBinding::toVariant(valueForKey(key)));
    // Emitted after the property holds the new value, so a receiver that reads `values` finds it
    // there.
    Q_EMIT valuesChanged();
}
