/*
 * Keeps a property of a control in step with a value reached by a dotted key path from a QObject
 * or a ManagedObject. Binding creates a record as a child of the control; the record walks the
 * path, subscribes to changes on the way and shows the value through an optional transformer.
 * Committing goes the other way: the control's content is read, transformed back, compared with
 * the model and written if it differs. The public functions keep no registry but find records
 * among the control's children. Binding and committing must happen on the main thread.
 */
#include "ui/kit/QBBinding.h"

#include "model/QBValueTransformer.h"
#include "platform/foundation/ValueConversions.h"
#include "platform/foundation/VelAssert.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/KeyObservation.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/kit/QBLocalize.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

// The options that hold interface text and so pass through localizedOptions(). The transformer's
// name is absent because it is a lookup key, which must not be translated.
const QStringList& QBBindingOption::placeholders()
{
    static const QStringList names{displayName,           displayPattern,          multipleValuesPlaceholder,
                                   noSelectionPlaceholder, notApplicablePlaceholder, nullPlaceholder};
    return names;
}

namespace {

bool isValueBinding(const QString& binding)
{
    // The prefix test also admits numbered bindings such as "displayPatternValue2".
    return binding == u"value" || binding == u"stringValue" || binding.startsWith(u"displayPatternValue");
}

// Where a key path ends: the object and key whose value it is.
struct Leaf {
    // Clears itself when the object dies. The entity pointer below does not, so it may be used
    // only after entitiesAlive() has agreed.
    QPointer<QObject> qobject;
    ManagedObject* object = nullptr;
    QString key;
    // Starts out true: a leaf counts as reached only when the whole path could be followed.
    bool broken = true;
};

}  // namespace

// One binding of a control; a child of the control, so it goes with it.
class QBBindingRecord : public QObject {
    Q_OBJECT
public:
    QBBindingRecord(QObject* control, const QString& binding) : QObject(control), m_control(control), m_binding(binding)
    {
        setObjectName(QStringLiteral("_qb_binding_") + binding);
    }

    QString binding() const { return m_binding; }
    QBBindingInfo info;
    // The context of the entity bound to, when it is one.
    std::weak_ptr<ManagedObjectContext> m_observedContext;

    // Follows the key path again: new subscriptions, then the value is shown.
    Q_SLOT void rebuild()
    {
        // Every notification on the path runs this again, so without dropping the old connections
        // each change would add another set.
        for (const QMetaObject::Connection& connection : m_connections)
            disconnect(connection);
        m_connections.clear();
        m_observation.reset();
        m_leaf = Leaf();
        m_root = nullptr;
        m_context.reset();

        // Empty parts are skipped, so "a..b" reads as "a.b". An empty path has no components and
        // leaves the leaf broken.
        const QStringList components = info.keyPath.split(u'.', Qt::SkipEmptyParts);
        QVariant node;
        // The raw entity pointer is used only while its context lives. An entity bound without a
        // context has an empty weak pointer, which counts as expired, so its path stays broken.
        if (info.observedObject && !m_observedContext.expired())
            node = QVariant::fromValue(info.observedObject);
        else if (info.observedQObject)
            node = QVariant::fromValue<QObject*>(info.observedQObject.data());
        // For "selection.entry.title" the first two steps read properties of QObjects. If "entry"
        // yields an entity, the third step finds it in node and hands over the rest, here just
        // "title". If a step yields nothing, the loop stops, but the connections made so far stay,
        // so that a later change of an earlier property walks the path again.
        for (qsizetype i = 0; i < components.size(); ++i) {
            const QString& key = components.at(i);
            const bool last = i + 1 == components.size();
            // The exact type is compared as well, so that only a variant really holding an entity
            // pointer takes this branch.
            if (auto* object = node.value<ManagedObject*>(); object && node.metaType() == QMetaType::fromType<ManagedObject*>()) {
                followEntity(object, components.mid(i));
                break;
            }
            QObject* qobject = node.value<QObject*>();
            if (!qobject || !node.metaType().flags().testFlag(QMetaType::PointerToQObject))
                break;
            const QByteArray name = key.toUtf8();
            const int index = qobject->metaObject()->indexOfProperty(name.constData());
            QVariant next;
            if (index >= 0) {
                const QMetaProperty property = qobject->metaObject()->property(index);
                // The signal is known only at run time, so it is connected through its
                // QMetaMethod, and rebuild() has to be a slot to be found by name. A property
                // without a notify signal, or a dynamic one, is read but not followed.
                if (property.hasNotifySignal()) {
                    const int slot = metaObject()->indexOfSlot("rebuild()");
                    m_connections.append(connect(qobject, property.notifySignal(), this, metaObject()->method(slot)));
                }
                next = property.read(qobject);
            } else {
                next = qobject->property(name.constData());
            }
            // Queued, so that the path is walked again after the destructor has finished and not
            // while the object is half destroyed.
            m_connections.append(connect(qobject, &QObject::destroyed, this, &QBBindingRecord::rebuild,
                                         Qt::QueuedConnection));
            if (last) {
                m_leaf.qobject = qobject;
                m_leaf.key = key;
                m_leaf.broken = false;
                break;
            }
            node = next;
        }
        // Runs for a broken path too, which is how the control gets its placeholder.
        show();
    }

