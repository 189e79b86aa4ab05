#pragma once

#include "platform/foundation/Value.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "platform/store/ManagedObject.h"
class QBValueTransformer;

Q_DECLARE_METATYPE(ManagedObject*)

// The options of a binding, under the names interface code has always used.
namespace QBBindingOption {
inline const QString valueTransformerName = QStringLiteral("NSValueTransformerName");
inline const QString displayName = QStringLiteral("NSDisplayName");
inline const QString displayPattern = QStringLiteral("NSDisplayPattern");
inline const QString multipleValuesPlaceholder = QStringLiteral("NSMultipleValuesPlaceholder");
inline const QString noSelectionPlaceholder = QStringLiteral("NSNoSelectionPlaceholder");
inline const QString notApplicablePlaceholder = QStringLiteral("NSNotApplicablePlaceholder");
inline const QString nullPlaceholder = QStringLiteral("NSNullPlaceholder");
// The six placeholder options, in the order they are translated.
const QStringList& placeholders();
}  // namespace QBBindingOption

// What a binding ties together.
struct QBBindingInfo {
    // The object bound to: a QObject (a controller, its own keys being Qt properties) or an entity.
    QPointer<QObject> observedQObject;
    ManagedObject* observedObject = nullptr;
    QString keyPath;
    QVariantMap options;
    // The transformer named by the options, or nullptr.
    std::shared_ptr<QBValueTransformer> valueTransformer;
};

// A named binding ties a control's value ("value", "stringValue"), its "enabled" or "hidden"
// state, or any Qt property of it ("representedObject", "toolTip") to the value at a key path.
//
// The key path starts at a QObject (each step a Qt property, followed through its change signal)
// or an entity (followed through the store's per-object key observation, with the keys the model
// says a key changes with). A step through a relation ("representedObject.sender.iban") follows
// the related object when the relation, or the object before it, changes.
//
// A control shows the value through the named value transformer; a missing value shows the null
// (or, when the path breaks off, the no-selection) placeholder. An edit commits with commit():
// the typed value goes back through the transformer and is set with setValueForKey() in the
// entity's context as one undo step, so undo and the sync see it. Editing controls commit when
// their editing ends; nothing commits on a focus change alone.
//
// Main thread only. A binding lives as long as the control or until unbind().
class QBBinding {
public:
    QBBinding() = delete;

    static void bind(QObject* control, const QString& binding, QObject* observed, const QString& keyPath,
                     const QVariantMap& options = {});
    static void bind(QObject* control, const QString& binding, ManagedObject* observed, const QString& keyPath,
                     const QVariantMap& options = {});
    static void unbind(QObject* control, const QString& binding);
    static void unbindAll(QObject* control);
    // The control's bindings, in the order they were made.
    static QStringList bindings(const QObject* control);
    static std::optional<QBBindingInfo> infoForBinding(const QObject* control, const QString& binding);

    // The value at the binding's key path now, before any transformer (an entity as
    // QVariant::fromValue<ManagedObject*>, nothing when the path breaks off).
    static QVariant boundValue(const QObject* control, const QString& binding);
    // Writes the control's value through its binding. Answers whether a value was written (an
    // unchanged value, or one the transformer or the object refuses, writes nothing; the control
    // then shows the bound value again).
    static bool commit(QObject* control, const QString& binding = QStringLiteral("value"));
    // Shows the bound value again.
    static void refresh(QObject* control, const QString& binding);

    // Translates the texts among each binding's placeholder options and shows them.
    static void localizePlaceholders(QObject* control);

    // Conversions between the model's values and Qt's.
    static Value toValue(const QVariant& variant);
    static QVariant toVariant(const Value& value);
};
