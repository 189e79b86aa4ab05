#pragma once

#include "platform/store/Predicate.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

// One pop-up button of the filter bar as data: its menu of choices and the predicate of the
// chosen one. The window draws it; this holds what it shows and answers.
class QBFilterButton {
public:
    struct Item {
        bool separator = false;
        QString title;
        // The predicate of a choice; nothing for the "All" item, which carries the button's name.
        PredicatePtr predicate;
        QString allName;
        bool on = false;  // the item's check state
    };

    explicit QBFilterButton(QString name);

    // The localised name ("Period", "Category", ...), shown while "All" is chosen.
    const QString& name() const { return m_name; }

    // A new, empty menu.
    void clearMenu();
    // Nothing for an empty title. With a predicate, an item of that title; without one, the "All"
    // item carrying `title` (the button's own name).
    void addItemWithTitle(const QString& title, PredicatePtr predicate = {});
    void addItemWithSeparator();
    const QList<Item>& items() const { return m_items; }

    // The choice of the item at the index (a separator or an index outside the menu is ignored):
    // its predicate, the label, every item off, the button on while it holds a predicate, the
    // title "<label> ▾"; then `changed` runs.
    void doSetValue(int index);

    PredicatePtr representedObject() const;
    const QString& label() const { return m_label; }
    const QString& title() const { return m_title; }
    bool isOn() const { return m_on; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    // Called after every choice (the controller posts its notification and lays the row out).
    std::function<void(QBFilterButton*)> changed;

private:
    QString m_name;
    QList<Item> m_items;
    mutable std::mutex m_mutex;
    PredicatePtr m_representedObject;
    QString m_label;
    QString m_title;
    bool m_on = false;
    bool m_hidden = false;
};