    // Gives the model's value before any transformer. A to-one relation yields the related entity
    // itself, so that "enabled" or "hidden" can test whether it exists; other entity keys are
    // converted by toVariant(). A broken path, or an object that has died since the last walk,
    // yields an invalid variant.
    QVariant value() const
    {
        if (m_leaf.broken)
            return QVariant();
        if (m_leaf.object && !entitiesAlive())
            return QVariant();
        if (m_leaf.object) {
            const PropertyDescription* property =
                m_leaf.object->entity() ? m_leaf.object->entity()->propertyNamed(m_leaf.key) : nullptr;
            const RelationshipDescription* relation = property ? property->asRelationship() : nullptr;
            if (relation && !relation->isToMany()) {
                ManagedObject* related = m_leaf.object->objectForKey(m_leaf.key);
                return related ? QVariant::fromValue(related) : QVariant();
            }
            return QBBinding::toVariant(m_leaf.object->valueForKey(m_leaf.key).value());
        }
        if (m_leaf.qobject)
            return m_leaf.qobject->property(m_leaf.key.toUtf8().constData());
        return QVariant();
    }

    // Shows the bound value in the control.
    void show()
    {
        if (!m_control)
            return;
        const QVariant raw = value();
        QVariant shown = raw;
        // A related entity skips the transformer, which works on Values. A null does reach it.
        if (info.valueTransformer && !raw.canConvert<ManagedObject*>()) {
            // An entity's attribute goes to the transformer as it is stored: a decimal stays a
            // decimal (as a QVariant it would be its text).
            const Value model = m_leaf.object && raw.isValid()
                                    ? m_leaf.object->valueForKey(m_leaf.key).value()
                                    : QBBinding::toValue(raw);
            shown = QBBinding::toVariant(info.valueTransformer->transformedValue(model));
        }
        // Judged after the transformer: if that turns null into a text, the text is shown and not
        // the placeholder.
        const bool missing = !shown.isValid() || shown.isNull();
        // A broken path asks for the no-selection text and falls back to the null text when there
        // is none. If both are empty, an edit field keeps the placeholder it has.
        QString placeholder = info.options.value(m_leaf.broken ? QBBindingOption::noSelectionPlaceholder
                                                               : QBBindingOption::nullPlaceholder)
                                  .toString();
        if (placeholder.isEmpty())
            placeholder = info.options.value(QBBindingOption::nullPlaceholder).toString();
        apply(shown, missing, placeholder);
    }

