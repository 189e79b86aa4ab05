#pragma once
#include "platform/store/KeyObservation.h"
#include "platform/store/ObservableSortedList.h"

#include <QComboBox>
#include <QPointer>
#include <functional>

class ManagedObject;
class ObservableSortedList;
class QStringListModel;

// Edits a to-one relation of a document (its contact or category) by title. The list shows the
// live objects whose title contains what the user typed; the text is completed with the first
// title that begins with it, the typed characters keeping their case. Both matches ignore case and
// accents. When editing ends, the action (when one is set) takes over; without one the box finds
// the object of that title, or makes it, and sets the relation.
class QBComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QBComboBox(QWidget* parent = nullptr);
    ~QBComboBox() override;

    static QString titleName() { return QStringLiteral("title"); }

    ObservableSortedList* arrayController() const { return m_arrayController; }
    void setArrayController(ObservableSortedList* controller);
    QString entityName() const { return m_entityName; }
    void setEntityName(const QString& name) { m_entityName = name; }

    ManagedObject* representedObject() const { return m_representedObject; }
    QString keyPath() const { return m_keyPath; }
    void setRepresentedObject(ManagedObject* object, const QString& keyPath);

    // Takes over the end of editing (the pane's doSetValue).
    void setAction(std::function<void(QBComboBox*)> action) { m_action = std::move(action); }

    QString partialString() const { return m_partialString; }
    // The arranged objects; with typed text only those whose title contains it.
    QList<ManagedObject*> comboBoxContents() const;
    // The completion of `text`, or nothing without a title beginning with it.
    std::optional<QString> completedString(const QString& text);
    // Applies the text to the relation (without an action).
    void createObject(const QString& text);
    // Shows the related object's title.
    void updateValue();
    // Ends editing now, as Return would.
    void endEditing();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void textEdited(const QString& text);
    void reloadData();
    void addObservers();
    void removeObservers();

    QString m_partialString;
    QString m_entityName;
    QPointer<ObservableSortedList> m_arrayController;
    QString m_keyPath;
    ManagedObject* m_representedObject = nullptr;
    std::function<void(QBComboBox*)> m_action;
    KeyObservation m_observation;
    QStringListModel* m_model = nullptr;
    bool m_reloading = false;
    bool m_ending = false;
};
