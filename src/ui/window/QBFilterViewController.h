#pragma once

#include "ui/window/QBFilterButton.h"
#include "ui/window/QBTreeObject.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>

class NotificationCenter;
class QBLibraryAccess;

// The filter bar's logic: which of the five buttons a node shows, the menus of ready-made
// conditions, and the AND of the chosen ones. Main thread.
//
// "Now" comes from a clock the owner may replace, so menus can be built for a fixed date.
class QBFilterViewController {
public:
    static inline const QString didChangeSearchStringNotification =
        QStringLiteral("NOTIFICATION_didChangeSearchString");

    QBFilterViewController();
    ~QBFilterViewController();

    // The library whose categories, contacts and tags the menus offer (not archived, by title).
    void setLibrary(const std::shared_ptr<QBLibraryAccess>& library) { m_library = library; }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // Where a choice is announced (the default centre unless set; nullptr announces nothing).
    void setNotificationCenter(NotificationCenter* center) { m_center = center; }
    // Called after each choice, for the row layout (the window's filter view).
    std::function<void()> updateLayout;

    const QBTreeObjectPtr& representedObject() const { return m_node; }
    // Stores the node; a node rebuilds and resets the bar.
    void setRepresentedObject(QBTreeObjectPtr node);
    // Decides the visible buttons and rebuilds every menu, each button back at "All".
    void updateFilters();
    // The AND of the shown buttons' predicates; nothing when none holds one.
    PredicatePtr predicate() const;

    void showPeriod();
    void showCategory();
    void showContact();
    void showTag();
    void showAmount();
    // A separator and four periods of `stepMode` months, newest (the one holding `now`) first.
    void addTimeStepMenuItemsForButton(QBFilterButton& button, const QDateTime& now, int stepMode);

    QBFilterButton& buttonPeriod() { return *m_period; }
    QBFilterButton& buttonCategory() { return *m_category; }
    QBFilterButton& buttonContact() { return *m_contact; }
    QBFilterButton& buttonTag() { return *m_tag; }
    QBFilterButton& buttonAmount() { return *m_amount; }
    QList<QBFilterButton*> allButtons() const;
    const QList<QBFilterButton*>& activeButtons() const { return m_active; }

private:
    QList<ManagedObject*> entities(const QString& entityName) const;
    void addEntityItems(QBFilterButton& button, const QString& entityName, const QString& format);
    void reset(QBFilterButton& button);

    std::unique_ptr<QBFilterButton> m_period, m_category, m_contact, m_tag, m_amount;
    QList<QBFilterButton*> m_active;
    QBTreeObjectPtr m_node;
    std::weak_ptr<QBLibraryAccess> m_library;
    std::function<QDateTime()> m_now;
    NotificationCenter* m_center;
};