    // True means that a differing value was handed to the bound object. An unreachable, unchanged
    // or refused value gives false. After a refusal show() puts the model's value back, so the
    // typed text is lost.
    bool commit()
    {
        if (!m_control || m_leaf.broken || (m_leaf.object && !entitiesAlive()))
            return false;
        const std::optional<QVariant> typed = controlValue();
        if (!typed)
            return false;
        Value model = QBBinding::toValue(*typed);
        if (info.valueTransformer && info.valueTransformer->allowsReverseTransformation()) {
            Result<Value> reversed = info.valueTransformer->reverseTransformedValue(model);
            if (!reversed) {
                logInfo(QStringLiteral("A typed value was not taken: %1"), reversed.error().message);
                show();
                return false;
            }
            model = std::move(reversed).value();
        }
        if (m_leaf.object) {
            // Held locally because the change may call refreshLeaf() through the observation,
            // which replaces m_leaf.
            ManagedObject* object = m_leaf.object;
            // Leaving a field without editing it ends here, before any undo group is opened.
            if (object->valueForKey(m_leaf.key).value() == model) {
                show();
                return false;
            }
            ManagedObjectContext* context = object->managedObjectContext();
            UndoManager* undo = context ? context->undoManager() : nullptr;
            // One committed field is one undo step.
            if (context)
                context->processPendingChanges();
            // Pending changes are processed on both sides of the set: earlier ones before the
            // group opens, this one before it closes.
            if (undo)
                undo->beginUndoGrouping();
            const Result<void> set = object->setValueForKey(m_leaf.key, PropertyValue(model));
            if (context)
                context->processPendingChanges();
            if (undo)
                undo->endUndoGrouping();
            // Looked at only after the group is closed, so that a refused value cannot leave undo
            // grouping open.
            if (!set) {
                logWarn(QStringLiteral("A value for \"%1\" was not taken: %2"), m_leaf.key, set.error().message);
                show();
                return false;
            }
            show();
            return true;
        }
        if (m_leaf.qobject) {
            const QVariant next = QBBinding::toVariant(model);
            const QByteArray name = m_leaf.key.toUtf8();
            if (m_leaf.qobject->property(name.constData()) == next) {
                show();
                return false;
            }
            // A notify signal may already have run rebuild() when this returns; the show() after
            // it also covers properties that do not notify.
            m_leaf.qobject->setProperty(name.constData(), next);
            show();
            return true;
        }
        return false;
    }

private:
    void followEntity(ManagedObject* object, const QStringList& rest)
    {
        ManagedObjectContext* context = object->managedObjectContext();
        // An entity outside a context cannot be observed; the leaf stays broken.
        if (!context)
            return;
        // The store re-follows the relations on the way itself.
        m_observation = context->observeKey(object, rest.join(u'.'), [this] { refreshLeaf(); });
        m_context = context->weak_from_this();
        m_root = object;
        m_rest = rest;
        resolveEntityLeaf();
    }

    // Follows all keys but the last, which names the value. With the keys "account", "owner" and
    // "name" the loop takes two steps, and the leaf is the owner with the key "name". A missing
    // relation or a deleted object on the way leaves the leaf broken. The list has at least one
    // key, because rebuild() hands over the component it is standing on.
    void resolveEntityLeaf()
    {
        m_leaf = Leaf();
        if (!entitiesAlive())
            return;
        ManagedObject* object = m_root;
        for (qsizetype i = 0; object && i + 1 < m_rest.size(); ++i)
            object = object->objectForKey(m_rest.at(i));
        if (!object || object->isDeleted())
            return;
        m_leaf.object = object;
        m_leaf.key = m_rest.last();
        m_leaf.broken = false;
    }

    // Objects are owned by their context: once it is gone, the path has broken off.
    bool entitiesAlive() const { return m_root && !m_context.expired(); }

    // A changed relation may lead to another object, so the leaf is looked up anew; the
    // observation itself stays in place.
    void refreshLeaf()
    {
        if (m_root)
            resolveEntityLeaf();
        show();
    }

