/*
 * Builds the filter bar's five menus for the current node and combines the chosen conditions into
 * one predicate. setRepresentedObject leads to updateFilters, which picks the active buttons and
 * then rebuilds the menus through the show methods. A choice in a button runs its changed
 * callback, which refreshes the row and, if a centre is set, posts a notification; predicate reads
 * the active buttons when asked. Library and clock have to be set before the rebuild that should
 * use them.
 */
#include "ui/window/QBFilterViewController.h"

#include "model/BaseEntity.h"
#include "model/CategoryEntity.h"
#include "model/QBGlobal.h"
#include "model/QBLibraryAccess.h"
#include "model/QBPeriodPredicate.h"
#include "model/SenderEntity.h"
#include "model/TagEntity.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/VelLogger.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/window/QBCategoryTreeObject.h"
#include "ui/window/QBJournalTreeObject.h"
#include "ui/window/QBSenderTreeObject.h"
#include "ui/window/QBTagTreeObject.h"

#include <exception>

namespace {

PredicatePtr format(const QString& text, const QList<PropertyValue>& arguments = {})
{
    return Predicate::withFormat(text, arguments);
}

}  // namespace

QBFilterViewController::QBFilterViewController()
    : m_period(std::make_unique<QBFilterButton>(lc(QStringLiteral("Period")))),
      m_category(std::make_unique<QBFilterButton>(lc(QStringLiteral("Category")))),
      m_contact(std::make_unique<QBFilterButton>(lc(QStringLiteral("Contact")))),
      m_tag(std::make_unique<QBFilterButton>(lc(QStringLiteral("Tag")))),
      m_amount(std::make_unique<QBFilterButton>(lc(QStringLiteral("Features")))),
      m_now([] { return QDateTime::currentDateTime(); }),
      m_center(&NotificationCenter::defaultCenter())
{
    // The buttons belong to this object, so the captured pointer lasts as long as they do. The row
    // is laid out before the notification goes out with the changed button as its object.
    for (QBFilterButton* button : allButtons()) {
        button->changed = [this](QBFilterButton* changedButton) {
            if (updateLayout)
                updateLayout();
            if (m_center)
                m_center->postOnMain(didChangeSearchStringNotification, changedButton);
        };
    }
}

QBFilterViewController::~QBFilterViewController() = default;

QList<QBFilterButton*> QBFilterViewController::allButtons() const
{
    return {m_period.get(), m_category.get(), m_contact.get(), m_tag.get(), m_amount.get()};
}

void QBFilterViewController::setRepresentedObject(QBTreeObjectPtr node)
{
    m_node = std::move(node);
    // A null node is stored, but the menus and choices stay as they were.
    if (m_node)
        updateFilters();
}

void QBFilterViewController::updateFilters()
{
    const QBTreeObject* node = m_node.get();
    m_active.clear();
    // A cast of a null node gives null, so without a node all five buttons are active; on a
    // category node the category button is left out and four remain.
    if (!dynamic_cast<const QBJournalTreeObject*>(node))
        m_active.append(m_period.get());
    if (!dynamic_cast<const QBCategoryTreeObject*>(node))
        m_active.append(m_category.get());
    if (!dynamic_cast<const QBSenderTreeObject*>(node))
        m_active.append(m_contact.get());
    if (!dynamic_cast<const QBTagTreeObject*>(node))
        m_active.append(m_tag.get());
    m_active.append(m_amount.get());
    for (QBFilterButton* button : allButtons())
        button->setHidden(!m_active.contains(button));
    // Hidden buttons are rebuilt too. Each show method ends in doSetValue(0), so one call here
    // runs the changed callback five times, with m_active and the hidden flags already settled.
    showPeriod();
    showCategory();
    showContact();
    showTag();
    showAmount();
    if (updateLayout)
        updateLayout();
}

PredicatePtr QBFilterViewController::predicate() const
{
    QList<PredicatePtr> parts;
    for (QBFilterButton* button : m_active)
        if (PredicatePtr p = button->representedObject())
            parts.append(p);
    if (parts.isEmpty())
        return {};
    return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
}

void QBFilterViewController::reset(QBFilterButton& button)
{
    // Puts the All item at index 0, which the show methods then select with doSetValue(0); until
    // that call the button still holds its old predicate.
    button.clearMenu();
    button.addItemWithTitle(button.name());
    button.addItemWithSeparator();
}

