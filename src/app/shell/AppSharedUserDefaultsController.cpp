/*
 * Keeps bound controls and the standard defaults store in step through dynamic properties, one per
 * followed key. A change in the store reaches the observation's callback, which puts the new value
 * on the `Values` object and emits valuesChanged(). An edit travels the other way: the control
 * sets the property, `Values::event()` catches the change and setValueForKey() converts and stores
 * it. The `m_showing` flag separates the two directions, so that a value being shown is not taken
 * for an edit. A key has to be observed before its property carries a value.
 */
#include "app/shell/AppSharedUserDefaultsController.h"

#include "platform/foundation/QBUserDefaults.h"
#include "ui/kit/QBBinding.h"

#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QPointer>

namespace {

// Integers leave as qlonglong, a type fromVariant() knows again on the way back. A value of a type
// not listed becomes an invalid variant.
QVariant toVariant(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Bool:
        return value.boolValue();
    case Value::Type::Integer:
        return qlonglong(value.integerValue());
    case Value::Type::Real:
        return value.realValue();
    case Value::Type::String:
        return value.stringValue();
    case Value::Type::Data:
        return value.dataValue();
    case Value::Type::Date:
        return value.dateValue();
    default:
        return QVariant();
    }
}

Value fromVariant(const QVariant& variant, const Value& current)
{
    if (!variant.isValid() || variant.isNull())
        return Value();
    switch (variant.typeId()) {
    case QMetaType::Bool:
        return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
        return current.type() == Value::Type::Bool ? Value(variant.toLongLong() != 0) : Value(variant.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // A whole number for an integer key stays an integer.
        if (current.type() == Value::Type::Integer && variant.toDouble() == double(variant.toLongLong()))
            return Value(variant.toLongLong());
        return Value(variant.toDouble());
    case QMetaType::QByteArray:
        return Value(variant.toByteArray());
    case QMetaType::QDateTime:
        return Value(variant.toDateTime());
    default:
        break;
    }
    if (current.type() == Value::Type::Integer) {
        bool ok = false;
        const qlonglong number = variant.toString().trimmed().toLongLong(&ok);
        if (ok)
            return Value(number);
    }
    return Value(variant.toString());
}

}  // namespace

// Keeps the observation alive for as long as its entry stays in `m_observed`.
struct AppSharedUserDefaultsController::Observed {
    QBUserDefaults::Observation observation;
};

// Holds one dynamic property per followed key; setting one from a control stores it.
class AppSharedUserDefaultsController::Values : public QObject {
public:
    explicit Values(AppSharedUserDefaultsController* owner) : QObject(owner), m_owner(owner) {}

    void show(const QString& key, const QVariant& value)
    {
        // setProperty() delivers its change event before it returns, so the flag is still set when
        // event() looks at it.
        m_showing = true;
        setProperty(key.toUtf8().constData(), value);
        m_showing = false;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange && !m_showing) {
            const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
            m_owner->setValueForKey(property(name.constData()), QString::fromUtf8(name));
        }
        return QObject::event(event);
    }

private:
    AppSharedUserDefaultsController* m_owner;
    bool m_showing = false;
};

AppSharedUserDefaultsController::AppSharedUserDefaultsController(QObject* parent)
    : QObject(parent), m_values(new Values(this)), m_defaults(QBUserDefaults::standard())
{
}

AppSharedUserDefaultsController::~AppSharedUserDefaultsController() = default;

AppSharedUserDefaultsController* AppSharedUserDefaultsController::shared()
{
    static QPointer<AppSharedUserDefaultsController> controller;
    // A controller made for an earlier standard store is deleted and replaced, so callers should
    // ask again instead of keeping the pointer.
    if (!controller || controller->m_defaults != QBUserDefaults::standard()) {
        delete controller.data();
        controller = new AppSharedUserDefaultsController(QCoreApplication::instance());
    }
    return controller.data();
}

QObject* AppSharedUserDefaultsController::values() const
{
    return m_values;
}

void AppSharedUserDefaultsController::observe(const QString& key)
{
    if (m_observed.contains(key))
        return;
    auto observed = std::make_shared<Observed>();
    QPointer<AppSharedUserDefaultsController> self(this);
    observed->observation = m_defaults->observeKey(key, [self, key] {
        if (!self)
            return;
        self->m_values->show(key, self->valueForKey(key));
        Q_EMIT self->valuesChanged();
    });
    m_observed.insert(key, observed);
    m_values->show(key, valueForKey(key));
}

void AppSharedUserDefaultsController::bind(QObject* control, const QString& binding, const QString& key,
                                           const QVariantMap& options)
{
    // Comes first so that the property already holds the key's value when the binding is made.
    observe(key);
    QBBinding::bind(control, binding, this, QStringLiteral("values.") + key, options);
}

QVariant AppSharedUserDefaultsController::valueForKey(const QString& key) const
{
    return toVariant(m_defaults->objectForKey(key));
}

void AppSharedUserDefaultsController::setValueForKey(const QVariant& value, const QString& key)
{
    const Value current = m_defaults->objectForKey(key);
    const Value next = fromVariant(value, current);
    // Stops an unchanged value from being written again.
    if (next == current)
        return;
    m_defaults->setObject(next, key);
}
