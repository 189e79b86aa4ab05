/*
 * Holds a menu of choices and the state that follows from the chosen one. doSetValue derives the
 * predicate, label, title and on state together, whereas clearMenu and the add methods touch the
 * items alone, so a rebuilt menu needs a new doSetValue.
 */
#include "ui/window/QBFilterButton.h"

#include "platform/foundation/Localization.h"

QBFilterButton::QBFilterButton(QString name) : m_name(std::move(name)), m_label(m_name)
{
    m_title = QStringLiteral("%1 \u25BE").arg(m_label);
}

void QBFilterButton::clearMenu() { m_items.clear(); }

void QBFilterButton::addItemWithTitle(const QString& title, PredicatePtr predicate)
{
    if (title.isEmpty())
        return;
    Item item;
    if (predicate) {
        item.title = title;
        item.predicate = std::move(predicate);
    } else {
        item.title = lc(QStringLiteral("All"));
        item.allName = title;
    }
    m_items.append(item);
}

void QBFilterButton::addItemWithSeparator()
{
    Item item;
    item.separator = true;
    m_items.append(item);
}

void QBFilterButton::doSetValue(int index)
{
    if (index < 0 || index >= m_items.size() || m_items[index].separator)
        return;
    const Item& item = m_items[index];
    {
        // representedObject copies the pointer under the same lock, so a reader gets either the
        // old or the new predicate whole.
        std::lock_guard lock(m_mutex);
        m_representedObject = item.predicate;
    }
    // Choosing the "All" item shows the button's name, such as Period, instead of the word All.
    m_label = item.predicate ? item.title : item.allName;
    for (Item& i : m_items)
        i.on = false;
    m_on = item.predicate != nullptr;
    m_title = QStringLiteral("%1 \u25BE").arg(m_label);
    if (changed)
        changed(this);
}

PredicatePtr QBFilterButton::representedObject() const
{
    std::lock_guard lock(m_mutex);
    return m_representedObject;
}