    // Nothing at all means that the control has no such content, and commit() then stops; an empty
    // text is still a value. A control not listed here is asked for a property named like the
    // binding, as a slider has one called "value".
    std::optional<QVariant> controlValue() const
    {
        QObject* control = m_control;
        if (isValueBinding(m_binding)) {
            if (auto* field = qobject_cast<QLineEdit*>(control))
                return QVariant(field->text());
            if (auto* text = qobject_cast<QTextEdit*>(control))
                return QVariant(text->toPlainText());
            if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
                return QVariant(plain->toPlainText());
            if (auto* combo = qobject_cast<QComboBox*>(control))
                return QVariant(combo->currentText());
            if (auto* spin = qobject_cast<QSpinBox*>(control))
                return QVariant(spin->value());
            if (auto* spin = qobject_cast<QDoubleSpinBox*>(control))
                return QVariant(spin->value());
            if (auto* date = qobject_cast<QDateEdit*>(control))
                return QVariant(date->dateTime());
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable())
                return QVariant(button->isChecked());
            if (auto* label = qobject_cast<QLabel*>(control))
                return QVariant(label->text());
        }
        if (m_binding == u"selectedIndex") {
            if (auto* combo = qobject_cast<QComboBox*>(control))
                return QVariant(combo->currentIndex());
        }
        const QVariant own = control->property(m_binding.toUtf8().constData());
        if (own.isValid())
            return own;
        return std::nullopt;
    }

    // An object is true; a value by its boolean reading.
    static bool truth(const QVariant& value)
    {
        if (value.metaType() == QMetaType::fromType<ManagedObject*>())
            return value.value<ManagedObject*>() != nullptr;
        if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
            return value.value<QObject*>() != nullptr;
        return ::toBool(QBBinding::toValue(value));
    }

    void apply(const QVariant& shown, bool missing, const QString& placeholder)
    {
        QObject* control = m_control;
        const QString text = missing ? QString() : shown.toString();
        if (m_binding == u"enabled") {
            // A missing value disables the control; in the "hidden" case below it leaves the
            // control visible.
            if (auto* widget = qobject_cast<QWidget*>(control))
                widget->setEnabled(!missing && truth(shown));
            return;
        }
        if (m_binding == u"hidden") {
            if (auto* widget = qobject_cast<QWidget*>(control))
                widget->setHidden(!missing && truth(shown));
            return;
        }
        if (m_binding.startsWith(u"displayPatternValue")) {
            QString pattern = info.options.value(QBBindingOption::displayPattern).toString();
            // For "displayPatternValue1" the token is "%{value1}@", so the pattern "%{value1}@
            // items" with the value 5 gives "5 items". This branch has to come before the value
            // bindings, since isValueBinding() accepts these names too.
            const QString token = QStringLiteral("%{value%1}@").arg(m_binding.mid(int(qstrlen("displayPatternValue"))));
            const QString filled = pattern.isEmpty() ? text : pattern.replace(token, text);
            control->setProperty("text", filled);
            return;
        }
        if (isValueBinding(m_binding)) {
            if (auto* field = qobject_cast<QLineEdit*>(control)) {
                // Setting a text moves the cursor and drops the field's undo history, so an equal
                // text is left alone. The modified flag is then cleared separately, as what is
                // shown now comes from the model.
                if (field->text() != text)
                    field->setText(text);
                field->setModified(false);
                if (!placeholder.isEmpty())
                    field->setPlaceholderText(placeholder);
                return;
            }
            if (auto* edit = qobject_cast<QTextEdit*>(control)) {
                if (edit->toPlainText() != text)
                    edit->setPlainText(text);
                if (!placeholder.isEmpty())
                    edit->setPlaceholderText(placeholder);
                return;
            }
            if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
                if (plain->toPlainText() != text)
                    plain->setPlainText(text);
                if (!placeholder.isEmpty())
                    plain->setPlaceholderText(placeholder);
                return;
            }
            if (auto* combo = qobject_cast<QComboBox*>(control)) {
                // An editable box takes any text. In a fixed one, a text matching no item gives
                // index -1, which clears the choice.
                if (combo->isEditable())
                    combo->setCurrentText(text);
                else
                    combo->setCurrentIndex(combo->findText(text));
                if (!placeholder.isEmpty())
                    combo->setPlaceholderText(placeholder);
                return;
            }
            if (auto* spin = qobject_cast<QSpinBox*>(control)) {
                // A missing value reads as 0, which the spin box limits to its own range.
                spin->setValue(shown.toInt());
                return;
            }
            if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) {
                spin->setValue(shown.toDouble());
                return;
            }
            if (auto* date = qobject_cast<QDateEdit*>(control)) {
                date->setDateTime(shown.toDateTime());
                return;
            }
            if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable()) {
                button->setChecked(!missing && ::toBool(QBBinding::toValue(shown)));
                return;
            }
            if (auto* label = qobject_cast<QLabel*>(control)) {
                // A label has no placeholder of its own, so the placeholder becomes its text.
                label->setText(missing ? placeholder : text);
                return;
            }
        }
        if (m_binding == u"selectedIndex") {
            if (auto* combo = qobject_cast<QComboBox*>(control)) {
                combo->setCurrentIndex(missing ? -1 : shown.toInt());
                return;
            }
        }
        // Any other binding, such as "toolTip", names a property of the control. Value bindings of
        // controls not handled above end here as well.
        control->setProperty(m_binding.toUtf8().constData(), missing ? QVariant() : shown);
    }

    QPointer<QObject> m_control;
    QString m_binding;
    QList<QMetaObject::Connection> m_connections;
    KeyObservation m_observation;
    // Valid only while m_context has not expired; the two are set and reset together.
    ManagedObject* m_root = nullptr;
    std::weak_ptr<ManagedObjectContext> m_context;
    // The keys from m_root onwards, the last one naming the value.
    QStringList m_rest;
    Leaf m_leaf;
};

