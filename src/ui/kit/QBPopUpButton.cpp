/*
 * Turns combo box items titled "---" into real separators. Both the constructor and setModel()
 * connect the current model to updateSeparators(), which replaces matching rows in place and then
 * repairs the selection.
 */
#include "ui/kit/QBPopUpButton.h"

#include <QAbstractItemModel>

namespace {

const QString separatorTitle = QStringLiteral("---");

} // namespace

QBPopUpButton::QBPopUpButton(QWidget* parent)
    : QComboBox(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    watchModel();
}

void QBPopUpButton::setModel(QAbstractItemModel* model)
{
    QComboBox::setModel(model);
    watchModel();
    updateSeparators();
}

void QBPopUpButton::watchModel()
{
    connect(model(), &QAbstractItemModel::rowsInserted, this, &QBPopUpButton::updateSeparators, Qt::UniqueConnection);
    connect(model(), &QAbstractItemModel::dataChanged, this, &QBPopUpButton::updateSeparators, Qt::UniqueConnection);
}

bool QBPopUpButton::isSeparator(int index) const
{
    // QComboBox::insertSeparator() marks its row with this accessible description.
    return itemData(index, Qt::AccessibleDescriptionRole).toString() == u"separator";
}

void QBPopUpButton::updateSeparators()
{
    // The blocker below silences the combo box but not its model, so inserting a separator calls
    // back into this method; the flag ends that recursion.
    if (m_updating)
        return;
    m_updating = true;
    const int current = currentIndex();
    bool changed = false;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) != separatorTitle || isSeparator(i))
            continue;
        const QSignalBlocker blocker(this);
        removeItem(i);
        insertSeparator(i);
        changed = true;
    }
    if (changed) {
        // The chosen item stays chosen; a separator is never the chosen item.
        int chosen = current;
        // With rows A, ---, B and index 1 chosen before, the choice moves to 2. A separator in
        // last place leads to count(), which becomes -1, no choice.
        while (chosen >= 0 && chosen < count() && isSeparator(chosen))
            ++chosen;
        if (chosen >= count())
            chosen = -1;
        if (chosen != currentIndex())
            setCurrentIndex(chosen);
    }
    m_updating = false;
}

void QBPopUpButton::showPopup()
{
    updateSeparators();
    QComboBox::showPopup();
}
