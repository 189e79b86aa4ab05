/*
 * Shows and edits the object that a key path of the represented object refers to, as an editable
 * box of titles. The model's value reaches the line edit through updateValue, at first and on each
 * observed change. Typing goes through textEdited, which keeps the typed part in m_partialString,
 * narrows the list by it and completes the title inline. Enter, a choice from the list or loss of
 * focus leads to endEditing, which acts only if the line edit is marked modified and then runs
 * m_action or createObject.
 */
#include "ui/inspector/QBComboBox.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TextFolding.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObservableSortedList.h"
#include "platform/store/UndoManager.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>

namespace {

QString titleOf(const ManagedObject* object)
{
    return object ? object->valueForKey(QBComboBox::titleName()).value().stringValue() : QString();
}

// The filter, the completion and the final match share this folding, so they agree on which titles
// are equal.
QString folded(const QString& text) { return TextFolding::fold(text, true, true); }

}  // namespace

QBComboBox::QBComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(20);
    // The panes give the box its width: measuring every title of a large library for a size hint
    // would only slow down each switch of document.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // An editable box brings a completer of its own, which would compete with the inline
    // completion in textEdited.
    setCompleter(nullptr);
    m_model = new QStringListModel(this);
    setModel(m_model);
    connect(lineEdit(), &QLineEdit::textEdited, this, &QBComboBox::textEdited);
    connect(lineEdit(), &QLineEdit::returnPressed, this, &QBComboBox::endEditing);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (m_reloading)
            return;
        const QString title = m_model->index(index).data().toString();
        lineEdit()->setText(title);
        // setText clears the modified mark, and without it endEditing would return at once and
        // drop the choice.
        lineEdit()->setModified(true);
        endEditing();
    });
}

QBComboBox::~QBComboBox() { removeObservers(); }

void QBComboBox::setArrayController(ObservableSortedList* controller)
{
    m_arrayController = controller;
    if (controller && m_entityName.isEmpty())
        m_entityName = controller->entityName();
    reloadData();
}

// The old observation ends before the object changes, and the key path is set before addObservers
// reads it. A null object clears the text here because updateValue does nothing without one.
void QBComboBox::setRepresentedObject(ManagedObject* object, const QString& keyPath)
{
    if (m_representedObject)
        removeObservers();
    m_keyPath = keyPath;
    m_representedObject = object;
    if (object)
        addObservers();
    else
        lineEdit()->clear();
}

void QBComboBox::addObservers()
{
    updateValue();
    if (ManagedObjectContext* context = m_representedObject->managedObjectContext())
        m_observation = context->observeKey(m_representedObject, m_keyPath, [this] { updateValue(); });
}

void QBComboBox::removeObservers() { m_observation.reset(); }

void QBComboBox::updateValue()
{
    if (!m_representedObject || m_keyPath.isEmpty())
        return;
    ManagedObject* related = m_representedObject->objectForKey(m_keyPath);
    lineEdit()->setText(titleOf(related));
    lineEdit()->setModified(false);
    m_partialString.clear();
}

// The filter matches anywhere in a title, the completion only at its start: "ar" keeps both
// "archive" and "library" in the list but completes to "archive" alone.
QList<ManagedObject*> QBComboBox::comboBoxContents() const
{
    if (!m_arrayController)
        return {};
    const QList<ManagedObject*>& arranged = m_arrayController->arrangedObjects();
    if (m_partialString.isEmpty())
        return arranged;
    const QString needle = folded(m_partialString);
    QList<ManagedObject*> out;
    for (ManagedObject* object : arranged)
        if (folded(titleOf(object)).contains(needle))
            out.append(object);
    return out;
}

void QBComboBox::reloadData()
{
    QStringList titles;
    for (ManagedObject* object : comboBoxContents())
        titles.append(titleOf(object));
    // Replacing the list must not touch what the user is typing.
    const QString text = lineEdit()->text();
    const int cursor = lineEdit()->cursorPosition();
    const bool selected = lineEdit()->hasSelectedText();
    const int selStart = lineEdit()->selectionStart();
    const int selLength = lineEdit()->selectedText().size();
    const bool modified = lineEdit()->isModified();
    m_reloading = true;
    m_model->setStringList(titles);
    setCurrentIndex(-1);
    m_reloading = false;
    // The text goes back first, since setText drops the selection and the modified mark; both are
    // restored after it.
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
    if (selected)
        lineEdit()->setSelection(selStart, selLength);
    else
        lineEdit()->setCursorPosition(cursor);
    lineEdit()->setModified(modified);
}