namespace {

// Looks at direct children only. At most one record matches, because makeBinding() removes the old
// one before adding its own.
QBBindingRecord* recordOf(const QObject* control, const QString& binding)
{
    if (!control)
        return nullptr;
    for (QObject* child : control->children()) {
        auto* record = qobject_cast<QBBindingRecord*>(child);
        if (record && record->binding() == binding)
            return record;
    }
    return nullptr;
}

// Returns a list of its own, so unbindAll() can delete the records while the control's child list
// shrinks.
QList<QBBindingRecord*> recordsOf(const QObject* control)
{
    QList<QBBindingRecord*> records;
    if (!control)
        return records;
    for (QObject* child : control->children()) {
        if (auto* record = qobject_cast<QBBindingRecord*>(child))
            records.append(record);
    }
    return records;
}

// Placeholder texts are interface texts: translated as they are given.
QVariantMap localizedOptions(QVariantMap options, bool* changed = nullptr)
{
    for (const QString& key : QBBindingOption::placeholders()) {
        const auto it = options.find(key);
        if (it == options.end() || it->metaType().id() != QMetaType::QString)
            continue;
        const QString translated = localize(it->toString());
        if (changed)
            *changed = true;
        *it = translated;
    }
    return options;
}

// A control that edits commits when its editing ends: Return or leaving a field, choosing an
// item, clicking a check box. A QBTextField commits itself, with its delegate's calls around it.
void commitWhenEditingEnds(QObject* control, QBBindingRecord* record)
{
    const QString binding = record->binding();
    // The record is looked up again by name at each commit. It is also the context of the
    // connections below, so deleting it in unbind() ends them.
    const auto commit = [control, binding] { QBBinding::commit(control, binding); };
    if (control->inherits("QBTextField") || control->inherits("QBTextEditorField"))
        return;
    if (auto* field = qobject_cast<QLineEdit*>(control)) {
        QObject::connect(field, &QLineEdit::editingFinished, record, commit);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->isEditable() && combo->lineEdit())
            QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, record, commit);
        // Emitted only for a choice by the user. An index set by apply() does not emit it, so
        // showing a value never commits it back; the same holds for clicked() below.
        QObject::connect(combo, &QComboBox::activated, record, commit);
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
        // The integer, decimal and date editors share this base class, so one connection serves
        // them.
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, record, commit);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable()) {
        QObject::connect(button, &QAbstractButton::clicked, record, commit);
    }
}

// The two bind() overloads meet here, one passing a QObject and the other an entity, with null for
// the other root.
void makeBinding(QObject* control, const QString& binding, QObject* qobject, ManagedObject* object,
                 const QString& keyPath, const QVariantMap& options)
{
    velAssertMain();
    if (!control)
        return;
    QBBinding::unbind(control, binding);
    auto* record = new QBBindingRecord(control, binding);
    record->info.observedQObject = qobject;
    record->info.observedObject = object;
    if (object && object->managedObjectContext())
        record->m_observedContext = object->managedObjectContext()->weak_from_this();
    record->info.keyPath = keyPath;
    record->info.options = localizedOptions(options);
    const QString transformer = options.value(QBBindingOption::valueTransformerName).toString();
    if (!transformer.isEmpty()) {
        record->info.valueTransformer = QBValueTransformer::valueTransformerForName(transformer);
        // An unknown name is logged, and the binding goes on without a transformer.
        if (!record->info.valueTransformer)
            logWarn(QStringLiteral("No value transformer named \"%1\"."), transformer);
    }
    record->rebuild();
    // Other bindings, such as "enabled", only display: no signal of the control commits them.
    if (isValueBinding(binding) || binding == u"selectedIndex")
        commitWhenEditingEnds(control, record);
}

}  // namespace

