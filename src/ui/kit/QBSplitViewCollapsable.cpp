/*
 * Adds a collapsed state to the split view, read from the pane extents rather than kept in a flag,
 * so dragging the divider to the end counts as collapsing too. Toggling, layout and splitterMoved
 * all lead to updateToggle(), which brings the button and the group view in line with it.
 */
#include "ui/kit/QBSplitViewCollapsable.h"

#include <QAbstractButton>

#include <algorithm>

QBSplitViewCollapsable::QBSplitViewCollapsable(QWidget* parent)
    : QBSplitViewCollapsable(Qt::Horizontal, parent)
{
}

QBSplitViewCollapsable::QBSplitViewCollapsable(Qt::Orientation orientation, QWidget* parent)
    : QBSplitView(orientation, parent)
{
    connect(this, &QSplitter::splitterMoved, this, &QBSplitViewCollapsable::updateToggle);
}

bool QBSplitViewCollapsable::isCollapsed() const
{
    if (count() < 2)
        return false;
    return paneExtent(1) == 0 || int(extent()) == paneExtent(0);
}

void QBSplitViewCollapsable::setToggleButton(QAbstractButton* button)
{
    m_toggleButton = button;
    if (button) {
        button->setCheckable(true);
        // Uses clicked, not toggled: updateToggle() calls setChecked(), which emits toggled but
        // not clicked, so it can't set off another collapse.
        connect(button, &QAbstractButton::clicked, this, &QBSplitViewCollapsable::doToggleCollapse, Qt::UniqueConnection);
    }
    updateToggle();
}

void QBSplitViewCollapsable::setToggleGroupView(QWidget* view)
{
    m_toggleGroupView = view;
    updateToggle();
}

void QBSplitViewCollapsable::layoutPanes(int first, int second)
{
    // Without this case, a resize would clamp the second pane up to its minimum and reopen it.
    if (count() >= 2 && isCollapsed()) {
        // The first pane takes the whole view (less the divider Qt keeps).
        applyExtents(int(extent()) - handleWidth(), 0);
    } else {
        QBSplitView::layoutPanes(first, second);
    }
    updateToggle();
}

void QBSplitViewCollapsable::updateToggle()
{
    const bool collapsed = isCollapsed();
    if (m_toggleButton)
        m_toggleButton->setChecked(collapsed);
    if (m_toggleGroupView)
        m_toggleGroupView->setVisible(collapsed);
}

void QBSplitViewCollapsable::doToggleCollapse()
{
    if (count() < 2)
        return;
    const int total = int(extent());
    if (isCollapsed()) {
        const double target = total - minRight();
        // Nothing is remembered yet when the pane was collapsed by other means than this method,
        // so the second pane opens at its minimum.
        if (m_lastDividerPosition < 1.0)
            m_lastDividerPosition = target;
        // In a view of 500 with a second-pane minimum of 150, a remembered 380 is cut to 350,
        // while 200 is restored as it was.
        const int position = int(std::min(m_lastDividerPosition, target));
        applyExtents(position, total - position - handleWidth());
    } else {
        m_lastDividerPosition = paneExtent(0);
        applyExtents(total - handleWidth(), 0);
    }
    updateToggle();
    emit splitterMoved(paneExtent(0), 1);
}

void QBSplitViewCollapsable::dividerDoubleClicked()
{
    if (!isCollapsed())
        doToggleCollapse();
}