void QBFilterViewController::showPeriod()
{
    QBFilterButton& button = *m_period;
    reset(button);
    // Read once, so that the bounds below come from the same moment, even around midnight.
    const QDateTime now = m_now();
    const QDateTime today = dayStart(now);
    const QDateTime tomorrow = dayStart(dateByAddingDays(today, 1, 0, 0));
    const QDateTime yesterday = dayStart(dateByAddingDays(today, -1, 0, 0));
    // The upper bound is excluded: at 10:00 on 15 March, Today runs from 15 March 0:00 up to 16
    // March 0:00, and a document dated exactly 15 March 0:00 is not in Yesterday.
    const QString day = QStringLiteral("date >= %@ AND date  < %@");
    button.addItemWithTitle(lc(QStringLiteral("Today")), format(day, {today, tomorrow}));
    button.addItemWithTitle(lc(QStringLiteral("Yesterday")), format(day, {yesterday, today}));
    button.addItemWithSeparator();
    // There is no upper bound, so documents with a later date match as well. On 15 March 2024 the
    // 30 day item starts on 14 February.
    const QString since = QStringLiteral("date >= %@");
    button.addItemWithTitle(lc(QStringLiteral("30 days")), format(since, {dayStart(dateByAddingDays(now, -30, 0, 0))}));
    button.addItemWithTitle(lc(QStringLiteral("90 days")), format(since, {dayStart(dateByAddingDays(now, -90, 0, 0))}));
    button.addItemWithTitle(lc(QStringLiteral("12 months")), format(since, {dayStart(dateByAddingDays(now, 0, 0, -1))}));
    addTimeStepMenuItemsForButton(button, now, 1);
    addTimeStepMenuItemsForButton(button, now, 3);
    button.addItemWithSeparator();
    const int year = yearOfCommonEra(now);
    for (int y = year; y > year - 3; --y)
        button.addItemWithTitle(QString::number(y), predicateWithYear(y, 1, 12));
    button.doSetValue(0);
}

void QBFilterViewController::addTimeStepMenuItemsForButton(QBFilterButton& button, const QDateTime& now, int stepMode)
{
    button.addItemWithSeparator();
    // If a title or predicate throws, the items added so far stay and showPeriod carries on with
    // the rest.
    try {
        QDateTime d = now;
        for (int i = 0; i < 4; ++i) {
            button.addItemWithTitle(QBGlobal::titleForDate(d, stepMode), QBGlobal::predicateForDate(d, stepMode));
            d = dateByAddingDays(d, 0, -stepMode, 0);
        }
    } catch (const std::exception& e) {
        logError(QStringLiteral("Cannot make the period items: %1"), QString::fromUtf8(e.what()));
    }
}

QList<ManagedObject*> QBFilterViewController::entities(const QString& entityName) const
{
    // An unset or released library, like a failed fetch, gives an empty list, and the menu then
    // has just All and a separator.
    const std::shared_ptr<QBLibraryAccess> library = m_library.lock();
    const std::shared_ptr<ManagedObjectContext> context = library ? library->moc() : nullptr;
    if (!context)
        return {};
    return context
        ->qzFetchSetupBlock(entityName,
                            [](FetchRequest& request) {
                                request.predicate = format(QStringLiteral("(archived <> TRUE)"));
                                request.sortDescriptors = {SortDescriptor(
                                    QStringLiteral("title"), true,
                                    SortDescriptor::Comparison::LocalizedCaseInsensitiveCompare)};
                            })
        .value_or(QList<ManagedObject*>());
}

void QBFilterViewController::addEntityItems(QBFilterButton& button, const QString& entityName, const QString& text)
{
    reset(button);
    // The cast is unchecked, so entityName must name a kind derived from BaseEntity. Entities with
    // an empty title are skipped by addItemWithTitle.
    for (ManagedObject* entity : entities(entityName))
        button.addItemWithTitle(static_cast<BaseEntity*>(entity)->title(), format(text, {PropertyValue(entity)}));
    button.doSetValue(0);
}

void QBFilterViewController::showCategory()
{
    addEntityItems(*m_category, CategoryEntity::entityName(), QStringLiteral("category == %@"));
}

void QBFilterViewController::showContact()
{
    addEntityItems(*m_contact, SenderEntity::entityName(), QStringLiteral("sender == %@"));
}

void QBFilterViewController::showTag()
{
    addEntityItems(*m_tag, TagEntity::entityName(), QStringLiteral("%@ in tags"));
}

void QBFilterViewController::showAmount()
{
    QBFilterButton& button = *m_amount;
    reset(button);
    const auto item = [&](const char* key, const char* predicate) {
        button.addItemWithTitle(lc(QString::fromLatin1(key)), format(QString::fromLatin1(predicate)));
    };
    item("filter.documents", "documentType <> nil");
    item("filter.credit", "credit == TRUE AND documentType == nil");
    item("filter.debit", "credit <> TRUE  AND documentType == nil");
    button.addItemWithSeparator();
    // The starred choices test the inbox attribute.
    item("Starred", "inbox == TRUE");
    item("Not Starred", "inbox <> TRUE");
    button.addItemWithSeparator();
    // Payment is judged by whether a date is set, not by its value, so a future payment date
    // counts as paid.
    item("Paid", "(paymentDate <> nil AND documentType == nil)");
    item("Not Paid/filter", "(paymentDate == nil AND documentType == nil)");
    button.addItemWithSeparator();
    item("Confirmed", "confirmed == TRUE");
    item("Not Confirmed", "confirmed <> TRUE");
    button.doSetValue(0);
}