std::optional<QString> QBComboBox::completedString(const QString& text)
{
    // What the user typed, without the completion the box added.
    if (text.size() <= m_partialString.size())
        m_partialString = text;
    else
        m_partialString += text.mid(m_partialString.size());
    reloadData();
    if (!m_arrayController || m_partialString.isEmpty())
        return std::nullopt;
    const QString prefix = folded(m_partialString);
    for (ManagedObject* object : m_arrayController->arrangedObjects()) {
        const QString title = titleOf(object);
        // The typed characters are kept and only the rest of the title is added: "arc" and
        // "archive" give "arc" + "hive". The first match in list order wins.
        if (folded(title).startsWith(prefix) && title.size() >= m_partialString.size())
            return m_partialString + title.mid(m_partialString.size());
    }
    return std::nullopt;
}

void QBComboBox::textEdited(const QString& text)
{
    // A deletion replaces the partial string; typed characters extend it and are completed.
    QLineEdit* edit = lineEdit();
    // After "arc" was completed to "archive" with "hive" selected, Backspace leaves "arc", no
    // longer than the partial string. It counts as a deletion and is not completed again, or the
    // ending could never be removed.
    const bool deleting = text.size() <= m_partialString.size();
    if (deleting || edit->cursorPosition() != text.size()) {
        m_partialString = text;
        reloadData();
        return;
    }
    // If the text no longer starts with the partial string, that is emptied so completedString
    // takes the whole text as typed.
    m_partialString = text.left(m_partialString.size()).compare(m_partialString) == 0 ? m_partialString : QString();
    const std::optional<QString> completion = completedString(text);
    if (completion && *completion != text) {
        edit->setText(*completion);
        // The added ending is selected so that the next key replaces it. setText emits no
        // textEdited, so this does not call itself again.
        edit->setSelection(m_partialString.size(), completion->size() - m_partialString.size());
        edit->setModified(true);
    }
}

void QBComboBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        endEditing();
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void QBComboBox::focusOutEvent(QFocusEvent* event)
{
    // Leaving the box for its own list is not the end of editing.
    if (!(view() && view()->isVisible()))
        endEditing();
    QComboBox::focusOutEvent(event);
}

// Several events can end one edit; clearing the modified mark makes later calls do nothing, and
// m_ending stops a nested call while the action runs. updateValue then replaces the typed text
// with the stored title.
void QBComboBox::endEditing()
{
    if (m_ending || !lineEdit()->isModified())
        return;
    m_ending = true;
    const QString text = lineEdit()->text();
    if (m_action)
        m_action(this);
    else
        createObject(text);
    m_partialString.clear();
    if (m_representedObject)
        updateValue();
    lineEdit()->setModified(false);
    m_ending = false;
}

void QBComboBox::createObject(const QString& text)
{
    if (!m_representedObject || m_keyPath.isEmpty())
        return;
    ManagedObjectContext* context = m_representedObject->managedObjectContext();
    UndoManager* undo = context ? context->undoManager() : nullptr;
    // Earlier changes are processed before the undo group opens, so they stay out of it. The
    // second call, before the group closes, brings the new object and the changed reference into
    // one undo step.
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    ManagedObject* target = nullptr;
    if (!text.trimmed().isEmpty()) {
        const QString wanted = folded(text);
        if (m_arrayController)
            for (ManagedObject* object : m_arrayController->arrangedObjects())
                if (folded(titleOf(object)) == wanted) {
                    target = object;
                    break;
                }
        if (!target && context && !m_entityName.isEmpty()) {
            target = context->insertNewObject(m_entityName);
            if (target) {
                target->setValueForKey(titleName(), PropertyValue(Value(text)));
                const QString uid = target->valueForKey(QStringLiteral("uid")).value().stringValue();
                NotificationCenter::defaultCenter().postOnMain(QStringLiteral("NOTIFICATION_shouldOpenTreeItem"),
                                                                nullptr, {{Notification::objectValueKey, uid}});
            }
        }
    }
    // The target is null for blank text, or when nothing matches and no object can be inserted;
    // the property is then emptied.
    m_representedObject->setValueForKey(m_keyPath, target ? PropertyValue(target->objectID()) : PropertyValue());
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
}