void QBBinding::bind(QObject* control, const QString& binding, QObject* observed, const QString& keyPath,
                     const QVariantMap& options)
{
    makeBinding(control, binding, observed, nullptr, keyPath, options);
}

void QBBinding::bind(QObject* control, const QString& binding, ManagedObject* observed, const QString& keyPath,
                     const QVariantMap& options)
{
    makeBinding(control, binding, nullptr, observed, keyPath, options);
}

void QBBinding::unbind(QObject* control, const QString& binding)
{
    // Deleting null does nothing, so an unknown binding is fine. The control keeps what it showed
    // last.
    delete recordOf(control, binding);
}

void QBBinding::unbindAll(QObject* control)
{
    qDeleteAll(recordsOf(control));
}

QStringList QBBinding::bindings(const QObject* control)
{
    QStringList names;
    for (QBBindingRecord* record : recordsOf(control))
        names.append(record->binding());
    return names;
}

std::optional<QBBindingInfo> QBBinding::infoForBinding(const QObject* control, const QString& binding)
{
    if (QBBindingRecord* record = recordOf(control, binding))
        return record->info;
    return std::nullopt;
}

QVariant QBBinding::boundValue(const QObject* control, const QString& binding)
{
    QBBindingRecord* record = recordOf(control, binding);
    return record ? record->value() : QVariant();
}

bool QBBinding::commit(QObject* control, const QString& binding)
{
    velAssertMain();
    QBBindingRecord* record = recordOf(control, binding);
    return record && record->commit();
}

void QBBinding::refresh(QObject* control, const QString& binding)
{
    // Reads the value again without walking the path, which helps with properties that do not
    // notify.
    if (QBBindingRecord* record = recordOf(control, binding))
        record->show();
}

void QBBinding::localizePlaceholders(QObject* control)
{
    for (QBBindingRecord* record : recordsOf(control)) {
        bool changed = false;
        QVariantMap options = localizedOptions(record->info.options, &changed);
        if (!changed)
            continue;
        record->info.options = options;
        record->show();
    }
}

// Null and invalid variants become a null Value, and all listed integer types become one 64-bit
// integer. A plain date becomes the start of that day in local time.
Value QBBinding::toValue(const QVariant& variant)
{
    if (!variant.isValid() || variant.isNull())
        return Value();
    switch (variant.metaType().id()) {
    case QMetaType::Bool:
        return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return Value(variant.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Value(variant.toDouble());
    case QMetaType::QString:
        return Value(variant.toString());
    case QMetaType::QDateTime:
        return Value(variant.toDateTime());
    case QMetaType::QDate:
        return Value(variant.toDate().startOfDay());
    case QMetaType::QByteArray:
        return Value(variant.toByteArray());
    default:
        break;
    }
    // Asked before the text conversion, so that arrays and dictionaries wrapped by toVariant()
    // come back whole. What converts to neither becomes null.
    if (variant.canConvert<Value>())
        return variant.value<Value>();
    if (variant.canConvert<QString>())
        return Value(variant.toString());
    return Value();
}

QVariant QBBinding::toVariant(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return QVariant();
    case Value::Type::Bool:
        return QVariant(value.boolValue());
    case Value::Type::Integer:
        return QVariant(qlonglong(value.integerValue()));
    case Value::Type::Real:
        return QVariant(value.realValue());
    case Value::Type::Decimal:
        // Goes out as text, so toValue() gives back a string and not a decimal.
        return QVariant(::toString(value));
    case Value::Type::String:
        return QVariant(value.stringValue());
    case Value::Type::Date:
        return QVariant(value.dateValue());
    case Value::Type::Data:
        return QVariant(value.dataValue());
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return QVariant::fromValue(value);
    }
    return QVariant();
}

#include "QBBinding.moc"
