#include "ui/kit/ExtensionView.h"

#include "ui/kit/QBLocalize.h"
#include "ui/kit/QBViewController.h"

#include <QResizeEvent>

ExtensionView::ExtensionView(QWidget* parent)
    : QWidget(parent)
{
}

void ExtensionView::setContainerView(QWidget* view)
{
    m_containerView = view;
    if (view)
        embed(view);
}

void ExtensionView::setContainerViewController(QBViewController* controller)
{
    m_containerViewController = controller;
    if (controller) {
        if (QWidget* view = controller->view())
            embed(view);
    }
}

void ExtensionView::embed(QWidget* view)
{
    // The window takes the view's size as it is before embedding; a top-level window keeps its
    // top left corner when resized, so its top edge stays.
    const QSize size = view->size();
    if (QWidget* top = window(); top != this)
        top->resize(size);
    // Removed views are handed back parentless and hidden, never deleted: their owner keeps them.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == view)
            continue;
        child->hide();
        child->setParent(nullptr);
    }
    view->setParent(this);
    view->setGeometry(rect());
    localize(view);
    view->show();
}

void ExtensionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The embedded view fills this view, as with width- and height-sizable springs.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setGeometry(rect());
}
