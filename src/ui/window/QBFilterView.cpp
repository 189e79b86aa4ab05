/*
 * Draws one push button per filter button and keeps them matched by position in allButtons. A
 * press builds that button's menu and runs it; a triggered action passes its item index to
 * doSetValue, and updateLayout then copies the filter's state back to the widgets. The view holds
 * a reference to the controller, which must outlive it.
 */
#include "ui/window/QBFilterView.h"

#include "ui/window/QBFilterViewController.h"
#include "ui/window/QBLibraryWindow.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

QBFilterView::QBFilterView(QBFilterViewController& filters, QWidget* parent)
    : QWidget(parent),
      m_filters(filters)
{
    setObjectName(QStringLiteral("filterView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(6);
    const QList<QBFilterButton*> all = m_filters.allButtons();
    for (int i = 0; i < all.size(); ++i) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("filterButton%1").arg(i));
        button->setFlat(true);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::pressed, this, [this, i, button] {
            QMenu* menu = menuForButton(i);
            // The system's camera items stay out of this menu.
            if (auto* libraryWindow = qobject_cast<QBLibraryWindow*>(window()))
                libraryWindow->setAllowContinuity(false);
            button->setDown(true);
            // exec blocks until the menu closes. updateLayout below also runs after a dismissal
            // without a choice, so the check state again shows the filter's and not the click's.
            menu->exec(button->mapToGlobal(QPoint(0, button->height() + 6 - 6)));
            if (button)
                button->setDown(false);
            updateLayout();
        });
        layout->addWidget(button);
        m_buttons.append(button);
    }
    layout->addStretch();
    updateLayout();
}

QBFilterView::~QBFilterView() = default;

QMenu* QBFilterView::menuForButton(int index)
{
    // Deletes the menu from the last call, so a pointer returned earlier is no longer valid; the
    // new one reflects the items as they are now.
    delete m_menu.data();
    m_menu = new QMenu(this);
    const QList<QBFilterButton*> all = m_filters.allButtons();
    if (index < 0 || index >= all.size())
        return m_menu;
    QBFilterButton* filter = all.at(index);
    const QList<QBFilterButton::Item>& items = filter->items();
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(items.at(i).title);
        // i counts separators as well, as doSetValue expects: with All at 0 and a separator at 1,
        // the first real choice passes 2.
        connect(action, &QAction::triggered, this, [this, filter, i] {
            filter->doSetValue(i);
            updateLayout();
        });
    }
    return m_menu;
}

void QBFilterView::updateLayout()
{
    const QList<QBFilterButton*> all = m_filters.allButtons();
    for (int i = 0; i < all.size() && i < m_buttons.size(); ++i) {
        QPushButton* button = m_buttons.at(i);
        const QBFilterButton* filter = all.at(i);
        button->setText(filter->title().isEmpty() ? filter->name() + QStringLiteral(" \u25BE") : filter->title());
        button->setAccessibleName(filter->name());
        button->setChecked(filter->isOn());
        button->setVisible(!filter->isHidden());
    }
}
